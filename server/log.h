#pragma once

// One line per event on standard error, with a UTC time stamp. Secrets never go here.

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace velmora::server {

void logLine(std::string_view label, std::string_view text);

// Events that an attacker can repeat at will (refused connections and the like): the first of each
// kind is logged, then at most one line a minute that says how many more there were.
class ThrottledLog {
public:
    explicit ThrottledLog(std::string label, std::chrono::milliseconds every = std::chrono::minutes(1))
        : _label(std::move(label)), _every(every) {}
    void note(const std::string& kind, std::string_view detail);

private:
    struct Kind {
        std::chrono::steady_clock::time_point last{};
        long long quiet = 0; // events since the last line
        bool seen = false;
    };
    std::string _label;
    std::chrono::milliseconds _every;
    std::map<std::string, Kind, std::less<>> _kinds;
};

} // namespace velmora::server
