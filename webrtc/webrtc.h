#pragma once

// One-time set-up of the WebRTC layer (GStreamer, plug-in checks, the DTLS
// certificate) and the process-wide options every peer connection reads.

#include <QStringList>

namespace velmora::webrtc {

struct InitOptions {
    // Received audio and video are rendered at once: minimal jitter buffer,
    // sinks that do not wait for the clock.
    bool zeroPlayoutDelay = false;
};

// Initialises GStreamer and warms the DTLS certificate; later calls only
// update the options. Raises VelmoraError when a needed plug-in is missing.
void initialize(const InitOptions& options = {});
bool initialized();
const InitOptions& options();

// Host addresses that ICE gathers on; empty (the default) means every
// interface. Tests limit it to 127.0.0.1.
void setLocalAddresses(const QStringList& addresses);
QStringList localAddresses();

} // namespace velmora::webrtc
