#pragma once

// The `control` channel catalogue: the "type" of every message the viewer and
// the host exchange, the codes and names their members carry, and a reader
// for each incoming message. Readers are strict (TypeError, FormatError);
// a handler reads its message only once it has decided to act on it.

#include "base/json.h"
#include "platform/host_types.h"

#include <QList>
#include <QString>

#include <optional>
#include <string_view>

namespace velmora::control {

// Viewer → host.
inline constexpr std::string_view hello = "hello";
inline constexpr std::string_view unlock = "unlock";
inline constexpr std::string_view screen = "screen";
inline constexpr std::string_view privacy = "privacy";
inline constexpr std::string_view block = "block";
inline constexpr std::string_view power = "power";

// Host → viewer.
inline constexpr std::string_view state = "state";

// Both ways.
inline constexpr std::string_view clipboard = "clipboard";

// What a state's "failed" names.
namespace failure {
inline constexpr std::string_view privacy = "privacy";
inline constexpr std::string_view block = "block";
inline constexpr std::string_view power = "power";
inline constexpr std::string_view capture = "capture";
inline constexpr std::string_view unlock = "unlock";
inline constexpr std::string_view unlockSaved = "unlock_saved";
inline constexpr std::string_view unlockLimit = "unlock_limit";
} // namespace failure

// "lock", "restart", "shutdown" and back; FormatError for another name.
QString powerActionName(PowerAction action);
PowerAction powerActionFromName(const QString& name);

struct UnlockRequest {
    QString secret;
    static UnlockRequest read(const Json& message);
};

struct ScreenRequest {
    QString id;
    static ScreenRequest read(const Json& message);
};

// "privacy" and "block".
struct SwitchRequest {
    bool on;
    static SwitchRequest read(const Json& message);
};

struct PowerRequest {
    PowerAction action;
    static PowerRequest read(const Json& message);
};

struct ClipboardText {
    QString text;
    static ClipboardText read(const Json& message);
};

// What the host announces in "state", and what the viewer keeps of it.
struct HostState {
    bool viewOnly = false;
    QList<ScreenEntry> screens;
    std::optional<QString> screen;
    std::optional<bool> privacy; // none: the host offers no cover
    std::optional<bool> blocked; // none: the host cannot block input
    bool power = false;
    bool clipboard = false;
    bool locked = false;
    bool unlockAvailable = false; // "unlock"
    bool secretNeeded = true;     // "secret"
};

// The members of a "state" message, in wire order; `failed` last when given.
Json stateMembers(const HostState& state, std::optional<std::string_view> failed = std::nullopt);

// Reads a "state" message into `state`, member by member in wire order. The
// strict members come first: a bad one raises TypeError and leaves the ones
// before it read. The lock members are loose (anything but true is false,
// anything but false keeps the secret needed). Answers "failed" when it is text.
std::optional<QString> readState(const Json& message, HostState& state);

} // namespace velmora::control
