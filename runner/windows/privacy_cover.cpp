#include "runner/windows/privacy_cover.h"

#include "runner/windows/cover_layout.h"

namespace velmora::win {

namespace {
constexpr DWORD kExcludeFromCapture = 0x11; // WDA_EXCLUDEFROMCAPTURE
constexpr UINT_PTR kTimer = 1;
} // namespace

bool PrivacyCover::setOn(bool on) {
    if (!on) {
        if (_window) {
            DestroyWindow(_window);
            _window = nullptr;
        }
        return false;
    }
    if (_window)
        return true;
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = _proc;
    cls.hInstance = module;
    cls.lpszClassName = kCoverClass;
    RegisterClassExW(&cls); // a repeated registration fails harmlessly
    HWND window =
        CreateWindowExW(WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE,
                        kCoverClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
    if (!window)
        return false;
    // A layered window without its opacity is never painted: no cover would be up.
    // One that would show in the capture would hide the desktop from the viewer too.
    if (!_setLayered || !_setLayered(window, 0, 255, LWA_ALPHA) || !_setAffinity ||
        !_setAffinity(window, kExcludeFromCapture)) {
        DestroyWindow(window);
        return false;
    }
    _place(window);
    SetTimer(window, kTimer, 500, nullptr);
    _window = window;
    return true;
}

void PrivacyCover::_place(HWND window) {
    SetWindowPos(window, HWND_TOPMOST, GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                 GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN),
                 SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

LRESULT CALLBACK PrivacyCover::_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        RECT client;
        GetClientRect(window, &client);
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        // The primary monitor, in the cover's client coordinates.
        const Rect r = coverNoticeRect(GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                                       GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        RECT text{r.left, r.top, r.right, r.bottom};
        SetTextColor(dc, RGB(160, 160, 160));
        SetBkMode(dc, TRANSPARENT);
        HGDIOBJ previous = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        DrawTextW(dc, kCoverNotice, -1, &text, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
        SelectObject(dc, previous);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_TIMER:
    case WM_DISPLAYCHANGE:
        // Stays above windows that became topmost later and follows monitor changes.
        _place(window);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace velmora::win
