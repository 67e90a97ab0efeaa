#include "core/settings.h"

#include "base/errors.h"
#include "base/json.h"
#include "core/server_address.h"
#include "platform/durable_file.h"
#include "platform/host_platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QSysInfo>
#include <openssl/rand.h>

#include <coroutine>
#include <deque>
#include <filesystem>
#include <system_error>

#ifndef VELMORA_DEFAULT_SERVER
#define VELMORA_DEFAULT_SERVER "http://127.0.0.1:8787"
#endif

namespace velmora {

namespace {

const QString kFileName = QStringLiteral("reglages.bin");

// Flushes an open file's bytes to the disk.
bool syncToDisk(QFile& file) {
    return file.flush() && durable::syncFile(file.handle());
}

// Writes to path + ".tmp", flushes it to disk and renames it over path, so
// that path always holds either the old or the new bytes.
void writeReplacing(const QString& path, const QByteArray& bytes) {
    const QString temporary = path + QStringLiteral(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError(QStringLiteral("écriture impossible : ") + file.errorString(), temporary);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !syncToDisk(file)) {
        const QString why = file.errorString();
        file.close();
        QFile::remove(temporary);
        throw FileSystemError(QStringLiteral("écriture impossible : ") + why, temporary);
    }
    file.close();
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(temporary.toStdU16String()),
                            std::filesystem::path(path.toStdU16String()), error);
    if (error) {
        QFile::remove(temporary);
        throw FileSystemError(QStringLiteral("remplacement impossible : ") + QString::fromStdString(error.message()),
                              path);
    }
    // After a rename, the folder entry itself must reach the disk too.
    durable::syncFolder(std::filesystem::path(QFileInfo(path).absolutePath().toStdU16String()));
}

// Reads the sealed file into entries; stops silently at the first problem.
QCoro::Task<Settings::Values> readValues(HostPlatform& platform, QString path) {
    Settings::Values values;
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        co_return values;
    const QByteArray sealed = file.readAll();
    file.close();
    QByteArray plain;
    try {
        plain = co_await platform.unprotect(sealed);
    } catch (...) {
        co_return values;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8.decode(plain));
    if (utf8.hasError())
        co_return values;
    Json object;
    try {
        object = json::parseObject(plain);
    } catch (...) {
        co_return values;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it->is_string())
            break;
        values.append({json::fromStd(it.key()), json::fromStd(it->get<std::string>())});
    }
    co_return values;
}

bool isDecimal(const QString& text) {
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

} // namespace

QString defaultServerText() {
    return QStringLiteral(VELMORA_DEFAULT_SERVER);
}

// Writes run one after another in the order they were asked. A finished
// write hands the turn to the next one through the event loop, so a chain of
// writes never grows the stack.
struct Settings::WriteQueue {
    bool busy = false;
    std::deque<std::coroutine_handle<>> waiting;

    struct Turn {
        WriteQueue& queue;
        bool await_ready() {
            if (queue.busy)
                return false;
            queue.busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { queue.waiting.push_back(handle); }
        void await_resume() {}
    };
    Turn turn() { return Turn{*this}; }

    void done() {
        if (waiting.empty()) {
            busy = false;
            return;
        }
        auto next = waiting.front();
        waiting.pop_front();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
    }
};

Settings::Settings(QString file, HostPlatform& platform, Values values)
    : _file(std::move(file)), _platform(platform), _values(std::move(values)), _queue(std::make_shared<WriteQueue>()) {}

Settings::~Settings() = default;

QCoro::Task<std::unique_ptr<Settings>> Settings::load(HostPlatform& platform) {
    const QString file = platform.appSupportFolder() + QStringLiteral("/") + kFileName;
    Values values = co_await readValues(platform, file);
    auto settings = std::make_unique<Settings>(file, platform, std::move(values));
    // An empty id or secret identifies nothing (the server refuses it): it counts as missing.
    auto held = [&](const QString& key) { return !settings->value(key).value_or(QString()).isEmpty(); };
    if (!held(QStringLiteral("deviceId")) || !held(QStringLiteral("deviceSecret"))) {
        Changes identity;
        identity.emplace_back(QStringLiteral("deviceId"), _random(16));
        identity.emplace_back(QStringLiteral("deviceSecret"), _random(32));
        co_await settings->_update(std::move(identity));
    }
    co_return settings;
}

QString Settings::_random(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes) != 1)
        throw StateError(QStringLiteral("source aléatoire indisponible"));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QString> Settings::value(const QString& key) const {
    for (const auto& entry : _values)
        if (entry.first == key)
            return entry.second;
    return std::nullopt;
}

QUrl Settings::server() const {
    const QString text = value(QStringLiteral("server")).value_or(defaultServerText());
    if (auto address = parseServerAddress(text))
        return *address;
    QUrl fallback;
    fallback.setScheme(QStringLiteral("http"));
    fallback.setHost(QStringLiteral("127.0.0.1"));
    fallback.setPort(8787);
    return fallback;
}

