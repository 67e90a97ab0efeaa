// The session half of the controller: requests to control this device, the
// viewer's connect, the session objects built on `session.start`, and the
// release of a session. Every step that waits re-checks afterwards that its
// session is still the current one.

#include "core/app_controller.h"

#include "base/async.h"
#include "base/errors.h"
#include "base/log.h"
#include "core/settings.h"
#include "core/signaling_messages.h"
#include "platform/host_platform.h"
#include "session/file_transfer.h"
#include "session/input_event.h"
#include "session/peer_session.h"
#include "session/session_controls.h"
#include "webrtc/media_stream.h"

#include <QPointer>

#include <exception>

namespace velmora {

namespace {

Json sessionFields(const QString& sessionId) {
    Json fields = Json::object();
    fields["sessionId"] = json::toStd(sessionId);
    return fields;
}

// One release of a closing session: a failure is logged, and the releases
// after it are still tried.
template <typename Step> QCoro::Task<> releaseStep(Step step) {
    try {
        co_await step();
    } catch (...) {
        logFailure(QStringLiteral("Session"), std::current_exception());
    }
}

} // namespace

void AppController::_onSessionRequest(const Json& message) {
    const auto read = signaling::SessionRequestMessage::read(message);
    IncomingRequest request{read.sessionId, read.from, read.via};
    _clearCode();
    _incoming = request;
    if (_session) {
        refuseIncoming(); // one session at a time
        return;
    }
    if (request.via == QLatin1String("account") && _settings.autoAccept()) {
        spawn(acceptIncoming(false), QStringLiteral("Session"));
        return;
    }
    spawn(_hostPlatform.notifyRequest(
              request.from.name + QStringLiteral(" veut contrôler cet appareil"),
              QStringLiteral("Touchez pour accepter ou refuser. La demande expire dans une minute.")),
          QStringLiteral("Notification"));
}

void AppController::_onSessionPending(const Json& message) {
    const auto pending = signaling::SessionPendingMessage::read(message);
    auto session = std::make_shared<ActiveSession>();
    session->sessionId = pending.sessionId;
    session->device = pending.host;
    session->accountSession = _connectingThroughAccount;
    // A session still held here would keep its peer and media: release it first.
    if (_session)
        spawn(_closeSession(), QStringLiteral("Session"));
    _session = std::move(session);
}

void AppController::_onSessionStart(const Json& message) {
    auto start = signaling::SessionStartMessage::read(message);
    if (_session && _session->sessionId == start.sessionId && !_session->peer)
        _startPeer(_session, std::move(start.iceServers));
}

void AppController::_onSignal(const Json& message) {
    const auto relayed = signaling::SignalMessage::read(message);
    if (_session && _session->sessionId == relayed.sessionId && _session->peer && relayed.data)
        _session->peer->handleSignal(*relayed.data);
}

void AppController::_onSessionEnded(const Json& message) {
    const auto ended = signaling::SessionEndedMessage::read(message);
    if (_incoming && _incoming->sessionId == ended.sessionId)
        _setIncoming(std::nullopt);
    if (_session && _session->sessionId == ended.sessionId) {
        _post(describeError(ended.reason));
        spawn(_closeSession(), QStringLiteral("Session"));
    }
}

void AppController::connectToDevice(const RemoteDevice& device) {
    _connectingThroughAccount = !device.granted;
    Json fields = Json::object();
    fields["deviceId"] = json::toStd(device.id);
    _signaling->send(signaling::connect, fields);
}

void AppController::connectWithCode(const QString& code) {
    _connectingThroughAccount = false;
    Json fields = Json::object();
    fields["code"] = json::toStd(code);
    _signaling->send(signaling::connect, fields);
}

QCoro::Task<> AppController::acceptIncoming(bool viewOnly) {
    if (!_incoming)
        co_return;
    const IncomingRequest request = *_incoming;
    _setIncoming(std::nullopt);

    auto session = std::make_shared<ActiveSession>();
    session->sessionId = request.sessionId;
    session->device = request.from;
    session->isHost = true;
    session->viewOnly = viewOnly;
    session->accountSession = request.via == QLatin1String("account");
    // A session set meanwhile (our own connect's pending one) ends properly:
    // the server and the other side hear of it, and its peer is closed.
    if (_session) {
        _signaling->send(signaling::sessionEnd, sessionFields(_session->sessionId));
        spawn(_closeSession(), QStringLiteral("Session"));
    }
    _session = session;
    emit changed();

    bool heldBack = false;
    if (session->accountSession && !viewOnly) {
        const bool locked = co_await _isLocked();
        if (!_isCurrent(session))
            co_return;
        if (locked) {
            // The capture starts once the PC is unlocked.
            session->locked = true;
            heldBack = true;
        }
    }
    if (!heldBack && !co_await _capture(session))
        co_return;
    if (!_isCurrent(session))
        co_return;
    _signaling->send(signaling::sessionAccept, sessionFields(session->sessionId));
    emit changed();
}

void AppController::refuseIncoming() {
    if (!_incoming)
        return;
    const QString id = _incoming->sessionId;
    _setIncoming(std::nullopt);
    _signaling->send(signaling::sessionEnd, sessionFields(id));
    emit changed();
}

void AppController::_startPeer(std::shared_ptr<ActiveSession> session, Json iceServers) {
    session->peerStarted = true;
    QPointer<AppController> self(this);
    auto notice = [self](QString text) {
        if (self)
            self->_post(text);
    };

    if (!session->viewOnly)
        session->transfers = std::make_shared<FileTransfers>(
            notice, [this](QString file, QString name) { return _hostPlatform.saveToDownloads(file, name); });
    session->controls = _makeControls(session, notice);
    session->peer = std::make_shared<PeerSession>(_peerOptions(session));

    spawn(session->peer->start(std::move(iceServers)), QStringLiteral("Session"));
    spawn(_hostPlatform.keepAwake(true), QStringLiteral("Veille"));
    if (session->isHost)
        spawn(_muteWhileControlled(session), QStringLiteral("Son"));
    emit changed();
}

std::shared_ptr<SessionControls> AppController::_makeControls(const std::shared_ptr<ActiveSession>& session,
                                                              std::function<void(QString)> notice) {
    const std::weak_ptr<ActiveSession> weak = session;
    SessionControls::Config config;
    config.isHost = session->isHost;
    config.locked = session->locked;
    config.accountSession = session->accountSession;
    config.viewOnly = session->viewOnly;
    if (session->isHost && !_settings.unlockSecretRefused())
        config.savedSecret = _settings.unlockSecret();
    auto controls = std::make_shared<SessionControls>(&_hostPlatform, config);
    controls->onLockChanged = [this, weak](bool locked) { return _onLockChanged(weak.lock(), locked); };
    controls->onSelectScreen = [this, weak](QString id) { return _switchScreen(weak.lock(), std::move(id)); };
    controls->onUnlockResult = [this](bool success) { return _settings.setUnlockResult(success); };
    controls->notice = std::move(notice);
    return controls;
}

// The peer's wiring: what it sends, what it reports, and, for a host, what it captures and injects.
PeerSessionOptions AppController::_peerOptions(const std::shared_ptr<ActiveSession>& session) {
    const std::weak_ptr<ActiveSession> weak = session;
    // The peer reports from inside its own callbacks: act on the next turn of
    // the loop, and only for the session that is still current.
    auto endFor = [this, weak](const char* code) {
        QMetaObject::invokeMethod(
            this,
            [this, weak, code] {
                const auto current = weak.lock();
                if (!_isCurrent(current))
                    return;
                _post(describeError(QString::fromLatin1(code)));
                spawn(endSession(), QStringLiteral("Session"));
            },
            Qt::QueuedConnection);
    };

    PeerSessionOptions options;
    options.controls = session->controls.get();
    options.transfers = session->transfers.get();
    options.isHost = session->isHost;
    if (session->isHost) {
        options.stream = session->stream;
        options.sound = session->sound;
    }
    options.onClosed = [endFor] { endFor("closed"); };
    options.onFailed = [endFor] { endFor("peer_failed"); };
    if (session->isHost && !session->viewOnly)
        options.onInput = [this](const InputEvent& event) { _hostPlatform.inject(event); };
    // A closing session can outlive the controller: its peer may still report then.
    const QPointer<AppController> self(this);
    options.onStream = [this, self, weak](const webrtc::StreamPtr& stream) {
        if (const auto current = weak.lock(); current && self) {
            current->stream = stream;
            emit changed();
        }
    };
    options.onSignal = [this, self, weak](const Json& payload) {
        const auto current = weak.lock();
        if (!current || !self || !_signaling)
            return;
        Json fields = sessionFields(current->sessionId);
        fields["data"] = payload;
        _signaling->send(signaling::signal, fields);
    };
    return options;
}

QCoro::Task<> AppController::endSession() {
    if (!_session)
        co_return;
    if (_signaling)
        _signaling->send(signaling::sessionEnd, sessionFields(_session->sessionId));
    co_await _closeSession();
}

QCoro::Task<> AppController::_closeSession() {
    if (!_session)
        co_return;
    // The controller may go (the program quitting) while a step below waits: nothing of it is touched then.
    const QPointer<AppController> self(this);
    const std::shared_ptr<ActiveSession> session = std::move(_session);
    _session.reset();
    emit changed();
    spawn(_hostPlatform.keepAwake(false), QStringLiteral("Veille"));
    if (session->peer)
        co_await releaseStep([&] { return session->peer->close(); });
    if (!self || !session->isHost)
        co_return;
    // What this session turned on, as its controls last knew it.
    const bool coverUp = session->controls && session->controls->privacy() == true;
    const bool inputBlocked = session->controls && session->controls->blocked() == true;
    const webrtc::TrackPtr sound = std::exchange(session->sound, nullptr);
    if (sound)
        sound->stop();
    co_await _disposeStream(std::exchange(session->stream, nullptr));
    if (!self)
        co_return;
    // A host session accepted meanwhile owns the input, the speakers and the
    // screen from then on: only what this one asked for and it did not is lifted.
    const auto successor = [this, &session]() -> std::shared_ptr<ActiveSession> {
        return _session && _session->isHost && _session != session ? _session : nullptr;
    };
    const auto successorWants = [&](auto state) {
        const auto next = successor();
        return next && next->controls && (next->controls.get()->*state)() == true;
    };
    if (!successor()) {
        _hostPlatform.resetInput();
        co_await releaseStep([this] { return _hostPlatform.setInputBlocked(false); });
    } else if (inputBlocked && !successorWants(&SessionControls::blocked)) {
        co_await releaseStep([this] { return _hostPlatform.setInputBlocked(false); });
    }
    if (!self)
        co_return;
    if (!successor())
        co_await releaseStep([this] { return _restoreSound(); });
    if (!self)
        co_return;
    if (!successor()) {
        co_await releaseStep([this] { return _hostPlatform.releaseCapture(); });
    } else if (coverUp && !successorWants(&SessionControls::privacy)) {
        co_await releaseStep([this] { return _hostPlatform.setPrivacy(false); });
    }
}

QCoro::Task<> AppController::sendFiles() {
    const std::shared_ptr<ActiveSession> session = _session;
    if (!session || !session->transfers)
        co_return;
    if (!session->transfers->peerReady()) {
        _post(QStringLiteral("Fichiers indisponibles : installez la même version de Velmora sur l’autre appareil."));
        co_return;
    }
    std::exception_ptr error;
    try {
        QList<OutgoingFile> files = co_await _hostPlatform.pickFiles();
        if (_isCurrent(session) && session->transfers && !files.isEmpty())
            session->transfers->sendAll(std::move(files));
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        logFailure(QStringLiteral("Choix des fichiers"), error);
        _post(QStringLiteral("Le choix des fichiers n’a pas pu s’ouvrir."));
    }
}

void AppController::sendInput(const InputEvent& event) {
    if (_session && _session->peer)
        _session->peer->sendInput(event);
}

} // namespace velmora
