#pragma once

// Windows INPUT records for the decoded input events, as little-endian byte
// buffers in the documented 64-bit layout (40 bytes each). Qt-free: the
// encoding is portable and tested natively; only sendInputs calls Windows.

#include "platform/desktop_mapping.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::win {

using InputRecord = std::array<std::uint8_t, 40>;

// The selected screen's area, as the desktop mapping reads it.
using velmora::AreaBounds;

namespace flags {
inline constexpr std::uint32_t mouseMove = 0x0001;
inline constexpr std::uint32_t mouseWheel = 0x0800;
inline constexpr std::uint32_t mouseVirtualDesk = 0x4000;
inline constexpr std::uint32_t mouseAbsolute = 0x8000;
inline constexpr std::uint32_t keyExtended = 1;
inline constexpr std::uint32_t keyUp = 2;
inline constexpr std::uint32_t keyUnicode = 4;
} // namespace flags

// Plain mirrors of the event enumerations, in the same order.
enum class MouseButton : std::uint8_t { left, right, middle };
enum class PointerPhase : std::uint8_t { down, move, up };
enum class Modifier : std::uint8_t { ctrl, alt, shift, meta };

class WindowsInputEncoder {
public:
    // The selected screen's area; none maps positions onto the primary screen.
    std::optional<AreaBounds> area;

    std::vector<InputRecord> pointer(PointerPhase phase, double x, double y, MouseButton button);
    std::vector<InputRecord> wheel(double x, double y, double delta);
    std::vector<InputRecord> text(std::u16string_view text) const;
    std::vector<InputRecord> key(std::string_view name, std::span<const Modifier> modifiers) const;
    std::vector<InputRecord> nav() const { return {}; }

    // Releases every button that injected input holds, in the order pressed.
    std::vector<InputRecord> releaseAll();
    const std::vector<MouseButton>& pressed() const { return _pressed; }

    static InputRecord _key(std::uint16_t vk, std::uint16_t scan = 0, std::uint32_t flags = 0);
    InputRecord _mouse(std::uint32_t flags, double x = 0.0, double y = 0.0, std::int32_t data = 0) const;

private:
    std::vector<MouseButton> _pressed; // insertion-ordered set
};

// Field readers for tests and logs.
std::uint32_t readU32(const InputRecord& record, std::size_t offset);
std::int32_t readI32(const InputRecord& record, std::size_t offset);
std::uint16_t readU16(const InputRecord& record, std::size_t offset);

#ifdef _WIN32
// Packs the records into one native buffer and injects them with one SendInput
// call; answers how many records Windows took (0 for an empty list).
unsigned sendInputs(const std::vector<InputRecord>& records);
#endif

} // namespace velmora::win
