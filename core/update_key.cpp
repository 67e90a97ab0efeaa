#include "core/update_key.h"

namespace velmora {

QString updateKey() {
    return QStringLiteral(VELMORA_UPDATE_KEY);
}

int runningBuild() {
    return VELMORA_BUILD_NUMBER;
}

} // namespace velmora
