#pragma once

// Which network adapters "macs" reports and how their addresses read.
// Portable, so it is tested in both lanes.

#include <cstdint>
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

} // namespace velmora::win
