#pragma once

// Local input blocking: a thread of its own owns low-level keyboard and mouse
// hooks that swallow physical input and let injected input pass.

#include <windows.h>

#include <thread>

namespace velmora::win {

class InputHooks {
public:
    InputHooks() = default;
    ~InputHooks() { setBlocked(false); }
    InputHooks(const InputHooks&) = delete;
    InputHooks& operator=(const InputHooks&) = delete;

    // The resulting state: true only when both hooks are in place after the call.
    bool setBlocked(bool on);
    bool blocked() const { return _thread.joinable(); }

    static LRESULT CALLBACK _keyboard(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK _mouse(int code, WPARAM wParam, LPARAM lParam);

private:
    std::thread _thread;
    DWORD _threadId = 0;
};

} // namespace velmora::win
