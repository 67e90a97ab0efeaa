#pragma once

// Internal: the encoder chain behind one sender, linked once to a webrtcbin
// sink pad: appsrc → convert/scale → encoder → payloader. The current track
// pushes its buffers into the appsrc; parameters change the running chain.

#include "webrtc/media_stream.h"
#include "webrtc/rtp_sender.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace velmora::webrtc {

class SenderChain : public TrackSink {
public:
    static constexpr int videoPayload = 96;
    static constexpr int audioPayload = 111;
    static constexpr int defaultBitrate = 3'000'000;

    SenderChain(MediaKind kind, GstElement* pipeline, GstElement* webrtc, const QString& msid);
    ~SenderChain() override;

    void setTrack(MediaStreamTrack* track);
    void apply(const RtpEncodingParameters& encoding);
    void forceKeyFrame();
    QSize encodedSize() const;
    GstWebRTCRTPTransceiver* transceiver() const { return _transceiver; }
    GstPad* pad() const { return _pad; }

    void onSample(GstSample* sample) override;
    double maxFramerate() const override { return _maxFramerate.load(); }

private:
    void _updateScale(QSize source);
    static GstPadProbeReturn onUpstreamEvent(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    MediaKind _kind;
    GstElement* _appsrc = nullptr;
    GstElement* _capsfilter = nullptr;
    GstElement* _encoder = nullptr;
    GstPad* _pad = nullptr;
    GstWebRTCRTPTransceiver* _transceiver = nullptr;
    std::atomic<double> _maxFramerate{0};
    std::atomic<double> _scale{1.0};
    std::atomic<bool> _active{true};
    mutable std::mutex _mutex;
    MediaStreamTrack* _track = nullptr;
    GstCaps* _sourceCaps = nullptr;
    QSize _sourceSize;
    QSize _encodedSize;
};

} // namespace velmora::webrtc
