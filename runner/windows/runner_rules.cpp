#include "runner/windows/runner_rules.h"

#include <cstdio>

namespace velmora::win {

namespace {
constexpr std::uint32_t kEthernet = 6;
constexpr std::uint32_t kWifi = 71;
constexpr std::uint32_t kKeyInjected = 0x10;
constexpr std::uint32_t kMouseInjected = 0x01;
} // namespace

std::string formatMac(const std::uint8_t* b) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    return text;
}

std::vector<std::string> physicalMacs(const std::vector<InterfaceRow>& rows) {
    std::vector<std::string> ethernet, wifi;
    for (const InterfaceRow& row : rows) {
        if (!row.hardwareInterface || row.filterInterface || row.address.size() != 6)
            continue;
        if (row.type == kEthernet)
            ethernet.push_back(formatMac(row.address.data()));
        else if (row.type == kWifi)
            wifi.push_back(formatMac(row.address.data()));
    }
    ethernet.insert(ethernet.end(), wifi.begin(), wifi.end());
    return ethernet;
}

bool swallowKey(std::uintptr_t message, std::uint32_t flags) {
    // Releases always pass, so a key held when blocking starts is not left down.
    const bool press = message == 0x0100 || message == 0x0104; // WM_KEYDOWN, WM_SYSKEYDOWN
    return press && !(flags & kKeyInjected);
}

bool swallowMouse(std::uintptr_t message, std::uint32_t flags) {
    if (flags & kMouseInjected)
        return false;
    switch (message) {
    case 0x0202: // WM_LBUTTONUP
    case 0x0205: // WM_RBUTTONUP
    case 0x0208: // WM_MBUTTONUP
    case 0x020C: // WM_XBUTTONUP
        return false;
    default:
        return true;
    }
}

Rect coverNoticeRect(int virtualLeft, int virtualTop, int primaryWidth, int primaryHeight) {
    return {-virtualLeft, -virtualTop, primaryWidth - virtualLeft, primaryHeight - virtualTop};
}

std::wstring autostartCommand(const std::wstring& executable) { return L"\"" + executable + L"\" --minimized"; }

std::wstring shutdownCommandLine(const std::wstring& argument) { return L"shutdown.exe " + argument + L" /t 5"; }

std::wstring truncateUtf16(std::wstring text, std::size_t maxUnits) {
    if (text.size() <= maxUnits)
        return text;
    text.resize(maxUnits);
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF)
        text.pop_back();
    return text;
}

} // namespace velmora::win
