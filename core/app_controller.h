#pragma once

// The one object that owns the application's state and talks to the server.
// Screens read its properties, call its operations and redraw on `changed`;
// short French texts for the user come out of `notice` (a text posted while
// nothing is connected is simply lost).

#include "base/json.h"
#include "core/api_client.h"
#include "core/incoming_messages.h"
#include "core/signaling_client.h"
#include "core/updater.h"
#include "session/input_event_fwd.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <qcoro/qcorotask.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace velmora {

class HostPlatform;
class Settings;
class PeerSession;
struct PeerSessionOptions;
class SessionControls;
class FileTransfers;
namespace webrtc {
class MediaStream;
class MediaStreamTrack;
} // namespace webrtc

// The pending request to control this device.
struct IncomingRequest {
    QString sessionId;
    RemoteDevice from;
    QString via; // "account", "grant", or a code
};

// The current session. Its peer, controls and transfers belong to the
// session flow, which builds on these fields.
struct ActiveSession {
    QString sessionId;
    RemoteDevice device;
    bool isHost = false;
    bool viewOnly = false;
    bool accountSession = false;
    bool locked = false;
    bool switching = false;
    bool peerStarted = false; // a started peer connection survives the loss of signaling
    // The peer holds the controls and transfers: it is declared after them so that it goes first.
    std::shared_ptr<SessionControls> controls;
    std::shared_ptr<FileTransfers> transfers; // none when view-only
    std::shared_ptr<PeerSession> peer;
    // Host: the captured screen (with its sound when the capture has it); viewer: the received stream.
    std::shared_ptr<webrtc::MediaStream> stream;
    std::shared_ptr<webrtc::MediaStreamTrack> sound; // host: a separately captured sound track
};

// Settings the product never changes but tests shorten or redirect.
struct AppControllerOptions {
    SignalingTimings signaling;
    std::chrono::milliseconds apiTimeout = ApiClient::defaultTimeout;
    QString updateKey;        // empty: the built-in updateKey()
    std::optional<int> build; // none: the running program's build
    QString updateFolder;     // empty: the user's own temporary folder
    std::chrono::milliseconds updateInterval{std::chrono::hours(1)};
    // Sends the magic packets; wakeOnLan unless set.
    std::function<QCoro::Task<>(QStringList)> wake;
};

class AppController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool online READ online NOTIFY onlineChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY accountChanged)
    Q_PROPERTY(QString email READ emailText NOTIFY accountChanged)
    Q_PROPERTY(QString code READ codeText NOTIFY codeChanged)
    Q_PROPERTY(bool codePermanent READ codePermanent NOTIFY codeChanged)
    Q_PROPERTY(QVariantList grants READ grantList NOTIFY grantsChanged)
    Q_PROPERTY(QVariantList devices READ deviceList NOTIFY devicesChanged)
    Q_PROPERTY(QVariant availableUpdate READ availableUpdateValue NOTIFY updateChanged)
    Q_PROPERTY(QVariant updateProgress READ updateProgressValue NOTIFY updateChanged)

public:
    // Settings and facade outlive the controller. Restores the speakers,
    // applies stayOnline, loads the cached device list and connects.
    AppController(Settings& settings, HostPlatform& hostPlatform, QStringList macs, AppControllerOptions options = {},
                  QObject* parent = nullptr);
    ~AppController() override;

    Settings& settings() const { return _settings; }
    HostPlatform& hostPlatform() const { return _hostPlatform; }
    const QStringList& macs() const { return _macs; }
    bool online() const { return _online; }
    const std::optional<QString>& code() const { return _code; }
    bool codePermanent() const { return _codePermanent; }
    const QList<Grant>& grants() const { return _grants; }
    const QList<RemoteDevice>& devices() const { return _devices; }
    const std::optional<IncomingRequest>& incoming() const { return _incoming; }
    const std::shared_ptr<ActiveSession>& session() const { return _session; }
    const std::optional<AppUpdate>& availableUpdate() const { return _availableUpdate; }
    const std::optional<double>& updateProgress() const { return _updateProgress; }
    SignalingClient* signaling() const { return _signaling.get(); }

    // Account.
    QCoro::Task<> signIn(QString email, QString password, std::optional<QString> code, bool registerAccount);
    QCoro::Task<> signOut();
    QCoro::Task<> updateSettings(bool autoAccept, QString deviceName, QUrl server);

    // Devices.
    QCoro::Task<> refreshDevices();
    QCoro::Task<> renameDevice(QString deviceId, QString name);
    QCoro::Task<> removeDevice(RemoteDevice device);
    QCoro::Task<> wakeDevice(RemoteDevice device);

    // Codes and grants (immediate).
    Q_INVOKABLE void createCode(bool permanent);
    Q_INVOKABLE void revokeCode();
    void revokeGrant(const Grant& grant);

    // Two-step sign-in and history: failures reach the caller.
    QCoro::Task<bool> twoStepEnabled();
    QCoro::Task<TwoStepSetup> setupTwoStep();
    QCoro::Task<QStringList> enableTwoStep(QString code);
    QCoro::Task<> disableTwoStep(QString code);
    QCoro::Task<QList<HistoryEntry>> history();

    // Sessions.
    void connectToDevice(const RemoteDevice& device);
    void connectWithCode(const QString& code);
    QCoro::Task<> acceptIncoming(bool viewOnly = false);
    void refuseIncoming();
    QCoro::Task<> endSession();
    QCoro::Task<> sendFiles();
    void sendInput(const InputEvent& event);

    // Updates.
    QCoro::Task<> checkUpdate(bool tell = false);
    QCoro::Task<> installUpdate();

    // Property forms for the screens.
    bool signedIn() const;
    QString emailText() const;
    QString codeText() const { return _code.value_or(QString()); }
    QVariantList grantList() const;
    QVariantList deviceList() const;
    QVariant availableUpdateValue() const;
    QVariant updateProgressValue() const;

