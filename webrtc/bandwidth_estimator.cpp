#include "webrtc/bandwidth_estimator.h"

#include <algorithm>

namespace velmora::webrtc {

namespace {
constexpr std::int64_t ms = 1'000'000;
// One-way delays also step for reasons other than a queue (a receiver that
// stalls, a burst the receiving process took late). Against the lowest delay
// of the last 2 s such a step costs one cut at most, while a queue that keeps
// growing still shows.
constexpr size_t floorWindows = 10;
constexpr double increase = 1.08; // per window while all is well (≈ ×1.47 a second)
constexpr std::int64_t holdAfterCut = 1'000 * ms;
constexpr std::int64_t cutSpacing = 500 * ms;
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
    if (_target >= _maximum)
        _pathLimited = false;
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
        // The packet that waited least: a queue at the bottleneck delays every
        // packet, while the spread inside a frame's burst delays only its tail.
        const std::int64_t least = *std::min_element(_delays.begin(), _delays.end());
        _floors.push_back(least);
        if (_floors.size() > floorWindows)
            _floors.pop_front();
        w.queueDelay = least - *std::min_element(_floors.begin(), _floors.end());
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
    // One cut, then time for the queue to drain before the next: what the
    // windows right after a cut see is still the old rate's queue.
    const bool mayCut = _lastCut < 0 || now >= _lastCut + cutSpacing;
    if (w.loss > 0.10 && mayCut) {
        next = _target * (1.0 - 0.5 * w.loss);
        _lastCut = now;
        _holdUntil = now + holdAfterCut;
    } else if (queueing && mayCut) {
        // What got through is what the path carries, leaving room for the queue to
        // drain; at most half at once, as an encoder that dropped frames got little through.
        const double through = w.receivedRate > 0 ? 0.85 * w.receivedRate : 0.85 * _target;
        next = std::clamp(through, 0.5 * _target, double(_target));
        _lastCut = now;
        _holdUntil = now + holdAfterCut;
    } else if (w.loss > 0.10 || queueing) {
        // Between cuts: no climbing either.
    } else if (now >= _holdUntil && w.loss < 0.02 && w.queueDelay < queueShort && w.sentRate >= 0.8 * _target) {
        // Only a target the encoder fills has proved anything: an idle screen does not raise it.
        next = _target * increase;
    }
    _target = int(std::clamp(next, double(minimumRate), double(_maximum)));
    if (_lastCut == now)
        _pathLimited = true; // cut just now
    else if (_target >= _maximum)
        _pathLimited = false;
}

} // namespace velmora::webrtc
