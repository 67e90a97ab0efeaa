// GLib's headers use names that Qt's keywords shadow: they come first.
#ifdef VELMORA_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

#include "platform/linux/linux_sealing.h"

#include "base/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <sodium.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

const char* const kSealingFailure = "Échec du chiffrement Windows";

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

constexpr char kMagic[4] = {'V', 'M', 'S', '1'};
constexpr qsizetype kHeader = sizeof kMagic + crypto_secretbox_NONCEBYTES;

[[noreturn]] void refuse() {
    throw StateError(QString::fromUtf8(kSealingFailure));
}

void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        refuse();
}

QString defaultKeyFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Velmora/cle.bin");
}

std::optional<Key> readKeyFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(crypto_secretbox_KEYBYTES + 1);
    if (bytes.size() != crypto_secretbox_KEYBYTES)
        return std::nullopt;
    Key key;
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

bool writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Creates the key file whole and 0600, or answers the key another process
// created first.
std::optional<Key> createKeyFile(const QString& path, const Key& key) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return std::nullopt;
    const QByteArray temporary =
        QFile::encodeName(path + QStringLiteral(".%1-%2.tmp").arg(::getpid()).arg(randombytes_random()));
    const QByteArray target = QFile::encodeName(path);
    int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::nullopt;
    const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, key.data(), key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.constData());
        return std::nullopt;
    }
    std::optional<Key> result;
    if (::link(temporary.constData(), target.constData()) == 0) {
        result = key;
    } else if (errno == EEXIST) {
        result = readKeyFile(path);
        if (!result && ::rename(temporary.constData(), target.constData()) == 0)
            result = key; // the file there was not a key: replaced whole
    }
    ::unlink(temporary.constData());
    if (int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return result;
}

// Beside the key file, a mark (no secret in it) that the key lives in the
// keyring: a run whose keyring does not answer must then not make a key of
// its own, or the settings sealed under the keyring's key would be written
// over with fresh ones.
QString keyringMarkFile(const QString& keyFile) {
    return QFileInfo(keyFile).absolutePath() + QStringLiteral("/trousseau");
}

void markKeyring(const QString& keyFile) {
    const QString mark = keyringMarkFile(keyFile);
    if (QFileInfo::exists(mark) || !QDir().mkpath(QFileInfo(mark).absolutePath()))
        return;
    QFile file(mark);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.write("La clé des réglages est dans le trousseau de la session.\n");
}

// A keyring that did not answer is asked again at most this often.
constexpr std::chrono::seconds kKeyringRetry{30};

#ifdef VELMORA_HAVE_LIBSECRET

const SecretSchema* keySchema() {
    static const SecretSchema schema = {
        "org.velmora.CleReglages", SECRET_SCHEMA_NONE, {{"usage", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}}};
    return &schema;
}

// Only a bus that is already there: no autolaunch of a new one.
bool sessionBusPresent() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    struct stat info {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// What the keyring said: nothing at all (no answer in time, no service), no
// key yet, or the key.
struct KeyringAnswer {
    bool answered = false;
    std::optional<Key> key;
};

// Runs a blocking keyring call on its own thread and waits at most `limit`;
// a call that does not come back in time is abandoned (and cancelled).
template <typename Result, typename Call>
std::optional<Result> withinLimit(std::chrono::milliseconds limit, Call call) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<Result> result;
        GCancellable* cancel = g_cancellable_new();
        ~Shared() { g_object_unref(cancel); }
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, call] {
        Result value = call(shared->cancel);
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(value);
        shared->ready.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    if (!shared->ready.wait_for(lock, limit, [&] { return shared->result.has_value(); })) {
        g_cancellable_cancel(shared->cancel);
        return std::nullopt;
    }
    return shared->result;
}

KeyringAnswer keyringLookup(std::chrono::milliseconds limit) {
    struct Lookup {
        bool ok = false;
        std::optional<Key> key;
    };
    auto result = withinLimit<Lookup>(limit, [](GCancellable* cancel) {
        Lookup lookup;
        GError* error = nullptr;
        gchar* text = secret_password_lookup_sync(keySchema(), cancel, &error, "usage", "reglages", nullptr);
        if (error) {
            g_error_free(error);
            return lookup;
        }
        lookup.ok = true;
        if (text) {
            unsigned char raw[crypto_secretbox_KEYBYTES];
            size_t length = 0;
            if (sodium_base642bin(raw, sizeof raw, text, std::strlen(text), nullptr, &length, nullptr,
                                  sodium_base64_VARIANT_ORIGINAL) == 0 &&
                length == sizeof raw) {
                Key key;
                std::copy(raw, raw + sizeof raw, key.begin());
                lookup.key = key;
            }
            sodium_memzero(raw, sizeof raw);
            secret_password_free(text);
        }
        return lookup;
    });
    if (!result || !result->ok)
        return {};
    return {true, result->key};
}

