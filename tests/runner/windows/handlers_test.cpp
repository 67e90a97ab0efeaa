// The Windows runner's channel handlers, under Wine where Wine implements the
// calls: the registry, the interface table, display devices, the clipboard,
// windows, low-level hooks, the notification area and process creation.
// Display affinity fails under Wine: the test that needs it to succeed fakes
// it and says so. shutdown.exe is never run with real flags.
#include "runner/windows/notifier_channel.h"
#include "runner/windows/speakers_channel.h"
#include "runner/windows/system_channel.h"

#include "platform/windows/display_pairing.h"
#include "platform/windows/registry.h"
#include "runner/windows/command_lines.h"
#include "runner/windows/mac_addresses.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace velmora::win;
using orvane::MethodCall;
using orvane::MethodReply;
using orvane::Value;

namespace {

Value call(SystemChannel& ch, const char* method, Value arg = {}) {
    MethodReply r = ch.handle(MethodCall{method, std::move(arg)});
    EXPECT_EQ(r.kind(), MethodReply::Kind::Success) << method;
    return r.value();
}

// Pumps this thread's messages for a while (hooks and windows need it).
void pump(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    MSG msg;
    while (std::chrono::steady_clock::now() < end) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    }
}

std::atomic<int> keyDowns{0};

LRESULT CALLBACK recordingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_KEYDOWN)
        ++keyDowns;
    return DefWindowProcW(w, m, wp, lp);
}

HWND testWindow(const wchar_t* title, int x) {
    WNDCLASSW cls{};
    cls.lpfnWndProc = recordingProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"VelmoraTestWindow";
    RegisterClassW(&cls);
    HWND w = CreateWindowExW(0, L"VelmoraTestWindow", title, WS_OVERLAPPEDWINDOW, x, 10, 200, 120, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    ShowWindow(w, SW_SHOW);
    pump(std::chrono::milliseconds(50));
    return w;
}

bool bringToFront(HWND w) {
    for (int i = 0; i < 40 && GetForegroundWindow() != w; ++i) {
        SetForegroundWindow(w);
        pump(std::chrono::milliseconds(25));
    }
    return GetForegroundWindow() == w;
}

BOOL WINAPI affinityAccepted(HWND, DWORD) {
    return TRUE;
}

} // namespace

TEST(WindowsSystem, AutostartExactContentRule) {
    orvane::Messenger messenger;
    deleteValue(HKEY_CURRENT_USER, kRunKey, kRunValue);
    SystemChannel ch(messenger, {L"C:\\Programmes\\Velmora\\velmora.exe", {}, nullptr});
    EXPECT_EQ(call(ch, "autostart"), Value(false));
    EXPECT_EQ(call(ch, "setAutostart", false), Value(true)); // nothing to delete
    EXPECT_EQ(call(ch, "setAutostart", true), Value(true));
    EXPECT_EQ(call(ch, "autostart"), Value(true));
    EXPECT_EQ(readString(HKEY_CURRENT_USER, kRunKey, kRunValue),
              std::wstring(L"\"C:\\Programmes\\Velmora\\velmora.exe\" --minimized"));
    {
        // The program moved: the old registration reads false until rewritten.
        SystemChannel moved(messenger, {L"D:\\Velmora\\velmora.exe", {}, nullptr});
        EXPECT_EQ(call(moved, "autostart"), Value(false));
        EXPECT_EQ(call(moved, "setAutostart", true), Value(true));
        EXPECT_EQ(call(moved, "autostart"), Value(true));
    }
    // Other arguments, or another case, read as false.
    writeString(HKEY_CURRENT_USER, kRunKey, kRunValue, L"\"C:\\Programmes\\Velmora\\velmora.exe\" --minimized --x");
    EXPECT_EQ(call(ch, "autostart"), Value(false));
    writeString(HKEY_CURRENT_USER, kRunKey, kRunValue, L"\"C:\\programmes\\velmora\\velmora.exe\" --minimized");
    EXPECT_EQ(call(ch, "autostart"), Value(false));
    EXPECT_EQ(call(ch, "setAutostart", false), Value(true));
    EXPECT_EQ(readString(HKEY_CURRENT_USER, kRunKey, kRunValue), std::nullopt);

    // The running program's own path is the default.
    SystemChannel self(messenger);
    ASSERT_TRUE(SystemChannel::modulePath());
    EXPECT_EQ(call(self, "setAutostart", true), Value(true));
    EXPECT_EQ(readString(HKEY_CURRENT_USER, kRunKey, kRunValue), autostartCommand(*SystemChannel::modulePath()));
    EXPECT_EQ(call(self, "setAutostart", false), Value(true));
}

