#include "platform/windows/display_pairing.h"

namespace velmora::win {

std::vector<PairedScreen> pairScreens(const std::vector<DisplayDevice>& devices,
                                      const std::vector<DisplayMonitor>& monitors) {
    std::vector<PairedScreen> screens;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // A detached output keeps its index, so the ids after it still match screenArea's.
        if (!devices[i].attached)
            continue;
        for (const DisplayMonitor& monitor : monitors) {
            if (monitor.device == devices[i].name) {
                screens.push_back({static_cast<int>(i), monitor});
                break;
            }
        }
    }
    return screens;
}

} // namespace velmora::win
