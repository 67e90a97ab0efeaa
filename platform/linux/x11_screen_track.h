#pragma once

// The Linux edition's screen track: grabs one XRandR monitor over XShm on a
// thread of its own, when X DAMAGE reports a change (or a frame is asked
// for), never faster than the track's and its sinks' frame-rate caps. Frames
// go downstream in the shared-memory image they were grabbed into.

#include "webrtc/media_stream.h"

#include <QByteArray>
#include <QRect>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace velmora {

class X11ScreenTrack : public webrtc::MediaStreamTrack {
    Q_OBJECT
public:
    // AppException("capture_failed") when the display or its extensions are missing.
    static std::shared_ptr<X11ScreenTrack> open(const QByteArray& display, QRect area, double frameRate);
    ~X11ScreenTrack() override;
    void stop() override;
    void requestFrame() override;
    QRect area() const { return _area; }
    // Frames grabbed so far (benchmarks).
    quint64 framesCaptured() const { return _frames.load(); }

private:
    X11ScreenTrack(QRect area, double frameRate);
    void _run();
    // The time between two grabs: the track's rate or its sinks' cap, the slower.
    std::chrono::steady_clock::duration _spacing() const;
    void _wakeThread();
    void _halt();

    QRect _area;
    double _frameRate;
    void* _display = nullptr; // Display*
    std::thread _thread;
    int _wake[2] = {-1, -1};
    std::atomic<bool> _stopping{false};
    std::atomic<bool> _connectionLost{false}; // the X server went away under the capture thread
    std::atomic<bool> _requested{true};
    std::atomic<quint64> _frames{0};
};

} // namespace velmora
