// The Windows runner's windows and tray, in this test's own process under
// Wine: the window class, the title-bar theme, the main window hosting the
// stand-in view (the UI engine is built on Qt and is not in this build), and
// the tray icon talking to Wine's real notification area.
//
// Two seams, named in the tests that use them: Wine's DWM draws no title bar,
// so what the title bar is told is recorded at the DwmSetWindowAttribute
// call; and the tray's pop-up menu needs a person, so its command is picked
// through the menu seam. Shell calls pass through to the real shell and are
// recorded on the way; whether an icon is there is asked of the shell itself.
#include "runner/windows/orvane_window.h"
#include "runner/windows/stand_in_view.h"
#include "runner/windows/tray_icon.h"
#include "runner/windows/win32_window.h"

#include "desktop.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <optional>
#include <string>
#include <vector>

using namespace velmora::win;
using velmora::test::pump;
using velmora::test::pumpUntil;
using velmora::test::shellHasIcon;
using namespace std::chrono_literals;

namespace {

// What the title bar was told, in order.
std::vector<std::pair<HWND, BOOL>> titleBarCalls;

HRESULT WINAPI recordTitleBar(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
    if (attribute == kImmersiveDarkMode && size == sizeof(BOOL))
        titleBarCalls.emplace_back(window, *static_cast<const BOOL*>(value));
    return S_OK;
}

void setLightTheme(std::optional<DWORD> value) {
    if (value)
        RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, kLightThemeValue, REG_DWORD, &*value, sizeof *value);
    else
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, kLightThemeValue);
}

// Leaves the user's theme setting as it found it.
struct ThemeRestorer {
    std::optional<DWORD> saved = appsUseLightTheme();
    ~ThemeRestorer() { setLightTheme(saved); }
};

bool classRegistered() {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    return GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClass, &cls) != FALSE;
}

struct ShellCall {
    DWORD message;
    NOTIFYICONDATAW data;
    BOOL accepted;
};

// The real shell, with every call recorded; the menu seam picks `command`.
struct RecordedShell {
    std::vector<ShellCall> calls;
    UINT command = 0;
    std::vector<std::wstring> menuItems;
    UINT menuDefault = 0;

    TrayIcon::Seams seams() {
        TrayIcon::Seams s;
        s.notify = [this](DWORD message, NOTIFYICONDATAW& data) {
            const BOOL accepted = Shell_NotifyIconW(message, &data);
            calls.push_back({message, data, accepted});
            return accepted;
        };
        s.chooseCommand = [this](HMENU menu, POINT, HWND) {
            menuItems.clear();
            for (int i = 0; i < GetMenuItemCount(menu); ++i) {
                wchar_t text[64] = {};
                GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
                menuItems.push_back(std::to_wstring(GetMenuItemID(menu, i)) + L" " + text);
            }
            menuDefault = GetMenuDefaultItem(menu, FALSE, 0);
            return command;
        };
        return s;
    }
    std::vector<ShellCall> of(DWORD message) const {
        std::vector<ShellCall> found;
        for (const ShellCall& c : calls)
            if (c.message == message)
                found.push_back(c);
        return found;
    }
};

// The stand-in view, watched: counts its frames and font reloads.
class WatchedView final : public EngineView {
public:
    explicit WatchedView(std::unique_ptr<EngineView> inner) : _inner(std::move(inner)) {}
    orvane::Messenger& messenger() override { return _inner->messenger(); }
    HWND view() const override { return _inner->view(); }
    void onNextFrame(std::function<void()> callback) override {
        _inner->onNextFrame([this, callback = std::move(callback)] {
            ++frames;
            callback();
        });
    }
    void forceRedraw() override { _inner->forceRedraw(); }
    std::optional<LRESULT> handleTopLevelMessage(HWND w, UINT m, WPARAM wp, LPARAM lp) override {
        return _inner->handleTopLevelMessage(w, m, wp, lp);
    }
    void reloadSystemFonts() override {
        ++fontReloads;
        _inner->reloadSystemFonts();
    }
    static inline int frames = 0;
    static inline int fontReloads = 0;

private:
    std::unique_ptr<EngineView> _inner;
};

