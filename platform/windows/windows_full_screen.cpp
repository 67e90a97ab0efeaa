#include "platform/windows/windows_full_screen.h"

#include <windows.h>

namespace velmora::win {

static_assert(frameStyles == (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
static_assert(sizeof(WINDOWPLACEMENT) == 44 && sizeof(MONITORINFO) == 40);

namespace {

// user32's entries, looked up once by name.
struct User32 {
    HWND(WINAPI* getForegroundWindow)();
    HWND(WINAPI* findWindowExW)(HWND, HWND, LPCWSTR, LPCWSTR);
    DWORD(WINAPI* getWindowThreadProcessId)(HWND, LPDWORD);
    BOOL(WINAPI* getWindowPlacement)(HWND, WINDOWPLACEMENT*);
    BOOL(WINAPI* setWindowPlacement)(HWND, const WINDOWPLACEMENT*);
    HMONITOR(WINAPI* monitorFromWindow)(HWND, DWORD);
    BOOL(WINAPI* getMonitorInfoW)(HMONITOR, LPMONITORINFO);
    LONG_PTR(WINAPI* getWindowLongPtrW)(HWND, int);
    LONG_PTR(WINAPI* setWindowLongPtrW)(HWND, int, LONG_PTR);
    BOOL(WINAPI* setWindowPos)(HWND, HWND, int, int, int, int, UINT);

    bool complete() const {
        return getForegroundWindow && findWindowExW && getWindowThreadProcessId && getWindowPlacement &&
               setWindowPlacement && monitorFromWindow && getMonitorInfoW && getWindowLongPtrW && setWindowLongPtrW &&
               setWindowPos;
    }
};

template <typename Fn> void bind(HMODULE module, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Null when user32 or one of its entries is missing: every call then does nothing.
const User32* user32() {
    static const User32 functions = [] {
        User32 u{};
        if (HMODULE module = LoadLibraryW(L"user32.dll")) {
            bind(module, "GetForegroundWindow", u.getForegroundWindow);
            bind(module, "FindWindowExW", u.findWindowExW);
            bind(module, "GetWindowThreadProcessId", u.getWindowThreadProcessId);
            bind(module, "GetWindowPlacement", u.getWindowPlacement);
            bind(module, "SetWindowPlacement", u.setWindowPlacement);
            bind(module, "MonitorFromWindow", u.monitorFromWindow);
            bind(module, "GetMonitorInfoW", u.getMonitorInfoW);
            bind(module, "GetWindowLongPtrW", u.getWindowLongPtrW);
            bind(module, "SetWindowLongPtrW", u.setWindowLongPtrW);
            bind(module, "SetWindowPos", u.setWindowPos);
        }
        return u;
    }();
    return functions.complete() ? &functions : nullptr;
}

// One window at a time; the placement buffer is made once and kept.
struct _WindowsFullScreen {
    HWND window = nullptr;
    LONG_PTR style = 0;
    WINDOWPLACEMENT placement{};
    MonitorLookup lookup = nullptr;
};

_WindowsFullScreen& state() {
    static _WindowsFullScreen s;
    return s;
}

HWND asWindow(std::uintptr_t handle) {
    return reinterpret_cast<HWND>(handle);
}

} // namespace

std::optional<MonitorRect> nearestMonitor(std::uintptr_t window) {
    const User32* u = user32();
    if (!u)
        return std::nullopt;
    HMONITOR monitor = u->monitorFromWindow(asWindow(window), MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!monitor || !u->getMonitorInfoW(monitor, &info))
        return std::nullopt;
    return MonitorRect{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
}

void setMonitorLookup(MonitorLookup lookup) {
    state().lookup = lookup;
}

std::uintptr_t _ownWindow() {
    const User32* u = user32();
    if (!u)
        return 0;
    const DWORD self = GetCurrentProcessId();
    const auto ours = [&](HWND candidate) {
        DWORD owner = 0;
        return candidate && u->getWindowThreadProcessId(candidate, &owner) && owner == self;
    };
    // The window in front first, so that it is the one taken when it is ours.
    if (HWND front = u->getForegroundWindow(); ours(front))
        return reinterpret_cast<std::uintptr_t>(front);
    // Every program built on the engine has windows of this class: walk past
    // other processes' ones rather than stop at the first.
    for (HWND w = nullptr; (w = u->findWindowExW(nullptr, w, mainWindowClass, nullptr));)
        if (ours(w))
            return reinterpret_cast<std::uintptr_t>(w);
    return 0;
}

void enterFullScreen() {
    const User32* u = user32();
    _WindowsFullScreen& s = state();
    HWND window = asWindow(_ownWindow());
    if (!u || !window || s.window)
        return;
    // Read into a copy: a failure must not touch what a later exit restores.
    WINDOWPLACEMENT placement = s.placement;
    placement.length = sizeof placement;
    if (!u->getWindowPlacement(window, &placement))
        return;
    const auto monitor = s.lookup ? s.lookup(reinterpret_cast<std::uintptr_t>(window))
                                  : nearestMonitor(reinterpret_cast<std::uintptr_t>(window));
    if (!monitor)
        return;
    s.placement = placement;
    s.window = window;
    s.style = u->getWindowLongPtrW(window, GWL_STYLE);
    u->setWindowLongPtrW(window, GWL_STYLE, s.style & ~static_cast<LONG_PTR>(frameStyles));
    u->setWindowPos(window, HWND_TOP, monitor->left, monitor->top, monitor->right - monitor->left,
                    monitor->bottom - monitor->top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
}

void exitFullScreen() {
    const User32* u = user32();
    _WindowsFullScreen& s = state();
    if (!u || !s.window)
        return;
    u->setWindowLongPtrW(s.window, GWL_STYLE, s.style);
    u->setWindowPlacement(s.window, &s.placement);
    u->setWindowPos(s.window, nullptr, 0, 0, 0, 0,
                    SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    s.window = nullptr;
}

std::uintptr_t fullScreenWindow() {
    return reinterpret_cast<std::uintptr_t>(state().window);
}

} // namespace velmora::win
