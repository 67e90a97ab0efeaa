/*
 * Checks the shape of client JSON and makes device names fit to show to others. A hello takes two
 * steps: read validates it and keeps the name raw, then helloRecord cleans and clamps that name
 * and lays the hello's fields over the stored record. The hello and wake readers get text through
 * textField, so a member of the wrong type counts the same as a missing one. Nothing here keeps
 * state or calls the store.
 */
#include "server/hub_messages.h"

#include "server/config.h"
#include "server/hub.h"

#include <algorithm>

namespace velmora::server {

namespace {

bool validId(const std::string& s, std::size_t min, std::size_t max) {
    // Both bounds are allowed and count bytes: a hello's id of 8 or 64 characters passes, 7 or 65
    // does not.
    if (s.size() < min || s.size() > max)
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// The code point starting at `i` and its length in bytes; a byte that starts no valid sequence reads
// as U+FFFD, one byte long.
std::pair<char32_t, std::size_t> decodeAt(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    // The high bits of the first byte give the length; 0 marks a byte that can't start a sequence,
    // such as a stray continuation byte.
    std::size_t len = b < 0x80 ? 1 : (b & 0xe0) == 0xc0 ? 2 : (b & 0xf0) == 0xe0 ? 3 : (b & 0xf8) == 0xf0 ? 4 : 0;
    // Refuses a sequence cut short by the end of the text before its missing bytes are read. The
    // caller then moves on one byte, so a final E2 82 gives two replacement characters.
    if (len == 0 || i + len > s.size())
        return {U'\uFFFD', 1};
    // The mask strips the length bits: C3 A9 leaves 0x03 from its first byte, and 0x03 << 6 | 0x29
    // gives 0xE9.
    char32_t cp = len == 1 ? b : b & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80)
            return {U'\uFFFD', 1};
        cp = (cp << 6) | (byte(i + k) & 0x3f);
    }
    return {cp, len};
}

// Line breaks and the like would split a name over lines: they become spaces.
bool breaksLines(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

// Other controls, and the marks that reorder text around them (a right-to-left override can make
// "exe.txt" read "txt.exe").
bool dropped(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x061c || cp == 0x200e || cp == 0x200f ||
           (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

// At most `max` code points, never cutting a UTF-8 sequence.
std::string clampName(const std::string& s, std::size_t max) {
    std::size_t points = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only bytes that start a code point count, and the cut falls where one too many would
        // start: with max 2, "aéb" stops at byte 3 and keeps both bytes of é.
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

std::string cleanName(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        // U+FFFD with length 1 means an undecodable byte, replaced below; a genuine one in the
        // text is three bytes long and is copied as it is.
        auto [cp, len] = decodeAt(raw, i);
        // Tested before dropped(), which also matches tab and line feed and would join the words
        // around them.
        if (breaksLines(cp))
            out.push_back(' ');
        else if (cp == U'\uFFFD' && len == 1 && static_cast<unsigned char>(raw[i]) >= 0x80)
            out += "\xEF\xBF\xBD";
        else if (!dropped(cp))
            out.append(raw.substr(i, len));
        i += len;
    }
    // Trimming comes last, so line breaks already turned into spaces go from the ends too.
    auto b = out.find_first_not_of(' ');
    if (b == std::string::npos)
        return {};
    return out.substr(b, out.find_last_not_of(' ') - b + 1);
}

// The pointer leads into `m`, so it holds only while `m` lives unchanged. On a value that is not
// an object, find gives end() and the answer is null.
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
    // An invalid or repeated address is skipped without refusing the hello. Repeats are matched by
    // exact text.
    if (auto it = m.find("macs"); it != m.end() && it->is_array())
        for (const auto& mac : *it)
            if (mac.is_string() && validMac(mac.get<std::string>()) && h.macs.size() < 16 &&
                std::find(h.macs.begin(), h.macs.end(), mac.get<std::string>()) == h.macs.end())
                h.macs.push_back(mac.get<std::string>());
    return h;
}

DeviceRecord helloRecord(const HelloMessage& hello, const std::optional<DeviceRecord>& known,
                         const std::string& secretHash, std::optional<std::int64_t> account) {
    std::string shownName = clampName(cleanName(hello.name), 60);
    if (shownName.empty())
        shownName = "Appareil";
    // Starting from the known record keeps the fields a hello does not carry; those set below are
    // replaced even when the new mac list is empty.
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
    // Absent means false, but null, 0 or "true" in quotes refuses the message.
    if (auto it = m.find("permanent"); it != m.end()) {
        if (!it->is_boolean())
            return std::nullopt;
        out.permanent = it->get<bool>();
    }
    return out;
}

std::optional<ConnectMessage> ConnectMessage::read(const Json& m) {
    // A "code" member wins whatever its type: with {"code": 123, "deviceId": "x"} the code becomes
    // empty text and the device id is not read.
    if (auto it = m.find("code"); it != m.end())
        return ConnectMessage{it->is_string() ? it->get<std::string>() : std::string(), {}};
    if (const std::string* target = textField(m, "deviceId"))
        return ConnectMessage{std::nullopt, *target};
    return std::nullopt;
}

SessionMessage SessionMessage::read(const Json& m) {
    SessionMessage out{optionalText(m, "sessionId")};
    // Points into `m` without copying, so `m` must outlive the result.
    if (auto it = m.find("data"); it != m.end() && it->is_object())
        out.data = &*it;
    return out;
}

std::optional<GrantRevokeMessage> GrantRevokeMessage::read(const Json& m) {
    auto it = m.find("accountId");
    // 5 passes, while 5.0 and "5" are refused.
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
