#include "webrtc/peer_connection.h"

#include "base/log.h"
#include "webrtc/channel_relay.h"
#include "webrtc/gst_support.h"
#include "webrtc/remote_track.h"
#include "webrtc/sender_chain.h"
#include "webrtc/webrtc.h"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

namespace velmora::webrtc {

using detail::fromGChar;
using detail::makeElement;

QString stateName(PeerConnectionState state) {
    switch (state) {
    case PeerConnectionState::new_:
        return QStringLiteral("new");
    case PeerConnectionState::connecting:
        return QStringLiteral("connecting");
    case PeerConnectionState::connected:
        return QStringLiteral("connected");
    case PeerConnectionState::disconnected:
        return QStringLiteral("disconnected");
    case PeerConnectionState::failed:
        return QStringLiteral("failed");
    case PeerConnectionState::closed:
        return QStringLiteral("closed");
    }
    return {};
}

// The media-thread side of a connection: what webrtcbin's callbacks reach.
// Each handler reads what it must on the media thread and passes it on to
// the connection on the loop.
class PeerRelay {
public:
    detail::LoopRelay relay;
    GstElement* pipeline = nullptr;
    std::mutex mutex;
    std::vector<std::shared_ptr<RemoteTrack>> remoteTracks; // kept until the pipeline stops
    std::vector<std::shared_ptr<ChannelRelay>> channels;
    PeerConnection* target = nullptr;
    // When the peer's last packet arrived (steady ms); the probe on the
    // transport's source shares it.
    std::shared_ptr<std::atomic<qint64>> lastReceived = std::make_shared<std::atomic<qint64>>(0);

    // Runs `step` on the loop with the connection, while there is one.
    template <typename Step> void toTarget(Step step) {
        relay.post([this, step = std::move(step)] {
            if (target)
                step(*target);
        });
    }

    static void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data);
    static void onConnectionState(GObject*, GParamSpec*, gpointer data);
    static void onGatheringState(GObject* webrtc, GParamSpec*, gpointer data);
    static void onPadAdded(GstElement*, GstPad* pad, gpointer data);
    static void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data);
    static void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data);
};

namespace {

GstWebRTCSDPType sdpType(const QString& type) {
    if (type == QLatin1String("offer"))
        return GST_WEBRTC_SDP_TYPE_OFFER;
    if (type == QLatin1String("answer"))
        return GST_WEBRTC_SDP_TYPE_ANSWER;
    if (type == QLatin1String("pranswer"))
        return GST_WEBRTC_SDP_TYPE_PRANSWER;
    if (type == QLatin1String("rollback"))
        return GST_WEBRTC_SDP_TYPE_ROLLBACK;
    throw FormatError(QStringLiteral("type de description inconnu : ") + type);
}

QString sdpTypeName(GstWebRTCSDPType type) {
    return fromGChar(gst_webrtc_sdp_type_to_string(type));
}

std::optional<SessionDescription> describe(GstWebRTCSessionDescription* desc) {
    if (!desc)
        return std::nullopt;
    gchar* text = gst_sdp_message_as_text(desc->sdp);
    SessionDescription out{sdpTypeName(desc->type), fromGChar(text)};
    g_free(text);
    return out;
}

PeerConnectionState fromGst(GstWebRTCPeerConnectionState state) {
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return PeerConnectionState::connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return PeerConnectionState::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return PeerConnectionState::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return PeerConnectionState::failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return PeerConnectionState::closed;
    default:
        return PeerConnectionState::new_;
    }
}

// "stun:host:port" / "turn:host:port?transport=udp" with credentials into
// webrtcbin's URI forms. Credentials are percent-encoded and never logged.
struct IceUrl {
    bool turn = false;
    QString uri;
};

