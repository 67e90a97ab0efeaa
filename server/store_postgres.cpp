/*
 * Keeps the server's data in PostgreSQL so that several nodes can share it. Store methods turn
 * their arguments into Params, Connection::run() prepares and executes the statement, reconnecting
 * if needed, and the read helpers turn the Result into records. Races between nodes are settled by
 * the database, through unique keys, row locks and affected-row counts, not by locks in this
 * process. Messages for a device on another node are framed, sent with pg_notify and picked up by
 * that node's listening thread, which has a connection of its own; long ones travel through the
 * relay table. The constructor migrates the schema before any other call.
 */
#include "server/log.h"
#include "server/store.h"

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <type_traits>
#include <unordered_map>

namespace velmora::server {

namespace {

// The same numbered steps as the SQLite schema, in PostgreSQL's words.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE accounts (
  id BIGSERIAL PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  totp_sealed BYTEA,
  totp_pending BYTEA,
  totp_last_step BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL
);
CREATE TABLE tokens (
  hash BYTEA PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device_id TEXT,
  created_at BIGINT NOT NULL
);
CREATE INDEX tokens_device ON tokens(device_id);
CREATE TABLE recovery_codes (
  account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  hash BYTEA NOT NULL,
  PRIMARY KEY (account_id, hash)
);
CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  secret_hash BYTEA NOT NULL,
  name TEXT NOT NULL,
  platform TEXT NOT NULL,
  macs TEXT NOT NULL DEFAULT '[]',
  account_id BIGINT REFERENCES accounts(id) ON DELETE SET NULL,
  created_at BIGINT NOT NULL
);
CREATE INDEX devices_account ON devices(account_id);
CREATE TABLE grants (
  host_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created_at BIGINT NOT NULL,
  PRIMARY KEY (host_id, account_id)
);
CREATE INDEX grants_account ON grants(account_id);
CREATE TABLE history (
  id BIGSERIAL PRIMARY KEY,
  session_id TEXT NOT NULL,
  host_id TEXT NOT NULL,
  viewer_id TEXT NOT NULL,
  host_account BIGINT,
  viewer_account BIGINT,
  host_name TEXT NOT NULL,
  viewer_name TEXT NOT NULL,
  via TEXT NOT NULL,
  started_at BIGINT NOT NULL,
  ended_at BIGINT
);
CREATE INDEX history_host_account ON history(host_account, started_at);
CREATE INDEX history_viewer_account ON history(viewer_account, started_at);
)sql",
    R"sql(
ALTER TABLE devices ADD COLUMN last_seen BIGINT NOT NULL DEFAULT 0;
ALTER TABLE devices ADD COLUMN had_account BOOLEAN NOT NULL DEFAULT false;
UPDATE devices SET last_seen=created_at, had_account=(account_id IS NOT NULL);
CREATE INDEX devices_unbound_seen ON devices(last_seen) WHERE NOT had_account;
CREATE INDEX history_started ON history(started_at);
)sql",
    R"sql(
CREATE TABLE codes (
  digits TEXT PRIMARY KEY,
  device_id TEXT NOT NULL UNIQUE,
  permanent BOOLEAN NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE INDEX codes_expiry ON codes(expires_at);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  host_id TEXT NOT NULL,
  viewer_id TEXT NOT NULL,
  via TEXT NOT NULL,
  active BOOLEAN NOT NULL DEFAULT false,
  host_account BIGINT,
  viewer_account BIGINT,
  host_name TEXT NOT NULL,
  viewer_name TEXT NOT NULL,
  history_id BIGINT NOT NULL DEFAULT 0,
  deadline BIGINT NOT NULL DEFAULT 0,
  host_away BIGINT NOT NULL DEFAULT 0,
  viewer_away BIGINT NOT NULL DEFAULT 0,
  due BIGINT NOT NULL
);
CREATE INDEX sessions_due ON sessions(due);
CREATE TABLE session_members (
  device_id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE
);
CREATE INDEX session_members_session ON session_members(session_id);
CREATE TABLE presence (
  device_id TEXT PRIMARY KEY,
  node TEXT NOT NULL,
  account_id BIGINT,
  platform TEXT NOT NULL,
  lease_until BIGINT NOT NULL
);
CREATE INDEX presence_node ON presence(node);
CREATE INDEX presence_account ON presence(account_id);
CREATE INDEX presence_lease ON presence(lease_until);
CREATE TABLE attempts (
  key TEXT PRIMARY KEY,
  failures BIGINT NOT NULL,
  wait_until BIGINT NOT NULL,
  last BIGINT NOT NULL
);
CREATE TABLE relay (
  id BIGSERIAL PRIMARY KEY,
  body TEXT NOT NULL,
  created_at BIGINT NOT NULL
);
)sql",
};

// Serialises migrations of nodes starting at once.
constexpr const char* kMigrationLock = "7246310151";
// NOTIFY takes under 8000 bytes; longer messages wait in the relay table.
constexpr std::size_t kNotifyMax = 7900;

// This node's own wall clock. Nodes sharing the database compare such times with each other, so
// their clocks need to agree closely.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Malformed JSON becomes an empty list rather than an exception, and items that aren't strings are
// left out.
std::vector<std::string> parseMacs(const std::string& text) {
    std::vector<std::string> out;
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_array())
        for (const auto& m : j)
            if (m.is_string())
                out.push_back(m.get<std::string>());
    return out;
}

// One statement parameter: text, or bytes sent in binary form (bytea); none is NULL.
struct Param {
    // Without a value the parameter is sent as NULL, whatever the format says.
    std::optional<std::string> value;
    // Binary parameters travel as raw bytes with their length, so hashes need no escaping and may
    // contain zero bytes.
    bool binary = false;
};
// Text parameters end at the first zero byte, since libpq ignores the length given for them.
Param text(const std::string& v) {
    return {v, false};
}
Param bytes(const std::string& v) {
    return {v, true};
}
Param bytes(const std::optional<std::string>& v) {
    return {v, true};
}
// Sent as decimal text; the server takes the type from the place where the parameter stands.
Param num(std::int64_t v) {
    return {std::to_string(v), false};
}
// No value gives an empty Param, hence NULL and not 0.
Param num(const std::optional<std::int64_t>& v) {
    return v ? num(*v) : Param{};
}
// The same "t" and "f" that PostgreSQL sends back and Result::boolean() compares with.
Param flag(bool v) {
    return {v ? "t" : "f", false};
}

// Owns one libpq result and frees it at the end; it can be moved but not copied. Rows and columns
// count from 0. Values arrive as text because run() asks for text results, which is why the
// readers below parse strings.
class Result {
public:
    // A null result is accepted: libpq reports it as a fatal error status, so run() handles it
    // like any failure.
    explicit Result(PGresult* r) : _r(r, PQclear) {}
    int rows() const { return PQntuples(_r.get()); }
    bool isNull(int row, int c) const { return PQgetisnull(_r.get(), row, c) != 0; }
    // NULL reads as an empty string here; columns where the difference matters are checked with
    // isNull() first.
    std::string str(int row, int c) const {
        return std::string(PQgetvalue(_r.get(), row, c), static_cast<std::size_t>(PQgetlength(_r.get(), row, c)));
    }
    // An empty string makes std::stoll throw, so a column that may be NULL must go through
    // optI64().
    std::int64_t i64(int row, int c) const { return std::stoll(str(row, c)); }
    bool boolean(int row, int c) const { return str(row, c) == "t"; }
    std::optional<std::int64_t> optI64(int row, int c) const {
        return isNull(row, c) ? std::nullopt : std::optional(i64(row, c));
    }
    // bytea comes back as text (hex): decoded here.
    std::string blob(int row, int c) const {
        std::size_t n = 0;
        // libpq allocates the decoded buffer and sets its length, which is needed because the
        // bytes may include zeros. It is copied and then freed with libpq's own function.
        unsigned char* p = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(_r.get(), row, c)), &n);
        if (!p)
            throw std::runtime_error("PostgreSQL: bytea illisible");
        std::string out(reinterpret_cast<const char*>(p), n);
        PQfreemem(p);
        return out;
    }
    std::optional<std::string> optBlob(int row, int c) const {
        return isNull(row, c) ? std::nullopt : std::optional(blob(row, c));
    }
    PGresult* raw() const { return _r.get(); }
    // The row count arrives as text, empty for commands that have none, which gives 0. With a WITH
    // clause it counts the main statement only.
    std::int64_t affected() const {
        const char* n = PQcmdTuples(_r.get());
        return n && *n ? std::stoll(n) : 0;
    }

