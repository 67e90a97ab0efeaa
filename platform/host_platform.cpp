#include "platform/host_platform.h"

#ifdef _WIN32
#include "platform/windows/windows_host.h"
#else
#include "platform/linux/linux_host.h"
#endif

namespace velmora {

std::unique_ptr<HostPlatform> HostPlatform::current(const orvane::Messenger& messenger) {
#ifdef _WIN32
    return std::make_unique<WindowsHost>(messenger, win::windowsNatives());
#else
    return std::make_unique<LinuxHost>(messenger);
#endif
}

} // namespace velmora
