#pragma once

// The Win32 calls the Windows facade makes directly, as plain functions so
// that the facade's routing is tested natively with recording stand-ins.
// Qt-free; `windowsNatives()` binds the real ones (Windows only).

#include "platform/windows/unlock_secret.h"
#include "platform/windows/windows_input.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace velmora::win {

inline constexpr std::uint32_t esContinuous = 0x80000000u;
inline constexpr std::uint32_t esSystemRequired = 0x00000001u;
inline constexpr std::uint32_t esDisplayRequired = 0x00000002u;

// The execution-state flags for the two awake wishes.
constexpr std::uint32_t sleepFlags(bool keepAwake, bool stayOnline) {
    std::uint32_t flags = esContinuous;
    if (keepAwake || stayOnline)
        flags |= esSystemRequired;
    if (keepAwake)
        flags |= esDisplayRequired;
    return flags;
}

struct WindowsNatives {
    std::function<unsigned(const std::vector<InputRecord>&)> sendInput;
    std::function<std::uint32_t(std::uint32_t)> setExecutionState;
    // Both raise ProtectError when Windows refuses.
    std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> protect;
    std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> unprotect;
    std::function<bool()> isLocked;
    std::function<bool()> unlockAvailable;
    // `done` runs on a worker thread with true exactly when the service accepted the secret.
    std::function<void(UnlockSecret secret, std::function<void(bool)> done)> unlock;
    std::function<void(bool installed)> setUnlockInstalled;
};

#ifdef _WIN32
WindowsNatives windowsNatives();
// kernel32's SetThreadExecutionState, bound at first use; 0 when it is missing.
std::uint32_t setThreadExecutionState(std::uint32_t flags);
#endif

} // namespace velmora::win
