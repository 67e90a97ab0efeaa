#pragma once

// What the low-level hooks swallow while input is blocked: physical presses
// and moves; releases and injected input pass. Portable, tested in both lanes.

#include <cstdint>

namespace velmora::win {

// True swallows the event.
bool swallowKey(std::uintptr_t message, std::uint32_t flags);
bool swallowMouse(std::uintptr_t message, std::uint32_t flags);

} // namespace velmora::win
