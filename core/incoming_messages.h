#pragma once

// The messages the server sends a device, each read once and strictly: a
// member that is missing or of the wrong type raises TypeError, and the whole
// message is dropped. The few members that were always optional stay lenient.

#include "base/json.h"
#include "core/api_client.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// An account with permanent access to this device.
struct Grant {
    qint64 accountId = 0;
    QString email;
    bool operator==(const Grant&) const = default;
};

namespace signaling {

struct CodeMessage {
    QString code;
    qint64 expiresAt = 0;   // ms since 1970 UTC
    bool permanent = false; // only the JSON value true; anything else is a temporary code
    static CodeMessage read(const Json& message);
};

struct RenamedMessage {
    QString name;
    static RenamedMessage read(const Json& message);
};

struct WakeMessage {
    QStringList macs;
    static WakeMessage read(const Json& message);
};

struct GrantsMessage {
    QList<Grant> accounts;
    std::optional<QString> added; // the account the code was just spent on
    static GrantsMessage read(const Json& message);
};

struct GrantAddedMessage {
    RemoteDevice host;
    static GrantAddedMessage read(const Json& message);
};

struct ErrorMessage {
    QString code;
    static ErrorMessage read(const Json& message);
};

struct SessionRequestMessage {
    QString sessionId;
    RemoteDevice from;
    QString via; // "account", "grant", or a code
    static SessionRequestMessage read(const Json& message);
};

struct SessionPendingMessage {
    QString sessionId;
    RemoteDevice host;
    static SessionPendingMessage read(const Json& message);
};

struct SessionStartMessage {
    QString sessionId;
    Json iceServers = Json::array(); // an empty list unless the member is an array
    static SessionStartMessage read(const Json& message);
};

struct SignalMessage {
    QString sessionId;
    std::optional<Json> data; // present even when null; the peer judges it
    static SignalMessage read(const Json& message);
};

struct SessionEndedMessage {
    QString sessionId;
    QString reason;
    static SessionEndedMessage read(const Json& message);
};

} // namespace signaling
} // namespace velmora
