// velmora.exe under Wine, in processes of its own started with CreateProcessW
// and each ended by its handle: one instance per session and executable path,
// the wait after an update, the window at its first frame, and "Quitter"
// picked in the real tray menu. The view inside the window is the stand-in
// for the UI engine's (the engine is built on Qt and is not in this build).
#include "runner/windows/runner_entry.h"
#include "runner/windows/stand_in_view.h"
#include "runner/windows/start_rules.h"
#include "runner/windows/tray_icon.h"
#include "runner/windows/win32_window.h"

#include "desktop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

using namespace velmora::win;
using velmora::test::dosPath;
using velmora::test::Program;
using velmora::test::pump;
using velmora::test::pumpUntil;
using velmora::test::shellHasIcon;
using velmora::test::windowsOf;
using namespace std::chrono_literals;

namespace {

const std::wstring kVelmora = dosPath(VELMORA_EXE);
const std::wstring kSleeper = dosPath(VELMORA_SLEEPER_EXE);

// The main window of a velmora process, once it has one.
HWND mainWindow(const Program& program, std::chrono::milliseconds timeout = 20s) {
    HWND found = nullptr;
    pumpUntil(
        [&] {
            const auto windows = windowsOf(program.id(), kWindowClass, kWindowTitle);
            found = windows.empty() ? nullptr : windows.front();
            return found != nullptr;
        },
        timeout);
    return found;
}

bool visible(HWND window) {
    return IsWindowVisible(window) != FALSE;
}

// A screenshot beside the test's build files, for a person to look at.
void screenshot(const wchar_t* name) {
    const std::wstring path = dosPath(VELMORA_SCREENSHOT_DIR) + L"\\" + name;
    EXPECT_TRUE(velmora::test::saveScreenPng(path));
    std::printf("screenshot: %ls\n", path.c_str());
}

double secondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

TEST(RunnerProgram, SecondStartFromTheSamePathShowsTheHiddenFirstWindowAndExitsZero) {
    Program first(kVelmora, L"--minimized");
    ASSERT_TRUE(first.started());
    HWND window = mainWindow(first);
    ASSERT_NE(window, nullptr);
    pump(1s);
    EXPECT_FALSE(visible(window)); // --minimized: hidden after its first frame
    EXPECT_TRUE(shellHasIcon(window, kTrayIconId));

    Program second(kVelmora, L"");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(20000), std::optional<DWORD>(0));
    EXPECT_TRUE(pumpUntil([&] { return visible(window); }, 5s));
    EXPECT_TRUE(first.running());

    // Closed into the tray, then a third start: shown again.
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(pumpUntil([&] { return !visible(window); }, 5s));
    pump(300ms);
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(IsWindow(window));
    Program third(kVelmora, L"--minimized");
    EXPECT_EQ(third.wait(20000), std::optional<DWORD>(0));
    EXPECT_TRUE(pumpUntil([&] { return visible(window); }, 5s));
}

TEST(RunnerProgram, SecondStartFromACopiedExecutableExitsZeroAndShowsNothing) {
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring folder = std::wstring(temp) + L"velmora-copy-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring copy = folder + L"\\velmora.exe";
    ASSERT_TRUE(CopyFileW(kVelmora.c_str(), copy.c_str(), FALSE));
    {
        Program first(kVelmora, L"--minimized");
        HWND window = mainWindow(first);
        ASSERT_NE(window, nullptr);
        pump(500ms);
        ASSERT_FALSE(visible(window));

        Program other(copy, L"");
        ASSERT_TRUE(other.started());
        EXPECT_EQ(other.wait(20000), std::optional<DWORD>(0));
        pump(1s);
        EXPECT_FALSE(visible(window));
        EXPECT_TRUE(first.running());
    }
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST(RunnerProgram, AfterAnUpdateItWaitsForAPredecessorThatStillRuns) {
    Program predecessor(kSleeper, L"");
    ASSERT_TRUE(predecessor.started());
    Program updated(kVelmora, std::wstring(kAfterUpdateFlag) + L" " + std::to_wstring(predecessor.id()));
    ASSERT_TRUE(updated.started());
    pump(2500ms);
    EXPECT_TRUE(updated.running());
    EXPECT_TRUE(windowsOf(updated.id(), kWindowClass, kWindowTitle).empty()); // still waiting

    const auto ended = std::chrono::steady_clock::now();
    predecessor.terminate();
    HWND window = mainWindow(updated, 10s);
    ASSERT_NE(window, nullptr);
    std::printf("window %.2f s after the predecessor ended\n", secondsBetween(ended, std::chrono::steady_clock::now()));
    EXPECT_TRUE(pumpUntil([&] { return visible(window); }, 5s));
}

TEST(RunnerProgram, AfterAnUpdateItStartsAtOnceWhenThePredecessorIsGoneOrTheArgumentsDiffer) {
    DWORD gone = 0;
    {
        Program predecessor(kSleeper, L"");
        gone = predecessor.id();
        predecessor.terminate();
    }
    Program living(kSleeper, L"");
    struct Case {
        std::wstring arguments;
    } cases[] = {
        {std::wstring(kAfterUpdateFlag) + L" " + std::to_wstring(gone)},
        // Not exactly the two arguments: no waiting, even for a living process.
        {std::wstring(kAfterUpdateFlag) + L" " + std::to_wstring(living.id()) + L" --minimized"},
        {std::wstring(kAfterUpdateFlag) + L" pas-un-nombre"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        Program updated(kVelmora, c.arguments);
        HWND window = mainWindow(updated, 10s);
        ASSERT_NE(window, nullptr);
        const double seconds = secondsBetween(start, std::chrono::steady_clock::now());
        std::printf("window %.2f s after the start\n", seconds);
        EXPECT_LT(seconds, 10.0); // well inside the 15 s a living predecessor gets
    }
}

TEST(RunnerProgram, QuitterInTheRealTrayMenuEndsTheProgramWithZeroAndRemovesTheIcon) {
    Program velmora(kVelmora, L"--minimized");
    HWND window = mainWindow(velmora);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return shellHasIcon(window, kTrayIconId); }, 5s));
    // A right click on the icon opens the menu; its modal loop reads the keys
    // from the program's queue: End selects the last item, "Quitter".
    PostMessageW(window, kTrayMessage, kTrayIconId, WM_RBUTTONUP);
    pump(1s);
    screenshot(L"velmora-tray-menu.png");
    PostMessageW(window, WM_KEYDOWN, VK_END, 0);
    PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(velmora.wait(10000), std::optional<DWORD>(0));
    EXPECT_FALSE(visible(window));
    EXPECT_FALSE(shellHasIcon(window, kTrayIconId));
}

