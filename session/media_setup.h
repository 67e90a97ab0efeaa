#pragma once

// Program-start initialisation of the WebRTC layer.

namespace velmora {

// Once, before the settings are loaded: received media is rendered without
// an added playout delay.
void prepareMedia();

} // namespace velmora