private:
    std::unique_ptr<PGresult, void (*)(PGresult*)> _r;
};

// Blocks until the connection is up or has failed. The caller must pass the handle to PQfinish
// even after a failure.
PGconn* connectTo(const std::string& uri) {
    const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
    const char* values[] = {uri.c_str(), "3", "velmora-serveur", nullptr};
    // The final 1 makes libpq expand the URI given as dbname. Keys listed after it win over the
    // same settings inside the URI, so the three-second timeout and the application name hold.
    return PQconnectdbParams(keys, values, 1);
}

// libpq's messages name the host and port, never the password.
std::string lastError(PGconn* c) {
    // The text belongs to the connection and must be copied before PQfinish. libpq ends it with a
    // line break, which is trimmed for log lines and exceptions.
    std::string m = c ? PQerrorMessage(c) : "mémoire épuisée";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' '))
        m.pop_back();
    return m;
}

// Read by position in readDevice(); queries using it must name the devices table d.
constexpr const char* kDeviceColumns = "d.id, d.secret_hash, d.name, d.platform, d.macs, d.account_id";

// secret_hash is BYTEA and must be decoded with blob(); str() would give its hexadecimal text
// instead.
DeviceRecord readDevice(const Result& r, int i) {
    DeviceRecord d;
    d.id = r.str(i, 0);
    d.secretHash = r.blob(i, 1);
    d.name = r.str(i, 2);
    d.platform = r.str(i, 3);
    d.macs = parseMacs(r.str(i, 4));
    d.accountId = r.optI64(i, 5);
    return d;
}

// Reads row 0 without checking, so callers test rows() first.
Account readAccount(const Result& r) {
    Account a;
    a.id = r.i64(0, 0);
    a.email = r.str(0, 1);
    a.passwordHash = r.str(0, 2);
    a.totpSealed = r.optBlob(0, 3);
    a.pendingSealed = r.optBlob(0, 4);
    a.totpLastStep = r.i64(0, 5);
    return a;
}

// The earliest moment a session needs attention, with the largest 64-bit number meaning never.
// Pending with deadline 3000 and host_away 5000 gives 3000; once active the deadline no longer
// counts, giving 5000. An away time of 0 means present and is ignored. Must agree with dueOf() and
// kDueActive.
constexpr const char* kDue = "LEAST(CASE WHEN NOT active THEN deadline ELSE 9223372036854775807 END, "
                             "CASE WHEN host_away>0 THEN host_away ELSE 9223372036854775807 END, "
                             "CASE WHEN viewer_away>0 THEN viewer_away ELSE 9223372036854775807 END)";

// The order is what readSession() relies on. Names must stay separated by exactly a comma and one
// space, since prefixed() splits on that.
constexpr const char* kSessionColumns = "id, host_id, viewer_id, via, active, host_account, viewer_account, host_name, "
                                        "viewer_name, history_id, deadline, host_away, viewer_away";

// Columns by position, in the order of kSessionColumns. Only the two accounts may be NULL; the
// other numbers are NOT NULL in the schema, with 0 for "none".
SessionRecord readSession(const Result& r, int i) {
    SessionRecord s;
    s.id = r.str(i, 0);
    s.host = r.str(i, 1);
    s.viewer = r.str(i, 2);
    s.via = r.str(i, 3);
    s.active = r.boolean(i, 4);
    s.hostAccount = r.optI64(i, 5);
    s.viewerAccount = r.optI64(i, 6);
    s.hostName = r.str(i, 7);
    s.viewerName = r.str(i, 8);
    s.historyRow = r.i64(i, 9);
    s.deadline = r.i64(i, 10);
    s.hostAway = r.i64(i, 11);
    s.viewerAway = r.i64(i, 12);
    return s;
}

// Row 0 only, with the columns digits, device_id, permanent and expires_at, as both code queries
// select them.
CodeRecord readCode(const Result& r) {
    return CodeRecord{r.str(0, 0), r.str(0, 1), r.boolean(0, 2), r.i64(0, 3)};
}

// What kDue computes, for a row about to be written.
std::int64_t dueOf(const SessionRecord& s) {
    // Stands for "nothing to wait for". An active session with both sides present gets this value,
    // so sessionsDue() doesn't pick it up.
    constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
    return std::min(
        {s.active ? never : s.deadline, s.hostAway > 0 ? s.hostAway : never, s.viewerAway > 0 ? s.viewerAway : never});
}

// The lease is not part of the record, so a caller can't tell from it how long the row remains
// valid.
PresenceRecord readPresence(const Result& r, int i) {
    return PresenceRecord{r.str(i, 0), r.str(i, 1), r.optI64(i, 2), r.str(i, 3)};
}

// relay() builds the same name inside its SQL, so the prefix must be changed in both places or
// messages go to a channel nobody listens on.
std::string channelOf(const std::string& node) {
    return "velmora_" + node;
}

// What a notification carries: "=" then the device id's length, ":", the id and the text; or "#" and the
// relay row holding that.
std::string framed(const std::string& deviceId, const std::string& text) {
    // Device "ab12" with the text "hi" gives "=4:ab12hi". Thanks to the length, neither the id nor
    // the text needs escaping, even when they contain a colon.
    return "=" + std::to_string(deviceId.size()) + ":" + deviceId + text;
}

// Reverses framed(). Anything not of that shape gives false and leaves both outputs untouched.
bool unframe(const std::string& payload, std::string& deviceId, std::string& text) {
    if (payload.empty() || payload[0] != '=')
        return false;
    // The first colon ends the length, since digits contain none; later ones belong to the id or
    // the text.
    auto colon = payload.find(':');
    if (colon == std::string::npos)
        return false;
    std::size_t n = 0;
    try {
        // Throws when no number stands there, which counts as a malformed payload.
        n = std::stoul(payload.substr(1, colon - 1));
    } catch (const std::exception&) {
        return false;
    }
    // Refuses a payload shorter than it claims: "=9:ab" would need 12 bytes and has 5.
    if (colon + 1 + n > payload.size())
        return false;
    deviceId = payload.substr(colon + 1, n);
    text = payload.substr(colon + 1 + n);
    return true;
}

// Set apart from other errors because putCode() and insertSession() take it as an ordinary "no":
// someone else already holds the digits or the device.
struct UniqueViolation : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One connection: statements with parameters only, reconnection with back-off on loss.
class Connection {
public:
    // Doesn't connect yet; the first get() does.
    Connection(std::string uri, std::string label) : _uri(std::move(uri)), _label(std::move(label)) {}
    ~Connection() {
        if (_c)
            PQfinish(_c);
    }

