#include "server/hub.h"

#include "core/signaling_messages.h"
#include "server/crypto.h"
#include "server/hub_messages.h"
#include "server/log.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>

namespace velmora::server {

namespace {

bool isDesktop(const std::string& platform) {
    return platform == "windows" || platform == "linux";
}

Json typed(std::string_view type) {
    Json m;
    m["type"] = std::string(type);
    return m;
}

constexpr std::int64_t kKeepMillis = 90LL * 86400 * 1000; // history, and devices never in an account
constexpr auto kHelloWithin = std::chrono::seconds(10);
// Signals of one session: a set-up takes a description and some tens of candidates each way.
constexpr double kSignalBurst = 200;
constexpr double kSignalsPerSecond = 10;
// Orders relayed to the node holding a device, beside the frames it passes on as they are.
constexpr const char* kStartOrder = "!start ";
constexpr const char* kDetachOrder = "!detach ";
constexpr const char* kRevokeOrder = "!revoke ";

std::string hexBytes(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

} // namespace

std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool validMac(const std::string& mac) {
    if (mac.size() != 17)
        return false;
    for (std::size_t i = 0; i < 17; ++i) {
        char c = mac[i];
        if (i % 3 == 2) {
            if (c != ':')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

Hub::Hub(asio::io_context& io, Store& store, const Config& config, AttemptLimiter& deviceLimiter,
         AttemptLimiter& addressLimiter)
    : _io(io), _store(store), _config(config), _deviceLimiter(deviceLimiter), _addressLimiter(addressLimiter),
      _newDevices(config.newDevicesPerHour), _turnByDevice(config.turnPerHour), _turnByNetwork(4 * config.turnPerHour),
      _codeBudget(config.codeFailuresPerMinute, std::chrono::minutes(2)), _node(hexBytes(randomBytes(8))), _sweep(io),
      _maintenance(io) {
    // Deadlines live in the store, so that any node can see them lapse: checked this often.
    auto shortest = std::min(_config.requestTimeout,
                             _config.reconnectGrace.count() ? _config.reconnectGrace : _config.requestTimeout);
    _tickEvery = std::clamp<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(50),
                                                       std::chrono::milliseconds(1000));
    auto now = nowMillis();
    // The only node: whoever the store still lists came through a process that is gone.
    if (!_store.shared())
        _store.expirePresence(std::numeric_limits<std::int64_t>::max());
    // Sides left without a connection by a stop or a crash have the grace to come back.
    _store.markAbsentAway(now + _config.reconnectGrace.count());
    _store.listen(_node, [this](const std::string& deviceId, const std::string& text) {
        asio::post(_io, [this, deviceId, text] { _relayed(deviceId, text); });
    });
    _armTick();
    _maintain();
}

// Old history goes, and so do devices that never joined an account and have not been seen for 90 days;
// devices online now count as seen.
void Hub::_maintain() {
    try {
        auto now = nowMillis();
        std::vector<std::string> online;
        online.reserve(_online.size());
        for (const auto& entry : _online)
            online.push_back(entry.first);
        _store.touchDevices(online, now);
        _store.pruneHistory(now - kKeepMillis);
        if (auto pruned = _store.pruneDevices(now - kKeepMillis); pruned > 0)
            logLine("Appareils",
                    std::to_string(pruned) + " appareil(s) sans compte, absent(s) depuis 90 jours, supprimé(s)");
    } catch (const std::exception& e) {
        logLine("Appareils", std::string("entretien de la base impossible : ") + e.what());
    }
    _maintenance.expires_after(std::chrono::hours(1));
    _maintenance.async_wait([this](boost::system::error_code ec) {
        if (!ec)
            _maintain();
    });
}

template <class F> void Hub::_guarded(const char* what, F&& body) {
    try {
        body();
    } catch (const StoreUnavailable&) {
        // logged by the store when it goes; the next tick tries again
    } catch (const std::exception& e) {
        logLine("Signalisation", std::string(what) + " : " + e.what());
    }
}

void Hub::_armTick() {
    _sweep.expires_after(_tickEvery);
    _sweep.async_wait([this](boost::system::error_code ec) {
        if (ec || _stopping)
            return;
        _tick();
        _armTick();
    });
}

// The store's check, this node's leases, the leases of nodes gone, and the sessions whose time ran out.
void Hub::_tick() {
    auto now = nowMillis();
    bool reachable = true;
    try {
        _store.ping();
    } catch (const std::exception& e) {
        reachable = false;
        if (_storeReachable)
            logLine("Base", std::string("injoignable : les nouvelles connexions sont refusées (") + e.what() + ")");
    }
    bool back = reachable && !_storeReachable;
    if (back)
        logLine("Base", "de nouveau joignable : les connexions sont acceptées");
    _storeReachable = reachable;
    if (!reachable)
        return;
    if (back)
        _guarded("présence", [&] { _reassert(); });
    _guarded("présence", [&] {
        for (auto it = _leftBehind.begin(); it != _leftBehind.end();) {
            if (!_online.count(*it))
                _store.deletePresence(*it, _node);
            it = _leftBehind.erase(it);
        }
        if (now >= _renewAt) {
            _store.renewPresence(_node, now + _config.presenceLease.count());
            _renewAt = now + _config.presenceLease.count() / 3;
        }
        // A node that stopped renewing is gone: its devices are away from their sessions.
        if (_store.expirePresence(now) > 0)
            _store.markAbsentAway(now + _config.reconnectGrace.count());
    });
    _guarded("sessions", [&] {
        for (const auto& s : _store.sessionsDue(now)) {
            bool timedOut = !s.active && s.deadline <= now;
            _endSession(s.id, timedOut ? "timeout" : "disconnected");
        }
    });
    if (now >= _minuteAt) {
        _minuteAt = now + 60000;
        _sweepMinute();
    }
}

// After an outage longer than the lease, other nodes may have taken this node's devices for gone: they are
// here, and back in their sessions.
void Hub::_reassert() {
    auto until = nowMillis() + _config.presenceLease.count();
    for (const auto& [id, peer] : _online) {
        auto c = _conns.find(peer);
        if (c == _conns.end())
            continue;
        _store.putPresence({id, _node, c->second.account, c->second.platform}, until);
        if (auto s = _store.sessionOf(id); s && (id == s->host ? s->hostAway : s->viewerAway))
            _store.setAway(s->id, id, 0);
    }
}

// Lapsed codes are refused on lookup; this only frees what they hold.
void Hub::_sweepMinute() {
    auto now = nowMillis();
    _guarded("entretien", [&] {
        _store.pruneCodes(now);
        _store.pruneAttempts(now);
    });
    auto idle = std::chrono::steady_clock::now() - std::chrono::minutes(10);
    for (auto it = _credit.begin(); it != _credit.end();)
        it = it->second.at < idle ? _credit.erase(it) : std::next(it);
    _deviceLimiter.sweep();
    _addressLimiter.sweep();
    _newDevices.sweep();
    _turnByDevice.sweep();
    _turnByNetwork.sweep();
}

Hub::~Hub() = default;

Json Hub::deviceObject(const DeviceRecord& d, bool online, bool granted, bool withMacs) {
    Json o;
    o["id"] = d.id;
    o["name"] = d.name;
    o["platform"] = d.platform;
    o["online"] = online;
    o["granted"] = granted;
    o["macs"] = withMacs ? Json(d.macs) : Json::array();
    return o;
}

void Hub::opened(const std::shared_ptr<Peer>& peer) {
    Conn& c = _conns[peer.get()];
    c.peer = peer;
    ++_unidentified;
    // A connection that never says hello holds a socket for nothing.
    c.helloTimer = std::make_unique<asio::steady_timer>(_io, kHelloWithin);
    Peer* key = peer.get();
    c.helloTimer->async_wait([this, key](boost::system::error_code ec) {
        if (ec)
            return;
        if (auto it = _conns.find(key); it != _conns.end() && it->second.deviceId.empty())
            it->second.peer->close();
    });
}

void Hub::closed(Peer* peer) {
    auto it = _conns.find(peer);
    if (it == _conns.end())
        return;
    Conn c = std::move(it->second);
    _conns.erase(it);
    if (!c.identified)
        --_unidentified;
    if (c.deviceId.empty())
        return;
    auto on = _online.find(c.deviceId);
    if (on == _online.end() || on->second != peer)
        return; // replaced by a newer connection
    _online.erase(on);
    if (_stopping)
        return; // the node stops: what the device shares waits for it elsewhere
    try {
        _store.deletePresence(c.deviceId, _node);
        _dropCode(c.deviceId);
        _awayFromSession(c.deviceId);
        _notifyPresence(c.deviceId, c.account, std::nullopt);
    } catch (const std::exception& e) {
        _leftBehind.insert(c.deviceId);
        logLine("Signalisation", std::string("départ d’un appareil mal enregistré : ") + e.what());
    }
}

// A session waiting for an answer ends with its device gone; an active one waits the grace for it to come back.
void Hub::_awayFromSession(const std::string& deviceId) {
    auto s = _store.sessionOf(deviceId);
    if (!s)
        return;
    if (!s->active || _config.reconnectGrace.count() == 0) {
        _endSession(s->id, "disconnected");
        return;
    }
    _store.setAway(s->id, deviceId, nowMillis() + _config.reconnectGrace.count());
}

void Hub::message(const std::shared_ptr<Peer>& peer, std::string_view text) {
    auto it = _conns.find(peer.get());
    if (it == _conns.end())
        return;
    Conn& c = it->second;
    Json m = Json::parse(text, nullptr, false);
    if (m.is_discarded() || !m.is_object())
        return; // dropped; the connection stays
    const std::string* type = textField(m, "type");
    if (!type)
        return;
    try {
        const Handler* handler = _handlerFor(*type);
        if (!handler)
            return; // newer clients may send other types; nothing to do
        if (handler->maxBytes && text.size() > _config.*handler->maxBytes)
            _error(c, "bad_request");
        else if (handler->beforeHello || !c.deviceId.empty())
            (this->*handler->handle)(c, m);
        else
            _error(c, "hello_required");
    } catch (const std::exception& e) {
        logLine("Signalisation", std::string("erreur interne : ") + e.what());
        if (_conns.count(peer.get()))
            _error(_conns.at(peer.get()), "internal");
    }
}

const Hub::Handler* Hub::_handlerFor(std::string_view type) {
    namespace sig = signaling;
    static constexpr Handler handlers[] = {
        {sig::hello, &Hub::_hello, true},
        {sig::codeCreate, &Hub::_codeCreate, false},
        {sig::codeRevoke, &Hub::_codeRevoke, false},
        {sig::connect, &Hub::_connect, false},
        {sig::sessionAccept, &Hub::_accept, false},
        {sig::sessionEnd, &Hub::_end, false},
        {sig::signal, &Hub::_signal, false, &Config::maxSignal},
        {sig::grantRevoke, &Hub::_grantRevoke, false},
        {sig::wake, &Hub::_wake, false},
    };
    for (const Handler& h : handlers)
        if (h.type == type)
            return &h;
    return nullptr;
}

void Hub::_sendTo(Conn& c, const Json& m) {
    c.peer->send(m.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Hub::_send(const std::string& deviceId, const Json& m) {
    if (Conn* c = _connOf(deviceId))
        _sendTo(*c, m);
    else if (_store.shared())
        _store.relay(deviceId, m.dump(-1, ' ', false, Json::error_handler_t::replace), _node);
}

// What another node relayed to a device of this one: a frame to pass on, or an order about its connection.
void Hub::_relayed(const std::string& deviceId, const std::string& text) {
    if (_stopping)
        return;
    Conn* c = _connOf(deviceId);
    if (!c)
        return;
    try {
        if (text.empty()) { // a newer connection elsewhere took the device over
            _online.erase(deviceId);
            c->deviceId.clear();
            c->peer->close();
        } else if (text.rfind(kStartOrder, 0) == 0) {
            _sendStart(*c, text.substr(std::strlen(kStartOrder)));
        } else if (text.rfind(kDetachOrder, 0) == 0) {
            if (c->account && std::to_string(*c->account) == text.substr(std::strlen(kDetachOrder)))
                _detach(*c);
        } else if (text.rfind(kRevokeOrder, 0) == 0) {
            if (c->account && hexBytes(c->tokenHash) == text.substr(std::strlen(kRevokeOrder)))
                _detach(*c);
        } else {
            c->peer->send(text);
        }
    } catch (const std::exception& e) {
        logLine("Signalisation", std::string("message relayé perdu : ") + e.what());
    }
}

void Hub::_error(Conn& c, const std::string& code) {
    Json m = typed(signaling::error);
    m["code"] = code;
    _sendTo(c, m);
}

void Hub::_setAccount(Conn& c, std::optional<std::int64_t> account) {
    if (c.account == account)
        return;
    c.account = account;
    if (!c.deviceId.empty())
        _store.putPresence({c.deviceId, _node, account, c.platform}, nowMillis() + _config.presenceLease.count());
}

void Hub::_hello(Conn& c, const Json& m) {
    if (c.identified)
        return; // one hello per connection
    auto hello = HelloMessage::read(m);
    if (!hello) {
        _error(c, "bad_request");
        return;
    }
    std::string secretHash = sha256(hello->secret);
    auto record = _store.device(hello->deviceId);
    if (record && !equalConstantTime(record->secretHash, secretHash)) {
        logLine("Signalisation", "secret d’appareil refusé depuis " + c.peer->address());
        _error(c, "bad_device_secret");
        c.peer->close();
        return;
    }
    if (!record && !_mayCreateDevice(c))
        return;
    std::optional<std::int64_t> account;
    std::string tokenHash;
    if (hello->token) {
        tokenHash = sha256(*hello->token);
        account = _store.tokenAccount(tokenHash);
        if (!account)
            _error(c, "bad_token");
    }
    std::optional<std::int64_t> previous = record ? record->accountId : std::nullopt;
    DeviceRecord d = helloRecord(*hello, record, secretHash, account);
    if (record)
        _store.updateDevice(d);
    else
        _store.insertDevice(d);
    if (account)
        _store.bindToken(tokenHash, d.id);

    _replaceConnection(d.id);
    c.deviceId = d.id;
    c.identified = true;
    --_unidentified;
    c.tokenHash = account ? tokenHash : std::string();
    c.helloTimer.reset();
    c.name = d.name;
    c.platform = d.platform;
    c.account = account;
    _online[d.id] = c.peer.get();
    _leftBehind.erase(d.id);
    // Held by another node until now: that connection is the older one, and goes.
    if (auto before =
            _store.putPresence({d.id, _node, account, d.platform}, nowMillis() + _config.presenceLease.count()))
        _store.relayToNode(*before, d.id, "");

    _sendTo(c, typed(signaling::welcome));
    _sendGrants(d.id, std::nullopt);
    // A code still live (the node restarted, or another took over) is told again: the device forgot it.
    if (auto code = _store.codeOfDevice(d.id, nowMillis())) {
        Json again = typed(signaling::code);
        again["code"] = code->digits;
        again["permanent"] = code->permanent;
        again["expiresAt"] = code->expiresAt;
        _sendTo(c, again);
    }
    _resumeSession(d.id, hello->sessionId);
    _notifyPresence(d.id, account, previous != account ? previous : std::nullopt);
}

// Device identities cost nothing to make up: each network may create a few an hour.
bool Hub::_mayCreateDevice(Conn& c) {
    if (_newDevices.take(c.peer->address()))
        return true;
    _refusals.note("hello refusé : trop de nouveaux appareils depuis une adresse", c.peer->address());
    _error(c, "too_many_attempts");
    c.peer->close();
    return false;
}

// A device is online once: the newer connection replaces the older one, and keeps what it shared.
void Hub::_replaceConnection(const std::string& deviceId) {
    auto old = _online.find(deviceId);
    if (old == _online.end())
        return;
    auto oc = _conns.find(old->second);
    if (oc != _conns.end()) {
        oc->second.account.reset();
        oc->second.deviceId.clear();
        oc->second.peer->close();
    }
    _online.erase(old);
}

// A device back within the grace keeps its session when it names it; any other active session it had is
// over. A request still waiting survives the device's return (after a restart of its node): it is told again.
void Hub::_resumeSession(const std::string& deviceId, const std::optional<std::string>& back) {
    auto s = _store.sessionOf(deviceId);
    if (!s)
        return;
    if (s->active && !(back && *back == s->id)) {
        _endSession(s->id, "disconnected");
        return;
    }
    if (s->hostAway || s->viewerAway)
        _store.setAway(s->id, deviceId, 0);
    if (s->active)
        return;
    auto other = _store.device(deviceId == s->host ? s->viewer : s->host);
    if (!other)
        return;
    if (deviceId == s->host) {
        Json request = typed(signaling::sessionRequest);
        request["sessionId"] = s->id;
        request["from"] = deviceObject(*other, true, false, false);
        request["via"] = s->via;
        _send(deviceId, request);
    } else {
        Json pending = typed(signaling::sessionPending);
        pending["sessionId"] = s->id;
        pending["host"] = deviceObject(*other, true, s->via == "grant", false);
        _send(deviceId, pending);
    }
}

void Hub::_sendGrants(const std::string& hostId, const std::optional<std::string>& added) {
    Json m = typed(signaling::grants);
    Json accounts = Json::array();
    for (const auto& g : _store.grantsOf(hostId)) {
        Json a;
        a["id"] = g.accountId;
        a["email"] = g.email;
        accounts.push_back(a);
    }
    m["accounts"] = accounts;
    if (added)
        m["added"] = *added;
    _send(hostId, m);
}

void Hub::_notifyAccount(std::int64_t account, const std::string& except) {
    Json m = typed(signaling::devicesChanged);
    for (const auto& p : _store.accountPresence(account))
        if (p.deviceId != except)
            _send(p.deviceId, m);
}

void Hub::_notifyPresence(const std::string& deviceId, std::optional<std::int64_t> account,
                          std::optional<std::int64_t> previous) {
    std::set<std::int64_t> accounts;
    if (account)
        accounts.insert(*account);
    if (previous)
        accounts.insert(*previous);
    for (const auto& g : _store.grantsOf(deviceId))
        accounts.insert(g.accountId);
    for (auto a : accounts)
        _notifyAccount(a, deviceId);
}

void Hub::_dropCode(const std::string& deviceId) {
    _store.deleteDeviceCode(deviceId);
}

void Hub::_codeCreate(Conn& c, const Json& m) {
    auto request = CodeCreateMessage::read(m);
    if (!request) {
        _error(c, "bad_request");
        return;
    }
    bool permanent = request->permanent;
    auto now = nowMillis();
    CodeRecord code{{}, c.deviceId, permanent, now + _config.codeLifetime.count()};
    // Digits name one live code on every node: a clash draws again (a lapsed code gives its digits away).
    do
        code.digits = randomDigits(permanent ? 12 : 9);
    while (!_store.putCode(code, now));
    Json reply = typed(signaling::code);
    reply["code"] = code.digits;
    reply["permanent"] = permanent;
    reply["expiresAt"] = code.expiresAt;
    _sendTo(c, reply);
}

void Hub::_codeRevoke(Conn& c, const Json&) {
    _dropCode(c.deviceId);
}

void Hub::_connect(Conn& c, const Json& m) {
    auto request = ConnectMessage::read(m);
    if (!request) {
        _error(c, "bad_request");
        return;
    }
    auto reached = request->code ? _reachByCode(c, *request->code) : _reachByDevice(c, request->deviceId);
    if (reached)
        _openSession(c, std::move(*reached));
}

// The host behind a shared code, under the guessing limits. A permanent code also grants the viewer's account.
std::optional<Hub::Reached> Hub::_reachByCode(Conn& c, const std::string& digits) {
    std::string deviceKey = "code:device:" + c.deviceId;
    std::string networkKey = "code:address:" + c.peer->address();
    if (_codeRefused(c, deviceKey, networkKey))
        return std::nullopt;
    bool wellFormed = (digits.size() == 9 || digits.size() == 12) &&
                      std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    auto found = wellFormed ? _store.liveCode(digits, nowMillis()) : std::nullopt;
    if (!found || found->deviceId == c.deviceId) {
        _codeFailed(deviceKey, networkKey);
        _error(c, "invalid_code");
        return std::nullopt;
    }
    _deviceLimiter.success(deviceKey);
    const CodeRecord code = *found;
    if (code.permanent && !c.account) {
        _error(c, "account_required");
        return std::nullopt;
    }
    std::optional<PresenceRecord> presence;
    if (!_hostFree(c, code.deviceId, presence))
        return std::nullopt;
    // One connection per code: of two viewers using it at once (on two nodes), one takes it.
    if (!_store.deleteCode(code.digits)) {
        _error(c, "invalid_code");
        return std::nullopt;
    }
    if (code.permanent)
        _grantByCode(c, code.deviceId);
    return Reached{code.deviceId, "code", std::nullopt, std::move(presence)};
}

// Devices are free and networks many: past a server-wide budget of wrong codes, nobody's code is looked up.
bool Hub::_codeRefused(Conn& c, const std::string& deviceKey, const std::string& networkKey) {
    if (!_codeBudget.closed() && !_deviceLimiter.blocked(deviceKey) && !_addressLimiter.blocked(networkKey))
        return false;
    _error(c, "too_many_attempts");
    return true;
}

void Hub::_codeFailed(const std::string& deviceKey, const std::string& networkKey) {
    _deviceLimiter.failure(deviceKey);
    _addressLimiter.failure(networkKey);
    if (_codeBudget.failure())
        logLine("Signalisation",
                "trop de codes erronés sur tout le serveur : les codes sont refusés pendant deux minutes");
}

void Hub::_grantByCode(Conn& c, const std::string& host) {
    _store.addGrant(host, *c.account);
    auto viewerAccount = _store.accountById(*c.account);
    _sendGrants(host, viewerAccount ? std::optional(viewerAccount->email) : std::nullopt);
    if (auto hostRecord = _store.device(host)) {
        Json added = typed(signaling::grantAdded);
        added["host"] = deviceObject(*hostRecord, true, true, false);
        for (const auto& p : _store.accountPresence(*c.account))
            _send(p.deviceId, added);
    }
    _notifyAccount(*c.account, {});
}

// A device of the viewer's account, or one granted to it. No access is told apart from nothing.
std::optional<Hub::Reached> Hub::_reachByDevice(Conn& c, const std::string& host) {
    auto record = host == c.deviceId ? std::nullopt : _store.device(host);
    if (!record) {
        _error(c, "device_unavailable");
        return std::nullopt;
    }
    std::string via;
    if (c.account && record->accountId == c.account)
        via = "account";
    else if (c.account && _store.hasGrant(host, *c.account))
        via = "grant";
    else {
        _error(c, "device_unavailable");
        return std::nullopt;
    }
    std::optional<PresenceRecord> presence;
    if (!_hostFree(c, host, presence))
        return std::nullopt;
    return Reached{host, via, std::move(record), std::move(presence)};
}

// `presence` answers the host's row when it had to be read (the host is on another node).
bool Hub::_hostFree(Conn& c, const std::string& host, std::optional<PresenceRecord>& presence) {
    if (!_online.count(host) && !(presence = _store.presence(host))) {
        _error(c, "device_unavailable");
        return false;
    }
    if (_store.sessionOf(host)) {
        _error(c, "device_busy");
        return false;
    }
    return true;
}

// The session waits for the host's answer: the viewer hears it is pending, the host is asked.
void Hub::_openSession(Conn& c, Reached reached) {
    const std::string& host = reached.host;
    const std::string& via = reached.via;
    // A viewer holds one session: a new connect replaces its previous one.
    if (auto own = _store.sessionOf(c.deviceId))
        _endSession(own->id, "closed");

    std::optional<DeviceRecord> hostRecord, viewerRecord;
    if (reached.record) {
        hostRecord = std::move(reached.record);
        viewerRecord = _store.device(c.deviceId);
    } else
        std::tie(hostRecord, viewerRecord) = _store.devicePair(host, c.deviceId);
    auto hostPresence = reached.presence ? std::move(reached.presence) : _store.presence(host);
    if (!hostRecord || !viewerRecord || !hostPresence) {
        _error(c, "device_unavailable");
        return;
    }

    SessionRecord s;
    s.id = _newSessionId();
    s.host = host;
    s.viewer = c.deviceId;
    s.via = via;
    s.hostAccount = hostPresence->account;
    s.viewerAccount = c.account;
    s.hostName = hostRecord->name;
    s.viewerName = viewerRecord->name;
    s.deadline = nowMillis() + _config.requestTimeout.count();
    if (!_store.insertSession(s)) { // the host was taken meanwhile, through another node
        _error(c, "device_busy");
        return;
    }

    Json pending = typed(signaling::sessionPending);
    pending["sessionId"] = s.id;
    pending["host"] = deviceObject(*hostRecord, true, via == "grant", false);
    _sendTo(c, pending);
    Json request = typed(signaling::sessionRequest);
    request["sessionId"] = s.id;
    request["from"] = deviceObject(*viewerRecord, true, false, false);
    request["via"] = via;
    _send(host, request);
}

std::string Hub::_newSessionId() const {
    return base64url(randomBytes(16)); // 128 random bits: the store's key refuses the impossible clash
}

// STUN always; TURN credentials while the device and its network are under their hourly share, so
// that the relay serves sessions and not whoever keeps asking.
Json Hub::_iceServers(const Conn& c) {
    Json list = Json::array();
    for (const auto& url : _config.stun) {
        Json e;
        e["urls"] = url;
        list.push_back(e);
    }
    if (_config.turn.empty())
        return list;
    if (!_turnByDevice.take(c.deviceId) || !_turnByNetwork.take(c.peer->address())) {
        _refusals.note("identifiants TURN refusés : part horaire épuisée", c.peer->address());
        return list;
    }
    // TURN REST credentials: "expiry:user" signed with the secret shared with coturn.
    auto expiry = std::chrono::duration_cast<std::chrono::seconds>(
                      (std::chrono::system_clock::now() + _config.turnTtl).time_since_epoch())
                      .count();
    std::string username = std::to_string(expiry) + ":" + c.deviceId;
    std::string credential = base64(hmacSha1(_config.turnSecret, username));
    for (const auto& url : _config.turn) {
        Json e;
        e["urls"] = url;
        e["username"] = username;
        e["credential"] = credential;
        list.push_back(e);
    }
    return list;
}

void Hub::_accept(Conn& c, const Json& m) {
    auto request = SessionMessage::read(m);
    // Pending, with this device as its host, else unknown (ended or answered meanwhile included).
    auto s = request.sessionId ? _store.acceptSession(*request.sessionId, c.deviceId, nowMillis()) : std::nullopt;
    if (!s) {
        _error(c, "unknown_session");
        return;
    }
    _credit[s->id] = Credit{kSignalBurst, std::chrono::steady_clock::now()};
    _sendStart(c, s->id);
    // Each side's node hands out the ICE servers, under that side's own TURN share.
    if (Conn* viewer = _connOf(s->viewer))
        _sendStart(*viewer, s->id);
    else if (_store.shared())
        _store.relay(s->viewer, kStartOrder + s->id, _node);
}

void Hub::_sendStart(Conn& c, const std::string& sessionId) {
    Json start = typed(signaling::sessionStart);
    start["sessionId"] = sessionId;
    start["iceServers"] = _iceServers(c);
    _sendTo(c, start);
}

void Hub::_end(Conn& c, const Json& m) {
    auto request = SessionMessage::read(m);
    auto s = request.sessionId ? _store.leaveSession(*request.sessionId, c.deviceId, nowMillis()) : std::nullopt;
    if (!s) {
        _error(c, "unknown_session");
        return;
    }
    _credit.erase(s->id);
    bool refused = !s->active && s->host == c.deviceId;
    _tellEnded(*s, refused ? "refused" : "closed");
}

// Whichever node removes the session tells both sides.
void Hub::_endSession(const std::string& id, const std::string& reason) {
    const std::string sessionId = id; // callers may pass a reference into a record changed below
    auto s = _store.deleteSession(sessionId);
    _credit.erase(sessionId);
    if (!s)
        return;
    if (s->active)
        _store.endHistory(s->historyRow, nowMillis());
    _tellEnded(*s, reason);
}

void Hub::_tellEnded(const SessionRecord& s, const std::string& reason) {
    Json ended = typed(signaling::sessionEnded);
    ended["sessionId"] = s.id;
    ended["reason"] = reason;
    _send(s.host, ended);
    _send(s.viewer, ended);
}

void Hub::_signal(Conn& c, const Json& m) {
    auto request = SessionMessage::read(m);
    auto s = request.sessionId ? _store.session(*request.sessionId) : std::nullopt;
    if (!s || !s->active || (s->host != c.deviceId && s->viewer != c.deviceId)) {
        _error(c, "unknown_session");
        return;
    }
    if (!request.data) {
        _error(c, "bad_request");
        return;
    }
    if (!_signalCredit(s->id)) {
        _error(c, "too_many_attempts");
        return;
    }
    const std::string& other = s->host == c.deviceId ? s->viewer : s->host;
    Json relay = typed(signaling::signal);
    relay["sessionId"] = *request.sessionId;
    relay["data"] = *request.data;
    _send(other, relay);
}

// Per node: each side's signals pass through its own node, so each is held to the rate there.
bool Hub::_signalCredit(const std::string& sessionId) {
    auto now = std::chrono::steady_clock::now();
    auto [it, fresh] = _credit.try_emplace(sessionId, Credit{kSignalBurst, now});
    Credit& credit = it->second;
    double refill = std::chrono::duration<double>(now - credit.at).count() * kSignalsPerSecond;
    credit.signals = std::min(kSignalBurst, credit.signals + refill);
    credit.at = now;
    if (credit.signals < 1)
        return false;
    credit.signals -= 1;
    return true;
}

void Hub::_grantRevoke(Conn& c, const Json& m) {
    auto request = GrantRevokeMessage::read(m);
    if (!request) {
        _error(c, "bad_request");
        return;
    }
    std::int64_t account = request->accountId;
    bool removed = _store.removeGrant(c.deviceId, account);
    _sendGrants(c.deviceId, std::nullopt);
    if (!removed)
        return;
    _notifyAccount(account, {});
    if (auto s = _store.sessionOf(c.deviceId))
        if (s->host == c.deviceId && s->via == "grant" && s->viewerAccount == account)
            _endSession(s->id, "access_removed");
}

void Hub::_wake(Conn& c, const Json& m) {
    auto request = WakeMessage::read(m);
    if (!request) {
        _error(c, "bad_request");
        return;
    }
    const std::string& target = request->deviceId;
    auto record = _store.device(target);
    if (!record || !c.account || record->accountId != c.account) {
        _error(c, "device_unavailable");
        return;
    }
    if (record->macs.empty()) {
        _error(c, "cannot_wake");
        return;
    }
    Json wake = typed(signaling::wake);
    wake["macs"] = record->macs;
    for (const auto& p : _store.accountPresence(*c.account))
        if (p.deviceId != c.deviceId && p.deviceId != target && isDesktop(p.platform))
            _send(p.deviceId, wake);
}

bool Hub::isOnline(const std::string& deviceId) {
    return _online.count(deviceId) != 0 || _store.presence(deviceId).has_value();
}

void Hub::deviceRenamed(const std::string& deviceId, const std::string& name) {
    if (Conn* c = _connOf(deviceId))
        c->name = name;
    Json m = typed(signaling::renamed);
    m["name"] = name;
    _send(deviceId, m);
    auto record = _store.device(deviceId);
    _notifyPresence(deviceId, record ? record->accountId : std::nullopt, std::nullopt);
}

void Hub::deviceRemoved(const std::string& deviceId, std::int64_t account) {
    // The removed device is signed out: its token is gone, and it is told so, wherever it is connected.
    if (Conn* c = _connOf(deviceId); c && c->account == account) {
        _detach(*c);
        return;
    }
    auto p = _store.shared() ? _store.presence(deviceId) : std::nullopt;
    if (p && p->node != _node && p->account == account)
        _store.relayToNode(p->node, deviceId, kDetachOrder + std::to_string(account));
    else
        _notifyPresence(deviceId, std::nullopt, account);
}

void Hub::tokenRevoked(const std::string& tokenHash, std::int64_t account) {
    std::vector<Conn*> joined;
    for (auto& entry : _conns)
        if (entry.second.account && entry.second.tokenHash == tokenHash)
            joined.push_back(&entry.second);
    for (Conn* c : joined)
        _detach(*c);
    if (!_store.shared())
        return;
    for (const auto& p : _store.accountPresence(account))
        if (p.node != _node)
            _store.relayToNode(p.node, p.deviceId, kRevokeOrder + hexBytes(tokenHash));
}

// Out of its account, as after a hello without a token; told so with bad_token.
void Hub::_detach(Conn& c) {
    std::optional<std::int64_t> account = c.account;
    _setAccount(c, std::nullopt);
    c.tokenHash.clear();
    _store.detachDevice(c.deviceId);
    _error(c, "bad_token");
    _notifyPresence(c.deviceId, std::nullopt, account);
}

Hub::Conn* Hub::_connOf(const std::string& deviceId) {
    auto on = _online.find(deviceId);
    if (on == _online.end())
        return nullptr;
    auto c = _conns.find(on->second);
    return c == _conns.end() ? nullptr : &c->second;
}

// A stop is not an end: the devices go elsewhere or wait for the restart; their sessions, codes and
// pending requests stay in the store, each side given the grace to come back.
void Hub::shutdown() {
    _stopping = true;
    _sweep.cancel();
    _maintenance.cancel();
    try {
        for (const auto& [id, peer] : _online)
            _store.deletePresence(id, _node);
        _store.markAbsentAway(nowMillis() + _config.reconnectGrace.count());
    } catch (const std::exception& e) {
        logLine("Arrêt", std::string("présence non effacée, elle expirera : ") + e.what());
    }
    for (auto& [p, c] : _conns)
        c.peer->close();
}

} // namespace velmora::server
