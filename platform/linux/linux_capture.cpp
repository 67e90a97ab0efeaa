#include "platform/linux/linux_capture.h"

#include "base/errors.h"
#include "platform/linux/x11_screen_track.h"
#include "webrtc/capture_tracks.h"

#include <gst/gst.h>

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace velmora {

QList<webrtc::DesktopSource> LinuxCaptureSource::screens() {
    QList<webrtc::DesktopSource> out;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return out;
    int count = 0;
    int eventBase = 0, errorBase = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase)) {
        XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        for (int i = 0; monitors && i < count; ++i) {
            char* name = monitors[i].name ? XGetAtomName(display, monitors[i].name) : nullptr;
            out.append(
                webrtc::DesktopSource{QString::number(i), name ? QString::fromLocal8Bit(name) : QString(),
                                      QRect(monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height)});
            if (name)
                XFree(name);
        }
        if (monitors)
            XRRFreeMonitors(monitors);
    }
    if (out.isEmpty()) {
        // No RandR: the whole X screen is the one monitor.
        int screen = DefaultScreen(display);
        out.append(webrtc::DesktopSource{QStringLiteral("0"), QStringLiteral("screen"),
                                         QRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen))});
    }
    XCloseDisplay(display);
    return out;
}

webrtc::TrackPtr LinuxCaptureSource::openScreen(const QString& id, double frameRate) {
    const QList<webrtc::DesktopSource> sources = screens();
    auto it = std::find_if(sources.begin(), sources.end(), [&](const webrtc::DesktopSource& s) { return s.id == id; });
    if (it == sources.end())
        throw AppException(QStringLiteral("capture_failed"));
    return X11ScreenTrack::open(qgetenv("DISPLAY"), it->geometry, frameRate);
}

webrtc::TrackPtr LinuxCaptureSource::openSound() {
    // The default output's monitor, in small blocks so sound keeps pace with the picture.
    return webrtc::PipelineTrack::launch(
        webrtc::MediaKind::audio,
        QStringLiteral("pulsesrc device=@DEFAULT_MONITOR@ buffer-time=40000 latency-time=10000 ! audioconvert ! "
                       "audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! "
                       "appsink name=out max-buffers=20 drop=true"));
}

GstElement* LinuxCaptureSource::makeSoundOutput() {
    return gst_element_factory_make("pulsesink", nullptr);
}

void installLinuxCaptureSource() {
    webrtc::installCaptureSource(std::make_shared<LinuxCaptureSource>());
}

} // namespace velmora
