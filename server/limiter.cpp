/*
 * Limits how often, or how many at once, a key may try something, with counters in memory.
 * AttemptLimiter makes a key wait longer as failures pile up, and also reports outcomes to a
 * shared store when it has one. Its begin reserves an attempt that end must give back, while
 * success clears the failures. The other classes bound uses per hour, work under way and failures
 * per minute.
 */
#include "server/limiter.h"

#include "server/store.h"

#include <algorithm>

namespace velmora::server {

namespace {
// A key that stays quiet this long starts afresh.
constexpr auto kForget = std::chrono::hours(1);
constexpr auto kHour = std::chrono::hours(1);

std::int64_t wallMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

AttemptLimiter::AttemptLimiter(int free, std::chrono::milliseconds base, std::chrono::milliseconds cap)
    : _free(free), _base(base), _cap(cap) {}

bool AttemptLimiter::_stale(const Entry& e, Clock::time_point now) const {
    // An entry with attempts in flight must stay, or end() would lose their count; one still
    // waiting must stay too, as a wait may outlast the quiet hour.
    return e.pending == 0 && now - e.last > kForget && now >= e.until;
}

bool AttemptLimiter::blocked(const std::string& key, Clock::time_point now) {
    // A block in the store is enough to refuse; without one, this process's own entry still
    // decides.
    if (_shared && _shared->attemptBlockedUntil(_scope + key, wallMillis()) > 0)
        return true;
    auto it = _entries.find(key);
    if (it == _entries.end())
        return false;
    if (_stale(it->second, now)) {
        _entries.erase(it);
        return false;
    }
    return now < it->second.until;
}

void AttemptLimiter::failure(const std::string& key, Clock::time_point now) {
    if (_shared)
        _shared->attemptFailure(_scope + key, _free, _base.count(), _cap.count(), wallMillis());
    Entry& e = _entries[key];
    if (e.failures > 0 && _stale(e, now))
        e = Entry{};
    e.failures += 1;
    e.last = now;
    int over = e.failures - _free + 1; // the wait starts with the last free failure
    if (over > 0) {
        // With 5 free, a base of 1 s and a cap of 60 s, the 5th failure waits 1 s, the 6th 2 s,
        // the 7th 4 s and the 11th 60 s rather than 64. Bounding the shift at 20 keeps the factor
        // from overflowing.
        auto wait = _base * (1LL << std::min(over - 1, 20));
        e.until = now + std::min<std::chrono::milliseconds>(wait, _cap);
    }
}

void AttemptLimiter::success(const std::string& key) {
    if (_shared)
        _shared->attemptSuccess(_scope + key);
    auto it = _entries.find(key);
    if (it == _entries.end())
        return;
    if (it->second.pending == 0) {
        _entries.erase(it);
        return;
    }
    it->second.failures = 0; // attempts still in flight keep their count
    it->second.until = {};
}

bool AttemptLimiter::begin(const std::string& key, Clock::time_point now) {
    if (blocked(key, now))
        return false;
    // With 5 free and 3 failures, two attempts may be in flight and a third is refused, as 3 + 2
    // reaches 5. When none is in flight one is let through whatever the failures, so a key can try
    // again once its wait is over.
    Entry& e = _entries[key];
    // Were every attempt in flight to fail, would this one have to wait? Then it waits now.
    if (e.pending > 0 && e.failures + e.pending >= _free)
        return false;
    e.pending += 1;
    e.last = now;
    return true;
}

void AttemptLimiter::end(const std::string& key, bool failed, Clock::time_point now) {
    if (auto it = _entries.find(key); it != _entries.end() && it->second.pending > 0)
        it->second.pending -= 1;
    if (failed)
        failure(key, now);
}

void AttemptLimiter::sweep(Clock::time_point now) {
    std::erase_if(_entries, [&](const auto& kv) { return _stale(kv.second, now); });
}

bool HourlyQuota::take(const std::string& key, Clock::time_point now) {
    Window& w = _windows[key];
    // The hour runs from the first use, not from the last, and refusals do not extend it.
    if (w.used == 0 || now - w.start >= kHour)
        w = Window{now, 0};
    if (w.used >= _perHour)
        return false;
    w.used += 1;
    return true;
}

void HourlyQuota::sweep(Clock::time_point now) {
    // These are the windows take() would restart anyway, so removing them changes no answer.
    std::erase_if(_windows, [&](const auto& kv) { return now - kv.second.start >= kHour; });
}

bool InFlight::enter(const std::string& key) {
    if (_inFlight >= _total)
        return false;
    int& n = _byKey[key];
    if (n >= _perKey)
        return false;
    n += 1;
    _inFlight += 1;
    return true;
}

// Call once for each enter() that returned true; after a refused one it would free a slot another
// task of the same key still holds.
void InFlight::leave(const std::string& key) {
    auto it = _byKey.find(key);
    if (it == _byKey.end())
        return;
    _inFlight -= 1;
    if (--it->second == 0)
        _byKey.erase(it);
}

bool FailureBudget::failure(Clock::time_point now) {
    if (now - _windowStart >= std::chrono::minutes(1)) {
        _windowStart = now;
        _failures = 0;
    }
    // With a budget of 30, the 30th failure within the window closes it and returns true; counting
    // then restarts from zero.
    if (++_failures < _perMinute)
        return false;
    _closedUntil = now + _lockout;
    _failures = 0;
    _windowStart = now;
    return true;
}

} // namespace velmora::server
