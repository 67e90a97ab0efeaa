#pragma once

// Finding, downloading and verifying a published update. The manifest must
// carry the publisher's RSA signature; the archive must match its size and
// SHA-256 digest exactly.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace velmora {

struct AppUpdate {
    QString name;
    QString notes;
    qint64 size = 0;
    QString sha256; // lower-case hexadecimal
    bool operator==(const AppUpdate&) const = default;
};

class Updater {
public:
    QUrl server;
    int build = 0;
    QString key;                                   // RSA modulus, hexadecimal
    QString platform;                              // "windows" or "linux"
    std::chrono::milliseconds checkTimeout{15000}; // the whole update reply
    std::chrono::milliseconds beginTimeout{15000}; // the download reply's start
    std::chrono::milliseconds idleTimeout{30000};  // between two chunks of the archive

    // The newer version published for this platform, or none. AppException
    // "bad_update" for a bad signature, "offline" when the server cannot be
    // read; a malformed manifest raises a format or type error.
    QCoro::Task<std::optional<AppUpdate>> check() const;

    // Streams the archive into folder/mise-a-jour.zip and answers that path
    // once size and digest match. "offline" when the server does not serve it,
    // "bad_update" when the bytes differ from the manifest's.
    QCoro::Task<QString> download(AppUpdate update, QString folder, std::function<void(double)> progress) const;
};

// RSASSA-PKCS1-v1_5 verification with SHA-256 and exponent 65537.
bool isSigned(const QByteArray& message, const QByteArray& signature, const QString& modulusHex);

} // namespace velmora