IceUrl iceUrl(const QString& url, const QString& username, const QString& credential) {
    int colon = url.indexOf(QLatin1Char(':'));
    QString scheme = colon > 0 ? url.left(colon).toLower() : QString();
    QString rest = colon > 0 ? url.mid(colon + 1) : QString();
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    if (rest.isEmpty() || rest.contains(QLatin1Char('@')))
        throw VelmoraError(QStringLiteral("adresse de serveur ICE illisible"));
    if (scheme == QLatin1String("stun") || scheme == QLatin1String("stuns"))
        return {false, QStringLiteral("stun://") + rest};
    if (scheme == QLatin1String("turn") || scheme == QLatin1String("turns")) {
        if (username.isEmpty() || credential.isEmpty())
            throw VelmoraError(QStringLiteral("serveur TURN sans identifiants"));
        QString user = QString::fromLatin1(QUrl::toPercentEncoding(username));
        QString pass = QString::fromLatin1(QUrl::toPercentEncoding(credential));
        return {true, scheme + QStringLiteral("://") + user + QLatin1Char(':') + pass + QLatin1Char('@') + rest};
    }
    throw VelmoraError(QStringLiteral("schéma de serveur ICE non pris en charge : ") + scheme);
}

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* relay = static_cast<PeerRelay*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        QString text = fromGChar(error ? error->message : nullptr) + QStringLiteral(" (") +
                       fromGChar(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + QLatin1Char(')');
        if (error)
            g_error_free(error);
        relay->relay.post([text] { logFailure(QStringLiteral("WebRTC"), text); });
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
        // Chains added while playing change the live latency: recompute it.
        relay->relay.post([relay] {
            if (relay->pipeline)
                gst_bin_recalculate_latency(GST_BIN(relay->pipeline));
        });
    }
    // Dropping is the handler's to finish: each message holds its source element.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// Whether a packet from the transport is (S)RTP or (S)RTCP: its first byte
// is 128 to 191, where DTLS records, data channels among them, are 20 to 63.
bool carriesRtp(GstPadProbeInfo* info) {
    GstBuffer* buffer = nullptr;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        buffer = list && gst_buffer_list_length(list) > 0 ? gst_buffer_list_get(list, 0) : nullptr;
    } else {
        buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    }
    guint8 first = 0;
    return buffer && gst_buffer_extract(buffer, 0, &first, 1) == 1 && first >= 128 && first <= 191;
}

} // namespace

PeerConnection::PeerConnection() : _relay(std::make_shared<PeerRelay>()) {}

std::unique_ptr<PeerConnection> PeerConnection::create(const Json& configuration) {
    if (!initialized())
        initialize();
    std::unique_ptr<PeerConnection> pc(new PeerConnection());
    pc->_configure(configuration);
    return pc;
}

void PeerConnection::_configure(const Json& configuration) {
    if (!configuration.is_object())
        throw TypeError(QStringLiteral("configuration de connexion invalide"));
    if (auto semantics = json::optString(configuration, "sdpSemantics");
        semantics && *semantics != QLatin1String("unified-plan"))
        throw VelmoraError(QStringLiteral("seule la sémantique unified-plan est prise en charge"));

    _createPipeline();
    _addIceServers(configuration);
    if (auto policy = json::optString(configuration, "iceTransportPolicy"))
        gst_util_set_object_arg(G_OBJECT(_webrtc), "ice-transport-policy", policy->toUtf8().constData());
    _tuneIceAgent();
    _connectSignals();

    GstBus* bus = gst_element_get_bus(_pipeline);
    gst_bus_set_sync_handler(bus, onBusMessage, _relay.get(), nullptr);
    gst_object_unref(bus);
    if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw VelmoraError(QStringLiteral("la connexion WebRTC n’a pas démarré"));
}

void PeerConnection::_createPipeline() {
    _pipeline = gst_pipeline_new(nullptr);
    _webrtc = makeElement("webrtcbin");
    gst_bin_add(GST_BIN(_pipeline), _webrtc);
    _relay->pipeline = _pipeline;
    _relay->target = this;
    _relay->relay.attach(this);
    gst_util_set_object_arg(G_OBJECT(_webrtc), "bundle-policy", "max-bundle");
    g_object_set(_webrtc, "latency", options().zeroPlayoutDelay ? 0u : 200u, nullptr);
}