    // Throws StoreUnavailable while the server cannot be reached, waiting the back-off between tries.
    PGconn* get() {
        // This is the state libpq last knew, without asking the server. A connection that has
        // since died passes here and is noticed when a statement on it fails.
        if (_c && PQstatus(_c) == CONNECTION_OK)
            return _c;
        // A steady clock, so changing the system time neither lengthens nor cuts short the wait.
        auto now = std::chrono::steady_clock::now();
        // Fails at once during the back-off instead of trying again, so callers aren't held up by
        // the connection timeout on each call of an outage.
        if (now < _retryAt)
            throw StoreUnavailable("PostgreSQL injoignable");
        // Frees the broken handle first; the prepared statements it had are gone with it.
        if (_c)
            PQfinish(_c);
        _c = connectTo(_uri);
        if (PQstatus(_c) != CONNECTION_OK) {
            std::string why = lastError(_c);
            PQfinish(_c);
            _c = nullptr;
            // Counts from before the attempt, so the time spent trying is part of the wait. The
            // waits run 250, 500, 1000, 2000, 4000 and then 8000 ms.
            _retryAt = now + _backoff;
            // Logged once per outage, not on each failed try; _down also lets the return be logged
            // once.
            if (!_down)
                logLine("Base", _label + " : PostgreSQL injoignable, nouvel essai avec attente croissante : " + why);
            _down = true;
            _backoff = std::min<std::chrono::milliseconds>(_backoff * 2, std::chrono::seconds(8));
            throw StoreUnavailable("PostgreSQL injoignable : " + why);
        }
        // libpq prints server notices to standard error by default, for instance when CREATE TABLE
        // IF NOT EXISTS finds the table; they are dropped here.
        PQsetNoticeProcessor(
            _c, [](void*, const char*) {}, nullptr);
        if (_down)
            logLine("Base", _label + " : PostgreSQL de nouveau joignable");
        _down = false;
        _backoff = std::chrono::milliseconds(250);
        // Tells run() that its prepared statements are gone and the listening thread that it must
        // LISTEN again.
        ++_generation;
        return _c;
    }

    // Runs one statement with its parameters in the order $1, $2 and so on. Throws
    // StoreUnavailable when the connection is lost, UniqueViolation for a duplicate key and
    // std::runtime_error for other errors.
    Result run(const char* sql, const std::vector<Param>& params = {}) {
        // Only attempt 0 can go round again, so a statement is tried twice at most.
        for (int attempt = 0;; ++attempt) {
            PGconn* c = get();
            // These arrays hold pointers into `params`, which stays alive for the whole blocking
            // call.
            std::vector<const char*> values;
            std::vector<int> lengths, formats;
            for (const auto& p : params) {
                values.push_back(p.value ? p.value->data() : nullptr);
                lengths.push_back(p.value ? static_cast<int>(p.value->size()) : 0);
                formats.push_back(p.binary ? 1 : 0);
            }
            // Each statement is parsed and planned once per connection.
            if (_preparedFor != _generation) {
                // Statement names exist only on the connection that prepared them; reusing one
                // after a reconnection would fail.
                _prepared.clear();
                _preparedFor = _generation;
            }
            // The text itself is the key, so values must be passed as parameters: text that
            // differed on each call would prepare another statement each time. The name comes from
            // the size before insertion: "v0", then "v1".
            auto [it, fresh] = _prepared.try_emplace(sql, "v" + std::to_string(_prepared.size()));
            if (fresh) {
                // No parameter types are given, so the server works them out from the statement.
                // That is why some statements carry casts such as $2::TEXT[].
                Result prepared(PQprepare(c, it->second.c_str(), sql, static_cast<int>(params.size()), nullptr));
                if (PQresultStatus(prepared.raw()) != PGRES_COMMAND_OK) {
                    // The name was never created on the server, so it is forgotten; otherwise the
                    // next call would skip preparing and execute a missing statement.
                    _prepared.erase(it);
                    if (PQstatus(c) != CONNECTION_OK) {
                        // A time in the distant past lifts the back-off, so the following get()
                        // may reconnect at once.
                        _retryAt = {};
                        // Inside a transaction the earlier statements died with the connection;
                        // repeating this one alone would apply part of the work.
                        if (attempt == 0 && !_inTransaction)
                            continue;
                        throw StoreUnavailable("PostgreSQL : connexion perdue");
                    }
                    throw std::runtime_error("PostgreSQL : " + lastError(c));
                }
            }
            // The last 0 asks for results as text, which the Result readers expect.
            Result r(PQexecPrepared(c, it->second.c_str(), static_cast<int>(params.size()), values.data(),
                                    lengths.data(), formats.data(), 0));
            // The first status is for statements without rows, the second for those that can
            // return some, RETURNING included.
            auto status = PQresultStatus(r.raw());
            if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
                return r;
            if (PQstatus(c) != CONNECTION_OK) {
                // Lost under our feet (a restart of the server): one fresh connection at once, outside a
                // transaction; the back-off takes over from there.
                _retryAt = {};
                if (attempt == 0 && !_inTransaction)
                    continue;
                throw StoreUnavailable("PostgreSQL : connexion perdue");
            }
            // The SQLSTATE code stays the same whatever the server's language, unlike the message
            // text. The field may be missing, hence the null test.
            const char* state = PQresultErrorField(r.raw(), PG_DIAG_SQLSTATE);
            if (state && std::string(state) == "23505")
                throw UniqueViolation("PostgreSQL : " + lastError(c));
            throw std::runtime_error("PostgreSQL : " + lastError(c));
        }
    }

    // Goes through a prepared statement, which holds a single command; scripts such as the
    // migrations can't pass here.
    void exec(const char* sql) { run(sql); }

    // Runs `body` between BEGIN and COMMIT and hands back its result; an exception from it rolls
    // the work back. Calls must not be nested: PostgreSQL would go on in the same transaction and
    // the inner COMMIT would end it. As durable() opens one of its own, it can't be used inside a
    // body either.
    template <class F> auto transaction(F&& body) {
        exec("BEGIN");
        // Set after BEGIN, so BEGIN itself may still reconnect and try again; from here on a lost
        // connection ends the transaction.
        _inTransaction = true;
        try {
            // A void result can't be kept in a variable until after the COMMIT, hence two
            // branches.
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                exec("COMMIT");
                _inTransaction = false;
            } else {
                auto out = body();
                // The flag is still set, so a connection lost during COMMIT is reported and the
                // COMMIT isn't sent again on a new connection, where no transaction would be open.
                exec("COMMIT");
                _inTransaction = false;
                return out;
            }
        } catch (...) {
            _inTransaction = false;
            // Sent straight through libpq, so a failure here can't throw over the original
            // exception. With the connection gone there is nothing to send: the server drops the
            // transaction by itself.
            if (_c && PQstatus(_c) == CONNECTION_OK)
                PQclear(PQexec(_c, "ROLLBACK"));
            throw;
        }
    }

    // One statement committed to disk before it answers.
    Result durable(const char* sql, const std::vector<Param>& params = {}) {
        // SET LOCAL ends with the transaction, so the setting doesn't leak into later statements.
        // Used where losing a confirmed change in a crash would matter, such as accounts, tokens
        // and grants.
        return transaction([&] {
            exec("SET LOCAL synchronous_commit TO on");
            return run(sql, params);
        });
    }

    // For a loss noticed outside run(). The next get() finds no handle and connects anew.
    void drop() {
        if (_c)
            PQfinish(_c);
        _c = nullptr;
    }
    // Grows by one with each successful connection; a caller that keeps something tied to the
    // connection compares it with the value it last saw.
    int generation() const { return _generation; }
    // Null until the first successful get(), and replaced by a reconnection, so it must not be
    // kept.
    PGconn* raw() const { return _c; }

