#pragma once

// Internal: a track received from the peer. Its decoding chain is linked on
// the streaming thread that announces the pad (data would be lost otherwise);
// decoded buffers go to the track's sinks, remote sound to the default output.

#include "webrtc/media_stream.h"

#include <gst/gst.h>

#include <atomic>

namespace velmora::webrtc {

class RemoteTrack : public MediaStreamTrack {
    Q_OBJECT
public:
    // Builds the decoder chain for `pad` inside `pipeline`; null when the
    // pad carries neither VP8 nor Opus.
    static std::shared_ptr<RemoteTrack> link(GstElement* pipeline, GstPad* pad);
    ~RemoteTrack() override;

    void setPlayback(bool on) override;
    void stop() override;
    QString streamId() const { return _streamId; }

private:
    RemoteTrack(MediaKind kind, QString streamId);
    static GstFlowReturn onVideoSample(GstElement* sink, gpointer self);
    static GstPadProbeReturn onAudioBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    QString _streamId;
    GstElement* _volume = nullptr;
    std::atomic<bool> _stopped{false};
};

} // namespace velmora::webrtc
