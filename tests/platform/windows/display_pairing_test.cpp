// Screen ids and monitors paired by device name over a table of display
// layouts: portable, natively and in the Windows lane.
#include "platform/windows/display_pairing.h"

#include <gtest/gtest.h>

using namespace velmora::win;

namespace {
const std::wstring d1 = L"\\\\.\\DISPLAY1", d2 = L"\\\\.\\DISPLAY2", d3 = L"\\\\.\\DISPLAY3";
const DisplayMonitor m1{d1, 0x10001, 0, 0, 1920, 1080};
const DisplayMonitor m2{d2, 0x20002, 1920, 0, 1280, 1024};
const DisplayMonitor m3{d3, 0x30003, -1600, 200, 1600, 900};
} // namespace

TEST(ScreenPairing, IdsAreDeviceIndexesWhateverOrderTheMonitorsComeIn) {
    struct Case {
        const char* layout;
        std::vector<DisplayDevice> devices;
        std::vector<DisplayMonitor> monitors;
        std::vector<PairedScreen> expected;
    };
    const std::vector<Case> cases{
        {"one monitor", {{d1, true}}, {m1}, {{0, m1}}},
        // The primary (at 0, 0) on the second output: the desktop lists it first.
        {"primary on the second output", {{d2, true}, {d1, true}}, {m1, m2}, {{0, m2}, {1, m1}}},
        // An output without a monitor between two: the third keeps index 2, as screenArea counts.
        {"detached output between", {{d1, true}, {d2, false}, {d3, true}}, {m3, m1}, {{0, m1}, {2, m3}}},
        {"attached but not listed yet", {{d1, true}, {d2, true}}, {m1}, {{0, m1}}},
        {"monitor of no device", {{d1, true}}, {m2, m1}, {{0, m1}}},
        {"nothing attached", {{d1, false}, {d2, false}}, {m1}, {}},
        {"no devices", {}, {m1}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pairScreens(c.devices, c.monitors), c.expected) << c.layout;
}
