#pragma once

// The signaling catalogue: the "type" of every message a device and the
// rendezvous server exchange over /ws. Both sides use these names, so they
// are written once. Qt-free: the server includes it too.

#include <string_view>

namespace velmora::signaling {

// Device → server.
inline constexpr std::string_view hello = "hello";
inline constexpr std::string_view codeCreate = "code.create";
inline constexpr std::string_view codeRevoke = "code.revoke";
inline constexpr std::string_view connect = "connect";
inline constexpr std::string_view sessionAccept = "session.accept";
inline constexpr std::string_view sessionEnd = "session.end";
inline constexpr std::string_view grantRevoke = "grant.revoke";

// Server → device.
inline constexpr std::string_view welcome = "welcome";
inline constexpr std::string_view devicesChanged = "devices.changed";
inline constexpr std::string_view code = "code";
inline constexpr std::string_view renamed = "renamed";
inline constexpr std::string_view grants = "grants";
inline constexpr std::string_view grantAdded = "grant.added";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view sessionRequest = "session.request";
inline constexpr std::string_view sessionPending = "session.pending";
inline constexpr std::string_view sessionStart = "session.start";
inline constexpr std::string_view sessionEnded = "session.ended";

// Both ways: "signal" is relayed between the two devices of a session;
// "wake" asks the server to wake a device and reaches the waking device.
inline constexpr std::string_view signal = "signal";
inline constexpr std::string_view wake = "wake";

} // namespace velmora::signaling
