#include "platform/windows/display_pairing.h"

#include <windows.h>

namespace velmora::win {

namespace {

BOOL CALLBACK addMonitor(HMONITOR handle, HDC, LPRECT, LPARAM list) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(handle, &info)) {
        const RECT& r = info.rcMonitor;
        reinterpret_cast<std::vector<DisplayMonitor>*>(list)->push_back(
            {info.szDevice, reinterpret_cast<std::uintptr_t>(handle), r.left, r.top, r.right - r.left,
             r.bottom - r.top});
    }
    return TRUE;
}

} // namespace

std::vector<PairedScreen> desktopScreens() {
    std::vector<DisplayDevice> devices;
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i) {
        devices.push_back({device.DeviceName, (device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) != 0});
        device = DISPLAY_DEVICEW{};
        device.cb = sizeof device;
    }
    std::vector<DisplayMonitor> monitors;
    EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&monitors));
    return pairScreens(devices, monitors);
}

} // namespace velmora::win
