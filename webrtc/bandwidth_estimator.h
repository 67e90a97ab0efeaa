#pragma once

// Send-side estimate of the bandwidth a path takes, from transport-wide
// congestion feedback (when each packet left, when it arrived or that it was
// lost). Delay and loss based, damped: it grows by small steps while packets
// arrive on time and the encoder really fills the target, cuts to what got
// through when the path queues, and cuts by half the loss when it drops.
// Not thread-safe: one owner feeds it.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace velmora::webrtc {

struct FeedbackPacket {
    std::int64_t sent = 0;               // ns, sender clock
    std::optional<std::int64_t> arrived; // ns, receiver clock; none: lost
    unsigned size = 0;                   // bytes
};

class BandwidthEstimator {
public:
    static constexpr int minimumRate = 150'000;
    static constexpr std::int64_t window = 200'000'000; // ns of send time per decision

    BandwidthEstimator(int startRate, int maximumRate);

    void setMaximum(int rate);
    int maximum() const { return _maximum; }
    // Takes one feedback report (packets in sequence order); answers the target in bit/s.
    int update(const std::vector<FeedbackPacket>& packets);
    int target() const { return _target; }
    // The path has shown a limit: the target was cut and has not been back at
    // the maximum since. A target merely still climbing from its start says
    // nothing of the path.
    bool pathLimited() const { return _pathLimited; }

    // What the last full window saw (benchmarks and logs).
    struct Window {
        double loss = 0;             // fraction of packets lost
        std::int64_t queueDelay = 0; // ns above the path's lowest delay
        double sentRate = 0;         // bit/s
        double receivedRate = 0;     // bit/s
    };
    const Window& lastWindow() const { return _last; }

private:
    void _decide(const Window& w, std::int64_t now);

    int _target;
    int _maximum;
    // The window being filled.
    std::int64_t _start = -1;
    std::int64_t _end = 0;
    int _packets = 0;
    int _lost = 0;
    std::uint64_t _sentBytes = 0;
    std::uint64_t _receivedBytes = 0;
    std::int64_t _firstArrival = 0;
    std::int64_t _lastArrival = 0;
    std::vector<std::int64_t> _delays;
    // Lowest delay of each recent window: the path's delay without a queue.
    std::deque<std::int64_t> _floors;
    std::int64_t _previousQueue = 0;
    std::int64_t _holdUntil = 0;
    std::int64_t _lastCut = -1;
    bool _pathLimited = false;
    Window _last;
};

} // namespace velmora::webrtc
