#include "runner/windows/notifier_channel.h"

#include "runner/windows/utf16_text.h"
#include "runner/windows/win32_window.h"

#include <shellapi.h>

namespace velmora::win {

namespace {

void flash(HWND window, DWORD flags) {
    FLASHWINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = window;
    info.dwFlags = flags;
    info.uCount = 0;
    info.dwTimeout = 0;
    FlashWindowEx(&info);
}

} // namespace

std::wstring fromUtf8(const std::string& text) {
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

NotifierChannel::NotifierChannel(orvane::Messenger& messenger, HWND window) : _messenger(&messenger), _window(window) {
    _table
        .on(
            channels::notifier::show,
            [this](const orvane::Value::List& texts) {
                const auto request = channels::notifier::readShow(texts);
                return request && show(fromUtf8(request->title), fromUtf8(request->body));
            },
            [] { return false; })
        .on(channels::notifier::clear, [this] { clear(); });
    _messenger->setSyncHandler(std::string(channels::notifier::channel),
                               [this](const orvane::MethodCall& call) { return handle(call); });
}

NotifierChannel::~NotifierChannel() {
    _messenger->removeHandler(std::string(channels::notifier::channel));
    clear();
}

bool NotifierChannel::show(const std::wstring& title, const std::wstring& body) {
    clear();
    if (GetForegroundWindow() == _window)
        return false; // the user already sees the program
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = _window;
    icon.uID = 1;
    icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    icon.uCallbackMessage = kRequestIconMessage;
    icon.hIcon = programIcon();
    copyUtf16Field(icon.szTip, L"Velmora");
    copyUtf16Field(icon.szInfoTitle, title);
    copyUtf16Field(icon.szInfo, body);
    icon.dwInfoFlags = NIIF_INFO;
    _shown = Shell_NotifyIconW(NIM_ADD, &icon) != FALSE;
    // The window asks for attention whether or not the shell took the icon.
    flash(_window, FLASHW_ALL | FLASHW_TIMERNOFG);
    return _shown;
}

void NotifierChannel::clear() {
    if (!_shown)
        return;
    _shown = false;
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = _window;
    icon.uID = 1;
    Shell_NotifyIconW(NIM_DELETE, &icon);
    flash(_window, FLASHW_STOP);
}

bool NotifierChannel::handleMessage(UINT message, LPARAM lParam) {
    if (message != kRequestIconMessage)
        return false;
    const UINT event = LOWORD(lParam);
    if (event == kBalloonUserClick || event == WM_LBUTTONUP)
        bringForward(_window);
    return true;
}

} // namespace velmora::win
