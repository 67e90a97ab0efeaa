// The main window over its whole monitor and back, under Wine on real
// windows of the main window class.
#include "platform/windows/windows_full_screen.h"
#include "tests/deverrouillage/pipe_client.h" // dosPath

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

using namespace velmora::win;

namespace {

// Takes real windows to full screen and back, comparing their rectangle and style bits before,
// during and after. OwnWindow creates the window in this process, while OtherProgram starts a
// second process whose window has the same class, to check that ours is told from theirs. The
// full-screen state lives outside these objects and is shared by the tests, so it must be left
// before a window goes away. Messages are handled only when a test pumps them, since no message
// loop runs here.
constexpr LONG_PTR kFrame = static_cast<LONG_PTR>(frameStyles);

// Handles the messages already waiting and returns; PeekMessageW does not block on an empty queue
// as GetMessageW would.
void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Tests the condition, handles messages and sleeps 20 ms in turn, for up to 20 seconds. At the
// deadline the condition gets one last try, and its result is the answer.
template <typename F> bool pumpUntil(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Corners rather than sizes: a window at 100,80 of 640 by 400 shows as "100,80 740,480".
std::string show(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

RECT windowRect(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return r;
}

LONG_PTR style(HWND w) {
    return GetWindowLongPtrW(w, GWL_STYLE);
}

RECT monitorOf(HWND w) {
    MONITORINFO info{};
    // GetMonitorInfoW fails unless the size is filled in first.
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &info);
    return info.rcMonitor;
}

// A framed window of the main window class in this process, as the runner makes it.
class OwnWindow {
public:
    explicit OwnWindow(int showCommand = SW_SHOWNORMAL) {
        // Registered once per process, at the first window: registering the same class name again
        // would fail, and several tests create an OwnWindow.
        static const bool registered = [] {
            WNDCLASSW c{};
            c.style = CS_HREDRAW | CS_VREDRAW;
            c.lpfnWndProc = DefWindowProcW;
            c.hInstance = GetModuleHandleW(nullptr);
            c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            c.lpszClassName = mainWindowClass;
            return RegisterClassW(&c) != 0;
        }();
        EXPECT_TRUE(registered);
        _window = CreateWindowExW(0, mainWindowClass, L"Velmora", WS_OVERLAPPEDWINDOW, 100, 80, 640, 400, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
        ShowWindow(_window, showCommand);
        // A window shown without activation must not take the foreground, because the last test
        // needs the other program to stay in front.
        if (showCommand != SW_SHOWNOACTIVATE)
            SetForegroundWindow(_window);
        pump();
    }
    ~OwnWindow() {
        // Comes before the destruction, while the handle is still valid, so that no full-screen
        // state about this window reaches the next test.
        exitFullScreen();
        DestroyWindow(_window);
        pump();
    }
    HWND get() const { return _window; }

private:
    HWND _window = nullptr;
};

// Another process with a window of the same class, in front of ours.
class OtherProgram {
public:
    OtherProgram() {
        const std::wstring executable = velmora::test::dosPath(OTHER_WINDOW_EXE);
        // The quotes keep a path with spaces together. The string is not const because
        // CreateProcessW may write into the command line it is given.
        std::wstring commandLine = L"\"" + executable + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        // On failure the window stays null, which the test asserts on, and the destructor finds no
        // process to end.
        if (!CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info))
            return;
        CloseHandle(info.hThread);
        _process = info.hProcess;
        _id = info.dwProcessId;
        // The condition also stores the window it finds. A timeout is not reported here; the test
        // checks the window and the foreground itself.
        pumpUntil([&] { return (_window = windowOf(_id)) && GetForegroundWindow() == _window; });
    }
    ~OtherProgram() {
        if (!_process)
            return;
        TerminateProcess(_process, 0);
        // Termination is asynchronous, so this waits up to five seconds for the process, and its
        // window with it, to be gone.
        WaitForSingleObject(_process, 5000);
        CloseHandle(_process);
    }
    HWND window() const { return _window; }

private:
    static HWND windowOf(DWORD id) {
        // Each search resumes after the window found last, starting from the top for null, and
        // passes over windows of the class that belong to other processes. The loop ends when no
        // further one is found.
        for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, mainWindowClass, nullptr));) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == id)
                return w;
        }
        return nullptr;
    }

    HANDLE _process = nullptr;
    DWORD _id = 0;
    HWND _window = nullptr;
};

} // namespace

