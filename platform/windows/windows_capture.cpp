#include "platform/windows/windows_capture.h"

#include "base/errors.h"
#include "base/log.h"
#include "webrtc/capture_tracks.h"

#include <gst/gst.h>

#include <QGuiApplication>
#include <QScreen>

namespace velmora {

QList<webrtc::DesktopSource> WindowsCaptureSource::screens() {
    // Desktop duplication numbers the outputs in the windowing system's
    // order, which Qt's screen list follows.
    QList<webrtc::DesktopSource> out;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        for (int i = 0; i < screens.size(); ++i) {
            const QRect g = screens[i]->geometry();
            const qreal r = screens[i]->devicePixelRatio();
            out.append(
                webrtc::DesktopSource{QString::number(i), screens[i]->name(), QRect(g.topLeft() * r, g.size() * r)});
        }
    }
    return out;
}

webrtc::TrackPtr WindowsCaptureSource::openScreen(const QString& id, double frameRate) {
    bool ok = false;
    const int index = id.toInt(&ok);
    if (!ok || index < 0)
        throw AppException(QStringLiteral("capture_failed"));
    try {
        return webrtc::PipelineTrack::launch(
            webrtc::MediaKind::video,
            QStringLiteral("d3d11screencapturesrc monitor-index=%1 show-cursor=true ! video/x-raw(memory:D3D11Memory),"
                           "framerate=%2/1 ! d3d11download ! videoconvert ! video/x-raw,format=I420 ! "
                           "appsink name=out max-buffers=1 drop=true")
                .arg(index)
                .arg(int(frameRate)));
    } catch (const VelmoraError& e) {
        logFailure(QStringLiteral("Capture"), e.message());
        throw AppException(QStringLiteral("capture_failed"));
    }
}

webrtc::TrackPtr WindowsCaptureSource::openSound() {
    return webrtc::PipelineTrack::launch(
        webrtc::MediaKind::audio,
        QStringLiteral("wasapi2src loopback=true low-latency=true ! audioconvert ! audioresample ! "
                       "audio/x-raw,format=S16LE,rate=48000,channels=2 ! appsink name=out max-buffers=20 drop=true"));
}

GstElement* WindowsCaptureSource::makeSoundOutput() {
    GstElement* sink = gst_element_factory_make("wasapi2sink", nullptr);
    return sink ? sink : gst_element_factory_make("autoaudiosink", nullptr);
}

} // namespace velmora
