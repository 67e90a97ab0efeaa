#pragma once

// Guessing limits: failures per key (an account, a client address) earn
// growing waits; while a key waits, its attempts are refused unchecked.

#include <chrono>
#include <string>
#include <unordered_map>

namespace velmora::server {

class AttemptLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // After `free` failures a key waits `base`; each further failure doubles it, up to `cap`.
    AttemptLimiter(int free, std::chrono::milliseconds base, std::chrono::milliseconds cap);

    bool blocked(const std::string& key, Clock::time_point now = Clock::now());
    void failure(const std::string& key, Clock::time_point now = Clock::now());
    void success(const std::string& key);
    void sweep(Clock::time_point now = Clock::now());

private:
    struct Entry {
        int failures = 0;
        Clock::time_point until{};
        Clock::time_point last{};
    };
    int _free;
    std::chrono::milliseconds _base;
    std::chrono::milliseconds _cap;
    std::unordered_map<std::string, Entry> _entries;
};

} // namespace velmora::server