TEST(WindowsFullScreen, EnterTwiceThenExitOnceRestoresTheFramedWindow) {
    OwnWindow own;
    HWND w = own.get();
    ASSERT_EQ(_ownWindow(), reinterpret_cast<std::uintptr_t>(w));
    const RECT before = windowRect(w);
    const LONG_PTR framed = style(w);
    ASSERT_EQ(framed & kFrame, kFrame);

    enterFullScreen();
    EXPECT_EQ(fullScreenWindow(), reinterpret_cast<std::uintptr_t>(w));
    EXPECT_EQ(style(w) & kFrame, 0);
    // Only the frame bits may change; the other style bits must be as before.
    EXPECT_EQ(style(w) & ~kFrame, framed & ~kFrame);
    EXPECT_TRUE(windowRect(w) == monitorOf(w)) << show(windowRect(w)) << " on " << show(monitorOf(w));
    // A second enter must not take the full-screen window as the one to restore.
    enterFullScreen();
    EXPECT_TRUE(windowRect(w) == monitorOf(w));

    exitFullScreen();
    pump();
    EXPECT_EQ(fullScreenWindow(), 0u);
    EXPECT_EQ(style(w), framed);
    EXPECT_TRUE(windowRect(w) == before) << show(windowRect(w)) << " instead of " << show(before);
    EXPECT_FALSE(IsZoomed(w));
}

TEST(WindowsFullScreen, ExitWithoutEnterChangesNothing) {
    OwnWindow own;
    HWND w = own.get();
    // Moves the window away from where it was created, so a return to the creation place would
    // show.
    SetWindowPos(w, nullptr, 30, 40, 500, 300, SWP_NOZORDER);
    const RECT before = windowRect(w);
    const LONG_PTR framed = style(w);

    exitFullScreen();
    pump();
    EXPECT_TRUE(windowRect(w) == before) << show(windowRect(w));
    EXPECT_EQ(style(w), framed);

    // Nor after a full round: the saved window is forgotten.
    enterFullScreen();
    exitFullScreen();
    // If the place saved by the enter were still held, the exit below would pull the window back
    // to 30,40.
    SetWindowPos(w, nullptr, 60, 70, 520, 310, SWP_NOZORDER);
    const RECT moved = windowRect(w);
    exitFullScreen();
    EXPECT_TRUE(windowRect(w) == moved) << show(windowRect(w));
}

TEST(WindowsFullScreen, MaximisedWindowComesBackMaximised) {
    OwnWindow own(SW_SHOWMAXIMIZED);
    HWND w = own.get();
    ASSERT_TRUE(IsZoomed(w));
    const RECT maximised = windowRect(w);
    WINDOWPLACEMENT placement{};
    // GetWindowPlacement needs the length set before the call.
    placement.length = sizeof placement;
    ASSERT_TRUE(GetWindowPlacement(w, &placement));

    enterFullScreen();
    EXPECT_EQ(style(w) & kFrame, 0);
    EXPECT_TRUE(windowRect(w) == monitorOf(w)) << show(windowRect(w));

    exitFullScreen();
    pump();
    EXPECT_TRUE(IsZoomed(w));
    EXPECT_TRUE(windowRect(w) == maximised) << show(windowRect(w)) << " instead of " << show(maximised);
    // Leaving maximised later still returns to the old normal place.
    WINDOWPLACEMENT after{};
    after.length = sizeof after;
    ASSERT_TRUE(GetWindowPlacement(w, &after));
    EXPECT_TRUE(after.rcNormalPosition == placement.rcNormalPosition) << show(after.rcNormalPosition);
}

