#pragma once

// Program-start initialisation of the WebRTC layer.

namespace velmora {

// Once, before the settings are loaded: received media is rendered without
// an added playout delay.
void prepareMedia();

// The longest side, in physical pixels, of the first display the windowing
// system reports (0 when there is none).
int firstDisplayLongestSide();

} // namespace velmora
