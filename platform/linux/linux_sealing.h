#pragma once

// Sealing bytes for the current user on Linux, in the place of the Windows
// data protection: libsodium secretbox (authenticated encryption) under a
// random per-user key. The key lives in the user's Secret Service keyring
// when one answers, else in a 0600 key file of the user's config folder.
// Once the key is in the keyring, a run whose keyring stays silent refuses
// instead of making a key of its own (that would reset the settings).

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

namespace velmora {

// The refusal text, the same for sealing and opening and on every edition.
extern const char* const kSealingFailure;

struct SealingOptions {
    QString keyFile;        // empty: <config folder>/Velmora/cle.bin
    bool useKeyring = true; // tried only when a session bus is there
    std::chrono::milliseconds keyringTimeout{3000};
    // The wait when an earlier run put the only key there: a keyring still
    // starting with the session is worth waiting for.
    std::chrono::milliseconds keyringTimeoutForItsKey{20000};
};

class LinuxSealer {
public:
    explicit LinuxSealer(SealingOptions options = {});
    ~LinuxSealer();
    LinuxSealer(const LinuxSealer&) = delete;
    LinuxSealer& operator=(const LinuxSealer&) = delete;

    // StateError(kSealingFailure) when no key can be had or the bytes do not
    // open (damaged, tampered with, or sealed under another key).
    QByteArray protect(const QByteArray& plain);
    QByteArray unprotect(const QByteArray& sealed);

    const QString& keyFile() const { return _options.keyFile; }

private:
    struct Keys;
    void _loadKeys();

    SealingOptions _options;
    std::unique_ptr<Keys> _keys;
};

// The process-wide sealer with the default options.
QByteArray linuxProtect(const QByteArray& plain);
QByteArray linuxUnprotect(const QByteArray& sealed);

} // namespace velmora
