#pragma once

// Cutting texts to the fixed-size UTF-16 fields Windows takes. Portable,
// tested in both lanes.

#include <cstddef>
#include <cwchar>
#include <string>

namespace velmora::win {

// Cuts UTF-16 text to at most maxUnits code units without splitting a surrogate pair.
std::wstring truncateUtf16(std::wstring text, std::size_t maxUnits);

// Copies text into a fixed field of N units, cut to N - 1 and terminated: the
// shell's tip (128), balloon title (64) and balloon text (256).
template <std::size_t N> void copyUtf16Field(wchar_t (&field)[N], const std::wstring& text) {
    const std::wstring cut = truncateUtf16(text, N - 1);
    std::wmemcpy(field, cut.c_str(), cut.size());
    field[cut.size()] = L'\0';
}

} // namespace velmora::win
