#pragma once

// The Windows edition's capture source: desktop duplication
// (d3d11screencapturesrc) per monitor, WASAPI loopback for the system sound,
// remote sound on WASAPI.

#include "platform/windows/display_pairing.h"
#include "webrtc/capture_source.h"

#include <functional>
#include <vector>

namespace velmora {

class WindowsCaptureSource : public webrtc::CaptureSource {
public:
    // Reads the desktop's screens; the system's unless a test gives its own.
    using ScreenReader = std::function<std::vector<win::PairedScreen>()>;
    explicit WindowsCaptureSource(ScreenReader readScreens = {});

    // One per monitor, its id the index of its display device (the index the
    // runner's screenArea takes), in device order, geometry in pixels.
    QList<webrtc::DesktopSource> screens() override;
    // Captures the monitor paired with that index, by its handle.
    webrtc::TrackPtr openScreen(const QString& id, double frameRate) override;
    webrtc::TrackPtr openSound() override;
    GstElement* makeSoundOutput() override;

private:
    ScreenReader _readScreens;
};

} // namespace velmora
