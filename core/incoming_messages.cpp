#include "core/incoming_messages.h"

namespace velmora::signaling {

CodeMessage CodeMessage::read(const Json& message) {
    CodeMessage m;
    m.code = json::string(message, "code");
    m.expiresAt = json::integer(message, "expiresAt");
    const auto permanent = message.find("permanent");
    m.permanent = permanent != message.end() && permanent->is_boolean() && permanent->get<bool>();
    return m;
}

RenamedMessage RenamedMessage::read(const Json& message) {
    return {json::string(message, "name")};
}

WakeMessage WakeMessage::read(const Json& message) {
    return {json::stringList(message, "macs")};
}

GrantsMessage GrantsMessage::read(const Json& message) {
    GrantsMessage m;
    for (const Json& account : json::array(message, "accounts"))
        m.accounts << Grant{json::integer(account, "id"), json::string(account, "email")};
    m.added = json::optString(message, "added");
    return m;
}

GrantAddedMessage GrantAddedMessage::read(const Json& message) {
    return {RemoteDevice::fromJson(json::object(message, "host"))};
}

ErrorMessage ErrorMessage::read(const Json& message) {
    return {json::string(message, "code")};
}

SessionRequestMessage SessionRequestMessage::read(const Json& message) {
    SessionRequestMessage m;
    m.sessionId = json::string(message, "sessionId");
    m.from = RemoteDevice::fromJson(json::object(message, "from"));
    m.via = json::string(message, "via");
    return m;
}

SessionPendingMessage SessionPendingMessage::read(const Json& message) {
    SessionPendingMessage m;
    m.sessionId = json::string(message, "sessionId");
    m.host = RemoteDevice::fromJson(json::object(message, "host"));
    return m;
}

SessionStartMessage SessionStartMessage::read(const Json& message) {
    SessionStartMessage m;
    m.sessionId = json::string(message, "sessionId");
    const auto ice = message.find("iceServers");
    if (ice != message.end() && ice->is_array())
        m.iceServers = *ice;
    return m;
}

SignalMessage SignalMessage::read(const Json& message) {
    SignalMessage m;
    m.sessionId = json::string(message, "sessionId");
    const auto data = message.find("data");
    if (data != message.end())
        m.data = *data;
    return m;
}

SessionEndedMessage SessionEndedMessage::read(const Json& message) {
    SessionEndedMessage m;
    m.sessionId = json::string(message, "sessionId");
    m.reason = json::string(message, "reason");
    return m;
}

} // namespace velmora::signaling
