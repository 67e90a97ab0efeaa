#include "server/hub.h"

#include "core/signaling_messages.h"
#include "server/crypto.h"
#include "server/hub_messages.h"
#include "server/log.h"

#include <algorithm>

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
      _codeBudget(config.codeFailuresPerMinute, std::chrono::minutes(2)), _sweep(io), _maintenance(io) {
    _armSweep();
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

// Lapsed codes are refused on lookup; this only frees their memory.
void Hub::_armSweep() {
    _sweep.expires_after(std::chrono::minutes(1));
    _sweep.async_wait([this](boost::system::error_code ec) {
        if (ec)
            return;
        auto now = nowMillis();
        for (auto it = _codes.begin(); it != _codes.end();) {
            if (it->second.expiresAt <= now) {
                _codeOf.erase(it->second.deviceId);
                it = _codes.erase(it);
            } else {
                ++it;
            }
        }
        _deviceLimiter.sweep();
        _addressLimiter.sweep();
        _newDevices.sweep();
        _turnByDevice.sweep();
        _turnByNetwork.sweep();
        _armSweep();
    });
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
    if (c.account)
        _leaveAccount(*c.account, c.deviceId);
    _dropCode(c.deviceId);
    _awayFromSession(c.deviceId);
    _notifyPresence(c.deviceId, c.account, std::nullopt);
}

// A session waiting for an answer ends with its device gone; an active one waits the grace for it to come back.
void Hub::_awayFromSession(const std::string& deviceId) {
    auto s = _sessionOf.find(deviceId);
    if (s == _sessionOf.end())
        return;
    Session& session = _sessions.at(s->second);
    if (!session.active || _config.reconnectGrace.count() == 0) {
        _endSession(session.id, "disconnected");
        return;
    }
    auto timer = std::make_unique<asio::steady_timer>(_io, _config.reconnectGrace);
    std::string id = session.id;
    timer->async_wait([this, id](boost::system::error_code ec) {
        if (!ec)
            _endSession(id, "disconnected");
    });
    session.grace[deviceId] = std::move(timer);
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
}

void Hub::_error(Conn& c, const std::string& code) {
    Json m = typed(signaling::error);
    m["code"] = code;
    _sendTo(c, m);
}

void Hub::_leaveAccount(std::int64_t account, const std::string& deviceId) {
    auto& set = _onlineByAccount[account];
    set.erase(deviceId);
    if (set.empty())
        _onlineByAccount.erase(account);
}

void Hub::_setAccount(Conn& c, std::optional<std::int64_t> account) {
    if (c.account == account)
        return;
    if (c.account)
        _leaveAccount(*c.account, c.deviceId);
    c.account = account;
    if (account)
        _onlineByAccount[*account].insert(c.deviceId);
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
    _setAccount(c, account);
    _online[d.id] = c.peer.get();

    _sendTo(c, typed(signaling::welcome));
    _sendGrants(d.id, std::nullopt);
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

// A device is online once: the newer connection replaces the older one.
void Hub::_replaceConnection(const std::string& deviceId) {
    auto old = _online.find(deviceId);
    if (old == _online.end())
        return;
    auto oc = _conns.find(old->second);
    if (oc != _conns.end()) {
        _setAccount(oc->second, std::nullopt);
        oc->second.deviceId.clear();
        oc->second.peer->close();
    }
    _online.erase(old);
    _dropCode(deviceId);
}

// A device back within the grace keeps its session when it names it; any other session it had is over.
void Hub::_resumeSession(const std::string& deviceId, const std::optional<std::string>& back) {
    auto s = _sessionOf.find(deviceId);
    if (s == _sessionOf.end())
        return;
    Session& session = _sessions.at(s->second);
    if (back && *back == session.id && session.active)
        session.grace.erase(deviceId);
    else
        _endSession(session.id, "disconnected");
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
    auto it = _onlineByAccount.find(account);
    if (it == _onlineByAccount.end())
        return;
    Json m = typed(signaling::devicesChanged);
    std::string text = m.dump();
    for (const auto& id : it->second) {
        if (id == except)
            continue;
        if (auto on = _online.find(id); on != _online.end())
            if (auto c = _conns.find(on->second); c != _conns.end())
                c->second.peer->send(text);
    }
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
    auto it = _codeOf.find(deviceId);
    if (it == _codeOf.end())
        return;
    _codes.erase(it->second);
    _codeOf.erase(it);
}

void Hub::_codeCreate(Conn& c, const Json& m) {
    auto request = CodeCreateMessage::read(m);
    if (!request) {
        _error(c, "bad_request");
        return;
    }
    bool permanent = request->permanent;
    _dropCode(c.deviceId);
    auto now = nowMillis();
    std::string digits;
    for (;;) {
        digits = randomDigits(permanent ? 12 : 9);
        auto clash = _codes.find(digits);
        if (clash == _codes.end())
            break;
        if (clash->second.expiresAt <= now) { // a lapsed code may give its digits away
            _codeOf.erase(clash->second.deviceId);
            _codes.erase(clash);
            break;
        }
    }
    Code code{c.deviceId, permanent, now + _config.codeLifetime.count()};
    _codes[digits] = code;
    _codeOf[c.deviceId] = digits;
    Json reply = typed(signaling::code);
    reply["code"] = digits;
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
        _openSession(c, reached->host, reached->via);
}

// The host behind a shared code, under the guessing limits. A permanent code also grants the viewer's account.
std::optional<Hub::Reached> Hub::_reachByCode(Conn& c, const std::string& digits) {
    std::string deviceKey = "code:device:" + c.deviceId;
    std::string networkKey = "code:address:" + c.peer->address();
    if (_codeRefused(c, deviceKey, networkKey))
        return std::nullopt;
    auto found = _liveCode(digits);
    if (found == _codes.end() || found->second.deviceId == c.deviceId) {
        _codeFailed(deviceKey, networkKey);
        _error(c, "invalid_code");
        return std::nullopt;
    }
    _deviceLimiter.success(deviceKey);
    const Code code = found->second;
    if (code.permanent && !c.account) {
        _error(c, "account_required");
        return std::nullopt;
    }
    if (!_hostFree(c, code.deviceId))
        return std::nullopt;
    _dropCode(code.deviceId); // one connection per code
    if (code.permanent)
        _grantByCode(c, code.deviceId);
    return Reached{code.deviceId, "code"};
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

// The code these digits name, when well formed and not lapsed; a lapsed one is dropped on the way.
std::unordered_map<std::string, Hub::Code>::iterator Hub::_liveCode(const std::string& digits) {
    bool wellFormed = (digits.size() == 9 || digits.size() == 12) &&
                      std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    auto found = wellFormed ? _codes.find(digits) : _codes.end();
    if (found != _codes.end() && found->second.expiresAt <= nowMillis()) {
        _codeOf.erase(found->second.deviceId);
        _codes.erase(found);
        found = _codes.end();
    }
    return found;
}

void Hub::_grantByCode(Conn& c, const std::string& host) {
    _store.addGrant(host, *c.account);
    auto viewerAccount = _store.accountById(*c.account);
    _sendGrants(host, viewerAccount ? std::optional(viewerAccount->email) : std::nullopt);
    if (auto hostRecord = _store.device(host)) {
        Json added = typed(signaling::grantAdded);
        added["host"] = deviceObject(*hostRecord, true, true, false);
        if (auto set = _onlineByAccount.find(*c.account); set != _onlineByAccount.end())
            for (const auto& id : set->second)
                _send(id, added);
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
    if (!_hostFree(c, host))
        return std::nullopt;
    return Reached{host, via};
}

bool Hub::_hostFree(Conn& c, const std::string& host) {
    if (!_online.count(host)) {
        _error(c, "device_unavailable");
        return false;
    }
    if (_sessionOf.count(host)) {
        _error(c, "device_busy");
        return false;
    }
    return true;
}

// The session waits for the host's answer: the viewer hears it is pending, the host is asked.
void Hub::_openSession(Conn& c, const std::string& host, const std::string& via) {
    // A viewer holds one session: a new connect replaces its previous one.
    if (auto own = _sessionOf.find(c.deviceId); own != _sessionOf.end())
        _endSession(own->second, "closed");

    auto hostRecord = _store.device(host);
    auto viewerRecord = _store.device(c.deviceId);
    if (!hostRecord || !viewerRecord) {
        _error(c, "device_unavailable");
        return;
    }
    auto hostConn = _conns.find(_online.at(host));

    Session s;
    s.id = _newSessionId();
    s.host = host;
    s.viewer = c.deviceId;
    s.via = via;
    s.hostAccount = hostConn != _conns.end() ? hostConn->second.account : std::nullopt;
    s.viewerAccount = c.account;
    s.hostName = hostRecord->name;
    s.viewerName = viewerRecord->name;
    std::string id = s.id;
    _sessions.emplace(id, std::move(s));
    _sessionOf[host] = id;
    _sessionOf[c.deviceId] = id;
    _startSessionTimer(_sessions.at(id));

    Json pending = typed(signaling::sessionPending);
    pending["sessionId"] = id;
    pending["host"] = deviceObject(*hostRecord, true, via == "grant", false);
    _sendTo(c, pending);
    Json request = typed(signaling::sessionRequest);
    request["sessionId"] = id;
    request["from"] = deviceObject(*viewerRecord, true, false, false);
    request["via"] = via;
    _send(host, request);
}

void Hub::_startSessionTimer(Session& s) {
    s.timer = std::make_unique<asio::steady_timer>(_io, _config.requestTimeout);
    std::string id = s.id;
    s.timer->async_wait([this, id](boost::system::error_code ec) {
        if (!ec)
            _endSession(id, "timeout");
    });
}

std::string Hub::_newSessionId() const {
    for (;;) {
        std::string id = base64url(randomBytes(16));
        if (!_sessions.count(id))
            return id;
    }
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
    auto it = request.sessionId ? _sessions.find(*request.sessionId) : _sessions.end();
    if (it == _sessions.end() || it->second.host != c.deviceId || it->second.active) {
        _error(c, "unknown_session");
        return;
    }
    Session& s = it->second;
    s.active = true;
    s.timer.reset();
    s.signalCredit = kSignalBurst;
    s.creditAt = std::chrono::steady_clock::now();
    auto now = nowMillis();
    s.historyRow =
        _store.addHistory(s.id, s.host, s.viewer, s.hostAccount, s.viewerAccount, s.hostName, s.viewerName, s.via, now);
    for (const auto& side : {s.host, s.viewer}) {
        Conn* conn = _connOf(side);
        if (!conn)
            continue;
        Json start = typed(signaling::sessionStart);
        start["sessionId"] = s.id;
        start["iceServers"] = _iceServers(*conn);
        _sendTo(*conn, start);
    }
}

void Hub::_end(Conn& c, const Json& m) {
    auto request = SessionMessage::read(m);
    auto it = request.sessionId ? _sessions.find(*request.sessionId) : _sessions.end();
    if (it == _sessions.end() || (it->second.host != c.deviceId && it->second.viewer != c.deviceId)) {
        _error(c, "unknown_session");
        return;
    }
    bool refused = !it->second.active && it->second.host == c.deviceId;
    _endSession(*request.sessionId, refused ? "refused" : "closed");
}

void Hub::_endSession(const std::string& id, const std::string& reason) {
    const std::string sessionId = id; // callers may pass a reference into the maps changed below
    auto it = _sessions.find(sessionId);
    if (it == _sessions.end())
        return;
    Session s = std::move(it->second);
    _sessions.erase(it);
    for (const auto& side : {s.host, s.viewer})
        if (auto o = _sessionOf.find(side); o != _sessionOf.end() && o->second == sessionId)
            _sessionOf.erase(o);
    if (s.active)
        _store.endHistory(s.historyRow, nowMillis());
    Json ended = typed(signaling::sessionEnded);
    ended["sessionId"] = s.id;
    ended["reason"] = reason;
    _send(s.host, ended);
    _send(s.viewer, ended);
}

void Hub::_signal(Conn& c, const Json& m) {
    auto request = SessionMessage::read(m);
    auto it = request.sessionId ? _sessions.find(*request.sessionId) : _sessions.end();
    if (it == _sessions.end() || !it->second.active ||
        (it->second.host != c.deviceId && it->second.viewer != c.deviceId)) {
        _error(c, "unknown_session");
        return;
    }
    if (!request.data) {
        _error(c, "bad_request");
        return;
    }
    if (!_signalCredit(it->second)) {
        _error(c, "too_many_attempts");
        return;
    }
    const std::string& other = it->second.host == c.deviceId ? it->second.viewer : it->second.host;
    Json relay = typed(signaling::signal);
    relay["sessionId"] = *request.sessionId;
    relay["data"] = *request.data;
    _send(other, relay);
}

bool Hub::_signalCredit(Session& s) {
    auto now = std::chrono::steady_clock::now();
    double refill = std::chrono::duration<double>(now - s.creditAt).count() * kSignalsPerSecond;
    s.signalCredit = std::min(kSignalBurst, s.signalCredit + refill);
    s.creditAt = now;
    if (s.signalCredit < 1)
        return false;
    s.signalCredit -= 1;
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
    if (auto s = _sessionOf.find(c.deviceId); s != _sessionOf.end()) {
        const Session& session = _sessions.at(s->second);
        if (session.host == c.deviceId && session.via == "grant" && session.viewerAccount == account)
            _endSession(session.id, "access_removed");
    }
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
    auto set = _onlineByAccount.find(*c.account);
    if (set == _onlineByAccount.end())
        return;
    for (const auto& id : set->second) {
        if (id == c.deviceId || id == target)
            continue;
        auto on = _online.find(id);
        if (on == _online.end())
            continue;
        auto conn = _conns.find(on->second);
        if (conn != _conns.end() && isDesktop(conn->second.platform))
            _sendTo(conn->second, wake);
    }
}

void Hub::deviceRenamed(const std::string& deviceId, const std::string& name) {
    if (auto on = _online.find(deviceId); on != _online.end())
        if (auto c = _conns.find(on->second); c != _conns.end())
            c->second.name = name;
    Json m = typed(signaling::renamed);
    m["name"] = name;
    _send(deviceId, m);
    auto record = _store.device(deviceId);
    _notifyPresence(deviceId, record ? record->accountId : std::nullopt, std::nullopt);
}

void Hub::deviceRemoved(const std::string& deviceId, std::int64_t account) {
    // The removed device is signed out: its token is gone, and it is told so.
    if (Conn* c = _connOf(deviceId); c && c->account == account)
        _detach(*c);
    else
        _notifyPresence(deviceId, std::nullopt, account);
}

void Hub::tokenRevoked(const std::string& tokenHash) {
    std::vector<Conn*> joined;
    for (auto& entry : _conns)
        if (entry.second.account && entry.second.tokenHash == tokenHash)
            joined.push_back(&entry.second);
    for (Conn* c : joined)
        _detach(*c);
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

void Hub::shutdown() {
    _sweep.cancel();
    auto now = nowMillis();
    for (auto& [id, s] : _sessions)
        if (s.active)
            _store.endHistory(s.historyRow, now);
    _sessions.clear();
    _sessionOf.clear();
    for (auto& [p, c] : _conns)
        c.peer->close();
}

} // namespace velmora::server
