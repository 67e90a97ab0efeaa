#include "webrtc/bandwidth_estimator.h"

#include <algorithm>

namespace velmora::webrtc {

namespace {
constexpr std::int64_t ms = 1'000'000;
// 10 s of window floors: long enough to see the empty path, short enough
// that the drift between two machines' clocks never looks like a queue.
constexpr size_t floorWindows = 50;
constexpr double increase = 1.06; // per window while all is well (≈ ×1.34 a second)
constexpr std::int64_t holdAfterCut = 1'000 * ms;
constexpr std::int64_t queueRising = 40 * ms;
constexpr std::int64_t queueTooLong = 100 * ms;
constexpr std::int64_t queueShort = 25 * ms;
} // namespace

BandwidthEstimator::BandwidthEstimator(int startRate, int maximumRate)
    : _target(std::clamp(startRate, minimumRate, std::max(minimumRate, maximumRate))),
      _maximum(std::max(minimumRate, maximumRate)) {}

void BandwidthEstimator::setMaximum(int rate) {
    _maximum = std::max(minimumRate, rate);
    _target = std::min(_target, _maximum);
}

int BandwidthEstimator::update(const std::vector<FeedbackPacket>& packets) {
    for (const FeedbackPacket& p : packets) {
        if (_start < 0)
            _start = p.sent;
        _end = std::max(_end, p.sent);
        ++_packets;
        _sentBytes += p.size;
        if (!p.arrived) {
            ++_lost;
            continue;
        }
        if (_receivedBytes == 0)
            _firstArrival = *p.arrived;
        _lastArrival = std::max(_lastArrival, *p.arrived);
        _receivedBytes += p.size;
        _delays.push_back(*p.arrived - p.sent);
    }
    if (_start < 0 || _end - _start < window)
        return _target;

    Window w;
    w.loss = _packets ? double(_lost) / _packets : 0;
    w.sentRate = double(_sentBytes) * 8e9 / double(_end - _start);
    if (_lastArrival - _firstArrival > window / 4)
        w.receivedRate = double(_receivedBytes) * 8e9 / double(_lastArrival - _firstArrival);
    if (!_delays.empty()) {
        auto middle = _delays.begin() + std::ptrdiff_t(_delays.size() / 2);
        std::nth_element(_delays.begin(), middle, _delays.end());
        const std::int64_t median = *middle;
        _floors.push_back(*std::min_element(_delays.begin(), _delays.end()));
        if (_floors.size() > floorWindows)
            _floors.pop_front();
        w.queueDelay = median - *std::min_element(_floors.begin(), _floors.end());
    }
    _decide(w, _end);
    _last = w;

    _start = -1;
    _end = 0;
    _packets = _lost = 0;
    _sentBytes = _receivedBytes = 0;
    _firstArrival = _lastArrival = 0;
    _delays.clear();
    return _target;
}

void BandwidthEstimator::_decide(const Window& w, std::int64_t now) {
    const bool queueing = w.queueDelay > queueTooLong || (w.queueDelay > queueRising && w.queueDelay > _previousQueue);
    _previousQueue = w.queueDelay;
    double next = _target;
    if (w.loss > 0.10) {
        next = _target * (1.0 - 0.5 * w.loss);
        _holdUntil = now + holdAfterCut;
    } else if (queueing) {
        // What got through is what the path carries; leave room for the queue to drain.
        next = w.receivedRate > 0 ? std::min(double(_target), 0.85 * w.receivedRate) : 0.85 * _target;
        _holdUntil = now + holdAfterCut;
    } else if (now >= _holdUntil && w.loss < 0.02 && w.queueDelay < queueShort && w.sentRate >= 0.6 * _target) {
        // Only a target the encoder fills has proved anything: an idle screen does not raise it.
        next = _target * increase;
    }
    _target = int(std::clamp(next, double(minimumRate), double(_maximum)));
}

} // namespace velmora::webrtc