// Wine under the lane's X server shows a single monitor: the monitor lookup
// is stood in for with a smaller one right of it (Wine, like Windows, keeps a
// window no larger than the screen), and the real window must cover that one.
TEST(WindowsFullScreen, SecondMonitorCoveredWithStandInMonitorLookup) {
    OwnWindow own;
    HWND w = own.get();
    setMonitorLookup([](std::uintptr_t) -> std::optional<MonitorRect> { return MonitorRect{1280, 60, 2304, 660}; });
    enterFullScreen();
    setMonitorLookup(nullptr);
    const RECT expected{1280, 60, 2304, 660};
    EXPECT_TRUE(windowRect(w) == expected) << show(windowRect(w));

    exitFullScreen();
    // The place given at creation: 100 + 640 = 740 and 80 + 400 = 480.
    EXPECT_TRUE(windowRect(w) == (RECT{100, 80, 740, 480})) << show(windowRect(w));
}

// The real lookup: the monitor's whole rectangle, not its work area.
TEST(WindowsFullScreen, NearestMonitorIsTheWholeMonitorOfTheWindow) {
    OwnWindow own;
    const auto monitor = nearestMonitor(reinterpret_cast<std::uintptr_t>(own.get()));
    ASSERT_TRUE(monitor);
    const RECT expected = monitorOf(own.get());
    EXPECT_EQ(monitor->left, expected.left);
    EXPECT_EQ(monitor->top, expected.top);
    EXPECT_EQ(monitor->right, expected.right);
    EXPECT_EQ(monitor->bottom, expected.bottom);
    // These metrics describe the primary monitor, which is the window's own as long as there is
    // just one.
    EXPECT_EQ(monitor->right - monitor->left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(monitor->bottom - monitor->top, GetSystemMetrics(SM_CYSCREEN));
}

TEST(WindowsFullScreen, AnotherProgramInFrontStillLetsOurWindowBeFound) {
    OtherProgram other;
    ASSERT_TRUE(other.window());
    ASSERT_EQ(GetForegroundWindow(), other.window());
    const RECT otherBefore = windowRect(other.window());

    // Only the other program's window of that class: nothing of ours to take.
    EXPECT_EQ(_ownWindow(), 0u);
    enterFullScreen();
    EXPECT_EQ(fullScreenWindow(), 0u);
    EXPECT_TRUE(windowRect(other.window()) == otherBefore);

    // Shown without activation, so that our window exists but is not the one in front.
    OwnWindow own(SW_SHOWNOACTIVATE);
    HWND w = own.get();
    // Theirs in front and first of the class in the z-order.
    SetWindowPos(other.window(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(other.window());
    // Both conditions are needed: with theirs in the foreground and first of its class, taking
    // either the foreground window or the first match would give the wrong one. The change
    // involves another process, hence the wait.
    ASSERT_TRUE(pumpUntil([&] {
        return GetForegroundWindow() == other.window() &&
               FindWindowExW(nullptr, nullptr, mainWindowClass, nullptr) == other.window();
    })) << "ours "
        << w << ", theirs " << other.window() << ", first "
        << FindWindowExW(nullptr, nullptr, mainWindowClass, nullptr);
    EXPECT_EQ(_ownWindow(), reinterpret_cast<std::uintptr_t>(w));

    enterFullScreen();
    EXPECT_EQ(fullScreenWindow(), reinterpret_cast<std::uintptr_t>(w));
    EXPECT_TRUE(windowRect(w) == monitorOf(w)) << show(windowRect(w));
    EXPECT_TRUE(windowRect(other.window()) == otherBefore);
    // The other program's window must keep its frame as well as its place.
    EXPECT_EQ(style(other.window()) & kFrame, kFrame);
}
