#include "platform/key_names.h"

#include <algorithm>
#include <utility>

namespace velmora {

std::optional<std::uint16_t> virtualKey(std::string_view name) {
    if (name.size() == 1) {
        char c = name[0];
        if (c >= 'a' && c <= 'z')
            return static_cast<std::uint16_t>(c - 'a' + 'A');
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return static_cast<std::uint16_t>(c);
        return std::nullopt;
    }
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        std::string_view digits = name.substr(1);
        if (digits[0] != '0' &&
            std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; })) {
            int n = 0;
            for (char d : digits)
                n = n * 10 + (d - '0');
            if (n >= 1 && n <= 12)
                return static_cast<std::uint16_t>(111 + n);
        }
    }
    static constexpr std::pair<std::string_view, std::uint16_t> named[] = {
        {"backspace", 8}, {"tab", 9},         {"enter", 13},     {"escape", 27}, {"space", 32},
        {"pageUp", 33},   {"pageDown", 34},   {"end", 35},       {"home", 36},   {"arrowLeft", 37},
        {"arrowUp", 38},  {"arrowRight", 39}, {"arrowDown", 40}, {"insert", 45}, {"delete", 46},
    };
    for (const auto& [n, vk] : named)
        if (n == name)
            return vk;
    return std::nullopt;
}

} // namespace velmora
