#include "runner/windows/input_hooks.h"

#include "runner/windows/hook_filter.h"

#include <future>
#include <memory>
#include <utility>

namespace velmora::win {

LRESULT CALLBACK InputHooks::_keyboard(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
        if (swallowKey(wParam, event->flags))
            return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK InputHooks::_mouse(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
        if (swallowMouse(wParam, event->flags))
            return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

bool InputHooks::setBlocked(bool on) {
    if (!on) {
        if (!_thread.joinable())
            return false;
        // A thread that was not told to stop never ends: keep it, still blocking.
        if (!_post || !_post(_threadId, WM_QUIT, 0, 0))
            return true;
        _thread.join();
        _threadId = 0;
        return false;
    }
    if (_thread.joinable())
        return true;
    // Shared: the thread may still be inside set_value when the wait ends.
    auto report = std::make_shared<std::promise<std::pair<bool, DWORD>>>();
    std::future<std::pair<bool, DWORD>> installed = report->get_future();
    _thread = std::thread([report] {
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE); // creates this thread's queue
        HINSTANCE module = GetModuleHandleW(nullptr);
        HHOOK keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, _keyboard, module, 0);
        HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, _mouse, module, 0);
        const bool both = keyboard && mouse;
        report->set_value({both, GetCurrentThreadId()});
        if (both) {
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        if (keyboard)
            UnhookWindowsHookEx(keyboard);
        if (mouse)
            UnhookWindowsHookEx(mouse);
    });
    const auto [ok, id] = installed.get();
    if (!ok) {
        _thread.join();
        return false;
    }
    _threadId = id;
    return true;
}

} // namespace velmora::win
