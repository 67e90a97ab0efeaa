#pragma once

// What every harness needs: the application object, a way to let the event
// loop finish what an input started, and the input cut into lines.

#include "tests/support/task.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora::fuzz {

// The one QCoreApplication of the process, made on first use; Qt's log output is silenced
// (every dropped message writes a line, which would only slow the fuzzer down).
void ensureApplication();

// Runs the event loop until it has had nothing to do for a few rounds (or `maxRounds` passed).
void settle(int maxRounds = 200);

// Reports a broken promise (what the harness checks beyond the sanitizers) and stops.
[[noreturn]] void fail(const char* what, const QString& detail = {});

// The input as lines, without their line ends; empty lines are kept.
std::vector<std::string_view> lines(const std::uint8_t* data, std::size_t size);

inline QByteArray bytes(std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}
inline QString utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace velmora::fuzz
