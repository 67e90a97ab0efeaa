#include "server/hub_messages.h"

#include "server/config.h"
#include "server/hub.h"

#include <algorithm>

namespace velmora::server {

namespace {

bool validId(const std::string& s, std::size_t min, std::size_t max) {
    if (s.size() < min || s.size() > max)
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::string trimmed(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// At most `max` code points, never cutting a UTF-8 sequence.
std::string clampName(const std::string& s, std::size_t max) {
    std::size_t points = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) {
            if (points == max)
                return s.substr(0, i);
            ++points;
        }
    }
    return s;
}

std::optional<std::string> optionalText(const Json& m, const char* key) {
    const std::string* text = textField(m, key);
    return text ? std::optional(*text) : std::nullopt;
}

} // namespace

const std::string* textField(const Json& m, const char* key) {
    auto it = m.find(key);
    if (it == m.end() || !it->is_string())
        return nullptr;
    return it->get_ptr<const std::string*>();
}

std::optional<HelloMessage> HelloMessage::read(const Json& m) {
    const std::string* deviceId = textField(m, "deviceId");
    const std::string* secret = textField(m, "deviceSecret");
    const std::string* name = textField(m, "name");
    const std::string* platform = textField(m, "platform");
    if (!deviceId || !secret || !name || !platform || !validId(*deviceId, 8, 64) || secret->size() < 16 ||
        secret->size() > 256 || !validPlatformName(*platform))
        return std::nullopt;
    HelloMessage h{*deviceId, *secret, *name, *platform, {}, optionalText(m, "token"), optionalText(m, "sessionId")};
    if (auto it = m.find("macs"); it != m.end() && it->is_array())
        for (const auto& mac : *it)
            if (mac.is_string() && validMac(mac.get<std::string>()) && h.macs.size() < 16 &&
                std::find(h.macs.begin(), h.macs.end(), mac.get<std::string>()) == h.macs.end())
                h.macs.push_back(mac.get<std::string>());
    return h;
}

DeviceRecord helloRecord(const HelloMessage& hello, const std::optional<DeviceRecord>& known,
                         const std::string& secretHash, std::optional<std::int64_t> account) {
    std::string shownName = clampName(trimmed(hello.name), 60);
    if (shownName.empty())
        shownName = "Appareil";
    DeviceRecord d = known.value_or(DeviceRecord{});
    d.id = hello.deviceId;
    d.secretHash = secretHash;
    d.name = shownName;
    d.platform = hello.platform;
    d.macs = hello.macs;
    d.accountId = account; // a device without a valid token leaves its account
    return d;
}

std::optional<CodeCreateMessage> CodeCreateMessage::read(const Json& m) {
    CodeCreateMessage out;
    if (auto it = m.find("permanent"); it != m.end()) {
        if (!it->is_boolean())
            return std::nullopt;
        out.permanent = it->get<bool>();
    }
    return out;
}

std::optional<ConnectMessage> ConnectMessage::read(const Json& m) {
    if (auto it = m.find("code"); it != m.end())
        return ConnectMessage{it->is_string() ? it->get<std::string>() : std::string(), {}};
    if (const std::string* target = textField(m, "deviceId"))
        return ConnectMessage{std::nullopt, *target};
    return std::nullopt;
}

SessionMessage SessionMessage::read(const Json& m) {
    SessionMessage out{optionalText(m, "sessionId")};
    if (auto it = m.find("data"); it != m.end() && it->is_object())
        out.data = &*it;
    return out;
}

std::optional<GrantRevokeMessage> GrantRevokeMessage::read(const Json& m) {
    auto it = m.find("accountId");
    if (it == m.end() || !it->is_number_integer())
        return std::nullopt;
    return GrantRevokeMessage{it->get<std::int64_t>()};
}

std::optional<WakeMessage> WakeMessage::read(const Json& m) {
    const std::string* target = textField(m, "deviceId");
    if (!target)
        return std::nullopt;
    return WakeMessage{*target};
}

} // namespace velmora::server
