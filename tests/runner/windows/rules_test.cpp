// The Windows runner's portable rules (both lanes).
#include "runner/windows/command_lines.h"
#include "runner/windows/cover_layout.h"
#include "runner/windows/hook_filter.h"
#include "runner/windows/mac_addresses.h"
#include "runner/windows/utf16_text.h"

#include <gtest/gtest.h>

using namespace velmora::win;

TEST(RunnerRules, MacsKeepPhysicalEthernetThenWifi) {
    auto row = [](bool hw, bool filter, std::uint32_t type, std::vector<std::uint8_t> a) {
        return InterfaceRow{hw, filter, type, std::move(a)};
    };
    const std::vector<std::uint8_t> wifi1{0xAA, 0xBB, 0xCC, 0x00, 0x00, 0x01};
    const std::vector<std::uint8_t> eth1{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    const std::vector<std::uint8_t> eth2{0xF0, 0x0D, 0x00, 0x00, 0x00, 0x02};
    const std::vector<InterfaceRow> rows{
        row(true, false, 71, wifi1),
        row(true, true, 6, eth2),   // filter interface (a virtual switch's shim)
        row(false, false, 6, eth2), // not a hardware interface (VPN, Hyper-V)
        row(true, false, 6, eth1),
        row(true, false, 24, eth2),                    // loopback type
        row(true, false, 6, {1, 2, 3, 4, 5, 6, 7, 8}), // not 6 bytes
        row(true, false, 6, eth2),
        row(true, false, 6, eth1), // duplicates stay
    };
    EXPECT_EQ(physicalMacs(rows), (std::vector<std::string>{"00:1a:2b:3c:4d:5e", "f0:0d:00:00:00:02",
                                                            "00:1a:2b:3c:4d:5e", "aa:bb:cc:00:00:01"}));
    EXPECT_TRUE(physicalMacs({}).empty());
}

TEST(RunnerRules, HooksSwallowPhysicalPressesAndMovesOnly) {
    struct Case {
        std::uintptr_t message;
        std::uint32_t flags;
        bool key, mouse;
    } cases[] = {
        {0x0100, 0x00, true, true},  // WM_KEYDOWN / (as mouse: unknown message, swallowed)
        {0x0104, 0x00, true, true},  // WM_SYSKEYDOWN
        {0x0101, 0x00, false, true}, // WM_KEYUP passes
        {0x0105, 0x00, false, true}, // WM_SYSKEYUP passes
        {0x0100, 0x10, false, true}, // injected key passes; 0x10 is not the mouse's injected flag
        {0x0200, 0x00, false, true}, // WM_MOUSEMOVE
        {0x0201, 0x00, false, true}, // WM_LBUTTONDOWN
        {0x020A, 0x00, false, true}, // WM_MOUSEWHEEL
        {0x0202, 0x00, false, false}, {0x0205, 0x00, false, false},
        {0x0208, 0x00, false, false}, {0x020C, 0x00, false, false}, // releases pass
        {0x0200, 0x01, false, false},                               // injected move passes
        {0x0201, 0x01, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(swallowKey(c.message, c.flags), c.key) << c.message << " " << c.flags;
        EXPECT_EQ(swallowMouse(c.message, c.flags), c.mouse) << c.message << " " << c.flags;
    }
}

TEST(RunnerRules, CommandTexts) {
    EXPECT_EQ(autostartCommand(L"C:\\Program Files\\Velmora\\velmora.exe"),
              L"\"C:\\Program Files\\Velmora\\velmora.exe\" --minimized");
    EXPECT_EQ(shutdownCommandLine(L"/g"), L"shutdown.exe /g /t 5");
    EXPECT_EQ(shutdownCommandLine(L"/sg"), L"shutdown.exe /sg /t 5");
}

TEST(RunnerRules, TruncationKeepsSurrogatePairsWhole) {
    EXPECT_EQ(truncateUtf16(L"Velmora", 127), L"Velmora");
    EXPECT_EQ(truncateUtf16(L"abcdef", 3), L"abc");
    std::wstring pair = L"ab";
    pair += wchar_t(0xD83D);
    pair += wchar_t(0xDE00);
    EXPECT_EQ(truncateUtf16(pair, 3), L"ab");
    EXPECT_EQ(truncateUtf16(pair, 4), pair);
}

TEST(RunnerRules, CoverNoticeIsCentredOnThePrimaryMonitor) {
    // One screen: the whole cover.
    EXPECT_EQ(coverNoticeRect(0, 0, 1920, 1080), (Rect{0, 0, 1920, 1080}));
    // A screen to the left and above: the cover starts there, the primary lies inside.
    EXPECT_EQ(coverNoticeRect(-1280, -200, 1920, 1080), (Rect{1280, 200, 3200, 1280}));
}
