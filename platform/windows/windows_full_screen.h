#pragma once

// The program's main window over the whole monitor it is on, and back, for
// the remote page. Plain functions of the GUI thread over user32, bound at
// first use; Qt-free. Failures leave the window and the state as they were.

#include <cstdint>
#include <optional>

namespace velmora::win {

// The runner's main window class: how the window is found when another
// program's window is in front.
inline constexpr wchar_t mainWindowClass[] = L"ORVANE_RUNNER_WIN32_WINDOW";

// Window styles of a framed window that full screen takes off.
inline constexpr std::uint32_t frameStyles = 0x00CF0000u;

struct MonitorRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// This process's own top-level window: the foreground window when it is
// ours, else the first window of the main window class that is ours; 0.
std::uintptr_t _ownWindow();

// Borderless over the full rectangle of the nearest monitor (taskbar
// included); nothing when our window is not found or one is already full screen.
void enterFullScreen();
// Style, placement (maximised or normal) and frame as they were; nothing when
// no window is full screen.
void exitFullScreen();
// The window now full screen, or 0.
std::uintptr_t fullScreenWindow();

// The monitor a window is on, by MonitorFromWindow(MONITOR_DEFAULTTONEAREST)
// and GetMonitorInfoW; none when either fails.
std::optional<MonitorRect> nearestMonitor(std::uintptr_t window);

// Replaces the monitor lookup (null: the real one). Only for tests where the
// display has a single monitor and another must be stood in for.
using MonitorLookup = std::optional<MonitorRect> (*)(std::uintptr_t window);
void setMonitorLookup(MonitorLookup lookup);

} // namespace velmora::win
