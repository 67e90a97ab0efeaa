#pragma once

// The runner's `velmora/notifier` channel, Windows edition: a balloon from a
// second notification-area icon and a flashing window while a request waits
// and the window is not in front.

#include "orvane/messenger.h"
#include "platform/channel_dispatch.h"

#include <windows.h>

namespace velmora::win {

inline constexpr UINT kRequestIconMessage = WM_APP + 1;
inline constexpr UINT kBalloonUserClick = 0x0405; // NIN_BALLOONUSERCLICK

class NotifierChannel {
public:
    NotifierChannel(orvane::Messenger& messenger, HWND window);
    ~NotifierChannel(); // clears
    NotifierChannel(const NotifierChannel&) = delete;
    NotifierChannel& operator=(const NotifierChannel&) = delete;

    orvane::MethodReply handle(const orvane::MethodCall& call) const { return _table.handle(call); }
    // Asked first by the main window: true when the message was the request icon's.
    bool handleMessage(UINT message, LPARAM lParam);
    bool shown() const { return _shown; }

private:
    bool show(const std::wstring& title, const std::wstring& body);
    void clear();

    orvane::Messenger* _messenger;
    HWND _window;
    bool _shown = false;
    channels::MethodTable _table;
};

// UTF-8 (as channel texts arrive) to UTF-16; invalid bytes become U+FFFD.
std::wstring fromUtf8(const std::string& text);

} // namespace velmora::win
