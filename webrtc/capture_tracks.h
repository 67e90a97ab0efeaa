#pragma once

// A local capture track over any GStreamer capture pipeline ending in an
// appsink named "out": what the editions build their sound tracks (and the
// Windows screen track) from.

#include "webrtc/gst_support.h"
#include "webrtc/media_stream.h"

#include <memory>

namespace velmora::webrtc {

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
