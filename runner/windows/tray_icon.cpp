#include "runner/windows/tray_icon.h"

#include "runner/windows/utf16_text.h"
#include "runner/windows/win32_window.h"

namespace velmora::win {

TrayIcon::TrayIcon(HWND window, Seams seams)
    : _window(window), _seams(std::move(seams)), _taskbarCreated(RegisterWindowMessageW(L"TaskbarCreated")) {
    if (!_seams.notify)
        _seams.notify = [](DWORD message, NOTIFYICONDATAW& data) { return Shell_NotifyIconW(message, &data); };
    if (!_seams.chooseCommand)
        _seams.chooseCommand = trackMenu;
    add();
}

TrayIcon::~TrayIcon() {
    NOTIFYICONDATAW data = iconData();
    data.uFlags = 0;
    _seams.notify(NIM_DELETE, data);
}

NOTIFYICONDATAW TrayIcon::iconData() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = _window;
    data.uID = kTrayIconId;
    return data;
}

// Shell failures go unnoticed: the icon comes back with the next "TaskbarCreated".
void TrayIcon::add() {
    NOTIFYICONDATAW data = iconData();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kTrayMessage;
    data.hIcon = programIcon();
    copyUtf16Field(data.szTip, kTrayTip);
    _seams.notify(NIM_ADD, data);
}

void TrayIcon::showHint() {
    NOTIFYICONDATAW data = iconData();
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO | NIIF_NOSOUND;
    copyUtf16Field(data.szInfoTitle, kHintTitle);
    copyUtf16Field(data.szInfo, kHintText);
    _seams.notify(NIM_MODIFY, data);
}

UINT TrayIcon::trackMenu(HMENU menu, POINT at, HWND owner) {
    return static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, owner, nullptr));
}

void TrayIcon::showMenu() {
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    AppendMenuW(menu, MF_STRING, kOpenCommand, kOpenItem);
    AppendMenuW(menu, MF_STRING, kQuitCommand, kQuitItem);
    SetMenuDefaultItem(menu, kOpenCommand, FALSE);
    POINT at{};
    GetCursorPos(&at);
    // In front, so that the menu closes when the user clicks elsewhere.
    SetForegroundWindow(_window);
    const UINT command = _seams.chooseCommand(menu, at, _window);
    DestroyMenu(menu);
    if (command == kOpenCommand) {
        bringForward(_window);
    } else if (command == kQuitCommand) {
        _quitting = true;
        PostMessageW(_window, WM_CLOSE, 0, 0);
    }
}

bool TrayIcon::handleMessage(UINT message, WPARAM, LPARAM lParam) {
    if (_taskbarCreated != 0 && message == _taskbarCreated) {
        add(); // Explorer restarted
        return true;
    }
    if (message == WM_CLOSE) {
        if (_quitting)
            return false; // "Quitter": the window really closes
        ShowWindow(_window, SW_HIDE);
        if (!_hintShown) {
            _hintShown = true;
            showHint();
        }
        return true;
    }
    if (message == kTrayMessage) {
        switch (LOWORD(lParam)) {
        case WM_LBUTTONUP:
            bringForward(_window);
            break;
        case WM_RBUTTONUP:
            showMenu();
            break;
        default:
            break;
        }
        return true;
    }
    return false;
}

} // namespace velmora::win