TEST(WindowsSystem, MacsComeFromThisMachinesHardwareAdaptersOnly) {
    const auto macs = SystemChannel::macs();
    MIB_IF_TABLE2* table = nullptr;
    ASSERT_EQ(GetIfTable2(&table), static_cast<DWORD>(NO_ERROR));
    std::vector<std::string> allowed;
    int virtualRows = 0;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IF_ROW2& r = table->Table[i];
        const bool physical = r.InterfaceAndOperStatusFlags.HardwareInterface &&
                              !r.InterfaceAndOperStatusFlags.FilterInterface && r.PhysicalAddressLength == 6 &&
                              (r.Type == 6 || r.Type == 71);
        if (physical)
            allowed.push_back(formatMac(r.PhysicalAddress));
        else
            ++virtualRows;
    }
    std::cout << "interfaces: " << table->NumEntries << ", listed: " << macs.size() << "\n";
    FreeMibTable(table);
    EXPECT_GT(virtualRows, 0); // at least the loopback
    for (const std::string& mac : macs) {
        EXPECT_EQ(mac.size(), 17u);
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), mac), allowed.end()) << mac;
    }
    EXPECT_EQ(macs.size(), allowed.size());
}

TEST(WindowsSystem, ScreenAreaOfTheDisplayDevices) {
    orvane::Messenger messenger;
    SystemChannel ch(messenger);
    const Value first = call(ch, "screenArea", 0);
    ASSERT_TRUE(first.toList());
    ASSERT_EQ(first.toList()->size(), 8u);
    std::vector<std::int64_t> b;
    for (const Value& v : *first.toList())
        b.push_back(*v.toInteger());
    std::cout << "display 0: " << b[0] << "," << b[1] << " " << b[2] << "x" << b[3] << " in " << b[4] << "," << b[5]
              << " " << b[6] << "x" << b[7] << "\n";
    EXPECT_GT(b[2], 0);
    EXPECT_GT(b[3], 0);
    EXPECT_EQ(b[6], GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(b[7], GetSystemMetrics(SM_CYVIRTUALSCREEN));
    EXPECT_LE(b[4], b[0]);
    EXPECT_LE(b[0] + b[2], b[4] + b[6]);
    for (Value index : {Value(64), Value(-1), Value("0"), Value()})
        EXPECT_EQ(call(ch, "screenArea", index), Value(Value::List{}));
}

// The capture's screens and the runner's areas name the same monitors.
TEST(WindowsSystem, EachCapturedMonitorHasTheAreaOfItsId) {
    const std::vector<PairedScreen> screens = desktopScreens();
    ASSERT_FALSE(screens.empty());
    for (const PairedScreen& s : screens) {
        EXPECT_NE(s.monitor.handle, 0u);
        const std::vector<int> area = SystemChannel::screenArea(s.index);
        ASSERT_EQ(area.size(), 8u) << s.index;
        EXPECT_EQ((std::vector<int>(area.begin(), area.begin() + 4)),
                  (std::vector<int>{s.monitor.left, s.monitor.top, s.monitor.width, s.monitor.height}))
            << s.index;
    }
}

namespace {
bool putClipboard(const std::wstring& text, const wchar_t* mark) {
    if (!OpenClipboard(nullptr))
        return false;
    EmptyClipboard();
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
    memcpy(GlobalLock(mem), text.c_str(), bytes);
    GlobalUnlock(mem);
    SetClipboardData(CF_UNICODETEXT, mem);
    if (mark) {
        HGLOBAL flag = GlobalAlloc(GMEM_MOVEABLE, sizeof(DWORD));
        *static_cast<DWORD*>(GlobalLock(flag)) = 1; // the value is not examined
        GlobalUnlock(flag);
        SetClipboardData(RegisterClipboardFormatW(mark), flag);
    }
    CloseClipboard();
    return true;
}
} // namespace

TEST(WindowsSystem, ClipboardStampAndTheTwoMarks) {
    orvane::Messenger messenger;
    SystemChannel ch(messenger);
    ASSERT_TRUE(putClipboard(L"bonjour", nullptr));
    const auto first = call(ch, "clipboardStamp").toInteger();
    ASSERT_TRUE(first);
    EXPECT_GE(*first, 0);
    ASSERT_TRUE(putClipboard(L"encore", nullptr));
    const auto second = call(ch, "clipboardStamp").toInteger();
    EXPECT_NE(second, first);
    for (const wchar_t* mark : {L"CanIncludeInClipboardHistory", L"ExcludeClipboardContentFromMonitorProcessing"}) {
        ASSERT_TRUE(putClipboard(L"secret", mark));
        EXPECT_EQ(call(ch, "clipboardStamp"), Value(-1));
    }
    ASSERT_TRUE(putClipboard(L"fin", nullptr));
    EXPECT_GE(*call(ch, "clipboardStamp").toInteger(), 0);
}

TEST(WindowsSystem, CoverRefusedWhenDisplayAffinityFails) {
    orvane::Messenger messenger;
    SystemChannel ch(messenger);
    if (SetWindowDisplayAffinity(GetDesktopWindow(), 0x11))
        GTEST_SKIP() << "display affinity works here";
    EXPECT_EQ(call(ch, "setPrivacy", true), Value(false));
    EXPECT_EQ(ch.coverWindow(), nullptr);
    EXPECT_EQ(FindWindowW(kCoverClass, nullptr), nullptr);
    EXPECT_EQ(call(ch, "setPrivacy", false), Value(false));
}

TEST(WindowsSystemWithAffinityFaked, CoverSpansTheVirtualScreenOnce) {
    orvane::Messenger messenger;
    {
        SystemChannel ch(messenger, {L"", {}, affinityAccepted});
        EXPECT_EQ(call(ch, "setPrivacy", false), Value(false)); // nothing to lift
        EXPECT_EQ(call(ch, "setPrivacy", true), Value(true));
        HWND cover = ch.coverWindow();
        ASSERT_NE(cover, nullptr);
        EXPECT_EQ(call(ch, "setPrivacy", true), Value(true));
        EXPECT_EQ(ch.coverWindow(), cover); // the second call creates nothing
        pump(std::chrono::milliseconds(100));
        RECT r;
        GetWindowRect(cover, &r);
        EXPECT_EQ(r.left, GetSystemMetrics(SM_XVIRTUALSCREEN));
        EXPECT_EQ(r.top, GetSystemMetrics(SM_YVIRTUALSCREEN));
        EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXVIRTUALSCREEN));
        EXPECT_EQ(r.bottom - r.top, GetSystemMetrics(SM_CYVIRTUALSCREEN));
        const LONG_PTR ex = GetWindowLongPtrW(cover, GWL_EXSTYLE);
        for (LONG_PTR flag : {LONG_PTR(WS_EX_TOPMOST), LONG_PTR(WS_EX_TRANSPARENT), LONG_PTR(WS_EX_TOOLWINDOW),
                              LONG_PTR(WS_EX_LAYERED), LONG_PTR(WS_EX_NOACTIVATE)})
            EXPECT_TRUE(ex & flag) << flag;
        EXPECT_TRUE(IsWindowVisible(cover));
        EXPECT_EQ(call(ch, "setPrivacy", false), Value(false));
        EXPECT_FALSE(IsWindow(cover));
        EXPECT_EQ(call(ch, "setPrivacy", true), Value(true));
        ASSERT_TRUE(IsWindow(ch.coverWindow()));
    }
    // Destruction of the system object lifts it.
    EXPECT_EQ(FindWindowW(kCoverClass, nullptr), nullptr);
}

