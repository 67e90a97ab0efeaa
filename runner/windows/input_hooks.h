#pragma once

// Local input blocking: a thread of its own owns low-level keyboard and mouse
// hooks that swallow physical input and let injected input pass.

#include <windows.h>

#include <thread>

namespace velmora::win {

using PostThreadMessageFn = BOOL(WINAPI*)(DWORD, UINT, WPARAM, LPARAM);

class InputHooks {
public:
    // The call that tells the hook thread to stop; tests stand in for it.
    explicit InputHooks(PostThreadMessageFn post = PostThreadMessageW) : _post(post) {}
    ~InputHooks() {
        // Unreachable at the end: the thread outlives this object rather than hang the runner.
        if (setBlocked(false))
            _thread.detach();
    }
    InputHooks(const InputHooks&) = delete;
    InputHooks& operator=(const InputHooks&) = delete;

    // The resulting state: true only when both hooks are in place after the call.
    bool setBlocked(bool on);
    bool blocked() const { return _thread.joinable(); }

    static LRESULT CALLBACK _keyboard(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK _mouse(int code, WPARAM wParam, LPARAM lParam);

private:
    PostThreadMessageFn _post;
    std::thread _thread;
    DWORD _threadId = 0;
};

} // namespace velmora::win
