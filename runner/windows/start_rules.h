#pragma once

// What the runner's entry reads from its command line, and how it recognises
// its own earlier copy. Portable, tested in both lanes: a std::wstring here
// holds UTF-16 code units, as Windows hands them over.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::win {

inline constexpr wchar_t kAfterUpdateFlag[] = L"--apres-mise-a-jour";
inline constexpr char kMinimizedFlag[] = "--minimized";
// How long a freshly updated copy waits for the one it replaces.
inline constexpr std::uint32_t kPredecessorWaitMs = 15000;

// The predecessor's process id, when the command line is exactly the program,
// "--apres-mise-a-jour" and a decimal process id; none otherwise.
std::optional<std::uint32_t> predecessorPid(const std::vector<std::wstring>& commandLine);

// UTF-16 to UTF-8; none when the text holds a lone surrogate.
std::optional<std::string> utf8FromUtf16(const std::wstring& text);

// The arguments after the program's name, in UTF-8, as the application's
// entry takes them; one that does not convert becomes an empty string.
std::vector<std::string> entryArguments(const std::vector<std::wstring>& commandLine);

// "--minimized" anywhere among the entry's arguments.
bool startsMinimized(const std::vector<std::string>& arguments);

// Whether a window's process runs our executable: the full image paths are
// the same characters, case included. An unknown (empty) path matches nothing.
bool sameImagePath(const std::wstring& ours, const std::wstring& theirs);

} // namespace velmora::win
