#include "platform/desktop_mapping.h"

#include <algorithm>

namespace velmora {

bool isMain(const AreaBounds& b) {
    return b[0] == 0 && b[1] == 0;
}

DesktopPoint onDesktop(const AreaBounds& b, double x, double y) {
    // A one-pixel-wide desktop has a single column: everything lands on it.
    const double spanX = std::max(b[6] - 1, 1);
    const double spanY = std::max(b[7] - 1, 1);
    return {(b[0] - b[4] + x * (b[2] - 1)) / spanX, (b[1] - b[5] + y * (b[3] - 1)) / spanY};
}

} // namespace velmora
