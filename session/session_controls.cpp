#include "session/session_controls.h"

#include "base/async.h"
#include "base/errors.h"
#include "base/log.h"

namespace velmora {

namespace {

using json::fields;

constexpr qsizetype maxClipboardLength = 60000;
constexpr qsizetype maxSecretLength = 128;
constexpr int maxAttempts = 4;

const QString requestLabel = QStringLiteral("Options de session");
const QString clipboardLabel = QStringLiteral("Presse-papiers");
const QString lockLabel = QStringLiteral("Verrouillage");

Json jsonText(const QString& s) { return Json(s.toStdString()); }

} // namespace

QString powerActionName(PowerAction action) {
    switch (action) {
    case PowerAction::lock:
        return QStringLiteral("lock");
    case PowerAction::restart:
        return QStringLiteral("restart");
    case PowerAction::shutdown:
        return QStringLiteral("shutdown");
    }
    return {};
}

PowerAction powerActionFromName(const QString& name) {
    if (name == QLatin1String("lock"))
        return PowerAction::lock;
    if (name == QLatin1String("restart"))
        return PowerAction::restart;
    if (name == QLatin1String("shutdown"))
        return PowerAction::shutdown;
    throw FormatError(QStringLiteral("action d’alimentation inconnue"));
}

QString controlFailureNotice(const QString& code) {
    if (code == QLatin1String("privacy"))
        return QStringLiteral("Ce PC ne peut pas masquer son écran.");
    if (code == QLatin1String("block"))
        return QStringLiteral("Cet appareil n’a pas pu être bloqué.");
    if (code == QLatin1String("power"))
        return QStringLiteral("Le PC a refusé cette action.");
    if (code == QLatin1String("capture"))
        return QStringLiteral("L’appareil est déverrouillé, mais il n’a pas pu partager son écran. Sur un Xiaomi, "
                              "autorisez l’ouverture en arrière-plan dans les réglages de Velmora.");
    if (code == QLatin1String("unlock"))
        return QStringLiteral("L’appareil ne s’est pas déverrouillé. Vérifiez le code.");
    if (code == QLatin1String("unlock_saved"))
        return QStringLiteral("Le code enregistré sur l’appareil n’a pas fonctionné. Saisissez-le, puis "
                              "corrigez-le dans ses réglages.");
    if (code == QLatin1String("unlock_limit"))
        return QStringLiteral("Trop d’essais. Terminez la session et reconnectez-vous pour réessayer.");
    return {};
}

SessionControls::SessionControls(HostPlatform* platform, Config config, QObject* parent)
    : QObject(parent), _platform(platform), _isHost(config.isHost), _viewOnly(config.viewOnly),
      _accountSession(config.accountSession), _locked(config.locked),
      _savedSecret(config.isHost ? std::move(config.savedSecret) : std::nullopt) {}

SessionControls::~SessionControls() = default;

QCoro::Task<> SessionControls::_message(const char* type, Json members) {
    if (!_sender)
        throw StateError(QStringLiteral("canal de contrôle non ouvert"));
    Json message = Json::object();
    message["type"] = type;
    for (auto it = members.begin(); it != members.end(); ++it)
        message[it.key()] = it.value();
    co_await _sender(QString::fromUtf8(json::dump(message)));
}

void SessionControls::onText(const QString& text) { spawn(handleText(text), requestLabel); }

QCoro::Task<> SessionControls::handleText(QString text) {
    if (_closed)
        co_return;
    try {
        Json message = json::parseObject(text.toUtf8());
        QString type = json::string(message, "type");
        if (type == QLatin1String("clipboard")) {
            if (_clipboard)
                co_await _receiveClipboard(message);
        } else if (_isHost) {
            co_await _onRequest(type, std::move(message));
        } else if (type == QLatin1String("state")) {
            _onState(message);
        }
    } catch (...) {
        // The message may carry a secret: only the error's own text is logged.
        logFailure(requestLabel, std::current_exception());
    }
}

QCoro::Task<> SessionControls::_onRequest(QString type, Json message) {
    QPointer<SessionControls> self(this);
    if (type == QLatin1String("hello")) {
        co_await _hello();
    } else if (type == QLatin1String("unlock")) {
        if (_accountSession && !_viewOnly)
            co_await _unlock(json::string(message, "secret"), false);
    } else if (type == QLatin1String("screen")) {
        if (_viewOnly || _locked)
            co_return;
        QString id = json::string(message, "id");
        bool known = std::any_of(_screens.begin(), _screens.end(), [&](const ScreenEntry& s) { return s.id == id; });
        if (!known || (_screen && *_screen == id))
            co_return;
        if (onSelectScreen)
            co_await onSelectScreen(id);
        if (!self)
            co_return;
        _screen = _platform->screenId();
        co_await _announce();
    } else if (type == QLatin1String("privacy")) {
        if (!_privacy || _locked)
            co_return;
        bool on = json::boolean(message, "on");
        bool result = co_await _platform->setPrivacy(on);
        if (!self)
            co_return;
        _privacy = result;
        co_await _announce(on && !result ? std::optional<QString>(QStringLiteral("privacy")) : std::nullopt);
    } else if (type == QLatin1String("block")) {
        if (!_blocked || _locked)
            co_return;
        bool on = json::boolean(message, "on");
        HostPlatform* platform = _platform;
        bool result = co_await platform->setInputBlocked(on);
        if (!self || _closed) {
            // The session ended meanwhile: never leave the user's input blocked.
            co_await platform->setInputBlocked(false);
            co_return;
        }
        _blocked = result;
        co_await _announce(on && !result ? std::optional<QString>(QStringLiteral("block")) : std::nullopt);
    } else if (type == QLatin1String("power")) {
        if (!_power)
            co_return;
        PowerAction action = powerActionFromName(json::string(message, "action"));
        bool started = co_await _platform->runPowerAction(action);
        if (!self || started)
            co_return;
        co_await _announce(QStringLiteral("power"));
    }
}

QCoro::Task<> SessionControls::_hello() {
    QPointer<SessionControls> self(this);
    if (!_viewOnly) {
        co_await _readScreens();
        if (!self)
            co_return;
        if (_accountSession) {
            _privacy = _platform->isDesktop() ? std::optional<bool>(false) : std::nullopt;
            bool canBlock = co_await _platform->canBlockInput();
            if (!self)
                co_return;
            _blocked = canBlock ? std::optional<bool>(false) : std::nullopt;
            _power = _platform->isDesktop();
            _clipboard = true;
            co_await _readLock();
            if (!self)
                co_return;
        }
    }
    _tryingSaved = _locked && _secretNeeded && _unlockAvailable && _savedSecret.has_value() && _attempts == 0;
    co_await _announce();
    if (!self)
        co_return;
    if (_tryingSaved) {
        try {
            co_await _unlock(*_savedSecret, true);
        } catch (...) {
            // A failing unlock service must not cost the session its watches.
            logFailure(requestLabel, std::current_exception());
        }
        if (!self)
            co_return;
    }
    if (_accountSession && !_viewOnly)
        _startLockWatch();
    if (_clipboard)
        co_await _watchClipboard();
}

void SessionControls::_startLockWatch() {
    if (_lockTimer || _closed)
        return;
    _lockTimer = std::make_unique<QTimer>();
    _lockTimer->setInterval(lockPeriod);
    connect(_lockTimer.get(), &QTimer::timeout, this, [this] { spawn(checkLock(), lockLabel); });
    _lockTimer->start();
}

QCoro::Task<> SessionControls::_announce(std::optional<QString> failed) {
    Json screens = Json::array();
    for (const ScreenEntry& s : _screens)
        screens.push_back(fields("id", s.id.toStdString(), "name", s.name.toStdString()));
    Json m = Json::object();
    m["viewOnly"] = _viewOnly;
    m["screens"] = std::move(screens);
    m["screen"] = _screen ? jsonText(*_screen) : Json(nullptr);
    m["privacy"] = _privacy ? Json(*_privacy) : Json(nullptr);
    m["blocked"] = _blocked ? Json(*_blocked) : Json(nullptr);
    m["power"] = _power;
    m["clipboard"] = _clipboard;
    m["locked"] = _locked;
    m["unlock"] = _unlockAvailable;
    m["secret"] = _secretNeeded && !_tryingSaved;
    if (failed)
        m["failed"] = jsonText(*failed);
    co_await _message("state", std::move(m));
}

QCoro::Task<> SessionControls::reportCaptureFailure() { co_await _announce(QStringLiteral("capture")); }

void SessionControls::_onState(const Json& message) {
    // Members are applied in order; a bad one stops here and the listeners are not told.
    _viewOnly = json::boolean(message, "viewOnly");
    QList<ScreenEntry> screens;
    for (const Json& item : json::array(message, "screens")) {
        const Json& entry = json::asObject(item, "screens");
        screens.append(ScreenEntry{json::string(entry, "id"), json::string(entry, "name")});
    }
    _screens = std::move(screens);
    _screen = json::optString(message, "screen");
    _privacy = json::optBoolean(message, "privacy");
    _blocked = json::optBoolean(message, "blocked");
    _power = json::boolean(message, "power");
    _clipboard = json::boolean(message, "clipboard");
    auto isTrue = [&](const char* key) {
        auto it = message.find(key);
        return it != message.end() && it->is_boolean() && it->get<bool>();
    };
    auto isFalse = [&](const char* key) {
        auto it = message.find(key);
        return it != message.end() && it->is_boolean() && !it->get<bool>();
    };
    _locked = isTrue("locked");
    _unlockAvailable = isTrue("unlock");
    _secretNeeded = !isFalse("secret");
    _unlocking = false;
    if (_clipboard && !_clipboardTimer)
        spawn(_watchClipboard(), clipboardLabel);
    auto failed = message.find("failed");
    if (failed != message.end() && failed->is_string())
        _notice(QString::fromStdString(failed->get<std::string>()));
    emit changed();
}

void SessionControls::_notice(const QString& code) {
    QString text = controlFailureNotice(code);
    if (!text.isEmpty() && notice)
        notice(text);
}

QCoro::Task<> SessionControls::_readScreens() {
    if (_locked)
        co_return;
    QPointer<SessionControls> self(this);
    auto screens = co_await _platform->screens();
    if (!self)
        co_return;
    _screens = std::move(screens);
    _screen = _platform->screenId();
}

QCoro::Task<bool> SessionControls::_readLock() {
    QPointer<SessionControls> self(this);
    LockState state = co_await _platform->lockState();
    if (self) {
        _unlockAvailable = state.available;
        _secretNeeded = state.secret;
    }
    co_return state.locked;
}

QCoro::Task<> SessionControls::_unlock(QString secret, bool saved) {
    if (!_locked || _unlocking)
        co_return;
    if (_attempts >= maxAttempts || secret.size() > maxSecretLength) {
        co_await _announce(QStringLiteral("unlock_limit"));
        co_return;
    }
    QPointer<SessionControls> self(this);
    ++_attempts;
    _unlocking = true;
    bool success = false;
    try {
        success = co_await _platform->unlock(std::move(secret));
    } catch (...) {
        if (self) {
            _unlocking = false;
            _tryingSaved = false;
        }
        throw;
    }
    if (!self)
        co_return;
    _unlocking = false;
    _tryingSaved = false;
    if (saved && onUnlockResult) {
        co_await onUnlockResult(success);
        if (!self)
            co_return;
    }
    if (_closed)
        co_return;
    if (success) {
        while (_checkingLock) {
            co_await delay(unlockPollPeriod);
            if (!self)
                co_return;
        }
        co_await checkLock();
    } else {
        co_await _readLock();
        if (!self)
            co_return;
        co_await _announce(saved ? QStringLiteral("unlock_saved") : QStringLiteral("unlock"));
    }
}

QCoro::Task<> SessionControls::checkLock() {
    if (_checkingLock || _unlocking || _closed)
        co_return;
    QPointer<SessionControls> self(this);
    _checkingLock = true;
    try {
        bool nowLocked = co_await _readLock();
        if (!self)
            co_return;
        if (_closed) {
            _checkingLock = false;
            co_return;
        }
        if (nowLocked != _locked) {
            _locked = nowLocked;
            if (!nowLocked) {
                _attempts = 0;
                co_await _announce();
                if (!self)
                    co_return;
            } else {
                _emptyUnlockTried = false;
            }
            if (onLockChanged) {
                co_await onLockChanged(nowLocked);
                if (!self)
                    co_return;
            }
            if (_closed) {
                _checkingLock = false;
                co_return;
            }
            if (nowLocked) {
                if (_privacy)
                    _privacy = false;
                if (_blocked) {
                    bool result = co_await _platform->setInputBlocked(false);
                    if (!self)
                        co_return;
                    _blocked = result;
                }
            }
            co_await _readScreens();
            if (!self)
                co_return;
            co_await _announce();
            if (!self)
                co_return;
        }
        bool unlockable = _locked && !_secretNeeded && _unlockAvailable;
        if (unlockable && _unlockableWithoutSecret && !_emptyUnlockTried) {
            _emptyUnlockTried = true;
            // Not an attempt: the lock screen asks for nothing, the next checks see the outcome.
            co_await _platform->unlock(QString());
            if (!self)
                co_return;
        }
        _unlockableWithoutSecret = unlockable;
    } catch (...) {
        logFailure(lockLabel, std::current_exception());
    }
    if (self)
        _checkingLock = false;
}

QCoro::Task<> SessionControls::_watchClipboard() {
    if (_clipboardTimer || _closed)
        co_return;
    QPointer<SessionControls> self(this);
    _clipboardTimer = std::make_unique<QTimer>();
    _clipboardTimer->setInterval(clipboardPeriod);
    connect(_clipboardTimer.get(), &QTimer::timeout, this, [this] { spawn(checkClipboard(), clipboardLabel); });
    _clipboardTimer->start();
    auto stamp = co_await _platform->clipboardStamp();
    if (self)
        _clipboardStamp = stamp;
}

QCoro::Task<> SessionControls::checkClipboard() {
    QPointer<SessionControls> self(this);
    try {
        auto stamp = co_await _platform->clipboardStamp();
        if (!self || _closed || !stamp || stamp == _clipboardStamp)
            co_return;
        _clipboardStamp = stamp;
        auto text = co_await _platform->clipboardText();
        if (!self || _closed || !text || text->isEmpty() || text == _lastClipboardText)
            co_return;
        if (text->size() <= maxClipboardLength) {
            _lastClipboardText = *text;
            co_await _message("clipboard", fields("text", text->toStdString()));
        } else if (notice) {
            notice(QStringLiteral("Texte copié trop long pour être transmis."));
        }
    } catch (...) {
        logFailure(clipboardLabel, std::current_exception());
    }
}

QCoro::Task<> SessionControls::_receiveClipboard(const Json& message) {
    QString text = json::string(message, "text");
    if (text.isEmpty() || text.size() > maxClipboardLength)
        co_return;
    _lastClipboardText = text;
    co_await _platform->setClipboardText(text);
}

void SessionControls::greet() {
    if (_greeted || _closed)
        return;
    _greeted = true;
    spawn(_message("hello"), requestLabel);
}

QCoro::Task<> SessionControls::unlock(QString secret) {
    _unlocking = true;
    emit changed();
    co_await _message("unlock", fields("secret", secret.toStdString()));
}

QCoro::Task<> SessionControls::selectScreen(QString id) { co_await _message("screen", fields("id", id.toStdString())); }

QCoro::Task<> SessionControls::setPrivacy(bool on) { co_await _message("privacy", fields("on", on)); }

QCoro::Task<> SessionControls::setBlocked(bool on) { co_await _message("block", fields("on", on)); }

QCoro::Task<> SessionControls::runPowerAction(PowerAction action) {
    co_await _message("power", fields("action", powerActionName(action).toStdString()));
}

void SessionControls::close() {
    _closed = true;
    _clipboardTimer.reset();
    _lockTimer.reset();
}

} // namespace velmora
