#pragma once

// Plain records the host facade hands out.

#include "platform/desktop_mapping.h"

#include <QIODevice>
#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

enum class PowerAction { lock, restart, shutdown };

// Lock screen as the host sees it.
struct LockState {
    bool available = false; // an unlock service answers
    bool captures = false;  // capture goes on behind the lock screen
    bool locked = false;
    bool secret = true; // unlocking needs the user's PIN or password
    bool operator==(const LockState&) const = default;
};

// One screen that can be captured: the capture source's id and "Écran N".
struct ScreenEntry {
    QString id;
    QString name;
    bool operator==(const ScreenEntry&) const = default;
};

// A screen and the virtual desktop, in pixels of the current mode:
// [left, top, width, height, desktop left, desktop top, desktop width, desktop height].
struct ScreenArea {
    AreaBounds bounds{};
    bool operator==(const ScreenArea&) const = default;
};

// A file the user picked to send.
struct OutgoingFile {
    QString name; // without folder
    qint64 size = 0;
    // Opens the content from the start, each time it is called; null on failure.
    std::function<std::unique_ptr<QIODevice>()> open;
};

} // namespace velmora