void PeerConnection::_addIceServers(const Json& configuration) {
    if (!json::has(configuration, "iceServers"))
        return;
    const Json& servers = json::array(configuration, "iceServers");
    bool stunSet = false;
    for (const Json& server : servers) {
        const Json& entry = json::asObject(server, "iceServers");
        QStringList urls;
        const Json& u = json::member(entry, "urls");
        if (u.is_string())
            urls << json::fromStd(u.get<std::string>());
        else
            urls = json::stringList(entry, "urls");
        QString username = json::optString(entry, "username").value_or(QString());
        QString credential = json::optString(entry, "credential").value_or(QString());
        for (const QString& url : urls) {
            IceUrl ice = iceUrl(url, username, credential);
            if (ice.turn) {
                gboolean ok = FALSE;
                g_signal_emit_by_name(_webrtc, "add-turn-server", ice.uri.toUtf8().constData(), &ok);
                if (!ok)
                    throw VelmoraError(QStringLiteral("serveur TURN refusé"));
            } else if (!stunSet) {
                g_object_set(_webrtc, "stun-server", ice.uri.toUtf8().constData(), nullptr);
                stunSet = true;
            }
        }
    }
}

void PeerConnection::_tuneIceAgent() {
    GObject* ice = nullptr;
    g_object_get(_webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp"))
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
    for (const QString& address : localAddresses()) {
        gboolean ok = FALSE;
        g_signal_emit_by_name(ice, "add-local-ip-address", address.toUtf8().constData(), &ok);
    }
    // Keep-alive connectivity checks: a peer that vanished makes the
    // connection fail instead of staying "connected" for ever.
    GObject* agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "keepalive-conncheck"))
            g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
        // No UPnP port mapping: it multicasts discovery on the local network.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
            g_object_set(agent, "upnp", FALSE, nullptr);
        g_object_unref(agent);
    }
    gst_object_unref(ice);
}

void PeerConnection::_connectSignals() {
    PeerRelay* relay = _relay.get();
    g_signal_connect(_webrtc, "on-ice-candidate", G_CALLBACK(PeerRelay::onIceCandidate), relay);
    g_signal_connect(_webrtc, "notify::connection-state", G_CALLBACK(PeerRelay::onConnectionState), relay);
    g_signal_connect(_webrtc, "notify::ice-gathering-state", G_CALLBACK(PeerRelay::onGatheringState), relay);
    g_signal_connect(_webrtc, "pad-added", G_CALLBACK(PeerRelay::onPadAdded), relay);
    g_signal_connect(_webrtc, "on-data-channel", G_CALLBACK(PeerRelay::onDataChannel), relay);
    g_signal_connect(_webrtc, "deep-element-added", G_CALLBACK(PeerRelay::onElementAdded), relay);
}

// ---- webrtcbin's signals, on its threads ----

void PeerRelay::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    QString text = fromGChar(candidate);
    static_cast<PeerRelay*>(data)->toTarget([mline, text](PeerConnection& pc) { pc._onIceCandidate(mline, text); });
}

void PeerRelay::onConnectionState(GObject*, GParamSpec*, gpointer data) {
    static_cast<PeerRelay*>(data)->toTarget([](PeerConnection& pc) { pc._onStateChanged(); });
}

void PeerRelay::onGatheringState(GObject* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCICEGatheringState state;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
        static_cast<PeerRelay*>(data)->toTarget([](PeerConnection& pc) { pc._onGatheringComplete(); });
}

void PeerRelay::onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* r = static_cast<PeerRelay*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    std::shared_ptr<RemoteTrack> track;
    try {
        track = RemoteTrack::link(r->pipeline, pad);
    } catch (const std::exception& e) {
        QString text = QString::fromUtf8(e.what());
        r->relay.post([text] { logFailure(QStringLiteral("WebRTC"), text); });
        return;
    }
    if (!track)
        return;
    {
        std::lock_guard lock(r->mutex);
        r->remoteTracks.push_back(track);
    }
    r->toTarget([track](PeerConnection& pc) { pc._onRemoteTrack(track); });
}

void PeerRelay::onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    auto* r = static_cast<PeerRelay*>(data);
    // Handlers go on now, on this thread: messages may follow at once.
    auto channelRelay = std::make_shared<ChannelRelay>(channel);
    {
        std::lock_guard lock(r->mutex);
        r->channels.push_back(channelRelay);
    }
    r->toTarget([channelRelay](PeerConnection& pc) { pc._onRemoteChannel(channelRelay); });
}

