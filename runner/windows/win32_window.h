#pragma once

// The runner's top-level window: one window class for the process, created
// at the DPI of its monitor, with a title bar that follows the app theme.
// Derived windows answer messages first and set themselves up and down in
// afterCreate and beforeDestroy.

#include "platform/windows/windows_full_screen.h"

#include <windows.h>

#include <optional>
#include <string>

namespace velmora::win {

// Also how full screen finds the main window.
inline constexpr const auto& kWindowClass = mainWindowClass;
inline constexpr wchar_t kWindowTitle[] = L"Velmora";
inline constexpr int kIconResource = 101;
inline constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr wchar_t kLightThemeValue[] = L"AppsUseLightTheme";
inline constexpr DWORD kImmersiveDarkMode = 20; // DWMWA_USE_IMMERSIVE_DARK_MODE

// DwmSetWindowAttribute's shape, so that a test can see what the title bar was told.
using WindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

// AppsUseLightTheme of the current user; none when it cannot be read.
std::optional<DWORD> appsUseLightTheme();
// Dark or light title bar as the app theme says; an unreadable setting changes nothing.
void applyTitleBarTheme(HWND window, WindowAttributeFn setAttribute);

// The executable's icon 101, or the system's application icon without it.
HICON programIcon();

// Shows `window` (restoring it when minimised, which also reveals one hidden
// in the tray) and brings it to the foreground.
void bringForward(HWND window);

class Win32Window {
public:
    struct Point {
        int x, y;
    };
    struct Size {
        int width, height;
    };

    // `setAttribute` is DwmSetWindowAttribute unless a test passes its own.
    explicit Win32Window(WindowAttributeFn setAttribute = nullptr);
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // A hidden window of `size` logical pixels at `origin`, scaled to the DPI
    // of the monitor nearest the origin; then afterCreate's answer.
    bool create(const std::wstring& title, Point origin, Size size);
    void show();
    // Makes `content` the child that fills the client area and has the focus.
    void setContent(HWND content);
    // Ends the message loop when the window goes.
    void setQuitOnClose(bool quit) { _quitOnClose = quit; }
    HWND handle() const { return _window; }
    RECT clientRect() const;
    // Destroys the window, if any; the class goes with the last window object.
    void destroy();

protected:
    virtual LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool afterCreate() { return true; }
    virtual void beforeDestroy() {}

    HWND content() const { return _content; }

private:
    static LRESULT CALLBACK _proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND _window = nullptr;
    HWND _content = nullptr;
    bool _quitOnClose = false;
    WindowAttributeFn _setAttribute;
};

} // namespace velmora::win
