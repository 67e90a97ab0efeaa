#pragma once

// The runner's three channels as both sides know them: the app side that
// calls them (ChannelHost, ScreenSelection) and the handlers of each edition
// that answer. Each method is declared once here with the kind of value it
// takes and the kind it answers. Qt-free, so the Win32 runner uses it too.

#include "orvane/channel_value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::channels {

using Kind = orvane::Value::Kind;

// One method of a channel. An argument of kind Null means the method takes
// none: whatever the call carries is ignored.
template <Kind Argument, Kind Answer> struct Method {
    std::string_view channel;
    std::string_view name;
    static constexpr Kind argument = Argument;
    static constexpr Kind answer = Answer;
};

// The C++ type a side takes or gives for a value kind.
template <Kind K> struct Carried;
template <> struct Carried<Kind::Null> { using type = void; };
template <> struct Carried<Kind::Bool> { using type = bool; };
template <> struct Carried<Kind::Integer> { using type = std::int64_t; };
template <> struct Carried<Kind::Double> { using type = double; };
template <> struct Carried<Kind::Text> { using type = std::string; };
template <> struct Carried<Kind::List> { using type = orvane::Value::List; };

namespace system {
inline constexpr std::string_view channel = "velmora/system";
// Whether the program opens when the user's session starts.
inline constexpr Method<Kind::Null, Kind::Bool> autostart{channel, "autostart"};
inline constexpr Method<Kind::Bool, Kind::Bool> setAutostart{channel, "setAutostart"};
// The physical adapters' addresses as texts, Ethernet first, then Wi-Fi.
inline constexpr Method<Kind::Null, Kind::List> macs{channel, "macs"};
// The 8 integers of screen i's area (see AreaBounds); empty for no such screen.
inline constexpr Method<Kind::Integer, Kind::List> screenArea{channel, "screenArea"};
// A counter that moves with each clipboard change; -1 while the content is private.
inline constexpr Method<Kind::Null, Kind::Integer> clipboardStamp{channel, "clipboardStamp"};
// Each answers whether the cover is up / local input is blocked afterwards.
inline constexpr Method<Kind::Bool, Kind::Bool> setPrivacy{channel, "setPrivacy"};
inline constexpr Method<Kind::Bool, Kind::Bool> setInputBlocked{channel, "setInputBlocked"};
// Each answers whether the action was taken (restart and shutdown follow a few seconds later).
inline constexpr Method<Kind::Null, Kind::Bool> lock{channel, "lock"};
inline constexpr Method<Kind::Null, Kind::Bool> restart{channel, "restart"};
inline constexpr Method<Kind::Null, Kind::Bool> shutdown{channel, "shutdown"};
} // namespace system

namespace notifier {
inline constexpr std::string_view channel = "velmora/notifier";
// [title, body]: answers whether a notification is shown.
inline constexpr Method<Kind::List, Kind::Bool> show{channel, "show"};
inline constexpr Method<Kind::Null, Kind::Null> clear{channel, "clear"};

struct Request {
    std::string title;
    std::string body;
};

inline orvane::Value::List showArgument(std::string title, std::string body) {
    orvane::Value::List texts;
    texts.emplace_back(std::move(title));
    texts.emplace_back(std::move(body));
    return texts;
}

// The request a "show" list carries; none unless it starts with two texts.
inline std::optional<Request> readShow(const orvane::Value::List& list) {
    if (list.size() < 2)
        return std::nullopt;
    auto title = list[0].toText();
    auto body = list[1].toText();
    if (!title || !body)
        return std::nullopt;
    return Request{std::move(*title), std::move(*body)};
}
} // namespace notifier

namespace speakers {
inline constexpr std::string_view channel = "velmora/speakers";
// Each answers whether the call changed the speakers' state.
inline constexpr Method<Kind::Null, Kind::Bool> mute{channel, "mute"};
inline constexpr Method<Kind::Null, Kind::Bool> unmute{channel, "unmute"};
} // namespace speakers

} // namespace velmora::channels
