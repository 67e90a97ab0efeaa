#include "session/peer_session.h"

#include "base/async.h"
#include "base/log.h"
#include "session/input_event.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <qcoro/qcorosignal.h>

#include <cmath>

namespace velmora {

using webrtc::ChannelPtr;
using webrtc::DataChannelState;

// ---- SDP rewrites ----

namespace {
// The format line of payload type P, up to but excluding its line end.
QRegularExpression formatLine(const QString& payload) {
    return QRegularExpression(QStringLiteral("a=fmtp:") + payload + QStringLiteral(" [^\\r\\n]*"));
}

// Appends `addition` to the first match, unless every key it adds is already there.
QString appendParameters(const QString& sdp, const QRegularExpressionMatch& line, const QString& addition) {
    QString current = line.captured(0);
    QStringList keys;
    const QString existing = current.section(QLatin1Char(' '), 1);
    for (const QString& part : existing.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        keys << part.section(QLatin1Char('='), 0, 0).trimmed();
    QString toAdd;
    for (const QString& part : addition.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!keys.contains(part.section(QLatin1Char('='), 0, 0).trimmed()))
            toAdd += QLatin1Char(';') + part;
    if (toAdd.isEmpty())
        return sdp;
    QString out = sdp;
    out.insert(line.capturedEnd(0), toAdd);
    return out;
}
} // namespace

QString preferHighQualitySound(const QString& sdp) {
    static const QRegularExpression opus(QStringLiteral("a=rtpmap:(\\d+) opus/48000"));
    QRegularExpressionMatch rtpmap = opus.match(sdp);
    if (!rtpmap.hasMatch())
        return sdp;
    QRegularExpressionMatch line = formatLine(rtpmap.captured(1)).match(sdp);
    if (!line.hasMatch())
        return sdp;
    return appendParameters(sdp, line, QStringLiteral("stereo=1;sprop-stereo=1;maxaveragebitrate=128000;cbr=0"));
}

QString startAtFullRate(const QString& sdp) {
    static const QRegularExpression vp8(QStringLiteral("a=rtpmap:(\\d+) VP8/90000\\r?\\n"));
    QRegularExpressionMatch rtpmap = vp8.match(sdp);
    if (!rtpmap.hasMatch())
        return sdp;
    const QString payload = rtpmap.captured(1);
    QRegularExpressionMatch line = formatLine(payload).match(sdp);
    if (line.hasMatch())
        return appendParameters(sdp, line, QStringLiteral("x-google-start-bitrate=3000"));
    QString out = sdp;
    out.insert(rtpmap.capturedEnd(0),
               QStringLiteral("a=fmtp:") + payload + QStringLiteral(" x-google-start-bitrate=3000\r\n"));
    return out;
}

// ---- PeerSession ----

namespace {

webrtc::DataChannelInit channelInit() {
    webrtc::DataChannelInit init;
    init.ordered = true;
    init.negotiated = false;
    init.protocol = QStringLiteral("sctp");
    return init;
}

QCoro::Task<> sendTextOn(std::weak_ptr<webrtc::DataChannel> weak, QString text) {
    ChannelPtr channel = weak.lock();
    if (!channel)
        throw StateError(QStringLiteral("canal fermé"));
    co_await channel->sendText(std::move(text));
}

QCoro::Task<> sendBytesOn(std::weak_ptr<webrtc::DataChannel> weak, QByteArray bytes) {
    ChannelPtr channel = weak.lock();
    if (!channel)
        throw StateError(QStringLiteral("canal fermé"));
    co_await channel->sendBinary(std::move(bytes));
}

// The longest side, in physical pixels, of the first display the windowing
// system reports (0 when there is none).
int firstDisplayLongestSide() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 0;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return 0;
    const QScreen* first = screens.first();
    const QSize size = first->geometry().size();
    const double ratio = first->devicePixelRatio();
    return int(std::lround(std::max(std::abs(size.width()), std::abs(size.height())) * ratio));
}

Json descriptionPayload(const webrtc::SessionDescription& description) {
    return Json{{"description", Json{{"sdp", json::toStd(description.sdp)}, {"type", json::toStd(description.type)}}}};
}

} // namespace

PeerSession::PeerSession(PeerSessionOptions options) : _options(std::move(options)) {
    Q_ASSERT(_options.controls);
    _liveness.setInterval(500);
    connect(&_liveness, &QTimer::timeout, this, [this] { _checkLiveness(); });
}

PeerSession::~PeerSession() {
    _closed = true;
    if (_connection)
        _connection->dispose();
    if (_localStream)
        _localStream->dispose();
}

QCoro::Task<> PeerSession::_enqueue(Step step) {
    auto gate = std::make_shared<detail::StepGate>();
    _steps.emplace_back(std::move(step), gate);
    if (!_draining)
        spawn(_drain(), QStringLiteral("Session"));
    if (!gate->finished)
        co_await qCoro(gate.get(), &detail::StepGate::done);
}

QCoro::Task<> PeerSession::_drain() {
    _draining = true;
    while (!_steps.empty()) {
        auto [step, gate] = std::move(_steps.front());
        _steps.pop_front();
        if (!_closed) {
            try {
                co_await step();
            } catch (...) {
                logFailure(QStringLiteral("Session"), std::current_exception());
                if (!_closed && _options.onFailed)
                    _options.onFailed();
            }
        }
        gate->finish();
    }
    _draining = false;
    // One gate per wait: QCoro's signal awaiter must see a single emission.
    if (auto waiter = std::exchange(_drained, nullptr))
        waiter->finish();
}

QCoro::Task<> PeerSession::start(Json iceServers) {
    return _enqueue([this, ice = std::move(iceServers)]() { return _startStep(ice); });
}

void PeerSession::handleSignal(Json payload) {
    spawn(_enqueue([this, p = std::move(payload)]() { return _handleStep(p); }), QStringLiteral("Session"));
}

QCoro::Task<> PeerSession::_startStep(Json iceServers) {
    _connection =
        webrtc::PeerConnection::create(Json{{"iceServers", std::move(iceServers)}, {"sdpSemantics", "unified-plan"}});
    _installHandlers();
    _liveness.start();
    if (!_options.isHost)
        co_return;
    _openInputChannel();
    _addLocalMedia();
    webrtc::SessionDescription offer = co_await _connection->createOffer();
    co_await _connection->setLocalDescription(offer);
    if (!_closed && _options.onSignal)
        _options.onSignal(descriptionPayload(offer));
}

// Host: the viewer's input arrives on a channel the host opens.
void PeerSession::_openInputChannel() {
    _inputChannel = _connection->createDataChannel(QStringLiteral("input"), channelInit());
    _inputChannel->onMessage = [this](const webrtc::DataChannelMessage& message) {
        if (_closed || message.binary)
            return;
        std::optional<InputEvent> event = decode(message.text());
        if (event && _options.onInput)
            _options.onInput(*event);
    };
    _watchInput(_inputChannel);
}

void PeerSession::_addLocalMedia() {
    if (!_options.stream) {
        // Locked PC: nothing captured yet, but the offer still carries both media.
        _localStream = webrtc::MediaStream::create();
        for (webrtc::MediaKind kind : {webrtc::MediaKind::audio, webrtc::MediaKind::video}) {
            webrtc::RtpTransceiverInit init{webrtc::TransceiverDirection::sendonly, {_localStream}};
            webrtc::TransceiverPtr transceiver = _connection->addTransceiver(kind, init);
            _senderKinds[transceiver->sender()->id()] = webrtc::kindName(kind);
        }
    } else {
        for (const webrtc::TrackPtr& track : _options.stream->getTracks())
            _connection->addTrack(track, {_options.stream});
        if (_options.sound)
            _connection->addTrack(_options.sound, {_options.stream});
    }
}

void PeerSession::_installHandlers() {
    _connection->onIceCandidate = [this](const std::optional<webrtc::IceCandidate>& candidate) {
        if (_closed || !candidate || !_options.onSignal)
            return;
        Json c{{"candidate", json::toStd(candidate->candidate)},
               {"sdpMid", candidate->sdpMid ? Json(json::toStd(*candidate->sdpMid)) : Json(nullptr)},
               {"sdpMLineIndex", candidate->sdpMLineIndex ? Json(*candidate->sdpMLineIndex) : Json(nullptr)}};
        _options.onSignal(Json{{"candidate", c}});
    };
    _connection->onConnectionStateChange = [this](webrtc::PeerConnectionState state) {
        if (state == webrtc::PeerConnectionState::failed && !_closed && _options.onFailed)
            _options.onFailed();
    };
    _connection->onTrack = [this](const webrtc::TrackEvent& event) {
        if (!event.streams.empty() && _options.onStream)
            _options.onStream(event.streams.front());
    };
    _connection->onDataChannel = [this](const ChannelPtr& channel) {
        if (channel->label() == QLatin1String("files")) {
            _attachFiles(channel);
        } else if (channel->label() == QLatin1String("control")) {
            _attachControl(channel);
        } else {
            _inputChannel = channel;
            _watchInput(channel);
        }
    };
}

// Libnice's own keep-alive takes about 47 s to fail a connection whose peer
// vanished; the media stops at once. The watch starts with the first media
// or report packet: until then ICE may still be at work and fails by itself,
// and a session where no media has flowed yet (a host locked from the start)
// may rightly be silent, which leaves it to libnice.
void PeerSession::_checkLiveness() {
    if (_closed || !_connection) {
        _liveness.stop();
        return;
    }
    const qint64 last = _connection->lastReceivedMs();
    if (last == 0)
        return;
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    if (now.count() - last < silenceLimit.count())
        return;
    _liveness.stop();
    if (_silenceReported)
        return;
    _silenceReported = true;
    logFailure(QStringLiteral("Session"),
               QStringLiteral("rien reçu de l’autre appareil depuis %1 s").arg((now.count() - last) / 1000));
    if (_options.onFailed)
        _options.onFailed();
}

void PeerSession::_watchInput(const ChannelPtr& channel) {
    channel->onStateChange = [this](DataChannelState state) {
        if (state == DataChannelState::closed && !_closed && _options.onClosed)
            _options.onClosed();
    };
}

void PeerSession::_attachControl(const ChannelPtr& channel) {
    _controlChannel = channel;
    std::weak_ptr<webrtc::DataChannel> weak = channel;
    _options.controls->setSend([weak](QString text) { return sendTextOn(weak, std::move(text)); });
    channel->onMessage = [this](const webrtc::DataChannelMessage& message) {
        if (_closed || message.binary)
            return;
        _options.controls->onText(message.text());
    };
}

void PeerSession::_attachFiles(const ChannelPtr& channel) {
    if (!_options.transfers)
        return;
    _filesChannel = channel;
    std::weak_ptr<webrtc::DataChannel> weak = channel;
    _options.transfers->attach([weak](QString text) { return sendTextOn(weak, std::move(text)); },
                               [weak](QByteArray bytes) { return sendBytesOn(weak, std::move(bytes)); });
    channel->onMessage = [this](const webrtc::DataChannelMessage& message) {
        if (_closed)
            return;
        if (message.binary)
            _options.transfers->onBytes(message.data);
        else
            _options.transfers->onText(message.text());
    };
}

QCoro::Task<> PeerSession::_handleStep(Json payload) {
    if (!_connection)
        throw StateError(QStringLiteral("signal reçu avant la connexion"));
    if (!payload.is_object())
        throw TypeError(QStringLiteral("signal : objet attendu"));
    if (json::has(payload, "description")) {
        const Json& description = json::object(payload, "description");
        co_await _applyRemoteDescription(description);
    }
    if (json::has(payload, "candidate")) {
        const Json& candidate = json::object(payload, "candidate");
        co_await _addRemoteCandidate(candidate);
    }
}

QCoro::Task<> PeerSession::_applyRemoteDescription(const Json& description) {
    QString sdp = json::string(description, "sdp");
    if (_options.isHost)
        sdp = startAtFullRate(sdp);
    QString type = json::string(description, "type");
    const webrtc::SessionDescription remote{type, sdp};
    co_await _connection->setRemoteDescription(remote);
    _remoteDescriptionSet = true;
    // Candidates that came before the description can be added now.
    std::vector<webrtc::IceCandidate> pending = std::move(_pendingCandidates);
    _pendingCandidates.clear();
    for (const webrtc::IceCandidate& candidate : pending)
        co_await _connection->addIceCandidate(candidate);
    if (type == QLatin1String("offer"))
        co_await _answerOffer();
    else
        co_await _tuneVideo();
}

// Viewer: the files and control channels are opened with the answer.
QCoro::Task<> PeerSession::_answerOffer() {
    ChannelPtr files = _connection->createDataChannel(QStringLiteral("files"), channelInit());
    _attachFiles(files);
    files->onStateChange = [this](DataChannelState state) {
        if (state == DataChannelState::open && !_closed && _options.transfers)
            _options.transfers->greet();
    };
    ChannelPtr control = _connection->createDataChannel(QStringLiteral("control"), channelInit());
    _attachControl(control);
    control->onStateChange = [this](DataChannelState state) {
        if (state == DataChannelState::open && !_closed)
            _options.controls->greet();
    };
    webrtc::SessionDescription answer = co_await _connection->createAnswer();
    answer.sdp = preferHighQualitySound(answer.sdp);
    co_await _connection->setLocalDescription(answer);
    if (!_closed && _options.onSignal)
        _options.onSignal(descriptionPayload(answer));
}

QCoro::Task<> PeerSession::_addRemoteCandidate(const Json& c) {
    webrtc::IceCandidate candidate{json::string(c, "candidate"), json::optString(c, "sdpMid"), std::nullopt};
    if (auto index = json::optInteger(c, "sdpMLineIndex"))
        candidate.sdpMLineIndex = int(*index);
    if (_remoteDescriptionSet)
        co_await _connection->addIceCandidate(candidate);
    else
        _pendingCandidates.push_back(std::move(candidate));
}

std::optional<QString> PeerSession::_kindOf(const webrtc::SenderPtr& sender) const {
    if (webrtc::TrackPtr track = sender->track())
        return track->kindName();
    auto it = _senderKinds.find(sender->id());
    if (it != _senderKinds.end())
        return it->second;
    return std::nullopt;
}

QCoro::Task<> PeerSession::_tuneVideo() {
    if (!_connection)
        co_return;
    const double scale = std::max(1.0, firstDisplayLongestSide() / 1920.0);
    for (const webrtc::SenderPtr& sender : _connection->getSenders()) {
        if (_kindOf(sender) != QStringLiteral("video"))
            continue;
        webrtc::RtpSendParameters parameters = sender->parameters();
        for (webrtc::RtpEncodingParameters& encoding : parameters.encodings) {
            encoding.maxBitrate = 8'000'000;
            encoding.maxFramerate = 30;
            encoding.scaleResolutionDownBy = scale;
        }
        co_await sender->setParameters(parameters);
    }
}

QCoro::Task<> PeerSession::replaceStream(webrtc::StreamPtr stream, webrtc::TrackPtr sound) {
    if (!_connection)
        co_return;
    std::vector<webrtc::TrackPtr> tracks;
    if (stream)
        tracks = stream->getTracks();
    if (sound)
        tracks.push_back(sound);
    for (const webrtc::SenderPtr& sender : _connection->getSenders()) {
        std::optional<QString> kind = _kindOf(sender);
        if (!kind)
            continue;
        _senderKinds[sender->id()] = *kind;
        webrtc::TrackPtr match;
        for (const webrtc::TrackPtr& track : tracks)
            if (track->kindName() == *kind) {
                match = track;
                break;
            }
        co_await sender->replaceTrack(match);
    }
    if (stream)
        co_await _tuneVideo();
}

void PeerSession::sendInput(const InputEvent& event) {
    if (_closed || !_inputChannel || _inputChannel->readyState() != DataChannelState::open)
        return;
    spawn(_inputChannel->sendText(encode(event)), QStringLiteral("Session"));
}

QCoro::Task<> PeerSession::close() {
    if (_closed && !_connection)
        co_return;
    _closed = true;
    _liveness.stop();
    if (_draining) {
        auto waiter = std::make_shared<detail::StepGate>();
        _drained = waiter;
        co_await qCoro(waiter.get(), &detail::StepGate::done);
    }
    _options.controls->close();
    if (_options.transfers)
        co_await _options.transfers->close();
    for (const ChannelPtr& channel : {_controlChannel, _filesChannel, _inputChannel})
        if (channel)
            co_await channel->close();
    if (_connection) {
        co_await _connection->close();
        _connection->dispose();
    }
    if (_localStream) {
        _localStream->dispose();
        _localStream.reset();
    }
}

} // namespace velmora
