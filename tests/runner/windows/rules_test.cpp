// The Windows runner's portable rules (both lanes).
#include "runner/windows/command_lines.h"
#include "runner/windows/cover_layout.h"
#include "runner/windows/hook_filter.h"
#include "runner/windows/mac_addresses.h"
#include "runner/windows/start_rules.h"
#include "runner/windows/utf16_text.h"
#include "runner/windows/window_rules.h"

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

TEST(RunnerRules, BalloonFieldsKeep63And255UnitsWithoutSplittingAPair) {
    wchar_t title[64];
    wchar_t text[256];
    copyUtf16Field(title, L"Ce PC reste en ligne");
    EXPECT_EQ(std::wstring(title), L"Ce PC reste en ligne");
    // A pair straddling the last unit goes whole.
    std::wstring longTitle(62, L'a');
    longTitle += wchar_t(0xD83D);
    longTitle += wchar_t(0xDE00);
    copyUtf16Field(title, longTitle);
    EXPECT_EQ(std::wstring(title), std::wstring(62, L'a'));
    copyUtf16Field(text, std::wstring(300, L'\u00f4'));
    EXPECT_EQ(std::wstring(text), std::wstring(255, L'\u00f4'));
}

TEST(RunnerRules, AfterUpdateNeedsExactlyTheFlagAndADecimalPid) {
    const std::wstring exe = L"C:\\Velmora\\velmora.exe";
    struct Case {
        std::vector<std::wstring> commandLine;
        std::optional<std::uint32_t> pid;
    } cases[] = {
        {{exe, L"--apres-mise-a-jour", L"4242"}, 4242},
        {{exe, L"--apres-mise-a-jour", L"4294967295"}, 4294967295u},
        {{exe, L"--apres-mise-a-jour", L"4294967296"}, std::nullopt}, // beyond 32 bits
        {{exe, L"--apres-mise-a-jour", L"0"}, std::nullopt},
        {{exe, L"--apres-mise-a-jour", L"12a"}, std::nullopt},
        {{exe, L"--apres-mise-a-jour", L"-12"}, std::nullopt},
        {{exe, L"--apres-mise-a-jour", L""}, std::nullopt},
        {{exe, L"--apres-mise-a-jour"}, std::nullopt},
        {{exe, L"--apres-mise-a-jour", L"4242", L"--minimized"}, std::nullopt}, // not exactly two arguments
        {{exe, L"--minimized", L"--apres-mise-a-jour"}, std::nullopt},
        {{exe, L"--APRES-MISE-A-JOUR", L"4242"}, std::nullopt},
        {{exe, L"4242", L"--apres-mise-a-jour"}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(predecessorPid(c.commandLine), c.pid) << c.commandLine.size();
}

TEST(RunnerRules, EntryArgumentsAreUtf8AndOneThatDoesNotConvertIsEmpty) {
    std::wstring emoji = L"x";
    emoji += wchar_t(0xD83D);
    emoji += wchar_t(0xDE00);
    std::wstring loneHigh = L"a";
    loneHigh += wchar_t(0xD800);
    std::wstring loneLow = L"b";
    loneLow += wchar_t(0xDC00);
    loneLow += L"c";
    const std::vector<std::wstring> commandLine{
        L"velmora.exe", L"--minimized", L"\u00e9t\u00e9 \u20ac", emoji, loneHigh, loneLow, L""};
    EXPECT_EQ(entryArguments(commandLine), (std::vector<std::string>{"--minimized", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac",
                                                                     "x\xf0\x9f\x98\x80", "", "", ""}));
    EXPECT_TRUE(entryArguments({L"velmora.exe"}).empty());
    EXPECT_TRUE(entryArguments({}).empty());
}

TEST(RunnerRules, MinimizedAnywhereButExactly) {
    EXPECT_TRUE(startsMinimized({"--minimized"}));
    EXPECT_TRUE(startsMinimized({"--apres-mise-a-jour", "12", "--minimized"}));
    EXPECT_FALSE(startsMinimized({}));
    EXPECT_FALSE(startsMinimized({"--Minimized", "--minimized=1", "-minimized", " --minimized"}));
}

TEST(RunnerRules, ImagePathsMatchExactlyAndAnUnknownOneNever) {
    const std::wstring ours = L"C:\\Program Files\\Velmora\\velmora.exe";
    EXPECT_TRUE(sameImagePath(ours, ours));
    EXPECT_FALSE(sameImagePath(ours, L"C:\\program files\\velmora\\velmora.exe")); // case counts
    EXPECT_FALSE(sameImagePath(ours, L"D:\\Velmora\\velmora.exe"));
    EXPECT_FALSE(sameImagePath(ours, ours + L" "));
    EXPECT_FALSE(sameImagePath(ours, L"")); // a process that cannot be opened
    EXPECT_FALSE(sameImagePath(L"", L""));
}

TEST(RunnerRules, ProjectLiesInTheDataFolderBesideTheExecutable) {
    const Project p = projectBeside(L"C:\\Program Files\\Velmora\\velmora.exe", {"--minimized"});
    EXPECT_EQ(p.assets, L"C:\\Program Files\\Velmora\\data\\orvane_assets");
    EXPECT_EQ(p.icuData, L"C:\\Program Files\\Velmora\\data\\icudtl.dat");
    EXPECT_EQ(p.library, L"C:\\Program Files\\Velmora\\data\\app.so");
    EXPECT_EQ(p.arguments, std::vector<std::string>{"--minimized"});
}

TEST(RunnerRules, LogicalSizesScaleWithTheMonitorDpiTruncated) {
    struct Case {
        int logical;
        std::uint32_t dpi;
        int physical;
    } cases[] = {{1280, 96, 1280}, {720, 96, 720},   {1280, 120, 1600}, {10, 120, 12},  // 12.5
                 {10, 144, 15},    {720, 144, 1080}, {1280, 192, 2560}, {10, 168, 17}}; // 17.5
    for (const Case& c : cases)
        EXPECT_EQ(scaledToDpi(c.logical, c.dpi), c.physical) << c.logical << " at " << c.dpi;
}

TEST(RunnerRules, TitleBarIsDarkOnlyForAppsUseLightThemeZero) {
    EXPECT_EQ(darkTitleBarFor(0u), 1);
    EXPECT_EQ(darkTitleBarFor(1u), 0);
    EXPECT_EQ(darkTitleBarFor(2u), 0);
    EXPECT_EQ(darkTitleBarFor(std::nullopt), std::nullopt);
}