private:
    std::string _uri;
    // Tells the two connections apart in the log.
    std::string _label;
    PGconn* _c = nullptr;
    // Starts far in the past, so the first get() connects without waiting.
    std::chrono::steady_clock::time_point _retryAt{};
    std::chrono::milliseconds _backoff{250};
    bool _down = false;
    bool _inTransaction = false;
    int _generation = 0;
    std::unordered_map<std::string, std::string> _prepared; // statement text → its name on this connection
    // Never equal to a real generation, so the first statement starts with a cleared table.
    int _preparedFor = -1;
};

} // namespace

// The store used when several nodes share one database. _db serves the calls of the network
// thread; the listening thread never touches it and opens a Connection of its own, because a libpq
// connection can't be used by two threads at once.
class PostgresStore final : public Store {
public:
    // Migrating here connects as well, so an unreachable or newer database makes the constructor
    // throw instead of giving a store that fails later.
    explicit PostgresStore(const std::string& uri) : _uri(uri), _db(uri, "base") { migrate(); }
    ~PostgresStore() override {
        // The thread uses this object, so it is told to stop and joined before the members go.
        // While idle it looks at the flag about every 200 ms, so this can wait briefly.
        _stop = true;
        if (_listener.joinable())
            _listener.join();
    }
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    // The match is exact, including upper and lower case.
    std::optional<Account> accountByEmail(const std::string& email) override {
        auto r = _db.run("SELECT id, email, password_hash, totp_sealed, totp_pending, totp_last_step FROM accounts "
                         "WHERE email=$1",
                         {text(email)});
        return r.rows() ? std::optional(readAccount(r)) : std::nullopt;
    }
    std::optional<Account> accountById(std::int64_t id) override {
        auto r = _db.run("SELECT id, email, password_hash, totp_sealed, totp_pending, totp_last_step FROM accounts "
                         "WHERE id=$1",
                         {num(id)});
        return r.rows() ? std::optional(readAccount(r)) : std::nullopt;
    }
    // A taken address inserts nothing, so RETURNING gives no row and the answer is none. Of two
    // nodes creating the same address at once, one gets the id.
    std::optional<std::int64_t> createAccount(const std::string& email, const std::string& passwordHash) override {
        auto r = _db.durable("INSERT INTO accounts(email, password_hash, created_at) VALUES($1, $2, $3) "
                             "ON CONFLICT (email) DO NOTHING RETURNING id",
                             {text(email), text(passwordHash), num(nowMs())});
        return r.rows() ? std::optional(r.i64(0, 0)) : std::nullopt;
    }
    // No value clears the pending secret; the enabled one is not touched.
    void setPendingTotp(std::int64_t account, const std::optional<std::string>& sealed) override {
        _db.durable("UPDATE accounts SET totp_pending=$1 WHERE id=$2", {bytes(sealed), num(account)});
    }
    void enableTotp(std::int64_t account, const std::string& sealed, std::int64_t step,
                    const std::vector<std::string>& recoveryHashes) override {
        // The secret, the last step and the new recovery codes change together or not at all. The
        // transaction is written out because durable() covers a single statement.
        _db.transaction([&] {
            _db.exec("SET LOCAL synchronous_commit TO on");
            _db.run("UPDATE accounts SET totp_sealed=$1, totp_pending=NULL, totp_last_step=$2 WHERE id=$3",
                    {bytes(sealed), num(step), num(account)});
            // Codes from an earlier set-up stop working here.
            _db.run("DELETE FROM recovery_codes WHERE account_id=$1", {num(account)});
            for (const auto& h : recoveryHashes)
                _db.run("INSERT INTO recovery_codes(account_id, hash) VALUES($1, $2) ON CONFLICT DO NOTHING",
                        {num(account), bytes(h)});
        });
    }
    void disableTotp(std::int64_t account) override {
        // One transaction, so the second step can't end up off with its recovery codes still
        // stored, or the reverse.
        _db.transaction([&] {
            _db.exec("SET LOCAL synchronous_commit TO on");
            _db.run("UPDATE accounts SET totp_sealed=NULL, totp_pending=NULL WHERE id=$1", {num(account)});
            _db.run("DELETE FROM recovery_codes WHERE account_id=$1", {num(account)});
        });
    }
    // Accepts only a step later than the stored one, in a single statement. With 100 stored, 100
    // gives false and 101 gives true; of two nodes given the same step, one changes the row.
    bool useTotpStep(std::int64_t account, std::int64_t step) override {
        return _db.durable("UPDATE accounts SET totp_last_step=$1 WHERE id=$2 AND totp_last_step<$1",
                           {num(step), num(account)})
                   .affected() == 1;
    }
    // Deleting the row is what uses the code, so it succeeds for one caller only.
    bool useRecoveryCode(std::int64_t account, const std::string& hash) override {
        return _db.durable("DELETE FROM recovery_codes WHERE account_id=$1 AND hash=$2", {num(account), bytes(hash)})
                   .affected() == 1;
    }
    // The hash is the primary key; adding one that exists throws UniqueViolation. The device stays
    // empty until bindToken().
    void addToken(const std::string& hash, std::int64_t account) override {
        _db.durable("INSERT INTO tokens(hash, account_id, created_at) VALUES($1, $2, $3)",
                    {bytes(hash), num(account), num(nowMs())});
    }
    std::optional<std::int64_t> tokenAccount(const std::string& hash) override {
        auto r = _db.run("SELECT account_id FROM tokens WHERE hash=$1", {bytes(hash)});
        return r.rows() ? std::optional(r.i64(0, 0)) : std::nullopt;
    }
    void removeToken(const std::string& hash) override {
        _db.durable("DELETE FROM tokens WHERE hash=$1", {bytes(hash)});
    }
    void bindToken(const std::string& hash, const std::string& deviceId) override {
        _db.durable("UPDATE tokens SET device_id=$1 WHERE hash=$2", {text(deviceId), bytes(hash)});
    }
    // Signs the device out by dropping the tokens bound to it; those without a device stay.
    void removeDeviceTokens(const std::string& deviceId) override {
        _db.durable("DELETE FROM tokens WHERE device_id=$1", {text(deviceId)});
    }