// Everything the peer sends (media, RTCP, data) leaves libnice through the
// transport's nicesrc; connectivity checks stay inside libnice. Once media
// has flowed, RTCP goes every second, media or not (a locked host sends
// none), so that silence means the peer is gone. Before that nothing need
// come at all (a host locked from the start, a quiet data channel): the
// stamp starts with the first RTP or RTCP packet.
void PeerRelay::onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && std::strcmp(GST_OBJECT_NAME(factory), "rtpsession") == 0)
        g_object_set(element, "rtcp-min-interval", guint64(GST_SECOND), nullptr);
    if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "nicesrc") != 0)
        return;
    GstPad* pad = gst_element_get_static_pad(element, "src");
    if (!pad)
        return;
    auto* stamp = new std::shared_ptr<std::atomic<qint64>>(static_cast<PeerRelay*>(data)->lastReceived);
    gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad*, GstPadProbeInfo* info, gpointer user) {
            std::atomic<qint64>& last = **static_cast<std::shared_ptr<std::atomic<qint64>>*>(user);
            if (last.load(std::memory_order_relaxed) == 0 && !carriesRtp(info))
                return GST_PAD_PROBE_OK;
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            last.store(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
            return GST_PAD_PROBE_OK;
        },
        stamp, [](gpointer user) { delete static_cast<std::shared_ptr<std::atomic<qint64>>*>(user); });
    gst_object_unref(pad);
}

qint64 PeerConnection::lastReceivedMs() const {
    return _relay->lastReceived->load();
}

// ---- and their continuation on the loop ----

void PeerConnection::_onGatheringComplete() {
    if (onIceCandidate)
        onIceCandidate(std::nullopt);
}

void PeerConnection::_onRemoteTrack(const std::shared_ptr<RemoteTrack>& track) {
    _remoteTracks.push_back(track);
    TrackEvent event{track, {}};
    if (!track->streamId().isEmpty()) {
        StreamPtr stream = _remoteStream(track->streamId());
        stream->addTrack(track);
        event.streams.push_back(stream);
    }
    if (onTrack)
        onTrack(event);
}

void PeerConnection::_onRemoteChannel(const std::shared_ptr<ChannelRelay>& relay) {
    ChannelPtr wrapped = _wrapChannel(relay->channel(), relay);
    if (onDataChannel)
        onDataChannel(wrapped);
}

PeerConnection::~PeerConnection() {
    dispose();
}

StreamPtr PeerConnection::_remoteStream(const QString& id) {
    auto it = _remoteStreams.find(id);
    if (it != _remoteStreams.end())
        return it->second;
    StreamPtr stream = MediaStream::create(id);
    _remoteStreams.emplace(id, stream);
    return stream;
}

ChannelPtr PeerConnection::_wrapChannel(GstWebRTCDataChannel* channel, std::shared_ptr<ChannelRelay> relay) {
    ChannelPtr wrapped(new DataChannel(channel, std::move(relay)));
    _channels.push_back(wrapped);
    return wrapped;
}

ChannelPtr PeerConnection::createDataChannel(const QString& label, const DataChannelInit& init) {
    if (_disposed || _state == PeerConnectionState::closed)
        throw StateError(QStringLiteral("connexion fermée"));
    GstStructure* opts = gst_structure_new(
        "application/data-channel", "ordered", G_TYPE_BOOLEAN, gboolean(init.ordered), "protocol", G_TYPE_STRING,
        init.protocol.toUtf8().constData(), "negotiated", G_TYPE_BOOLEAN, gboolean(init.negotiated), nullptr);
    if (init.maxRetransmits)
        gst_structure_set(opts, "max-retransmits", G_TYPE_INT, *init.maxRetransmits, nullptr);
    if (init.maxPacketLifeTime)
        gst_structure_set(opts, "max-packet-lifetime", G_TYPE_INT, *init.maxPacketLifeTime, nullptr);
    if (init.negotiated && init.id)
        gst_structure_set(opts, "id", G_TYPE_INT, *init.id, nullptr);
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(_webrtc, "create-data-channel", label.toUtf8().constData(), opts, &channel);
    gst_structure_free(opts);
    if (!channel)
        throw VelmoraError(QStringLiteral("canal de données refusé : ") + label);
    auto relay = std::make_shared<ChannelRelay>(channel);
    gst_object_unref(channel);
    {
        std::lock_guard lock(_relay->mutex);
        _relay->channels.push_back(relay);
    }
    return _wrapChannel(relay->channel(), relay);
}

