#include "platform/windows/windows_natives.h"

#include "platform/windows/dpapi.h"
#include "platform/windows/windows_unlock.h"

#include <windows.h>

namespace velmora::win {

std::uint32_t setThreadExecutionState(std::uint32_t flags) {
    using Fn = EXECUTION_STATE(WINAPI*)(EXECUTION_STATE);
    static const Fn fn = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        return kernel ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadExecutionState")))
                      : nullptr;
    }();
    return fn ? fn(flags) : 0;
}

WindowsNatives windowsNatives() {
    WindowsNatives n;
    n.sendInput = [](const std::vector<InputRecord>& records) { return sendInputs(records); };
    n.setExecutionState = setThreadExecutionState;
    n.protect = [](const std::vector<std::uint8_t>& plain) { return win::protect(plain); };
    n.unprotect = [](const std::vector<std::uint8_t>& sealed) { return win::unprotect(sealed); };
    n.isLocked = [] { return win::isLocked(); };
    n.unlockAvailable = [] { return win::isAvailable(); };
    n.unlock = [](UnlockSecret secret, std::function<void(bool)> done) {
        win::unlock(std::move(secret), std::move(done));
    };
    n.setUnlockInstalled = [](bool installed) { win::setInstalled(installed); };
    return n;
}

} // namespace velmora::win
