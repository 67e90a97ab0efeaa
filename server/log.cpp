/*
 * Builds each log line in memory and writes it to standard error; the throttled form keeps a count
 * per kind and passes what it does print to logLine.
 */
#include "server/log.h"

#include <cstdio>
#include <ctime>

namespace velmora::server {

void logLine(std::string_view label, std::string_view text) {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::string line = std::string(stamp) + " " + std::string(label) + " : " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// No timer prints the count: it waits for the next event of that kind once `_every` has passed,
// then starts again from zero.
void ThrottledLog::note(const std::string& kind, std::string_view detail) {
    auto now = std::chrono::steady_clock::now();
    Kind& k = _kinds[kind];
    if (k.seen && now - k.last < _every) {
        ++k.quiet;
        return;
    }
    std::string text = kind + " (" + std::string(detail) + ")";
    if (k.quiet > 0)
        text += ", et " + std::to_string(k.quiet) + " fois de plus depuis la ligne précédente";
    logLine(_label, text);
    k = Kind{now, 0, true};
}

} // namespace velmora::server
