#pragma once

// Where a position on one screen lands on the virtual desktop, for both
// editions' input injection. Qt-free, so the Win32 encoder uses it too.

#include <array>

namespace velmora {

// The 8 integers of a screen area: screen left, top, width, height, then the
// virtual desktop's left, top, width, height, in pixels of the current mode.
using AreaBounds = std::array<int, 8>;

// A position as fractions of the virtual desktop.
struct DesktopPoint {
    double x = 0.0;
    double y = 0.0;
};

// True for the primary screen: its corner is the desktop origin.
bool isMain(const AreaBounds& bounds);

// Fractions of the screen → fractions of the virtual desktop; x = 0 lands on
// the screen's first pixel column and x = 1 on its last.
DesktopPoint onDesktop(const AreaBounds& bounds, double x, double y);

} // namespace velmora
