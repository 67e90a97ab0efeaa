#pragma once

// The Windows edition's capture source: desktop duplication
// (d3d11screencapturesrc) per output, WASAPI loopback for the system sound,
// remote sound on WASAPI.

#include "webrtc/capture_source.h"

namespace velmora {

class WindowsCaptureSource : public webrtc::CaptureSource {
public:
    // Qt's screens, in pixels; none without a GUI application.
    QList<webrtc::DesktopSource> screens() override;
    webrtc::TrackPtr openScreen(const QString& id, double frameRate) override;
    webrtc::TrackPtr openSound() override;
    GstElement* makeSoundOutput() override;
};

} // namespace velmora
