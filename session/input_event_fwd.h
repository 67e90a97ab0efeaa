#pragma once

// The input event records (defined in session/input_event.h), for headers
// that only pass events along.

#include <variant>

namespace velmora {

struct PointerInput;
struct WheelInput;
struct KeyInput;
struct TextInputEvent;
struct NavInput;

using InputEvent = std::variant<PointerInput, WheelInput, KeyInput, TextInputEvent, NavInput>;

} // namespace velmora
