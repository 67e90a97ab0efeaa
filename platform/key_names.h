#pragma once

// The key names a viewer sends and the Windows virtual-key codes they stand
// for: the one vocabulary both editions' injectors read. Qt-free.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

// "a".."z" (as the capital letter's code), "0".."9", "f1".."f12" and the
// named keys (enter, arrowLeft, …); none for any other name.
std::optional<std::uint16_t> virtualKey(std::string_view name);

} // namespace velmora
