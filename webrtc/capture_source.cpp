/*
 * Keeps the process-wide capture source behind a mutex, starting with one that has no screens and
 * throws when asked for a track.
 */
#include "webrtc/capture_source.h"

#include "base/errors.h"

#include <mutex>

namespace velmora::webrtc {

namespace {

// What a process without an edition (a plain WebRTC test) captures: nothing.
class NoCapture : public CaptureSource {
public:
    QList<DesktopSource> screens() override { return {}; }
    TrackPtr openScreen(const QString&, double) override { throw AppException(QStringLiteral("capture_failed")); }
    TrackPtr openSound() override { throw VelmoraError(QStringLiteral("capture : aucune source de son")); }
    GstElement* makeSoundOutput() override { return nullptr; }
};

struct Installed {
    std::mutex mutex;
    std::shared_ptr<CaptureSource> source = std::make_shared<NoCapture>();
};

Installed& installed() {
    // Built on first use, so it does not depend on the order of static initialisation.
    static Installed state;
    return state;
}

} // namespace

void installCaptureSource(std::shared_ptr<CaptureSource> source) {
    Installed& state = installed();
    std::lock_guard lock(state.mutex);
    // Null brings the empty source back, so captureSource() never returns null.
    state.source = source ? std::move(source) : std::make_shared<NoCapture>();
}

std::shared_ptr<CaptureSource> captureSource() {
    Installed& state = installed();
    std::lock_guard lock(state.mutex);
    // A shared copy: the caller's source stays alive even if another is installed meanwhile.
    return state.source;
}

} // namespace velmora::webrtc
