#include "runner/windows/hook_filter.h"

namespace velmora::win {

namespace {
constexpr std::uint32_t kKeyInjected = 0x10;
constexpr std::uint32_t kMouseInjected = 0x01;
} // namespace

bool swallowKey(std::uintptr_t message, std::uint32_t flags) {
    // Releases always pass, so a key held when blocking starts is not left down.
    const bool press = message == 0x0100 || message == 0x0104; // WM_KEYDOWN, WM_SYSKEYDOWN
    return press && !(flags & kKeyInjected);
}

bool swallowMouse(std::uintptr_t message, std::uint32_t flags) {
    if (flags & kMouseInjected)
        return false;
    switch (message) {
    case 0x0202: // WM_LBUTTONUP
    case 0x0205: // WM_RBUTTONUP
    case 0x0208: // WM_MBUTTONUP
    case 0x020C: // WM_XBUTTONUP
        return false;
    default:
        return true;
    }
}

} // namespace velmora::win
