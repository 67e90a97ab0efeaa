#pragma once

// One id for one monitor everywhere. A screen's id is the index of its
// display device in the system's enumeration (EnumDisplayDevices), which the
// runner's screenArea takes; the capture finds the same monitor by the
// device's name and captures it by handle. Neither Qt's screen order
// (primary first) nor the duplication's output order is used. The pairing is
// portable; reading the system's lists is Windows only.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::win {

// A display device; its index is its position in the enumeration.
struct DisplayDevice {
    std::wstring name;     // "\\.\DISPLAY1"
    bool attached = false; // DISPLAY_DEVICE_ATTACHED_TO_DESKTOP
};

// A monitor of the desktop (EnumDisplayMonitors), in pixels.
struct DisplayMonitor {
    std::wstring device; // MONITORINFOEX's szDevice
    std::uint64_t handle = 0;
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const DisplayMonitor&) const = default;
};

// A screen that can be captured: its id and its monitor.
struct PairedScreen {
    int index = 0;
    DisplayMonitor monitor;
    bool operator==(const PairedScreen&) const = default;
};

// The attached devices that have a monitor, in device order.
std::vector<PairedScreen> pairScreens(const std::vector<DisplayDevice>& devices,
                                      const std::vector<DisplayMonitor>& monitors);

#ifdef _WIN32
// This desktop's screens, read now.
std::vector<PairedScreen> desktopScreens();
#endif

} // namespace velmora::win
