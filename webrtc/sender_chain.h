#pragma once

// Internal: the encoder chain behind one sender, linked once to a webrtcbin
// sink pad: appsrc → convert/scale → encoder → payloader. The current track
// pushes its buffers into the appsrc; parameters change the running chain.

#include "webrtc/bandwidth_estimator.h"
#include "webrtc/media_stream.h"
#include "webrtc/rtp_sender.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora::webrtc {

class SenderChain : public TrackSink {
public:
    static constexpr int videoPayload = 96;
    static constexpr int audioPayload = 111;
    static constexpr int defaultBitrate = 3'000'000;
    // Transport-wide sequence numbers on every packet, so the receiver
    // reports when each one arrived; the same id in every section.
    static constexpr int twccExtensionId = 1;
    static constexpr const char* twccUri = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
    // What the estimate may reach, whatever the parameters say.
    static constexpr int maximumEstimate = 8'000'000;

    SenderChain(MediaKind kind, GstElement* pipeline, GstElement* webrtc, const QString& msid);
    ~SenderChain() override;

    void setTrack(MediaStreamTrack* track);
    void apply(const RtpEncodingParameters& encoding);
    void forceKeyFrame();
    QSize encodedSize() const;
    // The estimate the peer's feedback gave, none before the first report (video).
    std::optional<int> estimate() const;
    // The rate the encoder aims at now, read from it (video).
    int encoderBitrate() const;
    GstWebRTCRTPTransceiver* transceiver() const { return _transceiver; }
    GstPad* pad() const { return _pad; }

    void onSample(GstSample* sample) override;
    double maxFramerate() const override { return _maxFramerate.load(); }

private:
    void _updateScale(QSize source);
    static GstPadProbeReturn onUpstreamEvent(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn onFeedback(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void _takeFeedback(const GstStructure* report);
    int _ceiling() const;
    void _setDropping(bool on);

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
    // Rate control: the fixed rate the parameters ask for, until feedback
    // arrives; then the estimate, under the parameters' maximum. Held while
    // the encoder is set, so that the last rate decided is the one it keeps.
    mutable std::mutex _rateMutex;
    std::optional<int> _maxBitrate;
    std::optional<BandwidthEstimator> _estimator;
    int _encoderRate = defaultBitrate;
    std::int64_t _lastFeedback = -1;
    bool _dropping = false;
};

} // namespace velmora::webrtc
