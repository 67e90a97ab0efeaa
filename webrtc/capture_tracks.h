#pragma once

// Internal: local capture tracks.
// - ScreenTrack (Linux): grabs one XRandR monitor over XShm on a thread of
//   its own, when X DAMAGE reports a change (or a frame is asked for),
//   never faster than the track's and its sinks' frame-rate caps.
// - PipelineTrack: any GStreamer capture pipeline ending in an appsink named
//   "out" (system sound; the Windows screen and sound sources).

#include "webrtc/gst_support.h"
#include "webrtc/media_stream.h"

#include <QRect>

#include <atomic>
#include <thread>

namespace velmora::webrtc {

class ScreenTrack : public MediaStreamTrack {
    Q_OBJECT
public:
    // AppException("capture_failed") when the display or its extensions are missing.
    static std::shared_ptr<ScreenTrack> open(const QByteArray& display, QRect area, double frameRate);
    ~ScreenTrack() override;
    void stop() override;
    void requestFrame() override;
    QRect area() const { return _area; }
    // Frames grabbed so far (benchmarks).
    quint64 framesCaptured() const { return _frames.load(); }

private:
    ScreenTrack(QRect area, double frameRate);
    void _run();
    void _halt();

    QRect _area;
    double _frameRate;
    void* _display = nullptr; // Display*
    std::thread _thread;
    int _wake[2] = {-1, -1};
    std::atomic<bool> _stopping{false};
    std::atomic<bool> _requested{true};
    std::atomic<quint64> _frames{0};
};

class PipelineTrack : public MediaStreamTrack {
    Q_OBJECT
public:
    // VelmoraError when the pipeline cannot be built or started.
    static std::shared_ptr<PipelineTrack> launch(MediaKind kind, const QString& description);
    ~PipelineTrack() override;
    void stop() override;

private:
    explicit PipelineTrack(MediaKind kind);
    static GstFlowReturn onSample(GstElement* sink, gpointer self);
    GstElement* _pipeline = nullptr;
    std::shared_ptr<detail::LoopRelay> _relay;
};

} // namespace velmora::webrtc
