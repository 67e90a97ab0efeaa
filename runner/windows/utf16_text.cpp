#include "runner/windows/utf16_text.h"

namespace velmora::win {

std::wstring truncateUtf16(std::wstring text, std::size_t maxUnits) {
    if (text.size() <= maxUnits)
        return text;
    text.resize(maxUnits);
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF)
        text.pop_back();
    return text;
}

} // namespace velmora::win
