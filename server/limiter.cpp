#include "server/limiter.h"

#include <algorithm>

namespace velmora::server {

namespace {
// A key that stays quiet this long starts afresh.
constexpr auto kForget = std::chrono::hours(1);
} // namespace

AttemptLimiter::AttemptLimiter(int free, std::chrono::milliseconds base, std::chrono::milliseconds cap)
    : _free(free), _base(base), _cap(cap) {}

bool AttemptLimiter::blocked(const std::string& key, Clock::time_point now) {
    auto it = _entries.find(key);
    if (it == _entries.end())
        return false;
    if (now - it->second.last > kForget && now >= it->second.until) {
        _entries.erase(it);
        return false;
    }
    return now < it->second.until;
}

void AttemptLimiter::failure(const std::string& key, Clock::time_point now) {
    Entry& e = _entries[key];
    if (e.failures > 0 && now - e.last > kForget && now >= e.until)
        e = Entry{};
    e.failures += 1;
    e.last = now;
    int over = e.failures - _free + 1; // the wait starts with the last free failure
    if (over > 0) {
        auto wait = _base * (1LL << std::min(over - 1, 20));
        e.until = now + std::min<std::chrono::milliseconds>(wait, _cap);
    }
}

void AttemptLimiter::success(const std::string& key) {
    _entries.erase(key);
}

void AttemptLimiter::sweep(Clock::time_point now) {
    for (auto it = _entries.begin(); it != _entries.end();) {
        if (now - it->second.last > kForget && now >= it->second.until)
            it = _entries.erase(it);
        else
            ++it;
    }
}

} // namespace velmora::server