OrvaneWindow::Options watchedOptions(RecordedShell& shell, bool minimized = false) {
    WatchedView::frames = 0;
    WatchedView::fontReloads = 0;
    OrvaneWindow::Options options;
    options.project = projectBeside(L"C:\\Velmora\\velmora.exe", {});
    options.startMinimized = minimized;
    options.startEngine = [](int width, int height, const Project& project) -> std::unique_ptr<EngineView> {
        auto inner = StandInView::start(width, height, project);
        if (!inner)
            return nullptr;
        return std::make_unique<WatchedView>(std::move(inner));
    };
    options.tray = shell.seams();
    return options;
}

bool createMain(OrvaneWindow& window) {
    return window.create(kWindowTitle, {10, 10}, {1280, 720});
}

RECT screenRect(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return r;
}

bool sameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Runs a message loop until WM_QUIT or the deadline; whether WM_QUIT came.
bool loopUntilQuit(std::chrono::milliseconds timeout) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    MSG msg;
    while (GetTickCount64() < end) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                return true;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return false;
}

class RunnerWindows : public ::testing::Test {
protected:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }
};

} // namespace

TEST_F(RunnerWindows, OneClassForAllWindowsGoneWithTheLastWindowObject) {
    ASSERT_FALSE(classRegistered());
    auto first = std::make_unique<Win32Window>(recordTitleBar);
    auto second = std::make_unique<Win32Window>(recordTitleBar);
    ASSERT_TRUE(first->create(L"Premier", {10, 10}, {320, 200}));
    ASSERT_TRUE(classRegistered());
    ASSERT_TRUE(second->create(L"Second", {40, 40}, {320, 200}));
    wchar_t name[64] = {};
    GetClassNameW(second->handle(), name, 64);
    EXPECT_STREQ(name, kWindowClass);
    // A window gone while its object lives keeps the class.
    DestroyWindow(second->handle());
    EXPECT_EQ(second->handle(), nullptr);
    EXPECT_TRUE(classRegistered());
    second.reset();
    EXPECT_TRUE(classRegistered()); // the first object still lives
    first.reset();
    EXPECT_FALSE(classRegistered());
    // And it comes back for the next window.
    Win32Window again(recordTitleBar);
    ASSERT_TRUE(again.create(L"Encore", {10, 10}, {320, 200}));
    EXPECT_TRUE(classRegistered());
}

