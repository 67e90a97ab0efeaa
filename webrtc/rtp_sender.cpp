#include "webrtc/rtp_sender.h"

#include "base/errors.h"
#include "webrtc/gst_support.h"
#include "webrtc/sender_chain.h"

#include <gst/audio/audio.h>
#include <gst/rtp/rtp.h>
#include <gst/video/video.h>

#include <QThread>

#include <cmath>
#include <string>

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
    // webrtcbin offers transport-cc feedback on its own, but without this the
    // offer lacks the header extension it needs and standard peers send none.
    const std::string extmap = "extmap-" + std::to_string(SenderChain::twccExtensionId);
    gst_caps_set_simple(caps, "ssrc", G_TYPE_UINT, ssrc, extmap.c_str(), G_TYPE_STRING, SenderChain::twccUri, nullptr);
    return caps;
}

void addTwccExtension(GstElement* payloader) {
    GstRTPHeaderExtension* extension = gst_rtp_header_extension_create_from_uri(SenderChain::twccUri);
    if (!extension)
        throw VelmoraError(QStringLiteral("extension RTP absente : transport-cc"));
    gst_rtp_header_extension_set_id(extension, SenderChain::twccExtensionId);
    g_signal_emit_by_name(payloader, "add-extension", extension);
    gst_object_unref(extension);
}

// Feedback reports older than this are not worth acting on (a stalled thread).
constexpr std::int64_t stalePacket = 2'000'000'000;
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
    addTwccExtension(payloader);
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
    if (kind == MediaKind::video) {
        // The session hands the peer's congestion feedback upstream to every
        // payloader of the bundle; the video sender acts on it.
        GstPad* sent = gst_element_get_static_pad(payloader, "src");
        gst_pad_add_probe(sent, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onFeedback, this, nullptr);
        gst_object_unref(sent);
    }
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

GstPadProbeReturn SenderChain::onFeedback(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CUSTOM_UPSTREAM)
        return GST_PAD_PROBE_OK;
    const GstStructure* report = gst_event_get_structure(event);
    if (!report || !gst_structure_has_name(report, "RTPTWCCPackets"))
        return GST_PAD_PROBE_OK;
    static_cast<SenderChain*>(data)->_takeFeedback(report);
    return GST_PAD_PROBE_DROP; // nothing upstream of the payloader reads it
}

int SenderChain::_ceiling() const {
    return std::min(_maxBitrate.value_or(maximumEstimate), maximumEstimate);
}

void SenderChain::_takeFeedback(const GstStructure* report) {
    // The session writes the packets as a GValueArray, deprecated but the only form it has.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const GValue* list = gst_structure_get_value(report, "packets");
    if (!list || G_VALUE_TYPE(list) != g_value_array_get_type())
        return;
    const GValueArray* array = static_cast<const GValueArray*>(g_value_get_boxed(list));
    std::vector<FeedbackPacket> packets;
    packets.reserve(array ? array->n_values : 0);
    for (guint i = 0; array && i < array->n_values; ++i) {
        const GValue* item = g_value_array_get_nth(const_cast<GValueArray*>(array), i);
        if (!GST_VALUE_HOLDS_STRUCTURE(item))
            continue;
        const GstStructure* s = gst_value_get_structure(item);
        guint64 sent = GST_CLOCK_TIME_NONE, arrived = GST_CLOCK_TIME_NONE;
        guint size = 0;
        gboolean lost = FALSE;
        // Packets this side never sent (or no longer remembers) carry no send time.
        if (!gst_structure_get_uint64(s, "local-ts", &sent) || !GST_CLOCK_TIME_IS_VALID(sent))
            continue;
        gst_structure_get_uint64(s, "remote-ts", &arrived);
        gst_structure_get_uint(s, "size", &size);
        gst_structure_get_boolean(s, "lost", &lost);
        FeedbackPacket p;
        p.sent = std::int64_t(sent);
        if (!lost && GST_CLOCK_TIME_IS_VALID(arrived))
            p.arrived = std::int64_t(arrived);
        p.size = size;
        packets.push_back(p);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (packets.empty())
        return;
    std::lock_guard lock(_rateMutex);
    if (!_estimator)
        _estimator.emplace(std::min(defaultBitrate, _ceiling()), _ceiling());
    // A report about packets long gone says nothing of the path now.
    if (_lastFeedback >= 0 && packets.back().sent < _lastFeedback - stalePacket)
        return;
    _lastFeedback = std::max(_lastFeedback, packets.back().sent);
    const int rate = _estimator->update(packets);
    _setDropping(_estimator->pathLimited() && rate < _ceiling() * 9 / 10);
    // Small moves are not worth a reconfiguration of the encoder.
    if (std::abs(rate - _encoderRate) < _encoderRate / 50)
        return;
    _encoderRate = rate;
    g_object_set(_encoder, "target-bitrate", rate, nullptr);
}

void SenderChain::_setDropping(bool on) {
    // Once the path has shown its limit, it is what sets the rate: hard
    // content (full-screen motion) must hold it, or the overshoot is lost on
    // the way, so the encoder drops frames when its buffer runs low. While the
    // estimate only climbs from its start (an idle screen never raised it) or
    // sits at the maximum, every frame is kept and the rate may overshoot: a
    // dropping encoder gave 7 to 10 frames a second for seconds, each of them
    // larger (consecutive frames differ more), and the climb itself slowed.
    if (on == _dropping)
        return;
    _dropping = on;
    g_object_set(_encoder, "dropframe-threshold", on ? 25 : 0, nullptr);
}

std::optional<int> SenderChain::estimate() const {
    std::lock_guard lock(_rateMutex);
    if (!_estimator)
        return std::nullopt;
    return _estimator->target();
}

int SenderChain::encoderBitrate() const {
    if (_kind != MediaKind::video)
        return 0;
    gint rate = 0;
    g_object_get(_encoder, "target-bitrate", &rate, nullptr);
    return rate;
}

void SenderChain::apply(const RtpEncodingParameters& encoding) {
    _active = encoding.active;
    if (_kind == MediaKind::video) {
        {
            std::lock_guard lock(_rateMutex);
            _maxBitrate = encoding.maxBitrate;
            if (_estimator)
                _estimator->setMaximum(_ceiling());
            // No feedback from this peer (yet): the fixed rate, as asked.
            _encoderRate = _estimator ? _estimator->target() : encoding.maxBitrate.value_or(defaultBitrate);
            g_object_set(_encoder, "target-bitrate", _encoderRate, nullptr);
            _setDropping(_estimator && _estimator->pathLimited() && _encoderRate < _ceiling() * 9 / 10);
        }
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

std::optional<int> RtpSender::bandwidthEstimate() const {
    return _chain ? _chain->estimate() : std::nullopt;
}

int RtpSender::encoderBitrate() const {
    return _chain ? _chain->encoderBitrate() : 0;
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
