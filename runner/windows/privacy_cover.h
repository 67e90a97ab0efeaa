#pragma once

// The privacy cover: one opaque, click-through, topmost window over the whole
// virtual screen, left out of every screen capture. Never left up when
// Windows cannot keep it out of the capture.

#include <windows.h>

namespace velmora::win {

using DisplayAffinityFn = BOOL(WINAPI*)(HWND, DWORD);
using LayeredAttributesFn = BOOL(WINAPI*)(HWND, COLORREF, BYTE, DWORD);

inline constexpr wchar_t kCoverClass[] = L"VelmoraCover";
inline constexpr wchar_t kCoverNotice[] = L"Velmora : ce PC est utilis\u00e9 \u00e0 distance.";

class PrivacyCover {
public:
    // The two calls that decide whether a cover may stay up; tests stand in for them.
    explicit PrivacyCover(DisplayAffinityFn setAffinity = SetWindowDisplayAffinity,
                          LayeredAttributesFn setLayered = SetLayeredWindowAttributes)
        : _setAffinity(setAffinity), _setLayered(setLayered) {}
    ~PrivacyCover() { setOn(false); }
    PrivacyCover(const PrivacyCover&) = delete;
    PrivacyCover& operator=(const PrivacyCover&) = delete;

    // The resulting state: true only when a cover is up after the call.
    bool setOn(bool on);
    HWND window() const { return _window; }

private:
    static LRESULT CALLBACK _proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static void _place(HWND window);

    DisplayAffinityFn _setAffinity;
    LayeredAttributesFn _setLayered;
    HWND _window = nullptr;
};

} // namespace velmora::win