    std::optional<DeviceRecord> device(const std::string& id) override {
        auto r =
            _db.run((std::string("SELECT ") + kDeviceColumns + " FROM devices d WHERE d.id=$1").c_str(), {text(id)});
        return r.rows() ? std::optional(readDevice(r, 0)) : std::nullopt;
    }
    std::pair<std::optional<DeviceRecord>, std::optional<DeviceRecord>> devicePair(const std::string& a,
                                                                                   const std::string& b) override {
        // Built once and kept for later calls, since the text never changes.
        static const std::string sql =
            std::string("SELECT ") + kDeviceColumns + " FROM devices d WHERE d.id IN ($1, $2)";
        auto r = _db.run(sql.c_str(), {text(a), text(b)});
        std::pair<std::optional<DeviceRecord>, std::optional<DeviceRecord>> out;
        // The server may return the rows in any order, so each is placed by its id. An unknown id
        // leaves its side empty.
        for (int i = 0; i < r.rows(); ++i) {
            auto d = readDevice(r, i);
            if (d.id == a)
                out.first = d;
            // Not an else: when `a` and `b` are the same, the single row fills both sides. The
            // first side took a copy, so moving is fine here.
            if (d.id == b)
                out.second = std::move(d);
        }
        return out;
    }
    // $7 fills both created_at and last_seen, and had_account starts true if the device comes with
    // an account.
    void insertDevice(const DeviceRecord& d) override {
        _db.run("INSERT INTO devices(id, secret_hash, name, platform, macs, account_id, created_at, last_seen, "
                "had_account) VALUES($1,$2,$3,$4,$5,$6,$7,$7,$8)",
                {text(d.id), bytes(d.secretHash), text(d.name), text(d.platform), text(nlohmann::json(d.macs).dump()),
                 num(d.accountId), num(nowMs()), flag(d.accountId.has_value())});
    }
    // had_account can only turn true, never back, which pruneDevices() relies on. The cast gives
    // $4 a type where IS NOT NULL alone would say nothing about it.
    void updateDevice(const DeviceRecord& d) override {
        _db.run("UPDATE devices SET name=$1, platform=$2, macs=$3, account_id=$4, last_seen=$5, "
                "had_account=(had_account OR $4::BIGINT IS NOT NULL) WHERE id=$6",
                {text(d.name), text(d.platform), text(nlohmann::json(d.macs).dump()), num(d.accountId), num(nowMs()),
                 text(d.id)});
    }
    void touchDevices(const std::vector<std::string>& ids, std::int64_t seenAt) override {
        if (ids.empty())
            return;
        // The ids travel as one array parameter, so a single prepared statement serves lists of
        // any length.
        _db.run("UPDATE devices SET last_seen=$1 WHERE id = ANY($2::TEXT[])", {num(seenAt), text(textArray(ids))});
    }
    // Spares a device that was ever in an account, even if it has left it, and a host that still
    // has a grant. The answer is the number of rows deleted.
    std::int64_t pruneDevices(std::int64_t seenBefore) override {
        return _db
            .run("DELETE FROM devices WHERE NOT had_account AND last_seen<$1 AND account_id IS NULL "
                 "AND NOT EXISTS (SELECT 1 FROM grants g WHERE g.host_id=devices.id)",
                 {num(seenBefore)})
            .affected();
    }
    void renameDevice(const std::string& id, const std::string& name) override {
        _db.durable("UPDATE devices SET name=$1 WHERE id=$2", {text(name), text(id)});
    }
    // had_account is left alone, so the device is not pruned later as if it had never belonged to
    // anyone.
    void detachDevice(const std::string& id) override {
        _db.durable("UPDATE devices SET account_id=NULL WHERE id=$1", {text(id)});
    }
    // The "C" collation folds only ASCII letters and compares bytes, whatever the database's
    // locale. The order is then the same on each server and like SQLite's NOCASE.
    std::vector<DeviceRecord> accountDevices(std::int64_t account) override {
        auto r = _db.run((std::string("SELECT ") + kDeviceColumns +
                          " FROM devices d WHERE d.account_id=$1 ORDER BY lower(d.name COLLATE \"C\") COLLATE \"C\", "
                          "d.id COLLATE \"C\"")
                             .c_str(),
                         {num(account)});
        std::vector<DeviceRecord> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(readDevice(r, i));
        return out;
    }

    // ON CONFLICT covers a grant that exists, giving false. A host or account that doesn't exist
    // breaks a foreign key and still throws.
    bool addGrant(const std::string& hostId, std::int64_t account) override {
        return _db.durable(
                      "INSERT INTO grants(host_id, account_id, created_at) VALUES($1, $2, $3) ON CONFLICT DO NOTHING",
                      {text(hostId), num(account), num(nowMs())})
                   .affected() == 1;
    }
    bool removeGrant(const std::string& hostId, std::int64_t account) override {
        return _db.durable("DELETE FROM grants WHERE host_id=$1 AND account_id=$2", {text(hostId), num(account)})
                   .affected() == 1;
    }
    bool hasGrant(const std::string& hostId, std::int64_t account) override {
        return _db.run("SELECT 1 FROM grants WHERE host_id=$1 AND account_id=$2", {text(hostId), num(account)}).rows() >
               0;
    }
    std::vector<GrantRecord> grantsOf(const std::string& hostId) override {
        auto r = _db.run("SELECT a.id, a.email FROM grants g JOIN accounts a ON a.id=g.account_id WHERE g.host_id=$1 "
                         "ORDER BY g.created_at, a.id",
                         {text(hostId)});
        std::vector<GrantRecord> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back({r.i64(i, 0), r.str(i, 1)});
        return out;
    }
    // Only devices outside the account. A host with no account needs its own IS NULL test, because
    // <> with NULL is never true.
    std::vector<DeviceRecord> grantedTo(std::int64_t account) override {
        auto r = _db.run((std::string("SELECT ") + kDeviceColumns +
                          " FROM grants g JOIN devices d ON d.id=g.host_id WHERE g.account_id=$1 "
                          "AND (d.account_id IS NULL OR d.account_id<>g.account_id) "
                          "ORDER BY lower(d.name COLLATE \"C\") COLLATE \"C\", d.id COLLATE \"C\"")
                             .c_str(),
                         {num(account)});
        std::vector<DeviceRecord> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(readDevice(r, i));
        return out;
    }

    // Leaves the end time empty and answers the row's id, for endHistory() or the session's
    // history_id.
    std::int64_t addHistory(const std::string& sessionId, const std::string& hostId, const std::string& viewerId,
                            std::optional<std::int64_t> hostAccount, std::optional<std::int64_t> viewerAccount,
                            const std::string& hostName, const std::string& viewerName, const std::string& via,
                            std::int64_t startedAt) override {
        auto r = _db.run("INSERT INTO history(session_id, host_id, viewer_id, host_account, viewer_account, host_name, "
                         "viewer_name, via, started_at) VALUES($1,$2,$3,$4,$5,$6,$7,$8,$9) RETURNING id",
                         {text(sessionId), text(hostId), text(viewerId), num(hostAccount), num(viewerAccount),
                          text(hostName), text(viewerName), text(via), num(startedAt)});
        return r.i64(0, 0);
    }
    // Closing twice keeps the first end time.
    void endHistory(std::int64_t row, std::int64_t endedAt) override {
        _db.run("UPDATE history SET ended_at=$1 WHERE id=$2 AND ended_at IS NULL", {num(endedAt), num(row)});
    }
    // The 500 newest sessions in which the account was on either side; the id settles the order of
    // those started in the same millisecond.
    std::vector<HistoryRow> history(std::int64_t account, std::int64_t since) override {
        auto r = _db.run("SELECT host_name, viewer_name, via, started_at, ended_at FROM history "
                         "WHERE (host_account=$1 OR viewer_account=$1) AND started_at>=$2 "
                         "ORDER BY started_at DESC, id DESC LIMIT 500",
                         {num(account), num(since)});
        std::vector<HistoryRow> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back({r.str(i, 0), r.str(i, 1), r.str(i, 2), r.i64(i, 3), r.optI64(i, 4)});
        return out;
    }
    void pruneHistory(std::int64_t before) override {
        _db.run("DELETE FROM history WHERE started_at<$1", {num(before)});
    }
    // Rows of sessions still active are skipped, as another node may be serving them. history_id
    // is NOT NULL, which matters here: a single NULL in the list would make NOT IN match nothing.
    void closeOpenHistory(std::int64_t endedAt) override {
        _db.run("UPDATE history SET ended_at=$1 WHERE ended_at IS NULL "
                "AND id NOT IN (SELECT history_id FROM sessions WHERE active)",
                {num(endedAt)});
    }

