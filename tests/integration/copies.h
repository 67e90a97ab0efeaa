#pragma once

// Two or three copies of Velmora against the real velmora-serveur on
// loopback. The host copies capture their own small Xvfb display, on which
// an X client records the input that reaches it.

#include "tests/support/copies.h"

namespace velmora::test {

// The viewer's probe of the centre of what it shows is near this Y, U, V.
inline bool probeNear(const Copy& viewer, std::array<int, 3> want, int tolerance = 24) {
    const Json& centre = viewer.state()["probe"];
    if (!centre.is_array() || centre.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i)
        if (std::abs(centre[size_t(i)].get<int>() - want[size_t(i)]) > tolerance)
            return false;
    return true;
}

} // namespace velmora::test
