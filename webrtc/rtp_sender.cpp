#include "webrtc/rtp_sender.h"

#include "base/errors.h"
#include "webrtc/gst_support.h"
#include "webrtc/sender_chain.h"

#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include <QThread>

#include <cmath>

namespace velmora::webrtc {

using detail::makeElement;

namespace {
// VP8 carries no colour description and its receivers read BT.601 with the
// video range; left open, GStreamer picks BT.709 from 1280 × 720 up.
constexpr const char* encodedColorimetry = "bt601";

constexpr guint64 opusRate = 48000;

// The encoder's first packet carries its look-ahead (6.5 ms) as samples to
// clip, and is stamped that much late, so the next one would follow it by
// 168 instead of 480: stamp it one whole frame before the next.
GstPadProbeReturn alignFirstPacket(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const GstAudioClippingMeta* clip = gst_buffer_get_audio_clipping_meta(buffer);
    if (!clip || clip->format != GST_FORMAT_DEFAULT || clip->start == 0 || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    const GstClockTime lead = gst_util_uint64_scale(clip->start, GST_SECOND, opusRate);
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_PTS(buffer) = GST_BUFFER_PTS(buffer) > lead ? GST_BUFFER_PTS(buffer) - lead : 0;
    GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
    if (GST_BUFFER_DURATION_IS_VALID(buffer))
        GST_BUFFER_DURATION(buffer) += lead;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

// The SSRC is fixed up front: without it the offer carries no stream id
// (webrtcbin writes msid only for known sources), and a track-less sender
// has none until its first packet.
GstCaps* codecCaps(MediaKind kind, guint ssrc) {
    GstCaps* caps =
        kind == MediaKind::video
            ? gst_caps_from_string("application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,"
                                   "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-ccm-fir=(boolean)true")
            : gst_caps_from_string("application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,"
                                   "encoding-params=(string)2");
    gst_caps_set_simple(caps, "ssrc", G_TYPE_UINT, ssrc, nullptr);
    return caps;
}
} // namespace

SenderChain::SenderChain(MediaKind kind, GstElement* pipeline, GstElement* webrtc, const QString& msid) : _kind(kind) {
    GstBin* bin = GST_BIN(pipeline);
    _appsrc = makeElement("appsrc");
    g_object_set(_appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, nullptr);
    GstElement* payloader;
    std::vector<GstElement*> chain;
    if (kind == MediaKind::video) {
        // Only the newest frame matters: a frame waiting behind the encoder is stale.
        g_object_set(_appsrc, "max-buffers", guint64(1), "leaky-type", 2 /* downstream */, nullptr);
        GstElement* convert = makeElement("videoconvert");
        g_object_set(convert, "n-threads", guint(std::clamp(QThread::idealThreadCount() / 2, 1, 4)), nullptr);
        GstElement* scale = makeElement("videoscale");
        _capsfilter = makeElement("capsfilter");
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "colorimetry",
                                            G_TYPE_STRING, encodedColorimetry, nullptr);
        g_object_set(_capsfilter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        _encoder = makeElement("vp8enc");
        // Real-time screen content: encode each frame at once (no look-ahead,
        // fastest speed), constant bitrate, key frames only when the receiver
        // asks. libvpx threads spin while waiting: few of them, one on small machines.
        g_object_set(_encoder, "deadline", gint64(1), "cpu-used", 16, "end-usage", 1 /* cbr */, "lag-in-frames", 0,
                     "target-bitrate", defaultBitrate, "threads", std::clamp(QThread::idealThreadCount() / 4, 1, 4),
                     "token-partitions", 2, "keyframe-max-dist", 3000, "static-threshold", 100, "buffer-size", 1000,
                     "buffer-initial-size", 500, "buffer-optimal-size", 600, "undershoot", 95, "overshoot", 15,
                     nullptr);
        payloader = makeElement("rtpvp8pay");
        g_object_set(payloader, "pt", videoPayload, "picture-id-mode", 2 /* 15-bit */, "mtu", 1200u, nullptr);
        chain = {_appsrc, convert, scale, _capsfilter, _encoder, payloader};
    } else {
        g_object_set(_appsrc, "max-time", guint64(200 * GST_MSECOND), "leaky-type", 2, nullptr);
        GstElement* convert = makeElement("audioconvert");
        GstElement* resample = makeElement("audioresample");
        _capsfilter = makeElement("capsfilter");
        GstCaps* caps =
            gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, int(opusRate), "channels", G_TYPE_INT, 2, nullptr);
        g_object_set(_capsfilter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        _encoder = makeElement("opusenc");
        // Buffers are stamped when the capture hands them over, a few ms
        // early or late (more on a loaded machine): packets stamped from that
        // would not step by exactly one frame (480), and standard receivers
        // conceal such packets. The encoder counts samples instead, and
        // resyncs only when the stamps drift further than a loaded machine's
        // delays, after a real gap.
        g_object_set(_encoder, "bitrate", 128000, "frame-size", 10, "perfect-timestamp", TRUE, "tolerance",
                     gint64(100 * GST_MSECOND), nullptr);
        gst_util_set_object_arg(G_OBJECT(_encoder), "bitrate-type", "vbr");
        payloader = makeElement("rtpopuspay");
        g_object_set(payloader, "pt", audioPayload, nullptr);
        chain = {_appsrc, convert, resample, _capsfilter, _encoder, payloader};
    }
    for (GstElement* e : chain)
        gst_bin_add(bin, e);
    for (size_t i = 1; i < chain.size(); ++i)
        if (!gst_element_link(chain[i - 1], chain[i]))
            throw VelmoraError(QStringLiteral("chaîne d’envoi incomplète"));

    const guint ssrc = g_random_int_range(1, G_MAXINT32);
    g_object_set(payloader, "ssrc", ssrc, nullptr);
    GstCaps* rtpCaps = codecCaps(kind, ssrc);
    GstPadTemplate* templ = gst_element_get_pad_template(webrtc, "sink_%u");
    _pad = gst_element_request_pad(webrtc, templ, nullptr, rtpCaps);
    if (!_pad) {
        gst_caps_unref(rtpCaps);
        throw VelmoraError(QStringLiteral("transceiver refusé"));
    }
    if (!msid.isEmpty())
        g_object_set(_pad, "msid", msid.toUtf8().constData(), nullptr);
    g_object_get(_pad, "transceiver", &_transceiver, nullptr);
    g_object_set(_transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences", rtpCaps,
                 nullptr);
    gst_caps_unref(rtpCaps);
    GstPad* src = gst_element_get_static_pad(payloader, "src");
    GstPadLinkReturn linked = gst_pad_link(src, _pad);
    gst_object_unref(src);
    if (linked != GST_PAD_LINK_OK)
        throw VelmoraError(QStringLiteral("chaîne d’envoi non liée"));
    GstPad* encoded = gst_element_get_static_pad(_encoder, "src");
    if (kind == MediaKind::video)
        gst_pad_add_probe(encoded, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onUpstreamEvent, this, nullptr);
    else
        gst_pad_add_probe(encoded, GST_PAD_PROBE_TYPE_BUFFER, alignFirstPacket, nullptr, nullptr);
    gst_object_unref(encoded);
    for (GstElement* e : chain)
        gst_element_sync_state_with_parent(e);
}

SenderChain::~SenderChain() {
    setTrack(nullptr);
    if (_sourceCaps)
        gst_caps_unref(_sourceCaps);
    if (_transceiver)
        gst_object_unref(_transceiver);
    if (_pad)
        gst_object_unref(_pad);
}

void SenderChain::setTrack(MediaStreamTrack* track) {
    MediaStreamTrack* old;
    {
        std::lock_guard lock(_mutex);
        old = _track;
        if (old == track)
            return;
    }
    if (old)
        old->removeSink(this);
    {
        std::lock_guard lock(_mutex);
        _track = track;
    }
    if (track)
        track->addSink(this);
}

GstPadProbeReturn SenderChain::onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && gst_video_event_is_force_key_unit(event)) {
        // A receiver lost the picture: the screen may be idle, so ask the
        // track for a frame to carry the key frame.
        auto* self = static_cast<SenderChain*>(data);
        std::lock_guard lock(self->_mutex);
        if (self->_track)
            self->_track->requestFrame();
    }
    return GST_PAD_PROBE_OK;
}

void SenderChain::forceKeyFrame() {
    if (_kind != MediaKind::video)
        return;
    GstPad* encoded = gst_element_get_static_pad(_encoder, "src");
    gst_pad_send_event(encoded, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(encoded);
}

void SenderChain::apply(const RtpEncodingParameters& encoding) {
    _active = encoding.active;
    if (_kind == MediaKind::video) {
        g_object_set(_encoder, "target-bitrate", encoding.maxBitrate.value_or(defaultBitrate), nullptr);
        _maxFramerate = encoding.maxFramerate.value_or(0);
        _scale = std::max(1.0, encoding.scaleResolutionDownBy.value_or(1.0));
        QSize source;
        {
            std::lock_guard lock(_mutex);
            source = _sourceSize;
        }
        if (!source.isEmpty())
            _updateScale(source);
    } else if (encoding.maxBitrate) {
        g_object_set(_encoder, "bitrate", std::clamp(*encoding.maxBitrate, 4000, 650000), nullptr);
    }
}

void SenderChain::_updateScale(QSize source) {
    double scale = _scale.load();
    auto even = [](double v) { return std::max(2, int(std::lround(v / 2.0)) * 2); };
    QSize target(even(source.width() / scale), even(source.height() / scale));
    {
        std::lock_guard lock(_mutex);
        if (target == _encodedSize)
            return;
        _encodedSize = target;
    }
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "colorimetry", G_TYPE_STRING,
                                        encodedColorimetry, "width", G_TYPE_INT, target.width(), "height", G_TYPE_INT,
                                        target.height(), nullptr);
    g_object_set(_capsfilter, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

QSize SenderChain::encodedSize() const {
    std::lock_guard lock(_mutex);
    return _encodedSize;
}

void SenderChain::onSample(GstSample* sample) {
    if (!_active)
        return;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!buffer || !caps)
        return;
    bool capsChanged = false;
    QSize source;
    {
        std::lock_guard lock(_mutex);
        if (!_sourceCaps || !gst_caps_is_equal(_sourceCaps, caps)) {
            gst_caps_replace(&_sourceCaps, caps);
            capsChanged = true;
            if (_kind == MediaKind::video) {
                GstStructure* s = gst_caps_get_structure(caps, 0);
                int w = 0, h = 0;
                gst_structure_get_int(s, "width", &w);
                gst_structure_get_int(s, "height", &h);
                _sourceSize = QSize(w, h);
            }
        }
        source = _sourceSize;
    }
    if (capsChanged) {
        if (_kind == MediaKind::video && !source.isEmpty())
            _updateScale(source);
        gst_app_src_set_caps(GST_APP_SRC(_appsrc), caps);
    }
    // The appsrc stamps buffers on arrival: timestamps of the capture
    // pipeline would restart at zero with each new track.
    GstBuffer* copy = gst_buffer_copy(buffer);
    GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    if (_kind == MediaKind::video)
        GST_BUFFER_DURATION(copy) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(_appsrc), copy);
}

// ---- RtpSender ----

RtpSender::RtpSender(QString id, MediaKind kind, std::unique_ptr<SenderChain> chain)
    : _id(std::move(id)), _kind(kind), _chain(std::move(chain)) {
    _parameters.encodings.append(RtpEncodingParameters{});
}

RtpSender::~RtpSender() {
    detach();
}

void RtpSender::detach() {
    if (_chain)
        _chain->setTrack(nullptr);
}

QSize RtpSender::encodedSize() const {
    return _chain ? _chain->encodedSize() : QSize();
}

QCoro::Task<> RtpSender::setParameters(RtpSendParameters parameters) {
    if (parameters.encodings.size() != _parameters.encodings.size())
        throw VelmoraError(QStringLiteral("paramètres d’envoi : nombre d’encodages modifié"));
    for (const auto& e : parameters.encodings) {
        if (e.scaleResolutionDownBy && !(*e.scaleResolutionDownBy >= 1.0))
            throw VelmoraError(QStringLiteral("paramètres d’envoi : réduction inférieure à 1"));
        if (e.maxBitrate && *e.maxBitrate <= 0)
            throw VelmoraError(QStringLiteral("paramètres d’envoi : débit invalide"));
        if (e.maxFramerate && !(*e.maxFramerate > 0))
            throw VelmoraError(QStringLiteral("paramètres d’envoi : cadence invalide"));
    }
    _parameters = std::move(parameters);
    if (_chain)
        _chain->apply(_parameters.encodings.first());
    co_return;
}

QCoro::Task<> RtpSender::replaceTrack(TrackPtr track) {
    if (track && track->kind() != _kind)
        throw VelmoraError(QStringLiteral("piste de nature différente"));
    if (!_chain)
        throw StateError(QStringLiteral("émetteur fermé"));
    _track = track;
    _chain->setTrack(track.get());
    co_return;
}

} // namespace velmora::webrtc
