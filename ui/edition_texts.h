#pragma once

// The few texts that name Windows for something that works otherwise on
// Linux, with the sentence each edition shows.

#include <QString>

#include <span>
#include <string_view>

namespace velmora::ui {

struct EditionText {
    std::string_view key;
    const char* onWindows; // UTF-8
    const char* onLinux;   // UTF-8
};

std::span<const EditionText> editionTexts();
// The text of `key` for the platform the facade announces ("windows", "linux").
QString editionText(std::string_view key, const QString& platform);

} // namespace velmora::ui
