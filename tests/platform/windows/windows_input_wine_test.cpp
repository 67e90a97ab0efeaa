// The encoded records through the real SendInput, seen by low-level hooks of
// this test (Wine does not move the X pointer on absolute moves, so positions
// are read from the mouse hook; the hooks swallow what they see), and the
// characters as a focused window of the test receives them.

#include "platform/windows/windows_input.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using namespace velmora::win;

namespace {

struct SeenKey {
    DWORD vk, scan;
    bool up, injected;
    bool operator==(const SeenKey&) const = default;
};
struct SeenMouse {
    WPARAM message;
    POINT pt;
    short wheel;
    bool injected;
};

std::mutex seenLock;
std::vector<SeenKey> seenKeys;
std::vector<SeenMouse> seenMice;

LRESULT CALLBACK keyboardHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
        std::lock_guard lock(seenLock);
        // The message tells releases: Wine leaves LLKHF_UP clear on Unicode key-ups.
        const bool up = wParam == WM_KEYUP || wParam == WM_SYSKEYUP;
        // Only what this test injected counts.
        if (k->flags & LLKHF_INJECTED)
            seenKeys.push_back({k->vkCode, k->scanCode, up, true});
        return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK mouseHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
        std::lock_guard lock(seenLock);
        seenMice.push_back({wParam, m->pt, static_cast<short>(HIWORD(m->mouseData)), (m->flags & LLMHF_INJECTED) != 0});
        return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Low-level hooks run on the thread that installed them, which must pump messages.
class HookThread {
public:
    HookThread() {
        _thread = std::thread([this] {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // make the message queue
            _id = GetCurrentThreadId();
            HHOOK k = SetWindowsHookExW(WH_KEYBOARD_LL, keyboardHook, GetModuleHandleW(nullptr), 0);
            HHOOK m = SetWindowsHookExW(WH_MOUSE_LL, mouseHook, GetModuleHandleW(nullptr), 0);
            _ok = k && m;
            _ready = true;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0)
                DispatchMessageW(&msg);
            if (k)
                UnhookWindowsHookEx(k);
            if (m)
                UnhookWindowsHookEx(m);
        });
        while (!_ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~HookThread() {
        PostThreadMessageW(_id, WM_QUIT, 0, 0);
        _thread.join();
    }
    bool installed() const { return _ok; }

private:
    std::thread _thread;
    std::atomic<DWORD> _id{0};
    std::atomic<bool> _ok{false};
    std::atomic<bool> _ready{false};
};

template <class Pred> bool waitFor(Pred pred) {
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(seenLock);
            if (pred())
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void clearSeen() {
    std::lock_guard lock(seenLock);
    seenKeys.clear();
    seenMice.clear();
}

} // namespace

TEST(WindowsInputUnderWine, KeysAndUnicodeTextReachTheKeyboardHook) {
    HookThread hooks;
    ASSERT_TRUE(hooks.installed());
    clearSeen();

    WindowsInputEncoder e;
    const Modifier ctrl[] = {Modifier::ctrl};
    auto records = e.key("c", ctrl);
    auto text = e.text(u"é€\r\n\U0001F600");
    records.insert(records.end(), text.begin(), text.end());
    ASSERT_EQ(sendInputs(records), records.size());

    const std::vector<SeenKey> expected{
        {VK_CONTROL, 0, false, true},
        {'C', 0, false, true},
        {'C', 0, true, true},
        {VK_CONTROL, 0, true, true},
        {VK_PACKET, 0xE9, false, true},
        {VK_PACKET, 0xE9, true, true},
        {VK_PACKET, 0x20AC, false, true},
        {VK_PACKET, 0x20AC, true, true},
        {VK_RETURN, 0, false, true},
        {VK_RETURN, 0, true, true},
        {VK_PACKET, 0xD83D, false, true},
        {VK_PACKET, 0xD83D, true, true},
        {VK_PACKET, 0xDE00, false, true},
        {VK_PACKET, 0xDE00, true, true},
    };
    ASSERT_TRUE(waitFor([&] { return seenKeys.size() >= expected.size(); })) << seenKeys.size();
    std::lock_guard lock(seenLock);
    ASSERT_EQ(seenKeys.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seenKeys[i].vk, expected[i].vk) << i;
        EXPECT_EQ(seenKeys[i].up, expected[i].up) << i;
        EXPECT_TRUE(seenKeys[i].injected) << i;
        if (expected[i].vk == VK_PACKET) {
            EXPECT_EQ(seenKeys[i].scan, expected[i].scan) << i;
        }
    }
}

TEST(WindowsInputUnderWine, ClicksAndWheelReachTheMouseHookAtTheirPositions) {
    HookThread hooks;
    ASSERT_TRUE(hooks.installed());
    clearSeen();

    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_GT(width, 1);

    WindowsInputEncoder e;
    std::vector<InputRecord> records;
    auto add = [&](std::vector<InputRecord> more) { records.insert(records.end(), more.begin(), more.end()); };
    add(e.pointer(PointerPhase::down, 0.25, 0.5, MouseButton::left));
    add(e.pointer(PointerPhase::up, 0.25, 0.5, MouseButton::left));
    add(e.pointer(PointerPhase::down, 0.75, 0.25, MouseButton::right));
    add(e.wheel(0.5, 0.5, 1.0));
    add(e.releaseAll());
    ASSERT_EQ(records.size(), 6u);
    ASSERT_EQ(sendInputs(records), records.size());

    ASSERT_TRUE(waitFor([&] {
        int buttons = 0;
        for (const auto& m : seenMice)
            buttons += m.message != WM_MOUSEMOVE;
        return buttons >= 5;
    }));
    std::lock_guard lock(seenLock);
    std::vector<SeenMouse> buttons;
    for (const auto& m : seenMice) {
        if (m.message != WM_MOUSEMOVE) {
            EXPECT_TRUE(m.injected);
            buttons.push_back(m);
        }
    }
    ASSERT_EQ(buttons.size(), 5u);
    const WPARAM messages[] = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_MOUSEWHEEL, WM_RBUTTONUP};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(buttons[i].message, messages[i]) << i;
    auto around = [](LONG got, double want) { return std::abs(got - want) <= 1.0; };
    EXPECT_TRUE(around(buttons[0].pt.x, (width - 1) * 0.25)) << buttons[0].pt.x << " of " << width;
    EXPECT_TRUE(around(buttons[0].pt.y, (height - 1) * 0.5)) << buttons[0].pt.y << " of " << height;
    EXPECT_TRUE(around(buttons[2].pt.x, (width - 1) * 0.75)) << buttons[2].pt.x;
    EXPECT_TRUE(around(buttons[2].pt.y, (height - 1) * 0.25)) << buttons[2].pt.y;
    EXPECT_EQ(buttons[3].wheel, -120); // delta 1 scrolls one notch toward the user
}