    bool putCode(const CodeRecord& code, std::int64_t now) override {
        // One statement: the device's previous code gives way; digits another device holds refuse (of two
        // nodes drawing the same at once, one wins), and lapsed ones are freed for the next draw.
        try {
            // ON CONFLICT names only device_id, so digits held by another device are not
            // overwritten but raise UniqueViolation.
            _db.run("INSERT INTO codes(digits, device_id, permanent, expires_at) VALUES($1,$2,$3,$4) "
                    "ON CONFLICT (device_id) DO UPDATE SET digits=excluded.digits, permanent=excluded.permanent, "
                    "expires_at=excluded.expires_at",
                    {text(code.digits), text(code.deviceId), flag(code.permanent), num(code.expiresAt)});
            return true;
        } catch (const UniqueViolation&) {
            // Even lapsed digits refuse this draw. If another device's "123" has expired, the call
            // answers false but removes that row, so drawing "123" again can succeed.
            _db.run("DELETE FROM codes WHERE digits=$1 AND expires_at<=$2", {text(code.digits), num(now)});
            return false;
        }
    }
    // A code is no longer live at the very millisecond it expires, even if its row hasn't been
    // pruned yet.
    std::optional<CodeRecord> liveCode(const std::string& digits, std::int64_t now) override {
        auto r = _db.run("SELECT digits, device_id, permanent, expires_at FROM codes WHERE digits=$1 AND expires_at>$2",
                         {text(digits), num(now)});
        return r.rows() ? std::optional(readCode(r)) : std::nullopt;
    }
    std::optional<CodeRecord> codeOfDevice(const std::string& deviceId, std::int64_t now) override {
        auto r = _db.run("SELECT digits, device_id, permanent, expires_at FROM codes WHERE device_id=$1 "
                         "AND expires_at>$2",
                         {text(deviceId), num(now)});
        return r.rows() ? std::optional(readCode(r)) : std::nullopt;
    }
    // When two callers try to use up the same code, the row count lets exactly one of them win.
    bool deleteCode(const std::string& digits) override {
        return _db.run("DELETE FROM codes WHERE digits=$1", {text(digits)}).affected() == 1;
    }
    void deleteDeviceCode(const std::string& deviceId) override {
        _db.run("DELETE FROM codes WHERE device_id=$1", {text(deviceId)});
    }
    void pruneCodes(std::int64_t now) override { _db.run("DELETE FROM codes WHERE expires_at<=$1", {num(now)}); }

