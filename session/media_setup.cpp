#include "session/media_setup.h"

#include "webrtc/webrtc.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <cstdlib>

namespace velmora {

void prepareMedia() { webrtc::initialize(webrtc::InitOptions{.zeroPlayoutDelay = true}); }

int firstDisplayLongestSide() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 0;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return 0;
    const QScreen* first = screens.first();
    const QSize size = first->geometry().size();
    const double ratio = first->devicePixelRatio();
    return int(std::lround(std::max(std::abs(size.width()), std::abs(size.height())) * ratio));
}

} // namespace velmora