namespace {

std::u16string typedChars;

LRESULT CALLBACK typingWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CHAR) {
        typedChars += static_cast<char16_t>(wParam);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

} // namespace

TEST(WindowsInputUnderWine, AFocusedWindowReceivesTheTypedCharacters) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = typingWindow;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelmoraTypingTest";
    ASSERT_TRUE(RegisterClassW(&wc));
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"Velmora", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                320, 200, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(hwnd);
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
    MSG msg;
    auto pump = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            Sleep(10);
        }
    };
    for (int i = 0; i < 300 && GetFocus() != hwnd; ++i) {
        SetForegroundWindow(hwnd);
        SetFocus(hwnd);
        pump(1);
    }
    ASSERT_EQ(GetFocus(), hwnd);
    pump(5);

    typedChars.clear();
    WindowsInputEncoder e;
    auto records = e.text(u"aé€\U0001F600");
    ASSERT_EQ(sendInputs(records), records.size());
    for (int i = 0; i < 200 && typedChars.size() < 5; ++i)
        pump(1);
    EXPECT_EQ(typedChars, u"aé€\U0001F600");
    DestroyWindow(hwnd);
    UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

TEST(WindowsInputUnderWine, EmptyListSendsNothing) {
    EXPECT_EQ(sendInputs({}), 0u);
}
