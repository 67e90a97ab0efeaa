#pragma once

// What an edition provides for desktop capture: its screens, the screen and
// system-sound tracks, and the element remote sound plays on. The edition
// installs one at start; DesktopCapturer and remote tracks ask it.

#include "webrtc/media_stream.h"

#include <QList>
#include <QRect>
#include <QString>

#include <memory>

typedef struct _GstElement GstElement;

namespace velmora::webrtc {

struct DesktopSource {
    QString id;     // decimal monitor index
    QString name;   // the monitor's own name (not shown to users)
    QRect geometry; // on the desktop, in pixels
    bool operator==(const DesktopSource&) const = default;
};

class CaptureSource {
public:
    virtual ~CaptureSource() = default;

    // Screens in the windowing system's order.
    virtual QList<DesktopSource> screens() = 0;
    // The screen `id` at no more than `frameRate` frames a second.
    // AppException("capture_failed") when it is unknown or cannot be captured.
    virtual TrackPtr openScreen(const QString& id, double frameRate) = 0;
    // The system sound (the default output's loopback); VelmoraError when it does not start.
    virtual TrackPtr openSound() = 0;
    // A new element playing on the default output, or null when there is none.
    // Called on media threads.
    virtual GstElement* makeSoundOutput() = 0;
};

// Replaces the installed source (the edition's, at start).
void installCaptureSource(std::shared_ptr<CaptureSource> source);
// The installed source; before any, one without screens or sound.
std::shared_ptr<CaptureSource> captureSource();

} // namespace velmora::webrtc