SenderPtr PeerConnection::_addSender(MediaKind kind, const std::vector<StreamPtr>& streams,
                                     TransceiverDirection direction) {
    if (_disposed || _state == PeerConnectionState::closed)
        throw StateError(QStringLiteral("connexion fermée"));
    if (direction != TransceiverDirection::sendonly && direction != TransceiverDirection::sendrecv)
        throw VelmoraError(QStringLiteral("seuls les transceivers d’envoi sont pris en charge"));
    QString msid = streams.empty() || !streams.front() ? QString() : streams.front()->id();
    auto chain = std::make_unique<SenderChain>(kind, _pipeline, _webrtc, msid);
    auto transceiver = std::make_shared<RtpTransceiver>();
    transceiver->_kind = kind;
    transceiver->_direction = TransceiverDirection::sendonly;
    transceiver->_webrtc = _webrtc;
    guint index = 0;
    g_object_get(chain->transceiver(), "mlineindex", &index, nullptr);
    transceiver->_index = unsigned(_transceivers.size());
    SenderPtr sender(new RtpSender(QStringLiteral("sender-%1").arg(++_nextSender), kind, std::move(chain)));
    transceiver->_sender = sender;
    _transceivers.push_back(transceiver);
    return sender;
}

std::optional<QString> RtpTransceiver::mid() const {
    if (!_sender || !_sender->_chain)
        return std::nullopt;
    gchar* mid = nullptr;
    g_object_get(_sender->_chain->transceiver(), "mid", &mid, nullptr);
    std::optional<QString> out;
    if (mid)
        out = fromGChar(mid);
    g_free(mid);
    return out;
}

TransceiverPtr PeerConnection::addTransceiver(MediaKind kind, const RtpTransceiverInit& init) {
    _addSender(kind, init.streams, init.direction);
    return _transceivers.back();
}

SenderPtr PeerConnection::addTrack(const TrackPtr& track, const std::vector<StreamPtr>& streams) {
    if (!track)
        throw VelmoraError(QStringLiteral("piste absente"));
    for (const SenderPtr& s : getSenders())
        if (s->track() == track)
            throw StateError(QStringLiteral("piste déjà envoyée"));
    SenderPtr sender = _addSender(track->kind(), streams, TransceiverDirection::sendonly);
    sender->_track = track;
    sender->_chain->setTrack(track.get());
    return sender;
}

std::vector<SenderPtr> PeerConnection::getSenders() const {
    std::vector<SenderPtr> out;
    for (const auto& t : _transceivers)
        out.push_back(t->sender());
    return out;
}

QCoro::Task<SessionDescription> PeerConnection::createOffer() {
    if (_disposed)
        throw StateError(QStringLiteral("connexion fermée"));
    GstElement* webrtc = _webrtc;
    auto reply = co_await detail::awaitPromise(
        [webrtc](GstPromise* p) { g_signal_emit_by_name(webrtc, "create-offer", nullptr, p); },
        QStringLiteral("offre"));
    GstWebRTCSessionDescription* desc = nullptr;
    if (!reply || !gst_structure_get(reply.get(), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr))
        throw VelmoraError(QStringLiteral("offre : pas de description"));
    auto out = describe(desc);
    gst_webrtc_session_description_free(desc);
    co_return *out;
}

namespace {
// webrtcbin answers without the offer's header extensions, so neither the
// offerer nor its own session would use transport-wide sequence numbers:
// accept the offer's transport-cc extension, under the offer's id, in each
// section that offers it. The local description then carries it to the
// session, which sends feedback on every packet that has it.
void acceptTransportFeedback(GstElement* webrtc, GstSDPMessage* answer) {
    GstWebRTCSessionDescription* offer = nullptr;
    g_object_get(webrtc, "remote-description", &offer, nullptr);
    if (!offer)
        return;
    const QByteArray uri(SenderChain::twccUri);
    const guint sections = std::min(gst_sdp_message_medias_len(offer->sdp), gst_sdp_message_medias_len(answer));
    for (guint i = 0; i < sections; ++i) {
        const GstSDPMedia* offered = gst_sdp_message_get_media(offer->sdp, i);
        auto* answered = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(answer, i));
        if (gst_sdp_media_get_port(answered) == 0)
            continue;
        std::optional<QByteArray> id;
        for (guint a = 0; a < gst_sdp_media_attributes_len(offered); ++a) {
            const GstSDPAttribute* attr = gst_sdp_media_get_attribute(offered, a);
            if (g_strcmp0(attr->key, "extmap") != 0 || !attr->value)
                continue;
            // "<id>[/<direction>] <uri> [<attributes>]"
            const QList<QByteArray> parts = QByteArray(attr->value).simplified().split(' ');
            if (parts.size() >= 2 && parts[1] == uri)
                id = parts[0].split('/').front();
        }
        if (!id)
            continue;
        bool present = false;
        for (guint a = 0; a < gst_sdp_media_attributes_len(answered); ++a) {
            const GstSDPAttribute* attr = gst_sdp_media_get_attribute(answered, a);
            present = present ||
                      (g_strcmp0(attr->key, "extmap") == 0 && attr->value && QByteArray(attr->value).contains(uri));
        }
        if (!present)
            gst_sdp_media_add_attribute(answered, "extmap", (*id + ' ' + uri).constData());
    }
    gst_webrtc_session_description_free(offer);
}
} // namespace