namespace {
BOOL WINAPI layeringRefused(HWND, COLORREF, BYTE, DWORD) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
} // namespace

// A cover whose opacity cannot be set is never painted: it is not left up.
TEST(WindowsSystemWithAffinityAndLayeringFaked, CoverRefusedWhenItsOpacityCannotBeSet) {
    PrivacyCover cover(affinityAccepted, layeringRefused);
    EXPECT_FALSE(cover.setOn(true));
    EXPECT_EQ(cover.window(), nullptr);
    EXPECT_EQ(FindWindowW(kCoverClass, nullptr), nullptr);
}

namespace {
std::atomic<bool> refusePosts{false};
std::atomic<DWORD> postedTo{0};
BOOL WINAPI postUnlessRefused(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
    postedTo = thread;
    if (refusePosts) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return PostThreadMessageW(thread, message, wParam, lParam);
}
} // namespace

// Windows refusing the stop message cannot be made to happen here: faked.
TEST(WindowsSystemWithPostFaked, BlockingOffThatCannotReachTheThreadKeepsBlockingAndDoesNotWait) {
    InputHooks hooks(postUnlessRefused);
    ASSERT_TRUE(hooks.setBlocked(true));
    refusePosts = true;
    auto off = std::async(std::launch::async, [&] { return hooks.setBlocked(false); });
    if (off.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        PostThreadMessageW(postedTo, WM_QUIT, 0, 0); // frees the waiting join
        off.wait();
        refusePosts = false;
        FAIL() << "blocking off waited for a thread that was never told to stop";
    }
    EXPECT_TRUE(off.get()); // still blocking
    EXPECT_TRUE(hooks.blocked());
    refusePosts = false;
    EXPECT_FALSE(hooks.setBlocked(false));
    EXPECT_FALSE(hooks.blocked());
}

