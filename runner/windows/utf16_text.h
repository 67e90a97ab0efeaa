#pragma once

// Cutting texts to the fixed-size UTF-16 fields Windows takes. Portable,
// tested in both lanes.

#include <cstddef>
#include <string>

namespace velmora::win {

// Cuts UTF-16 text to at most maxUnits code units without splitting a surrogate pair.
std::wstring truncateUtf16(std::wstring text, std::size_t maxUnits);

} // namespace velmora::win
