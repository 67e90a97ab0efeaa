#pragma once

// The runner's `velmora/system` channel, Windows edition: the start-up
// registration, MAC addresses, display geometry, the clipboard stamp, the
// privacy cover, input blocking, and locking, restarting or shutting down.
// Every Windows failure becomes a false, -1 or empty answer.

#include "orvane/messenger.h"
#include "platform/channel_dispatch.h"
#include "runner/windows/input_hooks.h"
#include "runner/windows/privacy_cover.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::win {

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kRunValue[] = L"Velmora";

class SystemChannel {
public:
    struct Options {
        std::wstring executable; // default: this program's module file
        // Starts a program without a window; true when it started.
        std::function<bool(const std::wstring& application, const std::wstring& commandLine)> startProcess;
        DisplayAffinityFn setDisplayAffinity = SetWindowDisplayAffinity;
    };

    SystemChannel(orvane::Messenger& messenger, Options options);
    explicit SystemChannel(orvane::Messenger& messenger) : SystemChannel(messenger, Options{}) {}
    ~SystemChannel(); // lifts the cover, stops blocking, then releases the channel
    SystemChannel(const SystemChannel&) = delete;
    SystemChannel& operator=(const SystemChannel&) = delete;

    orvane::MethodReply handle(const orvane::MethodCall& call) const { return _table.handle(call); }

    HWND coverWindow() const { return _cover.window(); }
    bool inputBlocked() const { return _hooks.blocked(); }

    // The running executable's full path (up to 32768 characters); none on failure.
    static std::optional<std::wstring> modulePath();
    static std::vector<std::string> macs();
    static std::vector<int> screenArea(std::int64_t index);
    static std::int64_t clipboardStamp();
    static bool startWithoutWindow(const std::wstring& application, const std::wstring& commandLine);

private:
    bool autostart() const;
    bool setAutostart(bool on);
    bool shutdownWith(const wchar_t* argument);

    orvane::Messenger* _messenger;
    Options _options;
    PrivacyCover _cover;
    InputHooks _hooks;
    channels::MethodTable _table;
};

} // namespace velmora::win
