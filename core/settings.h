#pragma once

// The settings store: one string-to-string map kept in reglages.bin, sealed
// for the current user and rewritten whole after every change. It also holds
// the device's permanent identity on the server.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

class HostPlatform;

// The text of the built-in default server, fixed at build time.
QString defaultServerText();

class Settings {
public:
    // Insertion-ordered entries; a key without a value is absent.
    using Values = QList<QPair<QString, QString>>;
    // Keys mapped to a new value, or to none to remove them, applied in order.
    using Changes = std::vector<std::pair<QString, std::optional<QString>>>;

    // Opens the file in the facade's application-support folder (an unreadable
    // one gives an empty map) and creates the device identity when missing.
    static QCoro::Task<std::unique_ptr<Settings>> load(HostPlatform& platform);

    Settings(QString file, HostPlatform& platform, Values values);
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Getters (immediate).
    QUrl server() const;
    std::optional<QString> token() const;
    std::optional<QString> email() const;
    std::optional<QString> unlockSecret() const;
    QString deviceId() const;
    QString deviceSecret() const;
    QString deviceName() const;
    bool autoAccept() const;
    bool stayOnline() const;
    bool mutedByApp() const;
    bool startupChosen() const;
    // FormatError when the stored count is not a decimal number.
    int _unlockFailures() const;
    // From the second consecutive failure on; a broken count counts as refused.
    bool unlockSecretRefused() const;

    // Direct reads of the map (stayOnline, token, deviceId, knownDevices ...).
    std::optional<QString> value(const QString& key) const;
    const Values& values() const { return _values; }
    const QString& file() const { return _file; }

    // Setters: the map changes at once; the task ends when the file is rewritten.
    QCoro::Task<> setAccount(std::optional<QString> token, std::optional<QString> email);
    QCoro::Task<> setServer(QUrl server);
    QCoro::Task<> setDeviceName(QString name);
    QCoro::Task<> setAutoAccept(bool on);
    QCoro::Task<> setStayOnline(bool on);
    QCoro::Task<> setMutedByApp(bool muted);
    QCoro::Task<> setKnownDevices(std::optional<QString> json);
    QCoro::Task<> setUnlockSecret(std::optional<QString> secret);
    QCoro::Task<> setUnlockResult(bool success);
    QCoro::Task<> setStartupChosen();

    // The one writer: applies the changes, then rewrites the file after the
    // writes asked before it (temporary file, flushed to disk, renamed over).
    QCoro::Task<> _update(Changes changes);

    // n secure random bytes as base64url without "=".
    static QString _random(int bytes);

private:
    struct WriteQueue;

    void _apply(const Changes& changes);
    QCoro::Task<> _write();

    QString _file;
    HostPlatform& _platform;
    Values _values;
    std::shared_ptr<WriteQueue> _queue;
};

} // namespace velmora
