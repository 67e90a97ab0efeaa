// A position on one screen onto the virtual desktop: Qt-free, runs natively
// and in the Windows lane.
#include "platform/desktop_mapping.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(DesktopMapping, IsMainAndOnDesktop) {
    struct Case {
        AreaBounds bounds;
        double x, y;
        bool main;
        double dx, dy;
    } cases[] = {
        // One 1920 × 1080 screen: the identity.
        {{0, 0, 1920, 1080, 0, 0, 1920, 1080}, 0.0, 0.0, true, 0.0, 0.0},
        {{0, 0, 1920, 1080, 0, 0, 1920, 1080}, 1.0, 1.0, true, 1.0, 1.0},
        // A second screen right of the primary: first and last columns.
        {{1920, 0, 1920, 1080, 0, 0, 3840, 1080}, 0.0, 0.5, false, 1920.0 / 3839, 0.5},
        {{1920, 0, 1920, 1080, 0, 0, 3840, 1080}, 1.0, 1.0, false, 1.0, 1.0},
        // A screen left of the primary, lower and smaller.
        {{-1280, 200, 1280, 720, -1280, 0, 3200, 1080}, 0.0, 0.0, false, 0.0, 200.0 / 1079},
        {{-1280, 200, 1280, 720, -1280, 0, 3200, 1080}, 1.0, 1.0, false, 1279.0 / 3199, 919.0 / 1079},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isMain(c.bounds), c.main);
        const DesktopPoint p = onDesktop(c.bounds, c.x, c.y);
        EXPECT_NEAR(p.x, c.dx, 1e-9);
        EXPECT_NEAR(p.y, c.dy, 1e-9);
    }
}
