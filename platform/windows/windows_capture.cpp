#include "platform/windows/windows_capture.h"

#include "base/errors.h"
#include "base/log.h"
#include "webrtc/capture_tracks.h"

#include <gst/gst.h>

#include <optional>

namespace velmora {

WindowsCaptureSource::WindowsCaptureSource(ScreenReader readScreens) : _readScreens(std::move(readScreens)) {
#ifdef _WIN32
    if (!_readScreens)
        _readScreens = win::desktopScreens;
#endif
}

QList<webrtc::DesktopSource> WindowsCaptureSource::screens() {
    QList<webrtc::DesktopSource> out;
    if (!_readScreens)
        return out;
    for (const win::PairedScreen& screen : _readScreens()) {
        const win::DisplayMonitor& m = screen.monitor;
        out.append(webrtc::DesktopSource{QString::number(screen.index), QString::fromStdWString(m.device),
                                         QRect(m.left, m.top, m.width, m.height)});
    }
    return out;
}

webrtc::TrackPtr WindowsCaptureSource::openScreen(const QString& id, double frameRate) {
    bool ok = false;
    const int index = id.toInt(&ok);
    std::optional<std::uint64_t> monitor;
    if (ok && _readScreens)
        for (const win::PairedScreen& screen : _readScreens())
            if (screen.index == index)
                monitor = screen.monitor.handle;
    if (!monitor)
        throw AppException(QStringLiteral("capture_failed"));
    try {
        // Converted once, into the colours the encoder sends (BT.601), whatever the screen's size.
        return webrtc::PipelineTrack::launch(
            webrtc::MediaKind::video,
            QStringLiteral(
                "d3d11screencapturesrc monitor-handle=%1 show-cursor=true ! video/x-raw(memory:D3D11Memory),"
                "framerate=%2/1 ! d3d11download ! videoconvert ! video/x-raw,format=I420,colorimetry=bt601 ! "
                "appsink name=out max-buffers=1 drop=true")
                .arg(qulonglong(*monitor))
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