QCoro::Task<SessionDescription> PeerConnection::createAnswer() {
    if (_disposed)
        throw StateError(QStringLiteral("connexion fermée"));
    GstElement* webrtc = _webrtc;
    auto reply = co_await detail::awaitPromise(
        [webrtc](GstPromise* p) { g_signal_emit_by_name(webrtc, "create-answer", nullptr, p); },
        QStringLiteral("réponse"));
    GstWebRTCSessionDescription* desc = nullptr;
    if (!reply || !gst_structure_get(reply.get(), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr))
        throw VelmoraError(QStringLiteral("réponse : pas de description"));
    if (!_disposed)
        acceptTransportFeedback(_webrtc, desc->sdp);
    auto out = describe(desc);
    gst_webrtc_session_description_free(desc);
    co_return *out;
}

namespace {
QCoro::Task<> waitDescription(GstElement* webrtc, GstWebRTCSessionDescription* desc, const char* action, QString what) {
    std::unique_ptr<GstWebRTCSessionDescription, void (*)(GstWebRTCSessionDescription*)> owned(
        desc, gst_webrtc_session_description_free);
    co_await detail::awaitPromise(
        [webrtc, desc, action](GstPromise* p) { g_signal_emit_by_name(webrtc, action, desc, p); }, what);
}

// Not a coroutine itself: it reads the description at once and returns the wait.
QCoro::Task<> applyDescription(GstElement* webrtc, const SessionDescription& description, const char* action,
                               const QString& what) {
    GstWebRTCSDPType type = sdpType(description.type);
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    QByteArray text = description.sdp.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.constData()), guint(text.size()), message) !=
            GST_SDP_OK ||
        gst_sdp_message_medias_len(message) == 0) {
        gst_sdp_message_free(message);
        throw FormatError(what + QStringLiteral(" : SDP illisible"));
    }
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, message);
    return waitDescription(webrtc, desc, action, what);
}
} // namespace

QCoro::Task<> PeerConnection::setLocalDescription(const SessionDescription& description) {
    if (_disposed)
        throw StateError(QStringLiteral("connexion fermée"));
    return applyDescription(_webrtc, description, "set-local-description", QStringLiteral("description locale"));
}

QCoro::Task<> PeerConnection::setRemoteDescription(const SessionDescription& description) {
    if (_disposed)
        throw StateError(QStringLiteral("connexion fermée"));
    return applyDescription(_webrtc, description, "set-remote-description", QStringLiteral("description distante"));
}

QCoro::Task<> PeerConnection::addIceCandidate(const IceCandidate& candidate) {
    if (_disposed)
        throw StateError(QStringLiteral("connexion fermée"));
    auto remote = remoteDescription();
    if (!remote)
        throw StateError(QStringLiteral("candidat avant la description distante"));
    if (candidate.candidate.isEmpty())
        co_return; // end of candidates
    guint mline = 0;
    if (candidate.sdpMLineIndex) {
        if (*candidate.sdpMLineIndex < 0)
            throw FormatError(QStringLiteral("candidat : index de ligne négatif"));
        mline = guint(*candidate.sdpMLineIndex);
    } else if (candidate.sdpMid) {
        // Find the section by its mid.
        GstWebRTCSessionDescription* desc = nullptr;
        g_object_get(_webrtc, "remote-description", &desc, nullptr);
        bool found = false;
        for (guint i = 0; desc && i < gst_sdp_message_medias_len(desc->sdp); ++i) {
            const gchar* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(desc->sdp, i), "mid");
            if (mid && fromGChar(mid) == *candidate.sdpMid) {
                mline = i;
                found = true;
                break;
            }
        }
        if (desc)
            gst_webrtc_session_description_free(desc);
        if (!found)
            throw FormatError(QStringLiteral("candidat : section inconnue"));
    } else {
        throw FormatError(QStringLiteral("candidat sans section"));
    }
    g_signal_emit_by_name(_webrtc, "add-ice-candidate", mline, candidate.candidate.toUtf8().constData());
    co_return;
}

