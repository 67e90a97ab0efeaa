#include "webrtc/desktop_capturer.h"

#include "base/errors.h"
#include "base/log.h"
#include "webrtc/capture_tracks.h"
#include "webrtc/webrtc.h"

#include <QGuiApplication>
#include <QScreen>

#ifdef __linux__
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#endif

namespace velmora::webrtc {

namespace {

#ifdef __linux__
QList<DesktopSource> x11Monitors() {
    QList<DesktopSource> out;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return out;
    int count = 0;
    int eventBase = 0, errorBase = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase)) {
        XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        for (int i = 0; monitors && i < count; ++i) {
            char* name = monitors[i].name ? XGetAtomName(display, monitors[i].name) : nullptr;
            out.append(DesktopSource{QString::number(i), name ? QString::fromLocal8Bit(name) : QString(),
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
        out.append(DesktopSource{QStringLiteral("0"), QStringLiteral("screen"),
                                 QRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen))});
    }
    XCloseDisplay(display);
    return out;
}
// Xlib's macros clash with Qt's names below.
#undef Bool
#undef None
#undef Status
#endif

QString soundPipeline() {
#ifdef _WIN32
    return QStringLiteral("wasapi2src loopback=true low-latency=true ! audioconvert ! audioresample ! "
                          "audio/x-raw,format=S16LE,rate=48000,channels=2 ! appsink name=out max-buffers=20 drop=true");
#else
    // The default output's monitor, in small blocks so sound keeps pace with the picture.
    return QStringLiteral("pulsesrc device=@DEFAULT_MONITOR@ buffer-time=40000 latency-time=10000 ! audioconvert ! "
                          "audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! "
                          "appsink name=out max-buffers=20 drop=true");
#endif
}

const QVariant member(const QVariantMap& map, const char* key) { return map.value(QString::fromLatin1(key)); }

} // namespace

QCoro::Task<QList<DesktopSource>> DesktopCapturer::getSources(SourceType type) {
    if (type != SourceType::screen)
        co_return QList<DesktopSource>{};
#ifdef __linux__
    co_return x11Monitors();
#else
    // Desktop duplication numbers the outputs in the windowing system's
    // order, which Qt's screen list follows.
    QList<DesktopSource> out;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        for (int i = 0; i < screens.size(); ++i) {
            const QRect g = screens[i]->geometry();
            const qreal r = screens[i]->devicePixelRatio();
            out.append(DesktopSource{QString::number(i), screens[i]->name(),
                                     QRect(g.topLeft() * r, g.size() * r)});
        }
    }
    co_return out;
#endif
}

QCoro::Task<TrackPtr> DesktopCapturer::captureSystemSound() {
    if (!initialized())
        initialize();
    co_return PipelineTrack::launch(MediaKind::audio, soundPipeline());
}

QCoro::Task<StreamPtr> DesktopCapturer::getDisplayMedia(QVariantMap constraints) {
    if (!initialized())
        initialize();
    QVariant video = member(constraints, "video");
    if (video.typeId() != QMetaType::QVariantMap)
        throw FormatError(QStringLiteral("contraintes de capture : « video » attendu"));
    QVariantMap videoMap = video.toMap();
    QVariant deviceId = member(videoMap, "deviceId");
    QString id;
    if (deviceId.typeId() == QMetaType::QVariantMap)
        id = member(deviceId.toMap(), "exact").toString();
    else if (deviceId.typeId() == QMetaType::QString)
        id = deviceId.toString();
    if (id.isEmpty())
        throw FormatError(QStringLiteral("contraintes de capture : écran non précisé"));
    double frameRate = 30.0;
    QVariant mandatory = member(videoMap, "mandatory");
    if (mandatory.typeId() == QMetaType::QVariantMap) {
        QVariant rate = member(mandatory.toMap(), "frameRate");
        if (rate.isValid()) {
            bool ok = false;
            frameRate = rate.toDouble(&ok);
            if (!ok || frameRate <= 0)
                throw FormatError(QStringLiteral("contraintes de capture : cadence invalide"));
        }
    }
    QVariant audio = member(constraints, "audio");
    bool withSound = audio.typeId() == QMetaType::Bool ? audio.toBool() : audio.isValid() && !audio.isNull();

    StreamPtr stream = MediaStream::create();
#ifdef __linux__
    QList<DesktopSource> sources = x11Monitors();
    auto it = std::find_if(sources.begin(), sources.end(), [&](const DesktopSource& s) { return s.id == id; });
    if (it == sources.end())
        throw AppException(QStringLiteral("capture_failed"));
    stream->addTrack(ScreenTrack::open(qgetenv("DISPLAY"), it->geometry, frameRate));
#else
    bool ok = false;
    int index = id.toInt(&ok);
    if (!ok || index < 0)
        throw AppException(QStringLiteral("capture_failed"));
    try {
        stream->addTrack(PipelineTrack::launch(
            MediaKind::video,
            QStringLiteral("d3d11screencapturesrc monitor-index=%1 show-cursor=true ! video/x-raw(memory:D3D11Memory),"
                           "framerate=%2/1 ! d3d11download ! videoconvert ! video/x-raw,format=I420 ! "
                           "appsink name=out max-buffers=1 drop=true")
                .arg(index)
                .arg(int(frameRate))));
    } catch (const VelmoraError& e) {
        logFailure(QStringLiteral("Capture"), e.message());
        throw AppException(QStringLiteral("capture_failed"));
    }
#endif
    if (withSound) {
        try {
            stream->addTrack(PipelineTrack::launch(MediaKind::audio, soundPipeline()));
        } catch (const VelmoraError& e) {
            // The picture goes on without sound; the stream then has no audio track.
            logFailure(QStringLiteral("Son"), e.message());
        }
    }
    co_return stream;
}

} // namespace velmora::webrtc
