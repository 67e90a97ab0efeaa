#include "runner/windows/mac_addresses.h"

#include <cstdio>

namespace velmora::win {

namespace {
constexpr std::uint32_t kEthernet = 6;
constexpr std::uint32_t kWifi = 71;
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

} // namespace velmora::win
