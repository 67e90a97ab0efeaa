#pragma once

// Incoming signaling messages, each read once into a struct. A reader answers
// none when the message breaks its rules (the hub answers "bad_request");
// fields whose absence has an answer of its own stay optional for the handler.

#include "server/store.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::server {

using Json = nlohmann::ordered_json;

// A device name as others are shown it: without controls or bidirectional overrides, line breaks
// made spaces, trimmed.
std::string cleanName(std::string_view raw);

// The member as text, or null when it is missing or not text.
const std::string* textField(const Json& m, const char* key);

struct HelloMessage {
    std::string deviceId, secret, name, platform;
    std::vector<std::string> macs; // the valid ones, each once, at most 16
    std::optional<std::string> token;
    std::optional<std::string> sessionId; // the session a reconnecting device comes back to

    static std::optional<HelloMessage> read(const Json& m);
};

// The device as a hello describes it, over what the store knew of it.
DeviceRecord helloRecord(const HelloMessage& hello, const std::optional<DeviceRecord>& known,
                         const std::string& secretHash, std::optional<std::int64_t> account);

struct CodeCreateMessage {
    bool permanent = false;

    static std::optional<CodeCreateMessage> read(const Json& m);
};

// By code when "code" is there at all (a code that is not text is just a wrong code), else by device id.
struct ConnectMessage {
    std::optional<std::string> code;
    std::string deviceId;

    static std::optional<ConnectMessage> read(const Json& m);
};

// session.accept, session.end and signal: a session id that is missing or not text names no session.
struct SessionMessage {
    std::optional<std::string> sessionId;
    const Json* data = nullptr; // signal: its object payload inside the message read, null when missing or not one

    static SessionMessage read(const Json& m);
};

struct GrantRevokeMessage {
    std::int64_t accountId = 0;

    static std::optional<GrantRevokeMessage> read(const Json& m);
};

struct WakeMessage {
    std::string deviceId;

    static std::optional<WakeMessage> read(const Json& m);
};

} // namespace velmora::server
