#pragma once

// The unlock secret on its way to the service: its UTF-16 code units in one
// heap buffer that moves without being copied and is overwritten with zeros
// when done. A std::wstring would not do: a short one lives inside the object
// and is copied on every move, and the moved-from copies keep the digits.
// Qt-free, so both lanes build it.

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

namespace velmora::win {

class UnlockSecret {
public:
    UnlockSecret() = default;
    explicit UnlockSecret(std::u16string_view units)
        : _units(std::make_unique<char16_t[]>(units.size())), _size(units.size()) {
        for (std::size_t i = 0; i < _size; ++i)
            _units[i] = units[i];
    }
    UnlockSecret(UnlockSecret&& other) noexcept
        : _units(std::move(other._units)), _size(std::exchange(other._size, 0)) {}
    UnlockSecret& operator=(UnlockSecret&& other) noexcept {
        if (this != &other) {
            wipe();
            _units = std::move(other._units);
            _size = std::exchange(other._size, 0);
        }
        return *this;
    }
    UnlockSecret(const UnlockSecret&) = delete;
    UnlockSecret& operator=(const UnlockSecret&) = delete;
    ~UnlockSecret() { wipe(); }

    std::u16string_view units() const { return {_units.get(), _size}; }

    // Overwrites the code units with zeros; the buffer stays until destruction.
    void wipe() {
        volatile char16_t* unit = _units.get(); // volatile: the stores are never left out
        for (std::size_t i = 0; i < _size; ++i)
            unit[i] = 0;
    }

private:
    std::unique_ptr<char16_t[]> _units;
    std::size_t _size = 0;
};

} // namespace velmora::win
