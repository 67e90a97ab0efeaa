#pragma once

// The server's JSON API over HTTP(S). A client is made for each use from the
// settings' current server and keeps no state beyond it; the token is passed
// to each call.

#include "base/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

// A device as the server lists it.
struct RemoteDevice {
    QString id;
    QString name;
    QString platform; // "windows", "linux", "android", ...
    bool online = true;
    bool granted = false; // reached through another account's permanent grant
    QStringList macs;

    bool isAndroid() const { return platform == QLatin1String("android"); }
    // TypeError when id, name or platform are not text, online or granted not
    // booleans, or macs not an array of text.
    static RemoteDevice fromJson(const Json& object);
    // For the offline cache: `online` is always written false.
    Json toJson() const;
    bool operator==(const RemoteDevice&) const = default;
};

// One past or running connection.
struct HistoryEntry {
    QString host;
    QString viewer;
    QString via;                   // "account", "grant", or a code
    qint64 startedAt = 0;          // ms since 1970 UTC
    std::optional<qint64> endedAt; // none while running, or when not an integer
    static HistoryEntry fromJson(const Json& object);
    bool operator==(const HistoryEntry&) const = default;
};

struct TwoStepSetup {
    QString secret; // never logged
    QString uri;    // for the QR image
};

class ApiClient {
public:
    // The whole call's time-out (15 s); tests shorten it.
    static constexpr std::chrono::milliseconds defaultTimeout{15000};

    explicit ApiClient(QUrl server, std::chrono::milliseconds timeout = defaultTimeout,
                       QNetworkAccessManager* network = nullptr);

    const QUrl& server() const { return _server; }

    QCoro::Task<QString> login(QString email, QString password, std::optional<QString> code = std::nullopt);
    // `register` in the protocol; the word is reserved in C++.
    QCoro::Task<QString> registerAccount(QString email, QString password);
    QCoro::Task<> logout(QString token);
    QCoro::Task<QList<RemoteDevice>> devices(QString token);
    QCoro::Task<> renameDevice(QString token, QString id, QString name);
    QCoro::Task<> removeDevice(QString token, QString id);
    QCoro::Task<QList<HistoryEntry>> history(QString token);
    QCoro::Task<bool> twoStepEnabled(QString token);
    QCoro::Task<TwoStepSetup> setupTwoStep(QString token);
    QCoro::Task<QStringList> enableTwoStep(QString token, QString code);
    QCoro::Task<> disableTwoStep(QString token, QString code);

    // One request: the reply's JSON object on status 200; AppException with the
    // reply's `error` (or "internal") otherwise; "offline" when no JSON object
    // came back in time.
    QCoro::Task<Json> _call(QString method, QString path, std::optional<Json> body = std::nullopt,
                            std::optional<QString> token = std::nullopt);

private:
    QCoro::Task<QString> _authenticate(QString path, QString email, QString password, std::optional<QString> code);

    QUrl _server;
    std::chrono::milliseconds _timeout;
    QNetworkAccessManager* _network;
};

// Decodes a reply body by its content type: UTF-8 for application/json without
// a charset, else the named charset when known, else Latin-1.
QString decodeReplyBody(const QByteArray& body, const QByteArray& contentType);

} // namespace velmora
