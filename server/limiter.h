#pragma once

// Guessing limits: failures per key (an account, a client network) earn
// growing waits; while a key waits, its attempts are refused unchecked.
// Beside them, the counters that bound what one key may take per hour, how
// much work runs at once, and the server-wide budget of failed code look-ups.

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace velmora::server {

class Store;

using Clock = std::chrono::steady_clock;

class AttemptLimiter {
public:
    // After `free` failures a key waits `base`; each further failure doubles it, up to `cap`.
    AttemptLimiter(int free, std::chrono::milliseconds base, std::chrono::milliseconds cap);

    bool blocked(const std::string& key, Clock::time_point now = Clock::now());
    void failure(const std::string& key, Clock::time_point now = Clock::now());
    void success(const std::string& key);

    // An attempt whose outcome comes later (a password hash): it counts as a failure from the start, so
    // attempts sent at once cannot all pass the check before any is recorded. False when refused.
    bool begin(const std::string& key, Clock::time_point now = Clock::now());
    // Ends an attempt begun: a failure is recorded; otherwise the attempt is given back.
    void end(const std::string& key, bool failed, Clock::time_point now = Clock::now());

    void sweep(Clock::time_point now = Clock::now());

    // Failures also kept in the store, under `scope`, so that every node sharing it waits the same;
    // attempts in flight stay this node's own.
    void share(Store* store, std::string scope) {
        _shared = store;
        _scope = std::move(scope);
    }

private:
    struct Entry {
        int failures = 0;
        int pending = 0; // attempts begun, not yet ended
        Clock::time_point until{};
        Clock::time_point last{};
    };
    bool _stale(const Entry& e, Clock::time_point now) const;
    int _free;
    std::chrono::milliseconds _base;
    std::chrono::milliseconds _cap;
    std::unordered_map<std::string, Entry> _entries;
    Store* _shared = nullptr;
    std::string _scope;
};

// How many times each key may take something per hour (new devices, TURN credentials).
class HourlyQuota {
public:
    explicit HourlyQuota(int perHour) : _perHour(perHour) {}
    bool take(const std::string& key, Clock::time_point now = Clock::now());
    void sweep(Clock::time_point now = Clock::now());

private:
    struct Window {
        Clock::time_point start;
        int used = 0;
    };
    int _perHour;
    std::unordered_map<std::string, Window> _windows;
};

// Work in flight, in total and per key, each under its cap.
class InFlight {
public:
    InFlight(int total, int perKey) : _total(total), _perKey(perKey) {}
    bool enter(const std::string& key);
    void leave(const std::string& key);
    int total() const { return _inFlight; }
    int cap() const { return _total; }

private:
    int _total;
    int _perKey;
    int _inFlight = 0;
    std::unordered_map<std::string, int> _byKey;
};

// A server-wide budget of failures per minute; once spent, everyone is refused for a while.
class FailureBudget {
public:
    FailureBudget(int perMinute, std::chrono::milliseconds lockout) : _perMinute(perMinute), _lockout(lockout) {}
    bool closed(Clock::time_point now = Clock::now()) const { return now < _closedUntil; }
    // True when this failure spent the budget.
    bool failure(Clock::time_point now = Clock::now());

private:
    int _perMinute;
    std::chrono::milliseconds _lockout;
    Clock::time_point _windowStart{};
    int _failures = 0;
    Clock::time_point _closedUntil{};
};

} // namespace velmora::server