TEST(RunnerProgram, TheWindowAppearsAtItsFirstFrameFilledByTheView_ScreenshotsInLightAndDark) {
    const std::optional<DWORD> saved = appsUseLightTheme();
    struct Case {
        DWORD light;
        const wchar_t* name;
    } cases[] = {{1, L"velmora-window-light.png"}, {0, L"velmora-window-dark.png"}};
    for (const Case& c : cases) {
        RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, kLightThemeValue, REG_DWORD, &c.light, sizeof c.light);
        Program velmora(kVelmora, L"");
        HWND window = mainWindow(velmora);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return visible(window); }, 10s));
        HWND view = FindWindowExW(window, nullptr, kStandInViewClass, nullptr);
        ASSERT_NE(view, nullptr);
        RECT client{}, child{};
        GetClientRect(window, &client);
        GetClientRect(view, &child);
        EXPECT_EQ(child.right, client.right);
        EXPECT_EQ(child.bottom, client.bottom);
        pump(1s); // let the X server draw it
        POINT corner{20, 20};
        ClientToScreen(window, &corner);
        EXPECT_EQ(velmora::test::screenPixel(corner.x, corner.y), StandInView::background());
        screenshot(c.name);
    }
    if (saved)
        RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, kLightThemeValue, REG_DWORD, &*saved, sizeof *saved);
    else
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, kLightThemeValue);
}

TEST(RunnerProgram, TheExecutableCarriesItsIconAndManifest) {
    HMODULE image =
        LoadLibraryExW(kVelmora.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(kIconResource), RT_GROUP_ICON), nullptr);
    HICON icon = static_cast<HICON>(LoadImageW(image, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 32, 32, 0));
    EXPECT_NE(icon, nullptr);
    if (icon)
        DestroyIcon(icon);
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(found, nullptr);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(image, found)));
    const std::string manifest(bytes, SizeofResource(image, found));
    for (const char* part : {"level=\"asInvoker\" uiAccess=\"false\"", ">PerMonitorV2</dpiAwareness>",
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    FreeLibrary(image);
    // What Windows makes of it cannot be seen here: Wine runs every program per-monitor aware.
}

TEST(RunnerProgram, CreatedAtTheDpiOfItsMonitor) {
    // Wine gives its monitors the DPI of this setting, read as each process starts.
    struct DpiSetting {
        DpiSetting(DWORD dpi) {
            RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
        }
        ~DpiSetting() { RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels"); }
    } at144(144);
    Program velmora(kVelmora, L"--minimized");
    HWND window = mainWindow(velmora);
    ASSERT_NE(window, nullptr);
    RECT r{};
    GetWindowRect(window, &r);
    EXPECT_EQ(r.left, 15); // 10 × 1.5
    EXPECT_EQ(r.top, 15);
    // 1920 × 1080 asked; Wine keeps a window within the 1280 × 720 screen and its frame.
    EXPECT_GT(r.right - r.left, 1280);
    EXPECT_GT(r.bottom - r.top, 720);
}
