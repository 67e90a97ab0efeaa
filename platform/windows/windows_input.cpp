#include "platform/windows/windows_input.h"

#include "platform/key_names.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#ifdef _WIN32
#include <windows.h>
#endif

namespace velmora::win {

namespace {

constexpr std::uint32_t inputMouse = 0;
constexpr std::uint32_t inputKeyboard = 1;

void put16(InputRecord& r, std::size_t at, std::uint16_t v) {
    r[at] = static_cast<std::uint8_t>(v);
    r[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(InputRecord& r, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i)
        r[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t downFlag(MouseButton b) {
    switch (b) {
    case MouseButton::left:
        return 0x0002;
    case MouseButton::right:
        return 0x0008;
    case MouseButton::middle:
        return 0x0020;
    }
    return 0;
}

std::uint16_t modifierKey(Modifier m) {
    switch (m) {
    case Modifier::ctrl:
        return 17;
    case Modifier::alt:
        return 18;
    case Modifier::shift:
        return 16;
    case Modifier::meta:
        return 91; // left Windows key
    }
    return 0;
}

// Rounds halves away from zero (32767.5 → 32768); an area that does not fit
// its desktop can give any value, so it is kept within the field's range.
std::int32_t roundAway(double v) {
    if (!std::isfinite(v))
        return 0;
    return static_cast<std::int32_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

} // namespace

InputRecord WindowsInputEncoder::_key(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
    InputRecord r{};
    put32(r, 0, inputKeyboard);
    put16(r, 8, vk);
    put16(r, 10, scan);
    put32(r, 12, flags);
    return r;
}

InputRecord WindowsInputEncoder::_mouse(std::uint32_t flags, double x, double y, std::int32_t data) const {
    if ((flags & flags::mouseAbsolute) && area && !isMain(*area)) {
        const DesktopPoint p = onDesktop(*area, x, y);
        x = p.x;
        y = p.y;
        flags |= flags::mouseVirtualDesk;
    }
    InputRecord r{};
    put32(r, 0, inputMouse);
    put32(r, 8, static_cast<std::uint32_t>(roundAway(x * 65535.0)));
    put32(r, 12, static_cast<std::uint32_t>(roundAway(y * 65535.0)));
    put32(r, 16, static_cast<std::uint32_t>(data));
    put32(r, 20, flags);
    return r;
}

std::vector<InputRecord> WindowsInputEncoder::pointer(PointerPhase phase, double x, double y, MouseButton button) {
    std::uint32_t f = flags::mouseMove | flags::mouseAbsolute;
    switch (phase) {
    case PointerPhase::down:
        f |= downFlag(button);
        if (std::find(_pressed.begin(), _pressed.end(), button) == _pressed.end())
            _pressed.push_back(button);
        break;
    case PointerPhase::up: {
        auto it = std::find(_pressed.begin(), _pressed.end(), button);
        // Never release a button this encoder did not press: it may be the local user's.
        if (it == _pressed.end())
            return {};
        _pressed.erase(it);
        f |= downFlag(button) * 2;
        break;
    }
    case PointerPhase::move:
        break;
    }
    return {_mouse(f, x, y)};
}

std::vector<InputRecord> WindowsInputEncoder::wheel(double x, double y, double delta) {
    return {_mouse(flags::mouseMove | flags::mouseAbsolute, x, y),
            _mouse(flags::mouseWheel, 0.0, 0.0, roundAway(-delta * 120.0))};
}

std::vector<InputRecord> WindowsInputEncoder::text(std::u16string_view text) const {
    std::vector<InputRecord> out;
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue; // CR LF types one Enter, on the LF
        if (c == u'\n') {
            out.push_back(_key(13));
            out.push_back(_key(13, 0, flags::keyUp));
        } else {
            out.push_back(_key(0, c, flags::keyUnicode));
            out.push_back(_key(0, c, flags::keyUnicode | flags::keyUp));
        }
    }
    return out;
}

std::vector<InputRecord> WindowsInputEncoder::key(std::string_view name, std::span<const Modifier> modifiers) const {
    auto vk = virtualKey(name);
    if (!vk)
        return {};
    std::vector<InputRecord> out;
    out.reserve(modifiers.size() * 2 + 2);
    for (Modifier m : modifiers)
        out.push_back(_key(modifierKey(m)));
    const std::uint32_t ext = (*vk >= 33 && *vk <= 46) ? flags::keyExtended : 0;
    out.push_back(_key(*vk, 0, ext));
    out.push_back(_key(*vk, 0, ext | flags::keyUp));
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        out.push_back(_key(modifierKey(*it), 0, flags::keyUp));
    return out;
}

std::vector<InputRecord> WindowsInputEncoder::releaseAll() {
    std::vector<InputRecord> out;
    for (MouseButton b : _pressed)
        out.push_back(_mouse(downFlag(b) * 2));
    _pressed.clear();
    return out;
}

std::uint32_t readU32(const InputRecord& r, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(r[at + i]) << (8 * i);
    return v;
}

std::int32_t readI32(const InputRecord& r, std::size_t at) {
    return static_cast<std::int32_t>(readU32(r, at));
}

std::uint16_t readU16(const InputRecord& r, std::size_t at) {
    return static_cast<std::uint16_t>(r[at] | (r[at + 1] << 8));
}

#ifdef _WIN32
static_assert(sizeof(INPUT) == std::tuple_size_v<InputRecord>, "the 64-bit INPUT layout");

unsigned sendInputs(const std::vector<InputRecord>& records) {
    if (records.empty())
        return 0;
    const std::size_t size = records.size() * sizeof(InputRecord);
    // INPUT holds pointer-sized members: the heap gives the alignment a byte vector might not.
    void* buffer = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
    if (!buffer)
        return 0;
    for (std::size_t i = 0; i < records.size(); ++i)
        std::memcpy(static_cast<std::uint8_t*>(buffer) + i * sizeof(InputRecord), records[i].data(),
                    sizeof(InputRecord));
    UINT sent = SendInput(static_cast<UINT>(records.size()), static_cast<LPINPUT>(buffer),
                          static_cast<int>(sizeof(InputRecord)));
    HeapFree(GetProcessHeap(), 0, buffer);
    return sent;
}
#endif

} // namespace velmora::win
