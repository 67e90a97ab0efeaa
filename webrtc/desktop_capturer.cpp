#include "webrtc/desktop_capturer.h"

#include "base/errors.h"
#include "base/log.h"
#include "webrtc/webrtc.h"

namespace velmora::webrtc {

namespace {

const QVariant member(const QVariantMap& map, const char* key) {
    return map.value(QString::fromLatin1(key));
}

} // namespace

QCoro::Task<QList<DesktopSource>> DesktopCapturer::getSources(SourceType type) {
    if (type != SourceType::screen)
        co_return QList<DesktopSource>{};
    co_return captureSource()->screens();
}

QCoro::Task<TrackPtr> DesktopCapturer::captureSystemSound() {
    if (!initialized())
        initialize();
    co_return captureSource()->openSound();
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

    const std::shared_ptr<CaptureSource> source = captureSource();
    StreamPtr stream = MediaStream::create();
    stream->addTrack(source->openScreen(id, frameRate));
    if (withSound) {
        try {
            stream->addTrack(source->openSound());
        } catch (const VelmoraError& e) {
            // The picture goes on without sound; the stream then has no audio track.
            logFailure(QStringLiteral("Son"), e.message());
        }
    }
    co_return stream;
}

} // namespace velmora::webrtc