signals:
    void changed();
    // Finer signals, emitted within `changed` for the part of the state that
    // differs from the last `changed`, so that a screen redraws only that part.
    void onlineChanged();
    void accountChanged(); // token, e-mail, device name
    void devicesChanged();
    void grantsChanged();
    void codeChanged();
    void requestChanged();
    void sessionChanged(); // another session, or a change of the current one's flags or stream
    void updateChanged();
    void notice(const QString& text);

private:
    // What the finer signals compare against.
    struct Seen {
        bool online = false;
        std::optional<QString> token, email;
        QString deviceName;
        QList<RemoteDevice> devices;
        QList<Grant> grants;
        std::optional<QString> code;
        bool codePermanent = false;
        std::optional<QString> incoming;
        std::shared_ptr<ActiveSession> session;
        std::array<const void*, 3> sessionParts{}; // peer, transfers, stream
        std::array<bool, 3> sessionFlags{};        // viewOnly, locked, switching
        std::optional<AppUpdate> update;
        std::optional<double> progress;
        bool operator==(const Seen&) const = default;
    };
    Seen _seeing() const;
    void _emitFinerChanges();

    ApiClient _api() const;
    Updater _updater() const;
    QString _token() const; // AppException "bad_token" when signed out

    void _loadKnownDevices();
    void _openSignaling();
    Json _hello() const;
    void _onMessage(const Json& message);
    void _handleMessage(std::string_view type, const Json& message);
    // One handler per incoming type; each reads its message whole before acting.
    void _onWelcome(const Json& message);
    void _onDevicesChanged(const Json& message);
    void _onCode(const Json& message);
    void _onRenamed(const Json& message);
    void _onWake(const Json& message);
    void _onGrants(const Json& message);
    void _onGrantAdded(const Json& message);
    void _onError(const Json& message);
    void _onLost();
    void _reconnect();
    void _clearCode();
    void _setIncoming(std::optional<IncomingRequest> request);
    void _post(const QString& text);
    QCoro::Task<> _forgetAccount();
    QCoro::Task<> _forgetAndReconnect();
    QCoro::Task<> _storeName(QString name);
    QCoro::Task<> _sendWake(QStringList macs);
    QCoro::Task<> _restoreSound();

    // The session half: its messages and the release of a session.
    void _onSessionRequest(const Json& message);
    void _onSessionPending(const Json& message);
    void _onSessionStart(const Json& message);
    void _onSignal(const Json& message);
    void _onSessionEnded(const Json& message);
    void _startPeer(std::shared_ptr<ActiveSession> session, Json iceServers);
    std::shared_ptr<SessionControls> _makeControls(const std::shared_ptr<ActiveSession>& session,
                                                   std::function<void(QString)> notice);
    PeerSessionOptions _peerOptions(const std::shared_ptr<ActiveSession>& session);
    QCoro::Task<> _closeSession();
    bool _isCurrent(const std::shared_ptr<ActiveSession>& session) const { return session && session == _session; }

    // Host media (app_controller_media.cpp).
    QCoro::Task<bool> _capture(std::shared_ptr<ActiveSession> session);
    QCoro::Task<std::shared_ptr<webrtc::MediaStreamTrack>> _captureSound();
    QCoro::Task<std::shared_ptr<webrtc::MediaStream>> _openDisplay();
    QCoro::Task<std::shared_ptr<webrtc::MediaStream>> _openScreen(QString id, std::optional<QString> previous);
    QCoro::Task<> _switchScreen(std::shared_ptr<ActiveSession> session, QString id);
    QCoro::Task<> _onLockChanged(std::shared_ptr<ActiveSession> session, bool locked);
    QCoro::Task<bool> _isLocked();
    QCoro::Task<> _muteWhileControlled(std::shared_ptr<ActiveSession> session);
    QCoro::Task<> _disposeStream(std::shared_ptr<webrtc::MediaStream> stream);

    struct ClientDeleter {
        void operator()(SignalingClient* client) const;
    };

    Settings& _settings;
    HostPlatform& _hostPlatform;
    QStringList _macs;
    AppControllerOptions _options;
    std::unique_ptr<SignalingClient, ClientDeleter> _signaling;
    bool _online = false;
    std::optional<QString> _code;
    bool _codePermanent = false;
    // How the last connect went out: to a device of our own account (not a
    // code, not another account's grant). The viewer trusts only this, never
    // the host's word, for what an account session allows.
    bool _connectingThroughAccount = false;
    quint64 _accountGeneration = 0; // changes when the account is replaced or forgotten
    int _forgetting = 0;            // account forgettings under way: no list is asked for meanwhile
    QList<Grant> _grants;
    QTimer _codeTimer;
    QList<RemoteDevice> _devices;
    std::optional<IncomingRequest> _incoming;
    std::shared_ptr<ActiveSession> _session;
    std::optional<AppUpdate> _availableUpdate;
    std::optional<double> _updateProgress;
    std::unique_ptr<QTimer> _updateTimer;
    Seen _seen;
};

} // namespace velmora