bool keyringStore(const Key& key, std::chrono::milliseconds limit) {
    auto result = withinLimit<bool>(limit, [key](GCancellable* cancel) {
        char text[sodium_base64_ENCODED_LEN(crypto_secretbox_KEYBYTES, sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(text, sizeof text, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
        GError* error = nullptr;
        gboolean stored = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, "Velmora", text, cancel,
                                                     &error, "usage", "reglages", nullptr);
        sodium_memzero(text, sizeof text);
        if (error)
            g_error_free(error);
        return stored == TRUE;
    });
    return result.value_or(false);
}

#endif

} // namespace

struct LinuxSealer::Keys {
    // The key new bytes are sealed with, then the other one that may have
    // sealed older bytes.
    std::vector<Key> keys;
    // When the keyring holding the key last failed to answer.
    std::optional<std::chrono::steady_clock::time_point> silentSince;
    ~Keys() {
        for (Key& key : keys)
            sodium_memzero(key.data(), key.size());
    }
};

LinuxSealer::LinuxSealer(SealingOptions options) : _options(std::move(options)), _keys(std::make_unique<Keys>()) {
    if (_options.keyFile.isEmpty())
        _options.keyFile = defaultKeyFile();
}

LinuxSealer::~LinuxSealer() = default;

void LinuxSealer::_loadKeys() {
    if (!_keys->keys.empty())
        return;
    ensureSodium();
    // A key file exists only when the keyring did not answer on some run; it
    // then stays the sealing key, so that runs with and without the keyring
    // keep opening each other's bytes.
    if (auto fileKey = readKeyFile(_options.keyFile))
        _keys->keys.push_back(*fileKey);
    const bool keyInKeyring = QFileInfo::exists(keyringMarkFile(_options.keyFile));
    if (_keys->keys.empty() && keyInKeyring && _keys->silentSince &&
        std::chrono::steady_clock::now() - *_keys->silentSince < kKeyringRetry)
        refuse();
    bool keyringAnswered = false;
#ifdef VELMORA_HAVE_LIBSECRET
    if (_options.useKeyring && sessionBusPresent()) {
        const bool onlyThere = keyInKeyring && _keys->keys.empty();
        KeyringAnswer answer = keyringLookup(onlyThere ? _options.keyringTimeoutForItsKey : _options.keyringTimeout);
        keyringAnswered = answer.answered;
        if (answer.key) {
            _keys->keys.push_back(*answer.key);
            markKeyring(_options.keyFile);
        }
    }
#endif
    if (!_keys->keys.empty())
        return;
    if (keyInKeyring && !keyringAnswered) {
        // Nothing is cached: a later call asks the keyring again.
        _keys->silentSince = std::chrono::steady_clock::now();
        refuse();
    }

    Key fresh;
    crypto_secretbox_keygen(fresh.data());
#ifdef VELMORA_HAVE_LIBSECRET
    if (keyringAnswered && keyringStore(fresh, _options.keyringTimeout)) {
        _keys->keys.push_back(fresh);
        sodium_memzero(fresh.data(), fresh.size());
        markKeyring(_options.keyFile);
        return;
    }
#endif
    std::optional<Key> stored = createKeyFile(_options.keyFile, fresh);
    sodium_memzero(fresh.data(), fresh.size());
    if (!stored)
        refuse();
    _keys->keys.push_back(*stored);
}

QByteArray LinuxSealer::protect(const QByteArray& plain) {
    _loadKeys();
    const Key& key = _keys->keys.front();
    QByteArray sealed(kHeader + crypto_secretbox_MACBYTES + plain.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    std::copy(std::begin(kMagic), std::end(kMagic), out);
    unsigned char* nonce = out + sizeof kMagic;
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(out + kHeader, reinterpret_cast<const unsigned char*>(plain.constData()),
                              static_cast<unsigned long long>(plain.size()), nonce, key.data()) != 0)
        refuse();
    return sealed;
}

QByteArray LinuxSealer::unprotect(const QByteArray& sealed) {
    if (sealed.size() < kHeader + static_cast<qsizetype>(crypto_secretbox_MACBYTES) ||
        !sealed.startsWith(QByteArray::fromRawData(kMagic, sizeof kMagic)))
        refuse();
    _loadKeys();
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.constData());
    const unsigned char* nonce = in + sizeof kMagic;
    const qsizetype boxSize = sealed.size() - kHeader;
    QByteArray plain(boxSize - crypto_secretbox_MACBYTES, Qt::Uninitialized);
    for (const Key& key : _keys->keys) {
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + kHeader,
                                       static_cast<unsigned long long>(boxSize), nonce, key.data()) == 0)
            return plain;
    }
    refuse();
}

namespace {
std::mutex& sharedLock() {
    static std::mutex mutex;
    return mutex;
}
LinuxSealer& shared() {
    static LinuxSealer sealer;
    return sealer;
}
} // namespace

QByteArray linuxProtect(const QByteArray& plain) {
    std::lock_guard lock(sharedLock());
    return shared().protect(plain);
}

QByteArray linuxUnprotect(const QByteArray& sealed) {
    std::lock_guard lock(sharedLock());
    return shared().unprotect(sealed);
}

} // namespace velmora