TEST_F(RunnerWindows, CreatedHiddenAtItsLogicalPlaceAndSizeOnA96DpiScreen) {
    Win32Window window(recordTitleBar);
    ASSERT_TRUE(window.create(kWindowTitle, {10, 10}, {1280, 720}));
    EXPECT_FALSE(IsWindowVisible(window.handle()));
    EXPECT_TRUE(sameRect(screenRect(window.handle()), RECT{10, 10, 1290, 730}));
    EXPECT_EQ(GetWindowLongPtrW(window.handle(), GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
    wchar_t title[32] = {};
    GetWindowTextW(window.handle(), title, 32);
    EXPECT_STREQ(title, L"Velmora");
    // A DPI change moves the window to the rectangle Windows suggests.
    RECT suggested{20, 30, 20 + 960, 30 + 540};
    SendMessageW(window.handle(), WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_TRUE(sameRect(screenRect(window.handle()), suggested));
    window.show();
    EXPECT_TRUE(IsWindowVisible(window.handle()));
}

TEST_F(RunnerWindows, TitleBarFollowsTheAppTheme_RecordedAtTheDwmCall) {
    ThemeRestorer restore;
    struct Case {
        std::optional<DWORD> appsUseLightTheme;
        std::optional<BOOL> dark;
    } cases[] = {{0, TRUE}, {1, FALSE}, {std::nullopt, std::nullopt}, {2, FALSE}};
    for (const Case& c : cases) {
        setLightTheme(c.appsUseLightTheme);
        titleBarCalls.clear();
        Win32Window window(recordTitleBar);
        ASSERT_TRUE(window.create(kWindowTitle, {10, 10}, {320, 200}));
        if (c.dark) {
            ASSERT_EQ(titleBarCalls.size(), 1u) << c.appsUseLightTheme.value_or(99);
            EXPECT_EQ(titleBarCalls[0].first, window.handle());
            EXPECT_EQ(titleBarCalls[0].second, *c.dark);
        } else {
            EXPECT_TRUE(titleBarCalls.empty()); // an unreadable setting changes nothing
        }
    }

    // A change while running: applied again at WM_DWMCOLORIZATIONCOLORCHANGED.
    setLightTheme(1);
    titleBarCalls.clear();
    Win32Window window(recordTitleBar);
    ASSERT_TRUE(window.create(kWindowTitle, {10, 10}, {320, 200}));
    setLightTheme(0);
    SendMessageW(window.handle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    setLightTheme(std::nullopt);
    SendMessageW(window.handle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    ASSERT_EQ(titleBarCalls.size(), 2u);
    EXPECT_EQ(titleBarCalls[0].second, FALSE);
    EXPECT_EQ(titleBarCalls[1].second, TRUE);
}

TEST_F(RunnerWindows, MainWindowHostsTheStandInViewAndServesTheChannels) {
    RecordedShell shell;
    OrvaneWindow window(watchedOptions(shell));
    ASSERT_TRUE(createMain(window));
    HWND main = window.handle();
    HWND view = window.engine()->view();

    // The view is the child content, filling the client area, with the focus.
    EXPECT_EQ(GetParent(view), main);
    EXPECT_TRUE(GetWindowLongPtrW(view, GWL_STYLE) & WS_CHILD);
    RECT client{}, child{};
    GetClientRect(main, &client);
    GetClientRect(view, &child);
    EXPECT_TRUE(sameRect(client, child));
    EXPECT_EQ(GetFocus(), view);

    // Shown at its first frame, which the engine renders from the message loop.
    EXPECT_FALSE(IsWindowVisible(main));
    EXPECT_TRUE(pumpUntil([&] { return IsWindowVisible(main) != FALSE; }, 5s));
    EXPECT_EQ(WatchedView::frames, 1);

    // The view follows the window's size and takes the focus back on activation.
    SetWindowPos(main, nullptr, 0, 0, 800, 500, SWP_NOMOVE | SWP_NOZORDER);
    GetClientRect(main, &client);
    GetClientRect(view, &child);
    EXPECT_TRUE(sameRect(client, child));
    SetFocus(main);
    SendMessageW(main, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(GetFocus(), view);
    SendMessageW(main, WM_FONTCHANGE, 0, 0);
    EXPECT_EQ(WatchedView::fontReloads, 1);

    // The three channels answer on the engine's messenger.
    orvane::Messenger& messenger = window.engine()->messenger();
    for (const char* channel : {"velmora/system", "velmora/notifier", "velmora/speakers"})
        EXPECT_TRUE(messenger.hasHandler(channel)) << channel;
    std::optional<orvane::MethodReply> reply;
    messenger.send("velmora/system", orvane::MethodCall{"screenArea", orvane::Value(std::int64_t{0})},
                   [&](orvane::MethodReply r) { reply = std::move(r); });
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->kind(), orvane::MethodReply::Kind::Success);
    ASSERT_NE(reply->value().toList(), nullptr);
    EXPECT_EQ(reply->value().toList()->size(), 8u);

    // The tray icon, as the shell took it.
    const auto added = shell.of(NIM_ADD);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(added[0].accepted);
    EXPECT_EQ(added[0].data.hWnd, main);
    EXPECT_EQ(added[0].data.uID, 2u);
    EXPECT_EQ(added[0].data.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(added[0].data.uCallbackMessage, static_cast<UINT>(WM_APP + 2));
    EXPECT_NE(added[0].data.hIcon, nullptr);
    EXPECT_STREQ(added[0].data.szTip, L"Velmora");
    EXPECT_TRUE(shellHasIcon(main, 2));

    // Destroyed: the icon leaves the shell and the channels their messenger's table with the engine.
    window.destroy();
    EXPECT_EQ(window.engine(), nullptr);
    EXPECT_FALSE(shellHasIcon(main, 2));
    EXPECT_FALSE(IsWindow(view));
}

TEST_F(RunnerWindows, StartedMinimizedStaysHiddenAfterItsFirstFrameWithTheIconThere) {
    RecordedShell shell;
    OrvaneWindow window(watchedOptions(shell, true));
    ASSERT_TRUE(createMain(window));
    EXPECT_TRUE(pumpUntil([] { return WatchedView::frames == 1; }, 5s));
    pump(300ms);
    EXPECT_FALSE(IsWindowVisible(window.handle()));
    EXPECT_TRUE(shellHasIcon(window.handle(), 2));
    // A left click on the icon shows it.
    SendMessageW(window.handle(), kTrayMessage, kTrayIconId, WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(window.handle()));
}

TEST_F(RunnerWindows, WithoutAnEngineViewTheMainWindowFails) {
    RecordedShell shell;
    OrvaneWindow::Options options = watchedOptions(shell);
    options.startEngine = [](int, int, const Project&) { return std::unique_ptr<EngineView>(); };
    OrvaneWindow window(std::move(options));
    EXPECT_FALSE(createMain(window));
    EXPECT_TRUE(shell.calls.empty()); // no tray icon for a window that failed
}

TEST_F(RunnerWindows, CloseHidesAndShowsTheBalloonOnce_RecordedAtTheShellCall) {
    RecordedShell shell;
    OrvaneWindow window(watchedOptions(shell));
    ASSERT_TRUE(createMain(window));
    HWND main = window.handle();
    ASSERT_TRUE(pumpUntil([&] { return IsWindowVisible(main) != FALSE; }, 5s));

    SendMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(main));
    EXPECT_FALSE(IsWindowVisible(main));
    EXPECT_TRUE(window.tray()->hintShown());
    auto modified = shell.of(NIM_MODIFY);
    ASSERT_EQ(modified.size(), 1u);
    const NOTIFYICONDATAW& hint = modified[0].data;
    EXPECT_TRUE(modified[0].accepted); // the real shell took the balloon
    EXPECT_EQ(hint.uID, 2u);
    EXPECT_EQ(hint.uFlags, static_cast<UINT>(NIF_INFO));
    EXPECT_EQ(hint.dwInfoFlags, static_cast<DWORD>(NIIF_INFO | NIIF_NOSOUND));
    EXPECT_STREQ(hint.szInfoTitle, L"Ce PC reste en ligne");
    EXPECT_STREQ(hint.szInfo, L"Pour quitter Velmora, faites un clic droit sur cette ic\u00f4ne.");

    // Reopened from the tray, closed again: hidden, no second balloon.
    SendMessageW(main, kTrayMessage, kTrayIconId, WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(main));
    SendMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(main));
    EXPECT_EQ(shell.of(NIM_MODIFY).size(), 1u);
    // Minimised, the icon's click restores it.
    ShowWindow(main, SW_MINIMIZE);
    SendMessageW(main, kTrayMessage, kTrayIconId, WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_FALSE(IsIconic(main));
}

TEST_F(RunnerWindows, TrayMenuCommands_PickedThroughTheMenuSeam) {
    RecordedShell shell;
    OrvaneWindow window(watchedOptions(shell, true));
    ASSERT_TRUE(createMain(window));
    window.setQuitOnClose(true);
    HWND main = window.handle();

    // No command: nothing happens.
    shell.command = 0;
    SendMessageW(main, kTrayMessage, kTrayIconId, WM_RBUTTONUP);
    EXPECT_EQ(shell.menuItems, (std::vector<std::wstring>{L"1 Ouvrir Velmora", L"2 Quitter"}));
    EXPECT_EQ(shell.menuDefault, 1u);
    EXPECT_FALSE(IsWindowVisible(main));
    EXPECT_FALSE(window.tray()->quitting());

    // "Ouvrir Velmora" shows it; closing hides it again.
    shell.command = 1;
    SendMessageW(main, kTrayMessage, kTrayIconId, WM_RBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(main));
    SendMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(main));

    // "Quitter" while hidden: the window stays hidden, the loop ends, the icon goes.
    shell.command = 2;
    SendMessageW(main, kTrayMessage, kTrayIconId, WM_RBUTTONUP);
    EXPECT_TRUE(window.tray()->quitting());
    EXPECT_FALSE(IsWindowVisible(main));
    EXPECT_TRUE(loopUntilQuit(5s));
    EXPECT_FALSE(IsWindow(main));
    EXPECT_EQ(window.handle(), nullptr);
    const auto deleted = shell.of(NIM_DELETE);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].data.uID, 2u);
    EXPECT_TRUE(deleted[0].accepted);
    EXPECT_FALSE(shellHasIcon(main, 2));
}

TEST_F(RunnerWindows, TaskbarCreatedAddsTheIconAgain_ObservedInTheShell) {
    RecordedShell shell;
    OrvaneWindow window(watchedOptions(shell, true));
    ASSERT_TRUE(createMain(window));
    HWND main = window.handle();
    ASSERT_TRUE(shellHasIcon(main, 2));
    // Explorer restarted: its icons are gone.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = main;
    data.uID = 2;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    ASSERT_FALSE(shellHasIcon(main, 2));
    SendMessageW(main, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(shellHasIcon(main, 2));
    EXPECT_EQ(shell.of(NIM_ADD).size(), 2u);
}
