#include "platform/host_platform.h"

#ifdef _WIN32
#include "platform/windows/windows_capture.h"
#include "platform/windows/windows_host.h"
#else
#include "platform/linux/linux_capture.h"
#include "platform/linux/linux_host.h"
#endif

namespace velmora {

std::unique_ptr<HostPlatform> HostPlatform::current(const orvane::Messenger& messenger) {
    // The edition's capture comes with its facade: the screens it lists are the ones captured.
#ifdef _WIN32
    webrtc::installCaptureSource(std::make_shared<WindowsCaptureSource>());
    return std::make_unique<WindowsHost>(messenger, win::windowsNatives());
#else
    installLinuxCaptureSource();
    return std::make_unique<LinuxHost>(messenger);
#endif
}

} // namespace velmora
