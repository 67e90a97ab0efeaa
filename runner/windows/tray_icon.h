#pragma once

// The notification-area icon that keeps the program reachable while its
// window is closed: closing hides the window (the first time with a balloon
// saying so), a left click shows it, and the right-click menu offers
// "Ouvrir Velmora" and "Quitter"; only "Quitter" lets the window close.

#include <windows.h>
#include <shellapi.h>

#include <functional>

namespace velmora::win {

inline constexpr UINT kTrayIconId = 2;
inline constexpr UINT kTrayMessage = WM_APP + 2;
inline constexpr UINT kOpenCommand = 1;
inline constexpr UINT kQuitCommand = 2;
inline constexpr wchar_t kTrayTip[] = L"Velmora";
inline constexpr wchar_t kHintTitle[] = L"Ce PC reste en ligne";
inline constexpr wchar_t kHintText[] = L"Pour quitter Velmora, faites un clic droit sur cette ic\u00f4ne.";
inline constexpr wchar_t kOpenItem[] = L"Ouvrir Velmora";
inline constexpr wchar_t kQuitItem[] = L"Quitter";

class TrayIcon {
public:
    struct Seams {
        // Shell_NotifyIconW unless set.
        std::function<BOOL(DWORD message, NOTIFYICONDATAW& data)> notify;
        // The command picked in the pop-up menu, 0 for none: TrackPopupMenu at
        // the cursor unless set (a person has to pick in the real one).
        std::function<UINT(HMENU menu, POINT at, HWND owner)> chooseCommand;
    };

    explicit TrayIcon(HWND window, Seams seams = {});
    ~TrayIcon(); // removes the icon
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // True when the message was the tray's; the main window then answers 0.
    bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    bool quitting() const { return _quitting; }
    bool hintShown() const { return _hintShown; }

    static UINT trackMenu(HMENU menu, POINT at, HWND owner);

private:
    NOTIFYICONDATAW iconData() const;
    void add();
    void showHint();
    void showMenu();

    HWND _window;
    Seams _seams;
    UINT _taskbarCreated;
    bool _quitting = false;
    bool _hintShown = false;
};

} // namespace velmora::win