std::optional<QString> Settings::token() const {
    return value(QStringLiteral("token"));
}
std::optional<QString> Settings::email() const {
    return value(QStringLiteral("email"));
}
std::optional<QString> Settings::unlockSecret() const {
    return value(QStringLiteral("unlockSecret"));
}
QString Settings::deviceId() const {
    return value(QStringLiteral("deviceId")).value_or(QString());
}
QString Settings::deviceSecret() const {
    return value(QStringLiteral("deviceSecret")).value_or(QString());
}

QString Settings::deviceName() const {
    if (auto name = value(QStringLiteral("deviceName")))
        return *name;
    return QSysInfo::machineHostName();
}

bool Settings::autoAccept() const {
    return value(QStringLiteral("autoAccept")) != QStringLiteral("0");
}
bool Settings::stayOnline() const {
    return value(QStringLiteral("stayOnline")) != QStringLiteral("0");
}
bool Settings::mutedByApp() const {
    return value(QStringLiteral("mutedByApp")) == QStringLiteral("1");
}
bool Settings::startupChosen() const {
    return value(QStringLiteral("startupChosen")) == QStringLiteral("1");
}

int Settings::_unlockFailures() const {
    auto stored = value(QStringLiteral("unlockFailures"));
    if (!stored)
        return 0;
    if (!isDecimal(*stored))
        throw FormatError(QStringLiteral("nombre d’échecs illisible"));
    return stored->toInt();
}

bool Settings::unlockSecretRefused() const {
    try {
        return _unlockFailures() > 1;
    } catch (const FormatError&) {
        // An unreadable count must not let the secret be typed again and again.
        return true;
    }
}

QCoro::Task<> Settings::setAccount(std::optional<QString> token, std::optional<QString> email) {
    return _update({{QStringLiteral("token"), std::move(token)}, {QStringLiteral("email"), std::move(email)}});
}

QCoro::Task<> Settings::setServer(QUrl server) {
    return _update({{QStringLiteral("server"), server.toString()}});
}

QCoro::Task<> Settings::setDeviceName(QString name) {
    return _update({{QStringLiteral("deviceName"), std::move(name)}});
}

QCoro::Task<> Settings::setAutoAccept(bool on) {
    return _update({{QStringLiteral("autoAccept"), on ? std::nullopt : std::optional(QStringLiteral("0"))}});
}

QCoro::Task<> Settings::setStayOnline(bool on) {
    return _update({{QStringLiteral("stayOnline"), on ? std::nullopt : std::optional(QStringLiteral("0"))}});
}

QCoro::Task<> Settings::setMutedByApp(bool muted) {
    return _update({{QStringLiteral("mutedByApp"), muted ? std::optional(QStringLiteral("1")) : std::nullopt}});
}

QCoro::Task<> Settings::setKnownDevices(std::optional<QString> json) {
    const QString key = QStringLiteral("knownDevices");
    if (value(key) == json)
        co_return;
    Changes changes;
    changes.emplace_back(key, std::move(json));
    co_await _update(std::move(changes));
}

QCoro::Task<> Settings::setUnlockSecret(std::optional<QString> secret) {
    return _update(
        {{QStringLiteral("unlockSecret"), std::move(secret)}, {QStringLiteral("unlockFailures"), std::nullopt}});
}

QCoro::Task<> Settings::setUnlockResult(bool success) {
    int failures = 0;
    try {
        failures = _unlockFailures();
    } catch (const FormatError&) {
        failures = 1; // unreadable: the next failure makes the secret refused
    }
    if (success && failures == 0)
        co_return;
    Changes changes;
    changes.emplace_back(QStringLiteral("unlockFailures"),
                         success ? std::nullopt : std::optional<QString>(QString::number(failures + 1)));
    co_await _update(std::move(changes));
}

QCoro::Task<> Settings::setStartupChosen() {
    return _update({{QStringLiteral("startupChosen"), QStringLiteral("1")}});
}

void Settings::_apply(const Changes& changes) {
    for (const auto& entry : changes) {
        // Not a structured binding: clang 14 (the fuzz build) cannot capture one in a lambda.
        const QString& key = entry.first;
        const std::optional<QString>& change = entry.second;
        auto it = std::find_if(_values.begin(), _values.end(), [&](const auto& e) { return e.first == key; });
        if (!change) {
            if (it != _values.end())
                _values.erase(it);
        } else if (it != _values.end()) {
            it->second = *change;
        } else {
            _values.append({key, *change});
        }
    }
}

QCoro::Task<> Settings::_update(Changes changes) {
    _apply(changes); // getters see the change before the write starts
    auto queue = _queue;
    co_await queue->turn();
    std::exception_ptr failure;
    try {
        co_await _write();
    } catch (...) {
        failure = std::current_exception();
    }
    queue->done();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> Settings::_write() {
    // The map as it is now: a write that waited its turn carries every change
    // asked before it.
    Json object = Json::object();
    for (const auto& [key, text] : _values)
        object[json::toStd(key)] = json::toStd(text);
    const QByteArray sealed = co_await _platform.protect(json::dump(object));
    writeReplacing(_file, sealed);
}

} // namespace velmora