    bool insertSession(const SessionRecord& r) override {
        // One statement: a side already in a session (perhaps opened on another node) breaks the members' key,
        // and the whole insertion with it.
        try {
            // The session and its two member rows are written together. device_id is the key of
            // session_members, so a device can't be in two sessions; the same device on both sides
            // breaks that key as well and gives false.
            _db.run(
                "WITH s AS (INSERT INTO sessions(id, host_id, viewer_id, via, active, host_account, viewer_account, "
                "host_name, viewer_name, history_id, deadline, host_away, viewer_away, due) "
                "VALUES($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14) RETURNING id) "
                "INSERT INTO session_members(device_id, session_id) SELECT $2, id FROM s UNION ALL "
                "SELECT $3, id FROM s",
                {text(r.id), text(r.host), text(r.viewer), text(r.via), flag(r.active), num(r.hostAccount),
                 num(r.viewerAccount), text(r.hostName), text(r.viewerName), num(r.historyRow), num(r.deadline),
                 num(r.hostAway), num(r.viewerAway), num(dueOf(r))});
            return true;
        } catch (const UniqueViolation&) {
            return false;
        }
    }
    std::optional<SessionRecord> session(const std::string& id) override {
        auto r = _db.run((std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE id=$1").c_str(), {text(id)});
        return r.rows() ? std::optional(readSession(r, 0)) : std::nullopt;
    }
    // Goes through session_members, whose key finds the device on either side.
    std::optional<SessionRecord> sessionOf(const std::string& deviceId) override {
        auto r = _db.run((std::string("SELECT ") + kSessionColumns +
                          " FROM sessions WHERE id=(SELECT session_id FROM session_members WHERE device_id=$1)")
                             .c_str(),
                         {text(deviceId)});
        return r.rows() ? std::optional(readSession(r, 0)) : std::nullopt;
    }
    // NOT active lets one caller through: a second activation, or one after the session ended,
    // changes no row and gives false.
    bool activateSession(const std::string& id, std::int64_t historyRow) override {
        return _db.run((std::string("UPDATE sessions SET active=true, history_id=$1, due=") + kDueActive +
                        " WHERE id=$2 AND NOT active")
                           .c_str(),
                       {num(historyRow), text(id)})
                   .affected() == 1;
    }
    void setAway(const std::string& id, const std::string& deviceId, std::int64_t until) override {
        // Two statements, because the due time must be worked out from the new away values and an
        // UPDATE sees only the old ones. The transaction keeps others from seeing one without the
        // other. `until` set to 0 marks the side as back.
        _db.transaction([&] {
            _db.run("UPDATE sessions SET host_away=CASE WHEN host_id=$2 THEN $3 ELSE host_away END, "
                    "viewer_away=CASE WHEN viewer_id=$2 THEN $3 ELSE viewer_away END WHERE id=$1",
                    {text(id), text(deviceId), num(until)});
            _updateDue(id);
        });
    }
    std::optional<SessionRecord> deleteSession(const std::string& id) override {
        // Members go with the session (ON DELETE CASCADE); of two nodes ending it at once, one gets the row.
        auto r =
            _db.run((std::string("DELETE FROM sessions WHERE id=$1 RETURNING ") + kSessionColumns).c_str(), {text(id)});
        return r.rows() ? std::optional(readSession(r, 0)) : std::nullopt;
    }
    std::optional<SessionRecord> acceptSession(const std::string& id, const std::string& hostId,
                                               std::int64_t now) override {
        // The row is locked before the history row is written: of two answers at once, the second finds it active
        // and writes nothing.
        static const std::string sql =
            std::string("WITH s AS (SELECT id, host_id, viewer_id, host_account, viewer_account, host_name, "
                        "viewer_name, via FROM sessions WHERE id=$1 AND host_id=$2 AND NOT active FOR UPDATE), "
                        "h AS (INSERT INTO history(session_id, host_id, viewer_id, host_account, viewer_account, "
                        "host_name, viewer_name, via, started_at) SELECT id, host_id, viewer_id, host_account, "
                        "viewer_account, host_name, viewer_name, via, $3 FROM s RETURNING id AS row_id, session_id) "
                        "UPDATE sessions SET active=true, history_id=h.row_id, due=") +
            kDueActive + " FROM h WHERE sessions.id=h.session_id RETURNING " + prefixed("sessions.");
        // If the first part finds no pending session of this host, the history part inserts
        // nothing and the final UPDATE has nothing to join, so no row comes back. Otherwise
        // RETURNING gives the session after the change: active, with its new history id.
        auto r = _db.run(sql.c_str(), {text(id), text(hostId), num(now)});
        return r.rows() ? std::optional(readSession(r, 0)) : std::nullopt;
    }
    // Ends a session on behalf of one of its sides; for any other device the DELETE matches
    // nothing and the answer is none.
    std::optional<SessionRecord> leaveSession(const std::string& id, const std::string& deviceId,
                                              std::int64_t now) override {
        // The second part runs even though the final SELECT doesn't read it. It closes the history
        // row only if the deleted session was active, as a pending one has none; the returned
        // record shows the session as it was.
        static const std::string sql =
            std::string("WITH d AS (DELETE FROM sessions WHERE id=$1 AND (host_id=$2 OR viewer_id=$2) RETURNING ") +
            kSessionColumns +
            "), h AS (UPDATE history SET ended_at=$3 WHERE id=(SELECT history_id FROM d WHERE active) "
            "AND ended_at IS NULL) SELECT " +
            kSessionColumns + " FROM d";
        auto r = _db.run(sql.c_str(), {text(id), text(deviceId), num(now)});
        return r.rows() ? std::optional(readSession(r, 0)) : std::nullopt;
    }
    // One indexed comparison covers unanswered requests and sides away too long. At most 1000 come
    // back, in no set order; the rows are only read, so the rest, and any the caller doesn't
    // delete, are found again next time.
    std::vector<SessionRecord> sessionsDue(std::int64_t now) override {
        auto r = _db.run((std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE due<=$1 LIMIT 1000").c_str(),
                         {num(now)});
        std::vector<SessionRecord> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(readSession(r, i));
        return out;
    }
    void markAbsentAway(std::int64_t until) override {
        _db.transaction([&] {
            // Only a side with no away time yet is changed, so a wait already running isn't
            // extended. A presence row with a lapsed lease still counts as connected until
            // expirePresence() removes it.
            _db.run("UPDATE sessions SET host_away=$1 WHERE host_away=0 "
                    "AND NOT EXISTS (SELECT 1 FROM presence p WHERE p.device_id=sessions.host_id)",
                    {num(until)});
            _db.run("UPDATE sessions SET viewer_away=$1 WHERE viewer_away=0 "
                    "AND NOT EXISTS (SELECT 1 FROM presence p WHERE p.device_id=sessions.viewer_id)",
                    {num(until)});
            // Brings due in line with the new away times; the condition avoids rewriting sessions
            // whose value is already right.
            _db.exec((std::string("UPDATE sessions SET due=") + kDue + " WHERE due<>" + kDue).c_str());
        });
    }

    std::optional<std::string> putPresence(const PresenceRecord& p, std::int64_t leaseUntil) override {
        // The row before the change: the node that held the device until now.
        auto r =
            _db.run("WITH before AS (SELECT node FROM presence WHERE device_id=$1 FOR UPDATE) "
                    "INSERT INTO presence(device_id, node, account_id, platform, lease_until) VALUES($1,$2,$3,$4,$5) "
                    "ON CONFLICT (device_id) DO UPDATE SET node=excluded.node, account_id=excluded.account_id, "
                    "platform=excluded.platform, lease_until=excluded.lease_until "
                    "RETURNING (SELECT node FROM before)",
                    {text(p.deviceId), text(p.node), num(p.account), text(p.platform), num(leaseUntil)});
        // The inner SELECT gives NULL if the device had no row. A new connection on the same node
        // is no takeover between nodes, so that gives none too.
        if (r.rows() && !r.isNull(0, 0) && r.str(0, 0) != p.node)
            return r.str(0, 0);
        return std::nullopt;
    }
    // Requires the node to match: a node closing an old connection late must not remove the row of
    // the node that has taken the device over.
    void deletePresence(const std::string& deviceId, const std::string& node) override {
        _db.run("DELETE FROM presence WHERE device_id=$1 AND node=$2", {text(deviceId), text(node)});
    }
    // One UPDATE extends the lease of all devices held by this node. If it stops coming, their
    // rows lapse and expirePresence() clears them.
    void renewPresence(const std::string& node, std::int64_t leaseUntil) override {
        _db.run("UPDATE presence SET lease_until=$1 WHERE node=$2", {num(leaseUntil), text(node)});
    }
    std::int64_t expirePresence(std::int64_t now) override {
        return _db.run("DELETE FROM presence WHERE lease_until<$1", {num(now)}).affected();
    }
    // Doesn't look at the lease, so a row past its time is still returned until it is expired.
    std::optional<PresenceRecord> presence(const std::string& deviceId) override {
        auto r =
            _db.run("SELECT device_id, node, account_id, platform FROM presence WHERE device_id=$1", {text(deviceId)});
        return r.rows() ? std::optional(readPresence(r, 0)) : std::nullopt;
    }
    std::vector<PresenceRecord> accountPresence(std::int64_t account) override {
        auto r =
            _db.run("SELECT device_id, node, account_id, platform FROM presence WHERE account_id=$1", {num(account)});
        std::vector<PresenceRecord> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(readPresence(r, i));
        return out;
    }
    // The result follows no set order and simply leaves out the ids that aren't connected.
    std::vector<std::string> onlineAmong(const std::vector<std::string>& ids) override {
        if (ids.empty())
            return {};
        auto r = _db.run("SELECT device_id FROM presence WHERE device_id = ANY($1::TEXT[])", {text(textArray(ids))});
        std::vector<std::string> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(r.str(i, 0));
        return out;
    }

    std::int64_t attemptFailure(const std::string& key, int free, std::int64_t baseMs, std::int64_t capMs,
                                std::int64_t now) override {
        return _db.transaction([&] {
            // Locks the key's row until the COMMIT, so two nodes counting a failure on it go one
            // after the other and neither count is lost.
            auto r = _db.run("SELECT failures, last, wait_until FROM attempts WHERE key=$1 FOR UPDATE", {text(key)});
            std::int64_t failures = 0;
            // The old count goes on unless the key has been quiet for more than an hour and its
            // wait is over; otherwise counting restarts from 0.
            if (r.rows() && !(now - r.i64(0, 1) > kForgetMs && now >= r.i64(0, 2)))
                failures = r.i64(0, 0);
            failures += 1;
            // With `free` 5 and `baseMs` 1000, the fourth failure gives 0, the fifth a wait of
            // 1000 ms and the sixth 2000, as far as `capMs`.
            std::int64_t until = attemptWait(failures, free, baseMs, capMs, now);
            _db.run("INSERT INTO attempts(key, failures, wait_until, last) VALUES($1,$2,$3,$4) ON CONFLICT (key) DO "
                    "UPDATE SET failures=excluded.failures, wait_until=excluded.wait_until, last=excluded.last",
                    {text(key), num(failures), num(until), num(now)});
            return until;
        });
    }
    // Gives 0 for an unknown key and for a wait that has ended.
    std::int64_t attemptBlockedUntil(const std::string& key, std::int64_t now) override {
        auto r = _db.run("SELECT wait_until FROM attempts WHERE key=$1 AND wait_until>$2", {text(key), num(now)});
        return r.rows() ? r.i64(0, 0) : 0;
    }
    void attemptSuccess(const std::string& key) override { _db.run("DELETE FROM attempts WHERE key=$1", {text(key)}); }
    void pruneAttempts(std::int64_t now) override {
        // Removes only what attemptFailure() would already forget, so pruning never shortens a
        // wait or resets a count that still matters.
        _db.run("DELETE FROM attempts WHERE last<$1 AND wait_until<$2", {num(now - kForgetMs), num(now)});
        _db.run("DELETE FROM relay WHERE created_at<$1", {num(now - 60000)}); // left by a node that died
    }

    bool shared() const override { return true; }

    // True means a notification was sent to the node on record, not that the device received the
    // text.
    bool relay(const std::string& deviceId, const std::string& message, const std::string& fromNode) override {
        std::string payload = framed(deviceId, message);
        // Lookup and sending are one statement: pg_notify runs once for each row found, so no row
        // means no other node holds the device and nothing was sent.
        if (payload.size() <= kNotifyMax)
            return _db.run("SELECT pg_notify('velmora_' || node, $2) FROM presence WHERE device_id=$1 AND node<>$3",
                           {text(deviceId), text(payload), text(fromNode)})
                       .rows() > 0;
        auto r = _db.run("SELECT node FROM presence WHERE device_id=$1 AND node<>$2", {text(deviceId), text(fromNode)});
        if (!r.rows())
            return false;
        // The long message needs the node's name first, so this path takes a second statement.
        relayToNode(r.str(0, 0), deviceId, message);
        return true;
    }
    void relayToNode(const std::string& node, const std::string& deviceId, const std::string& message) override {
        std::string payload = framed(deviceId, message);
        // The limit applies to the framed text, with the id and its length included.
        if (payload.size() <= kNotifyMax) {
            _db.run("SELECT pg_notify($1, $2)", {text(channelOf(node)), text(payload)});
            return;
        }
        // Stores the body and notifies with "#" and the row's id in one statement. PostgreSQL
        // delivers notifications at commit, so the row is there to read when the other node hears
        // of it.
        _db.run("WITH r AS (INSERT INTO relay(body, created_at) VALUES($2, $3) RETURNING id) "
                "SELECT pg_notify($1, '#' || r.id) FROM r",
                {text(channelOf(node)), text(payload), num(nowMs())});
    }

    void listen(const std::string& node, Delivery deliver) override {
        // A second call changes nothing: the first channel and callback stay in use.
        if (_listener.joinable())
            return;
        // The thread owns its copies of the channel and the callback but points back to this
        // store, which is why the destructor joins it.
        _listener =
            std::thread([this, channel = channelOf(node), deliver = std::move(deliver)] { _listen(channel, deliver); });
    }

    void ping() override { _db.run("SELECT 1"); }
    // Kept in an ordinary table with one row; a missing row counts as 0.
    int schemaVersion() override {
        auto r = _db.run("SELECT version FROM schema_version");
        return r.rows() ? static_cast<int>(r.i64(0, 0)) : 0;
    }

private:
    // kDue without the deadline part. An UPDATE computes from the old row, where `active` is still
    // false, so kDue would go on counting the request's deadline for a session just accepted.
    static constexpr const char* kDueActive =
        "LEAST(CASE WHEN host_away>0 THEN host_away ELSE 9223372036854775807 END, "
        "CASE WHEN viewer_away>0 THEN viewer_away ELSE 9223372036854775807 END)";

    // The session columns, each named with `table`.
    static std::string prefixed(const std::string& table) {
        // With "sessions." the list "id, host_id" becomes "sessions.id, sessions.host_id".
        std::string out, columns = kSessionColumns;
        std::size_t at = 0;
        while (at < columns.size()) {
            auto comma = columns.find(", ", at);
            // For the last column no comma is found, and the huge length that results makes
            // substr() take the rest.
            out += (out.empty() ? "" : ", ") + table + columns.substr(at, comma - at);
            if (comma == std::string::npos)
                break;
            at = comma + 2;
        }
        return out;
    }

    // To be run after the change it reflects, in the same transaction, since it reads the stored
    // away times.
    void _updateDue(const std::string& id) {
        _db.run((std::string("UPDATE sessions SET due=") + kDue + " WHERE id=$1").c_str(), {text(id)});
    }

    // A text array literal: {"a","b"} with quotes and backslashes escaped; sent as one parameter.
    static std::string textArray(const std::vector<std::string>& items) {
        // An empty list gives {}. The quotes keep commas, braces and the word NULL inside an item
        // from being read as array syntax.
        std::string out = "{";
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i)
                out += ',';
            out += '"';
            for (char c : items[i]) {
                // An item a"b is sent as "a\"b", which the server reads back as the original three
                // characters.
                if (c == '"' || c == '\\')
                    out += '\\';
                out += c;
            }
            out += '"';
        }
        return out + "}";
    }

    // Brings the schema up to date in one transaction, so a failing step undoes the ones before it
    // too. The version is the index of the next step: at 1, kMigrations[1] runs next.
    void migrate() {
        constexpr int latest = static_cast<int>(std::size(kMigrations));
        _db.transaction([&] {
            // Taken before the version is read. A second node starting at the same time waits
            // here, then reads the version the first one wrote and finds nothing left to do. The
            // lock ends with the transaction.
            _db.run((std::string("SELECT pg_advisory_xact_lock(") + kMigrationLock + ")").c_str());
            _db.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
            auto r = _db.run("SELECT version FROM schema_version");
            int version = r.rows() ? static_cast<int>(r.i64(0, 0)) : 0;
            // The table holds a single row, created here, because the later UPDATE would change
            // nothing without one.
            if (!r.rows())
                _db.exec("INSERT INTO schema_version(version) VALUES(0)");
            if (version > latest)
                throw std::runtime_error("the database was written by a newer server (schema " +
                                         std::to_string(version) + ")");
            for (int v = version; v < latest; ++v) {
                // Each step is a script of several commands, which a prepared statement can't
                // hold, so it is sent directly. It runs on the same connection and therefore
                // inside the transaction; an error stops the script.
                PGresult* step = PQexec(_db.raw(), kMigrations[v]);
                // Takes over the result, so it is freed also when the check below throws.
                Result res(step);
                if (PQresultStatus(step) != PGRES_COMMAND_OK && PQresultStatus(step) != PGRES_TUPLES_OK)
                    throw std::runtime_error("PostgreSQL : migration " + std::to_string(v + 1) + " : " +
                                             lastError(_db.raw()));
                _db.run("UPDATE schema_version SET version=$1", {num(v + 1)});
            }
        });
    }

    // The listening connection's own thread: LISTEN, then wait on its socket; reconnects with back-off.
    void _listen(const std::string& channel, const Delivery& deliver) {
        // Local to this thread, so waiting here never holds up the store's own calls.
        Connection conn(_uri, "écoute");
        // No connection has this number, so the first turn issues the LISTEN.
        int generation = -1;
        while (!_stop) {
            PGconn* c = nullptr;
            try {
                c = conn.get();
                // A LISTEN lasts only as long as its connection and has to be repeated on a new
                // one.
                if (generation != conn.generation()) {
                    // Unquoted, PostgreSQL would fold the name to lower case, while pg_notify
                    // takes it as written, and the two would no longer meet. On failure this gives
                    // null; the LISTEN then fails and the next turn tries again.
                    char* id = PQescapeIdentifier(c, channel.data(), channel.size());
                    std::string sql = std::string("LISTEN ") + (id ? id : "");
                    PQfreemem(id);
                    conn.exec(sql.c_str());
                    // Recorded only after the LISTEN succeeded, so a failure leaves the two
                    // different and it is issued again.
                    generation = conn.generation();
                }
            } catch (const std::exception&) {
                // During the back-off get() throws immediately; without this pause the loop would
                // spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            pollfd p{PQsocket(c), POLLIN, 0};
            // Wakes at least every 200 ms to look at _stop. A timeout and an interrupted wait both
            // just start another turn.
            if (::poll(&p, 1, 200) <= 0)
                continue;
            // Reads what has arrived into libpq's buffer, from which PQnotifies then takes the
            // messages.
            if (!PQconsumeInput(c)) {
                conn.drop(); // lost: the next turn reconnects through get(), after its back-off
                continue;
            }
            while (PGnotify* n = PQnotifies(c)) {
                // Copied before the notification is freed, as the text lives inside it.
                std::string payload = n->extra;
                PQfreemem(n);
                try {
                    if (!payload.empty() && payload[0] == '#') {
                        // Reading and deleting in one statement hands a long message out once and
                        // keeps the table small. A row already pruned gives nothing and the
                        // message is skipped.
                        auto r = conn.run("DELETE FROM relay WHERE id=$1 RETURNING body", {text(payload.substr(1))});
                        if (!r.rows())
                            continue;
                        payload = r.str(0, 0);
                    }
                } catch (const std::exception&) {
                    // A body that couldn't be fetched is given up, and the loop goes on with the
                    // next notification.
                    continue;
                }
                std::string deviceId, message;
                // Payloads of another shape are ignored. The callback runs on this thread, and the
                // next message waits until it returns, which keeps their order.
                if (unframe(payload, deviceId, message))
                    deliver(deviceId, message);
            }
        }
    }

    std::string _uri;
    Connection _db;
    std::thread _listener;
    // Atomic because the destructor sets it on one thread while the listener reads it on another.
    std::atomic<bool> _stop{false};
};

// Connects and migrates before returning, so a failure of either reaches the caller as an
// exception.
std::unique_ptr<Store> openPostgresStore(const std::string& uri) {
    return std::make_unique<PostgresStore>(uri);
}

} // namespace velmora::server
