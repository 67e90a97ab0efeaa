#pragma once

// The input events that travel from viewer to host on the `input` channel,
// one JSON text per event. Positions are fractions 0..1 of the remote image.

#include "base/json.h"
#include "session/input_event_fwd.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace velmora {

enum class PointerAction { down, move, up };
enum class PointerButton { left, right, middle };
enum class KeyModifier { ctrl, alt, shift, meta };
enum class NavAction { back, home, recents };

// A set of modifiers that keeps the order in which they were added.
using KeyModifiers = QList<KeyModifier>;

struct PointerInput {
    PointerAction action = PointerAction::move;
    double x = 0.0;
    double y = 0.0;
    PointerButton button = PointerButton::left;
    Json toJson() const;
    bool operator==(const PointerInput&) const = default;
};

struct WheelInput {
    double x = 0.0;
    double y = 0.0;
    double delta = 0.0; // logical pixels / 100, positive scrolls down
    Json toJson() const;
    bool operator==(const WheelInput&) const = default;
};

// One complete keystroke: a single lower-case letter or digit, or a named key.
struct KeyInput {
    QString key;
    KeyModifiers modifiers;
    Json toJson() const;
    bool operator==(const KeyInput&) const = default;
};

struct TextInputEvent {
    QString text;
    Json toJson() const;
    bool operator==(const TextInputEvent&) const = default;
};

struct NavInput {
    NavAction action = NavAction::back;
    Json toJson() const;
    bool operator==(const NavInput&) const = default;
};

// Wire names of the enumerations.
QString name(PointerAction value);
QString name(PointerButton value);
QString name(KeyModifier value);
QString name(NavAction value);

// Adds a modifier unless the set holds it already.
void addModifier(KeyModifiers& set, KeyModifier modifier);

// True for a key name the wire admits: "^([a-z0-9]|[a-z][a-zA-Z0-9]{1,15})$".
bool isValidKeyName(const QString& key);

Json toJson(const InputEvent& event);
// The event as compact JSON text, members in wire order.
QString encode(const InputEvent& event);
// The event a JSON text holds, or none for anything malformed; never throws.
std::optional<InputEvent> decode(const QString& text);

} // namespace velmora