TEST(WindowsSystem, BlockingKeepsOneHookThreadAndLetsInjectedKeysThrough) {
    orvane::Messenger messenger;
    SystemChannel ch(messenger);
    HWND window = testWindow(L"Saisie", 40);
    ASSERT_TRUE(bringToFront(window));
    SetFocus(window);
    EXPECT_EQ(call(ch, "setInputBlocked", false), Value(false)); // not blocking
    EXPECT_EQ(call(ch, "setInputBlocked", true), Value(true));
    EXPECT_EQ(call(ch, "setInputBlocked", true), Value(true));
    EXPECT_TRUE(ch.inputBlocked());

    keyDowns = 0;
    INPUT key[2]{};
    key[0].type = INPUT_KEYBOARD;
    key[0].ki.wVk = 'A';
    key[1] = key[0];
    key[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(2, key, sizeof(INPUT)), 2u);
    pump(std::chrono::milliseconds(300));
    EXPECT_EQ(keyDowns.load(), 1); // injected input passes the hooks

    EXPECT_EQ(call(ch, "setInputBlocked", false), Value(false));
    EXPECT_FALSE(ch.inputBlocked());
    EXPECT_EQ(call(ch, "setInputBlocked", true), Value(true));
    DestroyWindow(window);
    // The system object's destruction stops the thread (a hang here fails by time-out).
}

// The hook procedures themselves, called as Windows calls them.
TEST(WindowsSystem, HookProceduresSwallowPhysicalEvents) {
    KBDLLHOOKSTRUCT k{};
    k.vkCode = 'A';
    EXPECT_EQ(InputHooks::_keyboard(HC_ACTION, WM_KEYDOWN, reinterpret_cast<LPARAM>(&k)), 1);
    MSLLHOOKSTRUCT m{};
    EXPECT_EQ(InputHooks::_mouse(HC_ACTION, WM_MOUSEMOVE, reinterpret_cast<LPARAM>(&m)), 1);
    EXPECT_EQ(InputHooks::_mouse(HC_ACTION, WM_LBUTTONDOWN, reinterpret_cast<LPARAM>(&m)), 1);
    k.flags = LLKHF_INJECTED;
    EXPECT_EQ(InputHooks::_keyboard(HC_ACTION, WM_KEYDOWN, reinterpret_cast<LPARAM>(&k)), 0);
    m.flags = LLMHF_INJECTED;
    EXPECT_EQ(InputHooks::_mouse(HC_ACTION, WM_MOUSEMOVE, reinterpret_cast<LPARAM>(&m)), 0);
}