std::optional<SessionDescription> PeerConnection::localDescription() const {
    if (_disposed)
        return std::nullopt;
    GstWebRTCSessionDescription* desc = nullptr;
    g_object_get(_webrtc, "local-description", &desc, nullptr);
    auto out = describe(desc);
    if (desc)
        gst_webrtc_session_description_free(desc);
    return out;
}

std::optional<SessionDescription> PeerConnection::remoteDescription() const {
    if (_disposed)
        return std::nullopt;
    GstWebRTCSessionDescription* desc = nullptr;
    g_object_get(_webrtc, "remote-description", &desc, nullptr);
    auto out = describe(desc);
    if (desc)
        gst_webrtc_session_description_free(desc);
    return out;
}

void PeerConnection::_onIceCandidate(unsigned mline, QString candidate) {
    if (!onIceCandidate || _state == PeerConnectionState::closed)
        return;
    IceCandidate c{std::move(candidate), std::nullopt, int(mline)};
    GstWebRTCSessionDescription* desc = nullptr;
    g_object_get(_webrtc, "local-description", &desc, nullptr);
    if (desc && mline < gst_sdp_message_medias_len(desc->sdp)) {
        if (const gchar* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(desc->sdp, mline), "mid"))
            c.sdpMid = fromGChar(mid);
    }
    if (desc)
        gst_webrtc_session_description_free(desc);
    onIceCandidate(c);
}

void PeerConnection::_onStateChanged() {
    if (_disposed || _state == PeerConnectionState::closed)
        return;
    GstWebRTCPeerConnectionState gstState;
    g_object_get(_webrtc, "connection-state", &gstState, nullptr);
    PeerConnectionState state = fromGst(gstState);
    if (state == _state)
        return;
    _state = state;
    if (state == PeerConnectionState::connected) {
        // Frames sent before the transport was up are gone: start the
        // picture again with a key frame.
        for (const auto& t : _transceivers)
            if (t->_sender && t->_sender->_chain)
                t->_sender->_chain->forceKeyFrame();
    }
    if (onConnectionStateChange)
        onConnectionStateChange(state);
}

QCoro::Task<> PeerConnection::close() {
    if (_disposed || _state == PeerConnectionState::closed)
        co_return;
    _state = PeerConnectionState::closed;
    for (const auto& t : _transceivers)
        if (t->_sender)
            t->_sender->detach();
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    for (const auto& channel : _channels)
        channel->_setState(DataChannelState::closed);
    for (const auto& track : _remoteTracks)
        track->stop();
    co_return;
}

void PeerConnection::dispose() {
    if (_disposed)
        return;
    _disposed = true;
    _state = PeerConnectionState::closed;
    _relay->relay.detach();
    _relay->target = nullptr;
    if (!_webrtc) {
        // The configuration was refused before there was a connection.
        if (_pipeline)
            gst_object_unref(_pipeline);
        return;
    }
    g_signal_handlers_disconnect_by_data(_webrtc, _relay.get());
    for (const auto& t : _transceivers)
        if (t->_sender)
            t->_sender->detach();
    // Stopping the pipeline joins its streaming threads; only then may the
    // objects their callbacks reach go.
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    for (const auto& channel : _channels)
        channel->_setState(DataChannelState::closed);
    {
        std::lock_guard lock(_relay->mutex);
        for (const auto& track : _relay->remoteTracks)
            track->stop();
        for (const auto& relay : _relay->channels)
            relay->detach();
    }
    for (const auto& t : _transceivers)
        if (t->_sender)
            t->_sender->_chain.reset();
    _channels.clear();
    GstBus* bus = gst_element_get_bus(_pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(_pipeline);
}

} // namespace velmora::webrtc
