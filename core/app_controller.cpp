/*
 * Holds the app's client-side state (account, devices, codes, grants, incoming request, update)
 * and keeps it in step with the server. Signaling messages enter through _onMessage, which routes
 * them to a handler by type, while account and device calls go over HTTP as coroutines. State
 * changes are announced with the broad changed() signal, and _emitFinerChanges compares two
 * snapshots to raise the narrower ones. Coroutines can outlive the controller, so they hold an
 * Alive guard and test it after suspending. Device lists are also tied to _accountGeneration, so
 * that a reply for an earlier account is dropped.
 */
#include "core/app_controller.h"

#include "base/async.h"
#include "base/errors.h"
#include "base/log.h"
#include "core/settings.h"
#include "core/signaling_messages.h"
#include "core/update_key.h"
#include "core/wake_on_lan.h"
#include "platform/host_platform.h"

#include <QDateTime>
#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cmath>

namespace velmora {

namespace {

QVariantMap deviceValue(const RemoteDevice& device) {
    return {{QStringLiteral("id"), device.id},
            {QStringLiteral("name"), device.name},
            {QStringLiteral("platform"), device.platform},
            {QStringLiteral("online"), device.online},
            {QStringLiteral("granted"), device.granted},
            {QStringLiteral("macs"), device.macs}};
}

// Each entry goes through toJson, which writes `online` as false, so a list read back at the next
// start shows its devices offline.
QString devicesText(const QList<RemoteDevice>& devices) {
    Json list = Json::array();
    for (const RemoteDevice& device : devices)
        list.push_back(device.toJson());
    return QString::fromUtf8(json::dump(list));
}

// The text for a failure: an AppException's own, else `otherwise`.
QString failureText(const std::exception_ptr& error, const QString& otherwise) {
    try {
        // Rethrowing is how the type inside an exception_ptr is recovered. The pointer must not be
        // null, so callers take it from std::current_exception() inside a catch block.
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        return e.message();
    } catch (...) {
        return otherwise;
    }
}

// Where an update is downloaded: the configured folder, else a fresh private one.
// Windows gives each user a temporary folder of their own; a shared /tmp
// does not, so the archive goes into a folder only this user can enter,
// where nobody can plant a link or swap the file after it was verified.
QString downloadFolder(const QString& configured, std::optional<QTemporaryDir>& privateFolder) {
    // `privateFolder` stays empty on this path, so nothing in the configured folder is removed
    // afterwards.
    if (!configured.isEmpty())
        return configured;
#ifdef Q_OS_WIN
    Q_UNUSED(privateFolder);
    return QDir::tempPath();
#else
    // Qt replaces the XXXXXX with random characters. The folder belongs to the caller's optional
    // and is deleted with it, so the returned path is good only while that optional lives.
    privateFolder.emplace(QDir::tempPath() + QStringLiteral("/velmora-XXXXXX"));
    if (!privateFolder->isValid())
        throw FileSystemError(QStringLiteral("Dossier temporaire impossible à créer"), QDir::tempPath());
    return privateFolder->path();
#endif
}

} // namespace

void AppController::ClientDeleter::operator()(SignalingClient* client) const {
    // The client may be inside one of its own callbacks right now.
    client->close();
    // Deletion waits for the event loop, so a callback that led here can still return into a live
    // object.
    client->deleteLater();
}

// The order matters: the cached devices are loaded, then the snapshot is taken, then changed() is
// connected, and signaling opens last because its callbacks rely on all of these.
AppController::AppController(Settings& settings, HostPlatform& hostPlatform, QStringList macs,
                             AppControllerOptions options, QObject* parent)
    : QObject(parent), _settings(settings), _hostPlatform(hostPlatform), _macs(std::move(macs)),
      _options(std::move(options)) {
    if (!_options.wake)
        _options.wake = [](QStringList list) { return wakeOnLan(std::move(list)); };
    _codeTimer.setSingleShot(true);
    // Expiry is handled locally: the code disappears when its time is up even if no message
    // arrives.
    connect(&_codeTimer, &QTimer::timeout, this, [this] {
        _clearCode();
        emit changed();
    });

    spawn(_restoreSound(), QStringLiteral("Son"));
    spawn(_hostPlatform.setStayOnline(_settings.stayOnline()), QStringLiteral("Veille"));
    if (_settings.token())
        _loadKnownDevices();
    // Taken after the cached devices are loaded, so the first changed() reports differences from
    // this starting state and not the cached list itself.
    _seen = _seeing();
    connect(this, &AppController::changed, this, &AppController::_emitFinerChanges);
    _openSignaling();
}

// The list the last refresh stored, shown until the next one.
void AppController::_loadKnownDevices() {
    try {
        // With nothing stored the text defaults to an empty array, so a first run gives an empty
        // list and not a parse failure.
        const Json cached =
            json::parse(_settings.value(QStringLiteral("knownDevices")).value_or(QStringLiteral("[]")).toUtf8());
        if (!cached.is_array())
            throw FormatError(QStringLiteral("liste d’appareils attendue"));
        // fromJson can throw on a later entry when earlier ones are already appended, which is why
        // the handler clears the whole list.
        for (const Json& object : cached)
            _devices << RemoteDevice::fromJson(object);
    } catch (const VelmoraError& e) {
        // A damaged cache only costs the offline list until the next refresh.
        _devices.clear();
        logFailure(QStringLiteral("Appareils"), e.message());
    }
}

AppController::~AppController() = default;

// Built anew for each call so that a changed server address takes effect at once. In `co_await
// _api().devices(...)` the temporary lives until the full expression ends, so it lasts through the
// wait.
ApiClient AppController::_api() const {
    return ApiClient(_settings.server(), _options.apiTimeout);
}

// Reads the settings at call time, as _api does. A build number or key given in the options takes
// the place of the built-in one.
Updater AppController::_updater() const {
    Updater updater;
    updater.server = _settings.server();
    updater.build = _options.build.value_or(runningBuild());
    updater.key = _options.updateKey.isEmpty() ? updateKey() : _options.updateKey;
    updater.platform = _hostPlatform.platformName();
    return updater;
}

// Throws instead of returning an empty token. Inside a coroutine this surfaces like a server
// refusal, so a single AppException handler covers both cases.
QString AppController::_token() const {
    const std::optional<QString> token = _settings.token();
    if (!token)
        throw AppException(QStringLiteral("bad_token"));
    return *token;
}

void AppController::_post(const QString& text) {
    emit notice(text);
}

// ---- Signaling ----

void AppController::_openSignaling() {
    // The hello fields are passed as a callback, so token, name and session id are read when the
    // client asks for them and not frozen here. Resetting the pointer sends a previous client
    // through ClientDeleter.
    _signaling.reset(new SignalingClient(
        _settings.server(), [this] { return _hello(); }, [this](const Json& message) { _onMessage(message); },
        [this] { _onLost(); }, _options.signaling));
    spawn(_signaling->start(), QStringLiteral("Signalisation"));
}

Json AppController::_hello() const {
    std::optional<QString> sessionId;
    if (_session)
        sessionId = _session->sessionId;
    return helloFields(_settings.deviceId(), _settings.deviceSecret(), _settings.deviceName(),
                       _hostPlatform.platformName(), _settings.token(), _macs, sessionId);
}

void AppController::_onLost() {
    _online = false;
    // The round trip through JSON is what marks a device offline: toJson writes `online` as false
    // and the other fields come back unchanged.
    for (RemoteDevice& device : _devices)
        device = RemoteDevice::fromJson(device.toJson());
    _clearCode();
    _setIncoming(std::nullopt);
    // A session whose peer has started survives the loss of signaling. One that has not got that
    // far is closed.
    if (_session && !_session->peerStarted)
        spawn(_closeSession(), QStringLiteral("Session"));
    emit changed();
}

// Used after the account or settings change, so that the next hello carries the new values. Unlike
// _onLost it leaves the device list, the incoming request and the session alone. _online stays
// false until the new connection is welcomed.
void AppController::_reconnect() {
    _signaling.reset();
    _online = false;
    _clearCode();
    _openSignaling();
    emit changed();
}

void AppController::_onMessage(const Json& message) {
    // Declared outside the try so the log line can name the message. It is still empty if reading
    // the type itself failed.
    QString type;
    try {
        type = json::string(message, "type");
        _handleMessage(json::toStd(type), message);
    } catch (const std::exception&) {
        // A message of the wrong shape is dropped; the connection stays.
        logFailure(QStringLiteral("Signalisation ") + type, std::current_exception());
    }
    // Sent after every message, even an ignored or failed one, so handlers need not emit it for
    // what they change directly. Coroutines they spawn emit their own when they finish later.
    emit changed();
}

void AppController::_handleMessage(std::string_view type, const Json& message) {
    struct Route {
        std::string_view type;
        void (AppController::*handle)(const Json&);
    };
    // A new message type needs one row here and a handler taking the message. Handlers may throw
    // on a bad shape, since _onMessage catches it.
    static constexpr Route routes[] = {
        {signaling::welcome, &AppController::_onWelcome},
        {signaling::devicesChanged, &AppController::_onDevicesChanged},
        {signaling::code, &AppController::_onCode},
        {signaling::renamed, &AppController::_onRenamed},
        {signaling::wake, &AppController::_onWake},
        {signaling::grants, &AppController::_onGrants},
        {signaling::grantAdded, &AppController::_onGrantAdded},
        {signaling::error, &AppController::_onError},
        {signaling::sessionRequest, &AppController::_onSessionRequest},
        {signaling::sessionPending, &AppController::_onSessionPending},
        {signaling::sessionStart, &AppController::_onSessionStart},
        {signaling::signal, &AppController::_onSignal},
        {signaling::sessionEnded, &AppController::_onSessionEnded},
    };
    // A type this version does not know is ignored.
    for (const Route& route : routes) {
        if (route.type == type) {
            (this->*route.handle)(message);
            return;
        }
    }
}

void AppController::_onWelcome(const Json&) {
    // Devices are still marked offline from the cache or from the last loss, so a fresh list is
    // fetched to learn their real state. The update check is silent.
    _online = true;
    spawn(refreshDevices(), QStringLiteral("Appareils"));
    spawn(checkUpdate(false), QStringLiteral("Mise à jour"));
}

void AppController::_onDevicesChanged(const Json&) {
    spawn(refreshDevices(), QStringLiteral("Appareils"));
}

void AppController::_onCode(const Json& message) {
    const auto code = signaling::CodeMessage::read(message);
    _code = code.code;
    _codePermanent = code.permanent;
    _codeTimer.stop();
    const qint64 left = code.expiresAt - QDateTime::currentMSecsSinceEpoch();
    // QTimer takes an int of milliseconds, so the wait is clamped. An expiry 30 days off is
    // 2,592,000,000 ms, above INT_MAX, and is cut to about 24.8 days. One already past gives 0 and
    // clears the code on the next turn of the event loop.
    _codeTimer.start(int(std::clamp<qint64>(left, 0, INT_MAX)));
}

void AppController::_onRenamed(const Json& message) {
    // The message is read before the coroutine starts, so a wrong shape still throws into
    // _onMessage. Failures in the storing belong to the spawned task.
    spawn(_storeName(signaling::RenamedMessage::read(message).name), QStringLiteral("Réglages"));
}

void AppController::_onWake(const Json& message) {
    spawn(_sendWake(signaling::WakeMessage::read(message).macs), QStringLiteral("Allumage"));
}

void AppController::_onGrants(const Json& message) {
    const auto grants = signaling::GrantsMessage::read(message);
    _grants = grants.accounts;
    // The grant list is replaced either way. Only a message that names a newly added account also
    // removes the displayed code and tells the user.
    if (grants.added) {
        _clearCode();
        _post(*grants.added + QStringLiteral(" a maintenant un accès permanent."));
    }
}

void AppController::_onGrantAdded(const Json& message) {
    const auto added = signaling::GrantAddedMessage::read(message);
    _post(added.host.name + QStringLiteral(" est ajouté à « Mes appareils »."));
}

void AppController::_onError(const Json& message) {
    const QString code = signaling::ErrorMessage::read(message).code;
    // The token is refused, so the account is dropped and the connection reopened without it.
    // There is no return here: the user also sees the error text below.
    if (code == QLatin1String("bad_token"))
        spawn(_forgetAndReconnect(), QStringLiteral("Compte"));
    // An unknown session is the one error that stays silent.
    if (code != QLatin1String("unknown_session"))
        _post(describeError(code));
}

// The session messages and _closeSession live in app_controller_sessions.cpp.

void AppController::_setIncoming(std::optional<IncomingRequest> request) {
    // The notification is cleared only when a request was present and is now gone. Clearing twice,
    // or replacing one request with another, does not reach the platform.
    if (!request && _incoming)
        spawn(_hostPlatform.clearRequest(), QStringLiteral("Notification"));
    _incoming = std::move(request);
}

void AppController::_clearCode() {
    // The timer must stop with the code, or it would fire later for one that is already gone.
    // Nothing is emitted here; callers see to changed().
    _codeTimer.stop();
    _code.reset();
}

QCoro::Task<> AppController::_storeName(QString name) {
    // Made before the first co_await, because the controller may be destroyed while the write is
    // pending. After that point members may be touched only if the guard still holds.
    const Alive alive(this);
    co_await _settings.setDeviceName(name);
    if (alive)
        emit changed();
}

QCoro::Task<> AppController::_restoreSound() {
    if (!_settings.mutedByApp())
        co_return;
    const Alive alive(this);
    // Unmute first, clear the stored flag second: if the app ends between the two, the flag is
    // still set and the next start tries again.
    co_await _hostPlatform.unmuteSpeakers();
    if (alive)
        co_await _settings.setMutedByApp(false);
}

// ---- Account ----

QCoro::Task<> AppController::signIn(QString email, QString password, std::optional<QString> code,
                                    bool registerAccount) {
    // Invalidates device lists already on their way. A refresh begun at generation 4 finds 5 when
    // its reply arrives and discards it. A failed sign-in throws to the caller before anything is
    // stored.
    ++_accountGeneration;
    const Alive alive(this);
    ApiClient api = _api();
    QString token;
    if (registerAccount)
        token = co_await api.registerAccount(email, password);
    else
        token = co_await api.login(email, password, code);
    if (!alive)
        co_return;
    // The address is normalized only for storage; the server was sent it as typed.
    co_await _settings.setAccount(token, email.trimmed().toLower());
    if (alive)
        _reconnect();
}

QCoro::Task<> AppController::_forgetAccount() {
    // The token goes last, after two writes: a list asked for before now must
    // not come back in between, and none is asked for with it meanwhile.
    ++_accountGeneration;
    // A count and not a flag, because two runs can overlap, such as a sign-out during a bad_token
    // error. The guard lowers it on exceptions too, and refreshDevices refuses to start until it
    // is back at zero.
    ++_forgetting;
    const auto done = qScopeGuard([this, alive = Alive(this)] {
        if (alive)
            --_forgetting;
    });
    _devices.clear();
    emit changed();
    co_await _settings.setKnownDevices(std::nullopt);
    co_await _settings.setUnlockSecret(std::nullopt);
    co_await _settings.setAccount(std::nullopt, std::nullopt);
}

QCoro::Task<> AppController::_forgetAndReconnect() {
    const Alive alive(this);
    co_await _forgetAccount();
    if (alive)
        _reconnect();
}

QCoro::Task<> AppController::signOut() {
    const Alive alive(this);
    // Copied before the account is forgotten, since the logout call still needs it. The local wipe
    // comes first, so an unreachable server cannot keep the user signed in here.
    const std::optional<QString> token = _settings.token();
    co_await _forgetAccount();
    if (token) {
        try {
            co_await _api().logout(*token);
        } catch (const AppException&) {
            // Signed out here whether or not the server heard it.
        }
    }
    if (alive)
        _reconnect();
}

QCoro::Task<> AppController::updateSettings(bool autoAccept, QString deviceName, QUrl server) {
    const Alive alive(this);
    // The account belongs to the old server, so it is forgotten before the new address is stored;
    // otherwise the old token would go to the new server. With the address unchanged the account
    // stays.
    if (server != _settings.server())
        co_await _forgetAccount();
    co_await _settings.setServer(server);
    co_await _settings.setDeviceName(deviceName);
    co_await _settings.setAutoAccept(autoAccept);
    if (alive)
        _reconnect();
}

// ---- Devices ----

QCoro::Task<> AppController::refreshDevices() {
    const std::optional<QString> token = _settings.token();
    // While the account is being forgotten the token is still in the settings, as it is erased
    // last, so its presence alone is not enough to start a request.
    if (!token || _forgetting > 0)
        co_return;
    const quint64 generation = _accountGeneration;
    const Alive alive(this);
    QList<RemoteDevice> listed;
    try {
        listed = co_await _api().devices(*token);
    } catch (const AppException& e) {
        if (alive)
            _post(e.message());
        co_return;
    }
    // Signed out or into another account meanwhile: this list is not ours.
    if (!alive || _accountGeneration != generation || _settings.token() != token)
        co_return;
    // This device is filtered out, so both the displayed list and the cache hold only the others.
    const QString self = _settings.deviceId();
    QList<RemoteDevice> others;
    for (const RemoteDevice& device : listed)
        if (device.id != self)
            others << device;
    _devices = others;
    emit changed();
    // Memory and signal come first, so the display does not wait for the write.
    co_await _settings.setKnownDevices(devicesText(others));
}

QCoro::Task<> AppController::renameDevice(QString deviceId, QString name) {
    const Alive alive(this);
    try {
        co_await _api().renameDevice(_token(), deviceId, name);
    } catch (const AppException& e) {
        if (alive)
            _post(e.message());
    }
    // The refresh runs after a failure too, so the list returns to what the server holds. Being
    // signed out is reported through the same catch, because _token() throws inside the try.
    if (alive)
        co_await refreshDevices();
}

QCoro::Task<> AppController::removeDevice(RemoteDevice device) {
    const Alive alive(this);
    try {
        co_await _api().removeDevice(_token(), device.id);
    } catch (const AppException& e) {
        if (alive)
            _post(e.message());
    }
    if (alive)
        co_await refreshDevices();
}

QCoro::Task<> AppController::wakeDevice(RemoteDevice device) {
    // Two routes are used: when online, the server is told which device to wake, and in either
    // case this machine sends the signal itself to the known MAC addresses.
    if (_online) {
        Json fields = Json::object();
        fields["deviceId"] = json::toStd(device.id);
        _signaling->send(signaling::wake, fields);
    }
    const Alive alive(this);
    co_await _sendWake(device.macs);
    if (!alive)
        co_return;
    // Without a connection the device could not be seen coming online, so the signaling client is
    // asked to try again soon.
    if (!_online && _signaling)
        _signaling->retrySoon();
    _post(QStringLiteral("Signal d’allumage envoyé à ") + device.name +
          QStringLiteral(". Il apparaîtra en ligne une fois démarré."));
}

// Serves both wakeDevice and the server's wake message. Failures end in the log and do not reach
// either caller.
QCoro::Task<> AppController::_sendWake(QStringList macs) {
    try {
        co_await _options.wake(macs);
    } catch (...) {
        logFailure(QStringLiteral("Allumage"), std::current_exception());
    }
}

// ---- Codes and grants ----

void AppController::createCode(bool permanent) {
    _hostPlatform.prepareToShare();
    Json fields = Json::object();
    fields["permanent"] = permanent;
    // Nothing is stored here: the code arrives later in its own message, and _onCode records it
    // and starts its timer.
    _signaling->send(signaling::codeCreate, fields);
}

void AppController::revokeCode() {
    // The code is removed from display at once, without waiting for an answer.
    _signaling->send(signaling::codeRevoke);
    _clearCode();
    emit changed();
}

void AppController::revokeGrant(const Grant& grant) {
    Json fields = Json::object();
    fields["accountId"] = grant.accountId;
    // _grants is left as it is; the entry goes when a grants message brings a new list.
    _signaling->send(signaling::grantRevoke, fields);
}

// ---- Two-step sign-in and history ----

QCoro::Task<bool> AppController::twoStepEnabled() {
    // This call and the four after it catch nothing: a refusal by the server, or bad_token when
    // signed out, reaches the caller, which must handle it.
    co_return co_await _api().twoStepEnabled(_token());
}

QCoro::Task<TwoStepSetup> AppController::setupTwoStep() {
    co_return co_await _api().setupTwoStep(_token());
}

QCoro::Task<QStringList> AppController::enableTwoStep(QString code) {
    co_return co_await _api().enableTwoStep(_token(), code);
}

QCoro::Task<> AppController::disableTwoStep(QString code) {
    co_await _api().disableTwoStep(_token(), code);
}

QCoro::Task<QList<HistoryEntry>> AppController::history() {
    co_return co_await _api().history(_token());
}

// ---- Updates ----

QCoro::Task<> AppController::checkUpdate(bool tell) {
    // The first call starts the periodic check. Each welcome also calls this, so the test keeps
    // reconnections from replacing the timer and restarting its interval.
    if (!_updateTimer) {
        _updateTimer = std::make_unique<QTimer>();
        connect(_updateTimer.get(), &QTimer::timeout, this,
                [this] { spawn(checkUpdate(false), QStringLiteral("Mise à jour")); });
        _updateTimer->start(_options.updateInterval);
    }
    if (_updateProgress)
        co_return;
    const Alive alive(this);
    try {
        std::optional<AppUpdate> found = co_await _updater().check();
        // A download begun meanwhile goes on with the update it was given.
        if (!alive || _updateProgress)
            co_return;
        _availableUpdate = std::move(found);
        emit changed();
        if (tell && !_availableUpdate)
            _post(QStringLiteral("Vous avez la dernière version."));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logFailure(QStringLiteral("Mise à jour"), error);
        // Background checks fail silently apart from the log; a check the user asked for explains
        // itself, falling back to the offline text for errors that are not an AppException.
        if (tell && alive)
            _post(failureText(error, describeError(QStringLiteral("offline"))));
    }
}

QCoro::Task<> AppController::installUpdate() {
    // A packaged copy is updated by the package manager, never over its files.
    if (!_availableUpdate || _updateProgress || _hostPlatform.updatesBySystem())
        co_return;
    const AppUpdate update = *_availableUpdate;
    // Set before the first co_await, so it also serves as the lock: a second install returns at
    // once and checkUpdate leaves the chosen update alone.
    _updateProgress = 0.0;
    emit changed();
    const Alive alive(this);
    int lastPercent = 0;
    try {
        std::optional<QTemporaryDir> privateFolder; // removed, with the archive, when this ends
        const QString folder = downloadFolder(_options.updateFolder, privateFolder);
        // The callback refers to locals of this coroutine, which stay valid while the download is
        // awaited. It tests `alive` first because progress can arrive after the controller is
        // gone.
        const QString file = co_await _updater().download(update, folder, [&](double fraction) {
            if (!alive)
                return;
            _updateProgress = fraction;
            const int percent = int(std::floor(fraction * 100));
            // The exact fraction is stored each time, but changed() goes out only when the whole
            // percent moves: 0.421 and 0.428 both floor to 42 and cause one signal.
            if (percent != lastPercent) {
                lastPercent = percent;
                emit changed();
            }
        });
        // Awaited inside the try block so that the private folder, and the archive in it, still
        // exist while the platform installs.
        if (alive)
            co_await _hostPlatform.installUpdate(file);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logFailure(QStringLiteral("Mise à jour"), error);
        if (!alive)
            co_return;
        _post(failureText(error, QStringLiteral("La mise à jour n’a pas été installée.")));
    }
    if (!alive)
        co_return;
    // Releases the lock after success and failure alike. _availableUpdate is kept, so a failed
    // installation can be tried again.
    _updateProgress.reset();
    emit changed();
}

// ---- Finer change signals ----

AppController::Seen AppController::_seeing() const {
    Seen seen;
    seen.online = _online;
    seen.token = _settings.token();
    seen.email = _settings.email();
    seen.deviceName = _settings.deviceName();
    seen.devices = _devices;
    seen.grants = _grants;
    seen.code = _code;
    seen.codePermanent = _codePermanent;
    // Only the id is kept, so a request counts as changed when its id differs, not when other
    // details do.
    if (_incoming)
        seen.incoming = _incoming->sessionId;
    seen.session = _session;
    if (_session) {
        // These parts and flags can change while the session stays the same, so they are copied
        // out to be compared. The pointers serve as identities here. With no session both keep
        // their defaults.
        seen.sessionParts = {_session->peer.get(), _session->transfers.get(), _session->stream.get()};
        seen.sessionFlags = {_session->viewOnly, _session->locked, _session->switching};
    }
    seen.update = _availableUpdate;
    seen.progress = _updateProgress;
    return seen;
}

void AppController::_emitFinerChanges() {
    // The snapshot is replaced before any signal goes out. A slot that emits changed() again then
    // compares with the new state and does not loop on the same difference. A field added to Seen
    // needs a comparison below to have any effect.
    const Seen was = std::exchange(_seen, _seeing());
    const Seen& now = _seen;
    if (was.online != now.online)
        emit onlineChanged();
    if (was.token != now.token || was.email != now.email || was.deviceName != now.deviceName)
        emit accountChanged();
    if (was.devices != now.devices)
        emit devicesChanged();
    if (was.grants != now.grants)
        emit grantsChanged();
    if (was.code != now.code || was.codePermanent != now.codePermanent)
        emit codeChanged();
    if (was.incoming != now.incoming)
        emit requestChanged();
    if (was.session != now.session || was.sessionParts != now.sessionParts || was.sessionFlags != now.sessionFlags)
        emit sessionChanged();
    if (was.update != now.update || was.progress != now.progress)
        emit updateChanged();
}

// ---- Property forms ----

bool AppController::signedIn() const {
    return _settings.token().has_value();
}

QString AppController::emailText() const {
    return _settings.email().value_or(QString());
}

QVariantList AppController::grantList() const {
    QVariantList list;
    for (const Grant& grant : _grants)
        list << QVariantMap{{QStringLiteral("accountId"), grant.accountId}, {QStringLiteral("email"), grant.email}};
    return list;
}

// Builds a new list of plain maps on each call, so changes made to it do not reach _devices.
QVariantList AppController::deviceList() const {
    QVariantList list;
    for (const RemoteDevice& device : _devices)
        list << deviceValue(device);
    return list;
}

// An invalid QVariant stands for no update, which readers must tell apart from a map.
QVariant AppController::availableUpdateValue() const {
    if (!_availableUpdate)
        return {};
    return QVariantMap{{QStringLiteral("name"), _availableUpdate->name},
                       {QStringLiteral("notes"), _availableUpdate->notes},
                       {QStringLiteral("size"), _availableUpdate->size},
                       {QStringLiteral("sha256"), _availableUpdate->sha256}};
}

QVariant AppController::updateProgressValue() const {
    // Tests whether a value is present, not whether it is zero: a download just begun gives 0.0,
    // while no download gives an invalid QVariant.
    return _updateProgress ? QVariant(*_updateProgress) : QVariant();
}

} // namespace velmora
