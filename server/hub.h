#pragma once

// The signaling hub: who is online, shared codes, permanent grants and the
// sessions between two devices. Runs on the network thread only. What every
// node must see (presence, codes, sessions) lives in the store; this node keeps
// only its own connections, and reaches devices held elsewhere through it.

#include "server/config.h"
#include "server/limiter.h"
#include "server/log.h"
#include "server/net_includes.h"
#include "server/store.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace velmora::server {

using Json = nlohmann::ordered_json;

// One WebSocket connection as the hub sees it.
class Peer {
public:
    virtual ~Peer() = default;
    virtual void send(std::string text) = 0;
    virtual void close() = 0; // after the frames already queued
    virtual const std::string& address() const = 0;
};

class Hub {
public:
    Hub(asio::io_context& io, Store& store, const Config& config, AttemptLimiter& deviceLimiter,
        AttemptLimiter& addressLimiter);
    ~Hub();

    void opened(const std::shared_ptr<Peer>& peer);
    void closed(Peer* peer);
    void message(const std::shared_ptr<Peer>& peer, std::string_view text);

    // Changes made over HTTP.
    void deviceRenamed(const std::string& deviceId, const std::string& name);
    void deviceRemoved(const std::string& deviceId, std::int64_t account);
    // The connections that joined the account with this token leave it, on every node.
    void tokenRevoked(const std::string& tokenHash, std::int64_t account);

    bool isOnline(const std::string& deviceId);
    // The store answered its last check; while it does not, new connections are refused.
    bool storeReachable() const { return _storeReachable; }
    const std::string& node() const { return _node; }
    std::size_t connections() const { return _conns.size(); }
    std::size_t unidentified() const { return _unidentified; } // connections that have not said hello
    void shutdown();

    static Json deviceObject(const DeviceRecord& d, bool online, bool granted, bool withMacs);

private:
    struct Conn {
        std::shared_ptr<Peer> peer;
        std::string deviceId; // empty until an accepted hello
        std::optional<std::int64_t> account;
        std::string tokenHash;   // of the token that joined the account
        bool identified = false; // said an accepted hello once
        std::string name;
        std::string platform;
        std::unique_ptr<asio::steady_timer> helloTimer;
    };
    struct Credit {
        double signals = 0; // signals the session's sides may still relay through this node; refills with time
        std::chrono::steady_clock::time_point at{};
    };

    // Incoming messages by type; only hello is taken before a device said hello.
    struct Handler {
        std::string_view type;
        void (Hub::*handle)(Conn& c, const Json& m);
        bool beforeHello;
        std::size_t Config::*maxBytes = nullptr; // a tighter size than the frame limit
    };
    static const Handler* _handlerFor(std::string_view type);

    void _hello(Conn& c, const Json& m);
    bool _mayCreateDevice(Conn& c);
    void _detach(Conn& c);
    void _replaceConnection(const std::string& deviceId);
    void _resumeSession(const std::string& deviceId, const std::optional<std::string>& back);
    void _relayed(const std::string& deviceId, const std::string& text);
    void _sendStart(Conn& c, const std::string& sessionId);
    void _codeCreate(Conn& c, const Json& m);
    void _codeRevoke(Conn& c, const Json& m);

    // connect: find the host the viewer may reach (errors already answered when none), then open the session.
    struct Reached {
        std::string host;
        std::string via; // "code", "account" or "grant"
        // Rows read on the way, not read again within this message.
        std::optional<DeviceRecord> record;
        std::optional<PresenceRecord> presence;
    };
    void _connect(Conn& c, const Json& m);
    std::optional<Reached> _reachByCode(Conn& c, const std::string& digits);
    bool _codeRefused(Conn& c, const std::string& deviceKey, const std::string& networkKey);
    void _codeFailed(const std::string& deviceKey, const std::string& networkKey);
    void _grantByCode(Conn& c, const std::string& host);
    std::optional<Reached> _reachByDevice(Conn& c, const std::string& host);
    bool _hostFree(Conn& c, const std::string& host, std::optional<PresenceRecord>& presence);
    void _openSession(Conn& c, Reached reached);
    void _accept(Conn& c, const Json& m);
    void _end(Conn& c, const Json& m);
    void _signal(Conn& c, const Json& m);
    bool _signalCredit(const std::string& sessionId);
    void _grantRevoke(Conn& c, const Json& m);
    void _wake(Conn& c, const Json& m);

    Conn* _connOf(const std::string& deviceId); // its current connection, when online
    void _send(const std::string& deviceId, const Json& m);
    void _sendTo(Conn& c, const Json& m);
    void _error(Conn& c, const std::string& code);
    void _endSession(const std::string& sessionId, const std::string& reason);
    void _tellEnded(const SessionRecord& s, const std::string& reason);
    void _dropCode(const std::string& deviceId);
    void _sendGrants(const std::string& hostId, const std::optional<std::string>& added);
    void _notifyAccount(std::int64_t account, const std::string& except);
    void _notifyPresence(const std::string& deviceId, std::optional<std::int64_t> account,
                         std::optional<std::int64_t> previous);
    void _setAccount(Conn& c, std::optional<std::int64_t> account);
    void _awayFromSession(const std::string& deviceId);
    Json _iceServers(const Conn& c);
    std::string _newSessionId() const;
    void _armTick();
    void _tick();
    void _sweepMinute();
    void _reassert();
    void _maintain();
    template <class F> void _guarded(const char* what, F&& body);

    asio::io_context& _io;
    Store& _store;
    const Config& _config;
    AttemptLimiter& _deviceLimiter;
    AttemptLimiter& _addressLimiter;
    HourlyQuota _newDevices;   // per client network
    HourlyQuota _turnByDevice; // TURN credentials
    HourlyQuota _turnByNetwork;
    FailureBudget _codeBudget; // failed code look-ups, server-wide
    std::size_t _unidentified = 0;
    ThrottledLog _refusals{"Signalisation"};
    std::unordered_map<Peer*, Conn> _conns;
    std::unordered_map<std::string, Peer*> _online;  // device id → its connection on this node
    std::unordered_map<std::string, Credit> _credit; // session id → signals left
    std::unordered_set<std::string> _leftBehind;     // presence rows still to delete, the store being down
    std::string _node;                               // this process's name among the nodes
    bool _storeReachable = true;
    bool _stopping = false;
    std::chrono::milliseconds _tickEvery{1000};
    std::int64_t _renewAt = 0;
    std::int64_t _minuteAt = 0;
    asio::steady_timer _sweep;       // presence leases, sessions due, lapsed codes
    asio::steady_timer _maintenance; // prunes the database
};

std::int64_t nowMillis();
bool validMac(const std::string& mac);

} // namespace velmora::server
