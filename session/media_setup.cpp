#include "session/media_setup.h"

#include "webrtc/webrtc.h"

namespace velmora {

void prepareMedia() {
    webrtc::initialize(webrtc::InitOptions{.zeroPlayoutDelay = true});
}

} // namespace velmora
