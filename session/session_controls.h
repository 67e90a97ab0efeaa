#pragma once

// The endpoint of the `control` data channel on both sides of a session.
// The host answers the viewer's requests and announces its state (screens,
// privacy cover, input blocking, power, clipboard, lock screen), watches the
// lock screen and relays unlock attempts; the viewer keeps the last announced
// state for the remote page and the unlock panel. Both sync the clipboard.

#include "base/json.h"
#include "platform/host_platform.h"
#include "session/channel_endpoints.h"
#include "session/control_messages.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The notice the viewer shows for a reported failure code; empty for an unknown code.
QString controlFailureNotice(const QString& code);

class SessionControls : public QObject, public ControlEndpoint {
    Q_OBJECT
    Q_PROPERTY(bool viewOnly READ viewOnly NOTIFY changed)
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    Q_PROPERTY(bool unlockAvailable READ unlockAvailable NOTIFY changed)
    Q_PROPERTY(bool secretNeeded READ secretNeeded NOTIFY changed)
    Q_PROPERTY(bool unlocking READ unlocking NOTIFY changed)
    Q_PROPERTY(bool power READ power NOTIFY changed)
    Q_PROPERTY(bool clipboard READ clipboard NOTIFY changed)

public:
    struct Config {
        bool isHost = false;
        bool locked = false;         // host: the lock state at acceptance
        bool accountSession = false; // the request came through the account
        bool viewOnly = false;
        std::optional<QString> savedSecret; // host: the stored unlock secret unless refused
    };

    // The facade must outlive this object.
    SessionControls(HostPlatform* platform, Config config, QObject* parent = nullptr);
    ~SessionControls() override;

    // Set by the controller.
    std::function<QCoro::Task<>(bool locked)> onLockChanged;   // host
    std::function<QCoro::Task<>(QString id)> onSelectScreen;   // host: capture another screen
    std::function<QCoro::Task<>(bool success)> onUnlockResult; // host: outcome of the saved secret
    std::function<void(QString)> notice;

    // Periods of the watches; tests shorten them.
    std::chrono::milliseconds lockPeriod{2000};
    std::chrono::milliseconds clipboardPeriod{1000};
    std::chrono::milliseconds unlockPollPeriod{50};

    // ControlEndpoint.
    void setSend(TextSender send) override { _sender = std::move(send); }
    void onText(const QString& text) override;
    void greet() override;
    void close() override;

    // onText as a task that ends when the message has been handled.
    QCoro::Task<> handleText(QString text);

    // Viewer operations: each sends one message without waiting for an answer.
    QCoro::Task<> unlock(QString secret);
    QCoro::Task<> selectScreen(QString id);
    QCoro::Task<> setPrivacy(bool on);
    QCoro::Task<> setBlocked(bool on);
    QCoro::Task<> runPowerAction(PowerAction action);

    // Host: capture failed after the host was unlocked.
    QCoro::Task<> reportCaptureFailure();

    // Timer entry points.
    QCoro::Task<> checkClipboard();
    QCoro::Task<> checkLock();

    bool isHost() const { return _isHost; }
    bool viewOnly() const { return _state.viewOnly; }
    bool accountSession() const { return _accountSession; }
    const QList<ScreenEntry>& screens() const { return _state.screens; }
    const std::optional<QString>& screen() const { return _state.screen; }
    std::optional<bool> privacy() const { return _state.privacy; }
    std::optional<bool> blocked() const { return _state.blocked; }
    bool power() const { return _state.power; }
    bool clipboard() const { return _state.clipboard; }
    bool locked() const { return _state.locked; }
    bool unlockAvailable() const { return _state.unlockAvailable; }
    bool secretNeeded() const { return _state.secretNeeded; }
    bool unlocking() const { return _unlocking; }
    bool closed() const { return _closed; }
    bool lockWatchRunning() const { return _lockTimer != nullptr; }
    bool clipboardWatchRunning() const { return _clipboardTimer != nullptr; }

signals:
    void changed();

private:
    QCoro::Task<> _message(std::string_view type, Json members = Json::object());
    QCoro::Task<> _onRequest(std::string type, Json message);
    QCoro::Task<> _onHello(Json message);
    QCoro::Task<> _onUnlock(Json message);
    QCoro::Task<> _onScreen(Json message);
    QCoro::Task<> _onPrivacy(Json message);
    QCoro::Task<> _onBlock(Json message);
    QCoro::Task<> _onPower(Json message);
    QCoro::Task<> _readOffer();
    QCoro::Task<> _announce(std::optional<std::string_view> failed = std::nullopt);
    void _onState(const Json& message);
    QCoro::Task<> _readScreens();
    QCoro::Task<bool> _readLock();
    QCoro::Task<> _unlock(QString secret, bool saved);
    QCoro::Task<> _seeUnlocked();
    QCoro::Task<> _reportUnlockFailed(bool saved);
    QCoro::Task<bool> _applyLockChange(bool nowLocked);
    QCoro::Task<> _releaseOnLock();
    QCoro::Task<> _tryUnlockWithoutSecret();
    QCoro::Task<> _watchClipboard();
    QCoro::Task<> _receiveClipboard(const Json& message);
    void _startLockWatch();
    void _notice(const QString& code);

    HostPlatform* _platform;
    bool _isHost;
    bool _accountSession;
    control::HostState _state; // the host's own, or the last one the viewer was told
    bool _unlocking = false;
    std::optional<QString> _savedSecret;
    bool _tryingSaved = false;

    TextSender _sender;
    std::unique_ptr<QTimer> _clipboardTimer;
    std::optional<qint64> _clipboardStamp;
    std::optional<QString> _lastClipboardText;
    bool _greeted = false;
    bool _closed = false;
    std::unique_ptr<QTimer> _lockTimer;
    bool _checkingLock = false;
    bool _emptyUnlockTried = false;
    bool _unlockableWithoutSecret = false;
    int _attempts = 0;
};

} // namespace velmora
