#pragma once

// The decoded input events handed to the Windows encoder (the Qt side of it).

#include "platform/host_types.h"
#include "platform/windows/windows_input.h"
#include "session/input_event.h"

#include <optional>
#include <vector>

namespace velmora::win {

// The INPUT records of one event; the encoder's held buttons follow.
std::vector<InputRecord> encode(WindowsInputEncoder& encoder, const InputEvent& event);

inline std::optional<AreaBounds> boundsOf(const std::optional<ScreenArea>& area) {
    if (!area)
        return std::nullopt;
    return area->bounds;
}

} // namespace velmora::win
