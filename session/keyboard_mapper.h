#pragma once

// Turns a key press of the local keyboard into the input event sent to the
// remote device: named keys, plain typing (AltGr included) and shortcuts.

#include "session/input_event.h"

#include <QString>

#include <optional>

class QKeyEvent;

namespace velmora {

// The wire name of a named key (Enter, arrows, F1..F12, ...) for a Qt key code, or none.
std::optional<QString> namedKey(int qtKey);

// The event for a key press or repeat, given the modifiers the caller sees held
// (ctrl, alt, shift, meta in that order); none for releases and keys not forwarded.
std::optional<InputEvent> mapKeyEvent(const QKeyEvent& event, const KeyModifiers& held);
// The same for a press known by its Qt key code and text (a QML KeyEvent).
std::optional<InputEvent> mapKeyPress(int qtKey, const QString& text, const KeyModifiers& held);

} // namespace velmora
