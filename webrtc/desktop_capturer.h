#pragma once

// Screen sources and display capture with the system's sound, from the
// edition's capture source (webrtc/capture_source.h). Linux: one source per
// XRandR monitor, id = its index in decimal (the runner's `screenArea` uses
// the same index); video follows the screen's X DAMAGE, paced by the
// senders' frame-rate cap; sound is the default PulseAudio sink's monitor.
// Windows: desktop duplication and WASAPI loopback.

#include "webrtc/capture_source.h"
#include "webrtc/media_stream.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

namespace velmora::webrtc {

enum class SourceType { screen, window };

class DesktopCapturer {
public:
    // Screen sources in the windowing system's order; windows are not offered
    // (an empty list for SourceType::window).
    static QCoro::Task<QList<DesktopSource>> getSources(SourceType type = SourceType::screen);

    // A stream with the screen's video track (and the system-sound track when
    // "audio" is true) for constraints of the form
    // {"video": {"deviceId": {"exact": id}, "mandatory": {"frameRate": 30.0}}, "audio": true}.
    // AppException("capture_failed") when the screen is unknown or capture
    // cannot start; FormatError when the constraints are malformed.
    static QCoro::Task<StreamPtr> getDisplayMedia(QVariantMap constraints);

    // The system-sound track alone (the default output's monitor).
    static QCoro::Task<TrackPtr> captureSystemSound();
};

} // namespace velmora::webrtc