TEST(WindowsSystem, PowerActions) {
    struct Started {
        std::wstring application, commandLine;
    };
    std::vector<Started> started;
    bool accept = true;
    orvane::Messenger messenger;
    SystemChannel ch(messenger, {L"",
                                 [&](const std::wstring& a, const std::wstring& c) {
                                     started.push_back({a, c});
                                     return accept;
                                 },
                                 nullptr});
    wchar_t folder[MAX_PATH];
    const std::wstring system(folder, GetSystemDirectoryW(folder, MAX_PATH));
    EXPECT_EQ(call(ch, "restart"), Value(true));
    EXPECT_EQ(call(ch, "shutdown"), Value(true));
    accept = false;
    EXPECT_EQ(call(ch, "restart"), Value(false));
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[0].application, system + L"\\shutdown.exe");
    EXPECT_EQ(started[0].commandLine, L"shutdown.exe /g /t 5");
    EXPECT_EQ(started[1].commandLine, L"shutdown.exe /sg /t 5");

    // Wine's LockWorkStation fails: the answer is Windows' own.
    if (!LockWorkStation()) {
        EXPECT_EQ(call(ch, "lock"), Value(false));
    }
    EXPECT_EQ(ch.handle(MethodCall{"hibernate", {}}).kind(), MethodReply::Kind::NotImplemented);

    // The real starter, with a harmless program.
    EXPECT_TRUE(SystemChannel::startWithoutWindow(system + L"\\cmd.exe", L"cmd.exe /c exit 0"));
    EXPECT_FALSE(SystemChannel::startWithoutWindow(system + L"\\velmora-absent.exe", L"velmora-absent.exe"));
}

TEST(WindowsSystem, DestructionReleasesTheChannel) {
    orvane::Messenger messenger;
    {
        SystemChannel ch(messenger);
        EXPECT_TRUE(messenger.hasHandler("velmora/system"));
    }
    EXPECT_FALSE(messenger.hasHandler("velmora/system"));
}

TEST(WindowsNotifier, ShowReplacesAndClearsAndTheIconBringsTheWindowForward) {
    orvane::Messenger messenger;
    HWND main = testWindow(L"Velmora", 300);
    HWND other = testWindow(L"Autre", 600);
    {
        NotifierChannel n(messenger, main);
        ASSERT_TRUE(bringToFront(main));
        auto show = [&](const char* title, const char* body) {
            return n.handle(MethodCall{"show", Value::List{title, body}}).value();
        };
        EXPECT_EQ(show("Demande de contrôle", "Alice veut prendre la main."), Value(false));
        EXPECT_FALSE(n.shown());

        ASSERT_TRUE(bringToFront(other));
        const Value first = show("Demande de contrôle", "Alice veut prendre la main.");
        std::cout << "shell took the icon: " << (first == Value(true)) << "\n";
        EXPECT_EQ(first, Value(n.shown()));
        EXPECT_EQ(show("Demande de contrôle", std::string(400, 'x').c_str()), first); // replaces, long body cut
        EXPECT_EQ(n.handle(MethodCall{"show", Value("pas une liste")}).value(), Value(false));

        EXPECT_FALSE(n.handleMessage(WM_APP + 2, 0));
        EXPECT_TRUE(n.handleMessage(kRequestIconMessage, WM_MOUSEMOVE));
        EXPECT_TRUE(n.handleMessage(kRequestIconMessage, kBalloonUserClick));
        pump(std::chrono::milliseconds(100));
        EXPECT_EQ(GetForegroundWindow(), main);

        EXPECT_EQ(n.handle(MethodCall{"clear", {}}).kind(), MethodReply::Kind::Success);
        EXPECT_FALSE(n.shown());
        EXPECT_EQ(n.handle(MethodCall{"clear", {}}).kind(), MethodReply::Kind::Success);
        EXPECT_EQ(n.handle(MethodCall{"flash", {}}).kind(), MethodReply::Kind::NotImplemented);
    }
    EXPECT_FALSE(messenger.hasHandler("velmora/notifier"));
    DestroyWindow(other);
    DestroyWindow(main);
}

TEST(WindowsSpeakers, AnswersFollowCoreAudio) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    {
        orvane::Messenger messenger;
        SpeakersChannel s(messenger);
        const Value muted = s.handle(MethodCall{"mute", {}}).value();
        std::cout << "Core Audio mute answered: " << (muted == Value(true)) << "\n";
        EXPECT_EQ(s.mutedByUs(), muted == Value(true));
        s.handle(MethodCall{"unmute", {}});
        EXPECT_FALSE(s.mutedByUs());
        EXPECT_EQ(s.handle(MethodCall{"volume", {}}).kind(), MethodReply::Kind::NotImplemented);
    }
    CoUninitialize();
}
