#pragma once

// The decisions of the Windows runner's handlers that need no Windows call:
// which adapters count, how their addresses read, which hooked events are
// swallowed, and the texts handed to Windows. Qt-free and portable, so they
// are tested in both lanes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::win {

// One row of the version-2 interface table, as far as "macs" looks at it.
struct InterfaceRow {
    bool hardwareInterface = false;
    bool filterInterface = false;
    std::uint32_t type = 0; // IF_TYPE_ETHERNET_CSMACD 6, IF_TYPE_IEEE80211 71
    std::vector<std::uint8_t> address;
};

// Ethernet addresses in table order, then Wi-Fi ones; duplicates stay.
std::vector<std::string> physicalMacs(const std::vector<InterfaceRow>& rows);
// "%02x:%02x:%02x:%02x:%02x:%02x".
std::string formatMac(const std::uint8_t* bytes);

// Low-level hook decisions: true swallows the event.
bool swallowKey(std::uintptr_t message, std::uint32_t flags);
bool swallowMouse(std::uintptr_t message, std::uint32_t flags);

// The primary monitor in the cover's client coordinates, where the notice is
// centred: the cover starts at the virtual screen's corner.
struct Rect {
    int left, top, right, bottom;
    bool operator==(const Rect&) const = default;
};
Rect coverNoticeRect(int virtualLeft, int virtualTop, int primaryWidth, int primaryHeight);

// The start-up value's expected content: quote, path, quote, " --minimized".
std::wstring autostartCommand(const std::wstring& executable);
// "shutdown.exe /g /t 5" and the like.
std::wstring shutdownCommandLine(const std::wstring& argument);

// Cuts UTF-16 text to at most maxUnits code units without splitting a surrogate pair.
std::wstring truncateUtf16(std::wstring text, std::size_t maxUnits);

} // namespace velmora::win
