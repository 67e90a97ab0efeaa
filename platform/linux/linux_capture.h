#pragma once

// The Linux edition's capture source: one screen per XRandR monitor, grabbed
// by X11ScreenTrack; the default PulseAudio sink's monitor for the system
// sound; remote sound on PulseAudio.

#include "webrtc/capture_source.h"

namespace velmora {

class LinuxCaptureSource : public webrtc::CaptureSource {
public:
    // The monitors of DISPLAY; the whole X screen when RandR lists none.
    QList<webrtc::DesktopSource> screens() override;
    webrtc::TrackPtr openScreen(const QString& id, double frameRate) override;
    webrtc::TrackPtr openSound() override;
    GstElement* makeSoundOutput() override;
};

// Makes LinuxCaptureSource the process's capture source.
void installLinuxCaptureSource();

} // namespace velmora
