#include "runner/windows/start_rules.h"

#include <algorithm>

namespace velmora::win {

std::optional<std::uint32_t> predecessorPid(const std::vector<std::wstring>& commandLine) {
    if (commandLine.size() != 3 || commandLine[1] != kAfterUpdateFlag)
        return std::nullopt;
    const std::wstring& digits = commandLine[2];
    if (digits.empty() || digits.size() > 10)
        return std::nullopt;
    std::uint64_t pid = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        pid = pid * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    if (pid == 0 || pid > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<std::uint32_t>(pid);
}

std::optional<std::string> utf8FromUtf16(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = static_cast<std::uint32_t>(text[i]);
        if (c > 0xFFFF || (c >= 0xDC00 && c <= 0xDFFF))
            return std::nullopt; // not a UTF-16 unit, or a low surrogate alone
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == text.size())
                return std::nullopt;
            const auto low = static_cast<std::uint32_t>(text[i + 1]);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<std::string> entryArguments(const std::vector<std::wstring>& commandLine) {
    std::vector<std::string> arguments;
    for (std::size_t i = 1; i < commandLine.size(); ++i)
        arguments.push_back(utf8FromUtf16(commandLine[i]).value_or(std::string()));
    return arguments;
}

bool startsMinimized(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), kMinimizedFlag) != arguments.end();
}

bool sameImagePath(const std::wstring& ours, const std::wstring& theirs) {
    return !ours.empty() && ours == theirs;
}

} // namespace velmora::win
