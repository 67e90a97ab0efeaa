/*
 * Turns account operations on the server into HTTP requests and their JSON replies into typed
 * values, as QCoro coroutines. The public methods only choose path, body and token; _call does the
 * sending, time limit, decoding and sorting of outcomes. Status 200 yields the JSON object,
 * another status throws AppException with the server's own error code, and the lack of a usable
 * answer throws "offline". Login and registration hand the session token to the caller, who passes
 * it back in to later calls. Names in device and history replies go through shownName before
 * anyone sees them.
 */
#include "core/api_client.h"

#include "base/errors.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace velmora {

namespace {

// One manager for the whole process, owned by the application object.
QNetworkAccessManager* sharedNetwork() {
    // QPointer turns null when the application object deletes the manager, so a later call makes a
    // new one instead of using a dangling pointer. The first call must come from the application
    // object's thread, since a QObject and its parent have to share one.
    static QPointer<QNetworkAccessManager> network;
    if (!network)
        network = new QNetworkAccessManager(QCoreApplication::instance());
    return network;
}

// A header that names no charset leaves it nullopt, which decodeReplyBody treats differently from
// a charset it cannot decode.
struct ContentType {
    QByteArray mime;
    std::optional<QByteArray> charset;
};

// `Application/JSON; Charset="UTF-8"` gives mime "application/json" and charset "UTF-8", its case
// kept. An empty header gives an empty mime, and of several charsets the last wins.
ContentType parseContentType(const QByteArray& header) {
    ContentType result;
    const QList<QByteArray> parts = header.split(';');
    result.mime = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype equals = part.indexOf('=');
        if (equals < 0 || part.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray name = part.mid(equals + 1).trimmed();
        // The size check leaves a lone quote alone, which would otherwise count as both the
        // opening and the closing one.
        if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
            name = name.mid(1, name.size() - 2);
        result.charset = name;
    }
    return result;
}

[[noreturn]] void offline() {
    throw AppException(QStringLiteral("offline"));
}

// "a/b" becomes "a%2Fb", one path segment. The result is plain ASCII, so Latin-1 loses nothing.
QString encodeId(const QString& id) {
    // A device id from the server never reshapes the path.
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

} // namespace

// A name another device chose, as this one shows it: controls and the marks that reorder text around
// them (a right-to-left override) dropped, line breaks made spaces, trimmed. The server cleans the
// names it takes; this holds for older ones and other servers.
QString shownName(const QString& raw) {
    QString out;
    out.reserve(raw.size());
    // Whole code points, not UTF-16 units, so that an emoji outside the basic plane is judged and
    // copied in one piece.
    for (char32_t cp : raw.toUcs4()) {
        // Tested before hidden, because tab to carriage return are also below 0x20: dropped
        // instead, "Living\nroom" would become "Livingroom".
        bool lineBreak = (cp >= 0x09 && cp <= 0x0d) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
        bool hidden = cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x061c || cp == 0x200e || cp == 0x200f ||
                      (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
        if (lineBreak)
            out += QLatin1Char(' ');
        else if (!hidden)
            out += QString::fromUcs4(&cp, 1);
    }
    // Trimming comes last, to take off spaces made from line breaks at either end too. A name of
    // nothing but controls ends up empty.
    return out.trimmed();
}

// JSON without a charset is UTF-8; otherwise a charset Qt knows decides. The rest falls back to
// Latin-1, which has a character for every byte: C3 A9 reads "é" as bare application/json but "Ã©"
// as bare text/plain.
QString decodeReplyBody(const QByteArray& body, const QByteArray& contentType) {
    const ContentType type = parseContentType(contentType);
    if (type.mime == "application/json" && !type.charset)
        return QString::fromUtf8(body);
    if (type.charset) {
        QStringDecoder decoder(type.charset->constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromLatin1(body);
}

RemoteDevice RemoteDevice::fromJson(const Json& object) {
    RemoteDevice device;
    device.id = json::string(object, "id");
    device.name = shownName(json::string(object, "name"));
    device.platform = json::string(object, "platform");
    // When the server leaves these out, a device counts as online but not as granted.
    device.online = json::optBoolean(object, "online").value_or(true);
    device.granted = json::optBoolean(object, "granted").value_or(false);
    if (json::has(object, "macs"))
        device.macs = json::stringList(object, "macs");
    return device;
}

Json RemoteDevice::toJson() const {
    Json macList = Json::array();
    for (const QString& mac : macs)
        macList.push_back(json::toStd(mac));
    Json object = Json::object();
    object["id"] = json::toStd(id);
    object["name"] = json::toStd(name);
    object["platform"] = json::toStd(platform);
    // Written as false whatever the current state: fromJson would take a missing key for online,
    // so a device read back starts as offline.
    object["online"] = false;
    object["granted"] = granted;
    object["macs"] = std::move(macList);
    return object;
}

HistoryEntry HistoryEntry::fromJson(const Json& object) {
    HistoryEntry entry;
    entry.host = shownName(json::string(object, "host"));
    entry.viewer = shownName(json::string(object, "viewer"));
    entry.via = json::string(object, "via");
    entry.startedAt = json::integer(object, "startedAt");
    // Only endedAt is forgiven. An exception from the reads above leaves fromJson, and history()
    // then returns no list at all.
    try {
        entry.endedAt = json::optInteger(object, "endedAt");
    } catch (const TypeError&) {
        entry.endedAt = std::nullopt; // not an integer: still running as far as we know
    }
    return entry;
}

ApiClient::ApiClient(QUrl server, std::chrono::milliseconds timeout, QNetworkAccessManager* network)
    : _server(std::move(server)), _timeout(timeout), _network(network ? network : sharedNetwork()) {}

// Parameters are taken by value because the coroutine outlives the caller's expression: references
// to temporaries would dangle once it suspends.
QCoro::Task<Json> ApiClient::_call(QString method, QString path, std::optional<Json> body,
                                   std::optional<QString> token) {
    QUrl url = _server;
    // The default mode would escape the percent sign again, turning %2F into %252F. The path
    // replaces any that the server's address had.
    url.setPath(path, QUrl::TolerantMode); // ids in the path come percent-encoded
    QNetworkRequest request(url);
    // The bearer token must never follow a redirect to another server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    if (token)
        request.setRawHeader("authorization", "Bearer " + token->toUtf8());
    QByteArray payload;
    if (body) {
        payload = json::dump(*body);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain; charset=utf-8"));
    }

    // The verb travels as text, so GET, POST, PATCH and DELETE share this one call.
    QPointer<QNetworkReply> reply = body ? _network->sendCustomRequest(request, method.toLatin1(), payload)
                                         : _network->sendCustomRequest(request, method.toLatin1());
    // Frees the reply on every way out, throws included. It has to be deleteLater, as the
    // coroutine may resume from inside the reply's own finished signal, where deleting the sender
    // outright is not allowed.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply.data(),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    // The flag is set before abort(), which emits finished() and may resume the coroutine before
    // it returns.
    QObject::connect(&limit, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        if (reply)
            reply->abort();
    });
    // Limits the whole exchange, redirects and body included, not the silence between two packets.
    limit.start(_timeout);
    co_await qCoro(reply.data()).waitForFinished();
    limit.stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    // An answer with a status counts, whatever the status; the connection
    // failing (before or inside the body) does not. Qt reports HTTP error
    // statuses with codes outside the network range.
    const bool networkFailed =
        error >= QNetworkReply::ConnectionRefusedError && error <= QNetworkReply::UnknownNetworkError;
    // A 401 has a status and an error code outside the range, so it goes on to be read. A
    // connection dropped halfway through a 200 has a status too, but its RemoteHostClosedError
    // lies in the range and means offline.
    const bool transportFailed = timedOut || !status.isValid() || networkFailed;
    if (transportFailed)
        offline();
    const QByteArray raw = reply->readAll();
    const QString text = decodeReplyBody(raw, reply->rawHeader("content-type"));
    Json object;
    try {
        // Encoded as UTF-8 again, so the parser gets one encoding whatever the reply used. A body
        // that is not JSON, such as a hotel's login page sent with status 200, counts as offline.
        object = json::parseObject(text.toUtf8());
    } catch (const FormatError&) {
        offline();
    }
    // Exactly 200 is success: a 201 with an object lacking "error" would throw "internal".
    if (status.toInt() == 200)
        co_return object;
    auto code = json::optString(object, "error"); // TypeError when not text
    throw AppException(code.value_or(QStringLiteral("internal")));
}

QCoro::Task<QString> ApiClient::_authenticate(QString path, QString email, QString password,
                                              std::optional<QString> code) {
    Json body = Json::object();
    body["email"] = json::toStd(email);
    body["password"] = json::toStd(password);
    // Without a code the key is left out, not sent as null.
    if (code)
        body["code"] = json::toStd(*code);
    Json reply = co_await _call(QStringLiteral("POST"), path, std::move(body));
    co_return json::string(reply, "token");
}

QCoro::Task<QString> ApiClient::login(QString email, QString password, std::optional<QString> code) {
    return _authenticate(QStringLiteral("/api/login"), std::move(email), std::move(password), std::move(code));
}

QCoro::Task<QString> ApiClient::registerAccount(QString email, QString password) {
    return _authenticate(QStringLiteral("/api/register"), std::move(email), std::move(password), std::nullopt);
}

// The reply's content is ignored, but _call still parses it: the server must answer with a JSON
// object even here.
QCoro::Task<> ApiClient::logout(QString token) {
    co_await _call(QStringLiteral("POST"), QStringLiteral("/api/logout"), std::nullopt, std::move(token));
}

QCoro::Task<QList<RemoteDevice>> ApiClient::devices(QString token) {
    Json reply = co_await _call(QStringLiteral("GET"), QStringLiteral("/api/devices"), std::nullopt, std::move(token));
    QList<RemoteDevice> list;
    // All or nothing: if one entry throws, the caller gets no list.
    for (const Json& item : json::array(reply, "devices"))
        list.append(RemoteDevice::fromJson(json::asObject(item, "devices")));
    co_return list;
}

// The name goes out as given; shownName is applied only to names coming in.
QCoro::Task<> ApiClient::renameDevice(QString token, QString id, QString name) {
    Json body = Json::object();
    body["name"] = json::toStd(name);
    co_await _call(QStringLiteral("PATCH"), QStringLiteral("/api/devices/") + encodeId(id), std::move(body),
                   std::move(token));
}

QCoro::Task<> ApiClient::removeDevice(QString token, QString id) {
    co_await _call(QStringLiteral("DELETE"), QStringLiteral("/api/devices/") + encodeId(id), std::nullopt,
                   std::move(token));
}

QCoro::Task<QList<HistoryEntry>> ApiClient::history(QString token) {
    Json reply = co_await _call(QStringLiteral("GET"), QStringLiteral("/api/history"), std::nullopt, std::move(token));
    QList<HistoryEntry> list;
    for (const Json& item : json::array(reply, "sessions"))
        list.append(HistoryEntry::fromJson(json::asObject(item, "sessions")));
    co_return list;
}

QCoro::Task<bool> ApiClient::twoStepEnabled(QString token) {
    Json reply = co_await _call(QStringLiteral("GET"), QStringLiteral("/api/two-step"), std::nullopt, std::move(token));
    co_return json::boolean(reply, "enabled");
}

// Nothing is remembered here between setup and enableTwoStep, which sends only the code, so the
// server has to match it to the secret itself.
QCoro::Task<TwoStepSetup> ApiClient::setupTwoStep(QString token) {
    Json reply =
        co_await _call(QStringLiteral("POST"), QStringLiteral("/api/two-step/setup"), std::nullopt, std::move(token));
    co_return TwoStepSetup{json::string(reply, "secret"), json::string(reply, "uri")};
}

// No other request here reads the recovery codes, so the caller must not drop the result.
QCoro::Task<QStringList> ApiClient::enableTwoStep(QString token, QString code) {
    Json body = Json::object();
    body["code"] = json::toStd(code);
    Json reply = co_await _call(QStringLiteral("POST"), QStringLiteral("/api/two-step/enable"), std::move(body),
                                std::move(token));
    co_return json::stringList(reply, "recoveryCodes");
}

// Returning normally means the server answered 200; a refusal arrives as the AppException thrown
// in _call.
QCoro::Task<> ApiClient::disableTwoStep(QString token, QString code) {
    Json body = Json::object();
    body["code"] = json::toStd(code);
    co_await _call(QStringLiteral("POST"), QStringLiteral("/api/two-step/disable"), std::move(body), std::move(token));
}

} // namespace velmora
