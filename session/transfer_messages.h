#pragma once

// The `files` channel catalogue: the "type" of every message the two sides
// exchange about a file, and a reader for each incoming one. The sender says
// start / end / abort (bytes go between start and end as binary messages);
// the receiver answers received / saved / refused. Both say hello once.

#include "base/json.h"

#include <QString>

#include <optional>
#include <string_view>

namespace velmora::transfer {

// Both ways.
inline constexpr std::string_view hello = "hello";

// Sender → receiver.
inline constexpr std::string_view start = "start";
inline constexpr std::string_view end = "end";
inline constexpr std::string_view abort = "abort";

// Receiver → sender.
inline constexpr std::string_view received = "received";
inline constexpr std::string_view saved = "saved";
inline constexpr std::string_view refused = "refused";

// The text "type" of a message; none when it is missing or not text (such a message is dropped).
std::optional<std::string> typeOf(const Json& message);

// The receiver's replies are read loosely: one that does not fit is dropped, never an error.
struct Reply {
    std::optional<qint64> id; // none when absent, null or not a whole number

    static Reply read(const Json& message);
};

struct Received {
    std::optional<qint64> id;   // as in Reply
    std::optional<qint64> size; // bytes written so far; an integer literal only

    static Received read(const Json& message);
};

// The sender's messages are read strictly (TypeError), member by member in this order.
struct Start {
    qint64 id;
    QString name; // as sent: not yet made safe
    std::optional<qint64> size;

    static Start read(const Json& message);
};

struct End {
    qint64 id;
    qint64 size; // bytes sent

    static End read(const Json& message);
};

// Every message of the incoming chain names its file first.
qint64 fileId(const Json& message);

} // namespace velmora::transfer
