#include "runner/windows/cover_layout.h"

namespace velmora::win {

Rect coverNoticeRect(int virtualLeft, int virtualTop, int primaryWidth, int primaryHeight) {
    return {-virtualLeft, -virtualTop, primaryWidth - virtualLeft, primaryHeight - virtualTop};
}

} // namespace velmora::win
