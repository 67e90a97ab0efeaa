#include "runner/windows/win32_window.h"

#include "platform/windows/registry.h"
#include "runner/windows/window_rules.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

namespace velmora::win {

namespace {

// Live window objects and whether the class is registered, process-wide: the
// main thread alone creates windows.
int liveWindows = 0;
bool classRegistered = false;

UINT dpiNear(POINT point) {
    UINT dpiX = 96, dpiY = 96;
    HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
    if (!monitor || FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
        return 96;
    return dpiX;
}

// Windows 10 1607 and later scale the caption of a per-monitor window themselves once asked.
void enableNonClientDpiScaling(HWND window) {
    HMODULE user32 = GetModuleHandleW(L"User32.dll");
    if (!user32)
        return;
    using Fn = BOOL(WINAPI*)(HWND);
    auto enable = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable)
        enable(window);
}

} // namespace

std::optional<DWORD> appsUseLightTheme() {
    return readDword(HKEY_CURRENT_USER, kPersonalizeKey, kLightThemeValue);
}

void applyTitleBarTheme(HWND window, WindowAttributeFn setAttribute) {
    const auto dark = darkTitleBarFor(appsUseLightTheme());
    if (!dark)
        return;
    const BOOL value = *dark ? TRUE : FALSE;
    setAttribute(window, kImmersiveDarkMode, &value, sizeof value);
}

HICON programIcon() {
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource));
    return icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

void bringForward(HWND window) {
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
}

Win32Window::Win32Window(WindowAttributeFn setAttribute)
    : _setAttribute(setAttribute ? setAttribute : DwmSetWindowAttribute) {
    ++liveWindows;
}

Win32Window::~Win32Window() {
    --liveWindows;
    destroy();
}

bool Win32Window::create(const std::wstring& title, Point origin, Size size) {
    destroy();
    if (!classRegistered) {
        WNDCLASSW cls{};
        cls.style = CS_HREDRAW | CS_VREDRAW;
        cls.lpfnWndProc = _proc;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.hIcon = LoadIconW(cls.hInstance, MAKEINTRESOURCEW(kIconResource));
        cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        cls.lpszClassName = kWindowClass;
        classRegistered = RegisterClassW(&cls) != 0;
    }
    const UINT dpi = dpiNear(POINT{origin.x, origin.y});
    HWND window = CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, scaledToDpi(origin.x, dpi),
                                  scaledToDpi(origin.y, dpi), scaledToDpi(size.width, dpi),
                                  scaledToDpi(size.height, dpi), nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window)
        return false;
    applyTitleBarTheme(window, _setAttribute);
    return afterCreate();
}

void Win32Window::show() {
    ShowWindow(_window, SW_SHOWNORMAL);
}

void Win32Window::setContent(HWND content) {
    _content = content;
    // An engine's view may come as a pop-up of its own: it becomes our child.
    const LONG_PTR style = GetWindowLongPtrW(content, GWL_STYLE);
    SetWindowLongPtrW(content, GWL_STYLE, (style & ~static_cast<LONG_PTR>(WS_POPUP)) | WS_CHILD);
    SetParent(content, _window);
    const RECT client = clientRect();
    MoveWindow(content, client.left, client.top, client.right - client.left, client.bottom - client.top, TRUE);
    ShowWindow(content, SW_SHOW);
    SetFocus(content);
}

RECT Win32Window::clientRect() const {
    RECT rect{};
    GetClientRect(_window, &rect);
    return rect;
}

void Win32Window::destroy() {
    if (_window)
        DestroyWindow(_window); // WM_DESTROY clears the handle
    // Windows refuses while a window of the class remains, as during its
    // WM_DESTROY: then the destruction that follows unregisters it.
    if (liveWindows == 0 && classRegistered && UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr)))
        classRegistered = false;
}

LRESULT CALLBACK Win32Window::_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        enableNonClientDpiScaling(window);
        self->_window = window;
    } else if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        return self->handleMessage(window, message, wParam, lParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT Win32Window::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        _window = nullptr;
        beforeDestroy();
        destroy();
        if (_quitOnClose)
            PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        if (_content) {
            RECT client{};
            GetClientRect(window, &client);
            MoveWindow(_content, client.left, client.top, client.right - client.left, client.bottom - client.top, TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        if (_content)
            SetFocus(_content);
        return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        applyTitleBarTheme(window, _setAttribute);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace velmora::win
