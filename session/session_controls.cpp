#include "session/session_controls.h"

#include "base/async.h"
#include "base/errors.h"
#include "base/log.h"

#include <utility>

namespace velmora {

namespace {

using json::fields;

constexpr qsizetype maxClipboardLength = 60000;
constexpr qsizetype maxSecretLength = 128;
constexpr int maxAttempts = 4;

const QString requestLabel = QStringLiteral("Options de session");
const QString clipboardLabel = QStringLiteral("Presse-papiers");
const QString lockLabel = QStringLiteral("Verrouillage");

} // namespace

QString controlFailureNotice(const QString& code) {
    struct Notice {
        std::string_view code;
        const char* text;
    };
    static constexpr Notice notices[] = {
        {control::failure::privacy, "Ce PC ne peut pas masquer son écran."},
        {control::failure::block, "Cet appareil n’a pas pu être bloqué."},
        {control::failure::power, "Le PC a refusé cette action."},
        {control::failure::capture,
         "L’appareil est déverrouillé, mais il n’a pas pu partager son écran. Sur un Xiaomi, "
         "autorisez l’ouverture en arrière-plan dans les réglages de Velmora."},
        {control::failure::unlock, "L’appareil ne s’est pas déverrouillé. Vérifiez le code."},
        {control::failure::unlockSaved, "Le code enregistré sur l’appareil n’a pas fonctionné. Saisissez-le, puis "
                                        "corrigez-le dans ses réglages."},
        {control::failure::unlockLimit, "Trop d’essais. Terminez la session et reconnectez-vous pour réessayer."},
    };
    const std::string c = code.toStdString();
    for (const Notice& n : notices)
        if (c == n.code)
            return QString::fromUtf8(n.text);
    return {};
}

SessionControls::SessionControls(HostPlatform* platform, Config config, QObject* parent)
    : QObject(parent), _platform(platform), _isHost(config.isHost), _accountSession(config.accountSession),
      _savedSecret(config.isHost ? std::move(config.savedSecret) : std::nullopt) {
    _state.viewOnly = config.viewOnly;
    _state.locked = config.locked;
}

SessionControls::~SessionControls() = default;

QCoro::Task<> SessionControls::_message(std::string_view type, Json members) {
    if (!_sender)
        throw StateError(QStringLiteral("canal de contrôle non ouvert"));
    Json message = Json::object();
    message["type"] = std::string(type);
    for (auto it = members.begin(); it != members.end(); ++it)
        message[it.key()] = it.value();
    co_await _sender(QString::fromUtf8(json::dump(message)));
}

void SessionControls::onText(const QString& text) {
    spawn(handleText(text), requestLabel);
}

QCoro::Task<> SessionControls::handleText(QString text) {
    if (_closed)
        co_return;
    try {
        Json message = json::parseObject(text.toUtf8());
        const std::string type = json::string(message, "type").toStdString();
        if (type == control::clipboard) {
            if (_state.clipboard)
                co_await _receiveClipboard(message);
        } else if (_isHost) {
            co_await _onRequest(type, std::move(message));
        } else if (type == control::state) {
            _onState(message);
        }
    } catch (...) {
        // The message may carry a secret: only the error's own text is logged.
        logFailure(requestLabel, std::current_exception());
    }
}

// ---- Host: the viewer's requests ----

QCoro::Task<> SessionControls::_onRequest(std::string type, Json message) {
    using Handler = QCoro::Task<> (SessionControls::*)(Json);
    static const std::pair<std::string_view, Handler> handlers[] = {
        {control::hello, &SessionControls::_onHello},   {control::unlock, &SessionControls::_onUnlock},
        {control::screen, &SessionControls::_onScreen}, {control::privacy, &SessionControls::_onPrivacy},
        {control::block, &SessionControls::_onBlock},   {control::power, &SessionControls::_onPower},
    };
    for (const auto& [name, handler] : handlers) {
        if (type == name) {
            co_await (this->*handler)(std::move(message));
            co_return;
        }
    }
}

QCoro::Task<> SessionControls::_onUnlock(Json message) {
    if (_accountSession && !_state.viewOnly)
        co_await _unlock(control::UnlockRequest::read(message).secret, false);
}

QCoro::Task<> SessionControls::_onScreen(Json message) {
    if (_state.viewOnly || _state.locked)
        co_return;
    const Alive alive(this);
    const QString id = control::ScreenRequest::read(message).id;
    bool known =
        std::any_of(_state.screens.begin(), _state.screens.end(), [&](const ScreenEntry& s) { return s.id == id; });
    if (!known || (_state.screen && *_state.screen == id))
        co_return;
    if (onSelectScreen)
        co_await onSelectScreen(id);
    if (!alive)
        co_return;
    _state.screen = _platform->screenId();
    co_await _announce();
}

QCoro::Task<> SessionControls::_onPrivacy(Json message) {
    if (!_state.privacy || _state.locked)
        co_return;
    const Alive alive(this);
    const bool on = control::SwitchRequest::read(message).on;
    bool result = co_await _platform->setPrivacy(on);
    if (!alive)
        co_return;
    _state.privacy = result;
    co_await _announce(on && !result ? std::optional(control::failure::privacy) : std::nullopt);
}

QCoro::Task<> SessionControls::_onBlock(Json message) {
    if (!_state.blocked || _state.locked)
        co_return;
    const Alive alive(this);
    const bool on = control::SwitchRequest::read(message).on;
    HostPlatform* platform = _platform;
    bool result = co_await platform->setInputBlocked(on);
    if (!alive || _closed) {
        // The session ended meanwhile: never leave the user's input blocked.
        co_await platform->setInputBlocked(false);
        co_return;
    }
    _state.blocked = result;
    co_await _announce(on && !result ? std::optional(control::failure::block) : std::nullopt);
}

QCoro::Task<> SessionControls::_onPower(Json message) {
    if (!_state.power)
        co_return;
    const Alive alive(this);
    const PowerAction action = control::PowerRequest::read(message).action;
    bool started = co_await _platform->runPowerAction(action);
    if (!alive || started)
        co_return;
    co_await _announce(control::failure::power);
}

QCoro::Task<> SessionControls::_onHello(Json) {
    const Alive alive(this);
    if (!_state.viewOnly) {
        co_await _readOffer();
        if (!alive)
            co_return;
    }
    _tryingSaved =
        _state.locked && _state.secretNeeded && _state.unlockAvailable && _savedSecret.has_value() && _attempts == 0;
    co_await _announce();
    if (!alive)
        co_return;
    if (_tryingSaved) {
        try {
            co_await _unlock(*_savedSecret, true);
        } catch (...) {
            // A failing unlock service must not cost the session its watches.
            logFailure(requestLabel, std::current_exception());
        }
        if (!alive)
            co_return;
    }
    if (_accountSession && !_state.viewOnly)
        _startLockWatch();
    if (_state.clipboard)
        co_await _watchClipboard();
}

// What the host offers: its screens, and for an account session the cover,
// input blocking, power actions, the clipboard and the lock screen's state.
QCoro::Task<> SessionControls::_readOffer() {
    const Alive alive(this);
    co_await _readScreens();
    if (!alive || !_accountSession)
        co_return;
    _state.privacy = _platform->isDesktop() ? std::optional<bool>(false) : std::nullopt;
    bool canBlock = co_await _platform->canBlockInput();
    if (!alive)
        co_return;
    _state.blocked = canBlock ? std::optional<bool>(false) : std::nullopt;
    _state.power = _platform->isDesktop();
    _state.clipboard = true;
    co_await _readLock();
}

void SessionControls::_startLockWatch() {
    if (_lockTimer || _closed)
        return;
    _lockTimer = std::make_unique<QTimer>();
    _lockTimer->setInterval(lockPeriod);
    connect(_lockTimer.get(), &QTimer::timeout, this, [this] { spawn(checkLock(), lockLabel); });
    _lockTimer->start();
}

QCoro::Task<> SessionControls::_announce(std::optional<std::string_view> failed) {
    // While the saved secret is being tried, the viewer is not asked for one.
    control::HostState shown = _state;
    shown.secretNeeded = _state.secretNeeded && !_tryingSaved;
    Json members = control::stateMembers(shown, failed);
    co_await _message(control::state, std::move(members));
}

QCoro::Task<> SessionControls::reportCaptureFailure() {
    co_await _announce(control::failure::capture);
}

// ---- Viewer: the host's state ----

void SessionControls::_onState(const Json& message) {
    // Members are applied in order; a bad one stops here and the listeners are not told.
    const std::optional<QString> failed = control::readState(message, _state);
    // Clipboard sharing belongs to account sessions, as this side knows them:
    // a host that claims it in any other session is not listened to.
    if (!_accountSession)
        _state.clipboard = false;
    _unlocking = false;
    if (_state.clipboard && !_clipboardTimer)
        spawn(_watchClipboard(), clipboardLabel);
    if (failed)
        _notice(*failed);
    emit changed();
}

void SessionControls::_notice(const QString& code) {
    QString text = controlFailureNotice(code);
    if (!text.isEmpty() && notice)
        notice(text);
}

// ---- Host: screens and the lock screen ----

QCoro::Task<> SessionControls::_readScreens() {
    if (_state.locked)
        co_return;
    const Alive alive(this);
    auto screens = co_await _platform->screens();
    if (!alive)
        co_return;
    _state.screens = std::move(screens);
    _state.screen = _platform->screenId();
}

QCoro::Task<bool> SessionControls::_readLock() {
    const Alive alive(this);
    LockState state = co_await _platform->lockState();
    if (alive) {
        _state.unlockAvailable = state.available;
        _state.secretNeeded = state.secret;
    }
    co_return state.locked;
}

QCoro::Task<> SessionControls::_unlock(QString secret, bool saved) {
    if (!_state.locked || _unlocking)
        co_return;
    if (_attempts >= maxAttempts || secret.size() > maxSecretLength) {
        co_await _announce(control::failure::unlockLimit);
        co_return;
    }
    const Alive alive(this);
    ++_attempts;
    _unlocking = true;
    bool success = false;
    try {
        success = co_await _platform->unlock(std::move(secret));
    } catch (...) {
        if (alive) {
            _unlocking = false;
            _tryingSaved = false;
        }
        throw;
    }
    if (!alive)
        co_return;
    _unlocking = false;
    _tryingSaved = false;
    if (saved && onUnlockResult) {
        co_await onUnlockResult(success);
        if (!alive)
            co_return;
    }
    if (_closed)
        co_return;
    if (success)
        co_await _seeUnlocked();
    else
        co_await _reportUnlockFailed(saved);
}

// The service unlocked the host: a check running now may have read the lock
// before that, so one more check, after it, tells the viewer.
QCoro::Task<> SessionControls::_seeUnlocked() {
    const Alive alive(this);
    while (_checkingLock) {
        co_await delay(unlockPollPeriod);
        if (!alive)
            co_return;
    }
    co_await checkLock();
}

QCoro::Task<> SessionControls::_reportUnlockFailed(bool saved) {
    const Alive alive(this);
    co_await _readLock();
    if (!alive)
        co_return;
    co_await _announce(saved ? control::failure::unlockSaved : control::failure::unlock);
}

QCoro::Task<> SessionControls::checkLock() {
    if (_checkingLock || _unlocking || _closed)
        co_return;
    const Alive alive(this);
    _checkingLock = true;
    try {
        const bool nowLocked = co_await _readLock();
        if (!alive)
            co_return;
        bool open = !_closed;
        if (open && nowLocked != _state.locked) {
            open = co_await _applyLockChange(nowLocked);
            if (!alive)
                co_return;
        }
        if (open) {
            co_await _tryUnlockWithoutSecret();
            if (!alive)
                co_return;
        }
    } catch (...) {
        logFailure(lockLabel, std::current_exception());
    }
    if (alive)
        _checkingLock = false;
}

// Answers false when the session closed meanwhile: the rest of the check is skipped.
QCoro::Task<bool> SessionControls::_applyLockChange(bool nowLocked) {
    const Alive alive(this);
    _state.locked = nowLocked;
    if (!nowLocked) {
        _attempts = 0;
        co_await _announce();
        if (!alive)
            co_return false;
    } else {
        _emptyUnlockTried = false;
    }
    if (onLockChanged) {
        co_await onLockChanged(nowLocked);
        if (!alive)
            co_return false;
    }
    if (_closed)
        co_return false;
    if (nowLocked) {
        co_await _releaseOnLock();
        if (!alive)
            co_return false;
    }
    co_await _readScreens();
    if (!alive)
        co_return false;
    co_await _announce();
    co_return true;
}

// Locking ends the cover and gives the user back their input.
QCoro::Task<> SessionControls::_releaseOnLock() {
    const Alive alive(this);
    if (_state.privacy)
        _state.privacy = false;
    if (_state.blocked) {
        bool result = co_await _platform->setInputBlocked(false);
        if (!alive)
            co_return;
        _state.blocked = result;
    }
}

QCoro::Task<> SessionControls::_tryUnlockWithoutSecret() {
    const Alive alive(this);
    const bool unlockable = _state.locked && !_state.secretNeeded && _state.unlockAvailable;
    if (unlockable && _unlockableWithoutSecret && !_emptyUnlockTried) {
        _emptyUnlockTried = true;
        // Not an attempt: the lock screen asks for nothing, the next checks see the outcome.
        co_await _platform->unlock(QString());
        if (!alive)
            co_return;
    }
    _unlockableWithoutSecret = unlockable;
}

// ---- Clipboard, both sides ----

QCoro::Task<> SessionControls::_watchClipboard() {
    if (_clipboardTimer || _closed)
        co_return;
    const Alive alive(this);
    _clipboardTimer = std::make_unique<QTimer>();
    _clipboardTimer->setInterval(clipboardPeriod);
    connect(_clipboardTimer.get(), &QTimer::timeout, this, [this] { spawn(checkClipboard(), clipboardLabel); });
    _clipboardTimer->start();
    auto stamp = co_await _platform->clipboardStamp();
    if (alive)
        _clipboardStamp = stamp;
}

QCoro::Task<> SessionControls::checkClipboard() {
    const Alive alive(this);
    try {
        auto stamp = co_await _platform->clipboardStamp();
        if (!alive || _closed || !stamp || stamp == _clipboardStamp)
            co_return;
        _clipboardStamp = stamp;
        auto text = co_await _platform->clipboardText();
        if (!alive || _closed || !text || text->isEmpty() || text == _lastClipboardText)
            co_return;
        if (text->size() <= maxClipboardLength) {
            _lastClipboardText = *text;
            co_await _message(control::clipboard, fields("text", text->toStdString()));
        } else if (notice) {
            notice(QStringLiteral("Texte copié trop long pour être transmis."));
        }
    } catch (...) {
        logFailure(clipboardLabel, std::current_exception());
    }
}

QCoro::Task<> SessionControls::_receiveClipboard(const Json& message) {
    QString text = control::ClipboardText::read(message).text;
    if (text.isEmpty() || text.size() > maxClipboardLength)
        co_return;
    _lastClipboardText = text;
    co_await _platform->setClipboardText(text);
}

// ---- Viewer operations ----

void SessionControls::greet() {
    if (_greeted || _closed)
        return;
    _greeted = true;
    spawn(_message(control::hello), requestLabel);
}

QCoro::Task<> SessionControls::unlock(QString secret) {
    _unlocking = true;
    emit changed();
    co_await _message(control::unlock, fields("secret", secret.toStdString()));
}

QCoro::Task<> SessionControls::selectScreen(QString id) {
    co_await _message(control::screen, fields("id", id.toStdString()));
}

QCoro::Task<> SessionControls::setPrivacy(bool on) {
    co_await _message(control::privacy, fields("on", on));
}

QCoro::Task<> SessionControls::setBlocked(bool on) {
    co_await _message(control::block, fields("on", on));
}

QCoro::Task<> SessionControls::runPowerAction(PowerAction action) {
    co_await _message(control::power, fields("action", control::powerActionName(action).toStdString()));
}

void SessionControls::close() {
    _closed = true;
    _clipboardTimer.reset();
    _lockTimer.reset();
}

} // namespace velmora
