/*
 * Keeps a server's accounts, tokens, devices, grants, history, codes, sessions, presence and
 * guessing limits in one SQLite database behind the Store interface. Opening the store sets up the
 * connection and migrates the schema; after that the methods prepare short-lived Stmt objects,
 * bind values and turn rows into records through helpers that read columns by position. Steps that
 * must not be seen half done share a BEGIN IMMEDIATE transaction, while single conditional
 * statements rely on sqlite3_changes to tell the caller whether it was the one that made the
 * change. Sessions carry a precomputed due time that has to be refreshed after their state or away
 * times change. The connection has no lock of its own, so two threads must not use a store at
 * once. openStore picks this store or the Postgres one by the prefix of the database string.
 */
#include "server/store.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <type_traits>

namespace velmora::server {

namespace {

// Versioned schema: each entry moves the database one version up.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  totp_sealed BLOB,
  totp_pending BLOB,
  totp_last_step INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE tokens (
  hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device_id TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX tokens_device ON tokens(device_id);
CREATE TABLE recovery_codes (
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  hash BLOB NOT NULL,
  PRIMARY KEY (account_id, hash)
);
CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  secret_hash BLOB NOT NULL,
  name TEXT NOT NULL,
  platform TEXT NOT NULL,
  macs TEXT NOT NULL DEFAULT '[]',
  account_id INTEGER REFERENCES accounts(id) ON DELETE SET NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX devices_account ON devices(account_id);
CREATE TABLE grants (
  host_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (host_id, account_id)
);
CREATE INDEX grants_account ON grants(account_id);
CREATE TABLE history (
  id INTEGER PRIMARY KEY,
  session_id TEXT NOT NULL,
  host_id TEXT NOT NULL,
  viewer_id TEXT NOT NULL,
  host_account INTEGER,
  viewer_account INTEGER,
  host_name TEXT NOT NULL,
  viewer_name TEXT NOT NULL,
  via TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at INTEGER
);
CREATE INDEX history_host_account ON history(host_account, started_at);
CREATE INDEX history_viewer_account ON history(viewer_account, started_at);
)sql",
    // When each device was last seen, and whether it was ever in an account: devices made up and
    // abandoned can then be pruned.
    R"sql(
ALTER TABLE devices ADD COLUMN last_seen INTEGER NOT NULL DEFAULT 0;
ALTER TABLE devices ADD COLUMN had_account INTEGER NOT NULL DEFAULT 0;
UPDATE devices SET last_seen=created_at, had_account=(account_id IS NOT NULL);
CREATE INDEX devices_unbound_seen ON devices(last_seen) WHERE had_account=0;
CREATE INDEX history_started ON history(started_at);
)sql",
    // What several nodes share and a restart must keep: codes, sessions, presence, guessing limits.
    R"sql(
CREATE TABLE codes (
  digits TEXT PRIMARY KEY,
  device_id TEXT NOT NULL UNIQUE,
  permanent INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX codes_expiry ON codes(expires_at);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  host_id TEXT NOT NULL,
  viewer_id TEXT NOT NULL,
  via TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 0,
  host_account INTEGER,
  viewer_account INTEGER,
  host_name TEXT NOT NULL,
  viewer_name TEXT NOT NULL,
  history_id INTEGER NOT NULL DEFAULT 0,
  deadline INTEGER NOT NULL DEFAULT 0,
  host_away INTEGER NOT NULL DEFAULT 0,
  viewer_away INTEGER NOT NULL DEFAULT 0,
  due INTEGER NOT NULL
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
  account_id INTEGER,
  platform TEXT NOT NULL,
  lease_until INTEGER NOT NULL
);
CREATE INDEX presence_node ON presence(node);
CREATE INDEX presence_account ON presence(account_id);
CREATE INDEX presence_lease ON presence(lease_until);
CREATE TABLE attempts (
  key TEXT PRIMARY KEY,
  failures INTEGER NOT NULL,
  wait_until INTEGER NOT NULL,
  last INTEGER NOT NULL
);
)sql",
};

// Wall-clock milliseconds since 1970, used for created_at and last_seen. Times that callers pass
// in to be stored beside or compared with those columns, such as seenAt and seenBefore, must use
// the same unit and epoch.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Owns one prepared statement for the length of a scope. Parameters count from 1 and result
// columns from 0, as in SQLite itself. The bind calls return the statement so that they can be
// chained up to run() or step().
class Stmt {
public:
    // When preparing fails, SQLite leaves the statement pointer null, so throwing here leaks
    // nothing even though the destructor does not run for an object that was never completed.
    Stmt(sqlite3* db, const char* sql) : _db(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &_s, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(_s); }
    // A copy would finalize the same statement a second time.
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, std::int64_t v) {
        sqlite3_bind_int64(_s, i, v);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns. That is what lets
    // callers pass temporaries, such as the dumped JSON in insertDevice, which are gone by the
    // time the statement runs.
    Stmt& bind(int i, const std::string& v) {
        sqlite3_bind_text(_s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Stores raw bytes as a BLOB. SQLite treats a TEXT and a BLOB value as unequal even when their
    // bytes match, so a hash written with blob() must also be looked up with blob(); a lookup
    // through bind() would find no row.
    Stmt& blob(int i, const std::string& v) {
        sqlite3_bind_blob(_s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // None is written as SQL NULL, not as 0, so that IS NULL tests such as the one in pruneDevices
    // and the foreign keys on accounts work for devices without an account.
    Stmt& bind(int i, const std::optional<std::int64_t>& v) {
        if (v)
            sqlite3_bind_int64(_s, i, *v);
        else
            sqlite3_bind_null(_s, i);
        return *this;
    }
    Stmt& blob(int i, const std::optional<std::string>& v) {
        if (v)
            return blob(i, *v);
        sqlite3_bind_null(_s, i);
        return *this;
    }
    // Advances to the next row: true while there is one to read, false once the statement has
    // finished. Other results, for instance a broken constraint or a lock that could not be had in
    // time, become exceptions, and those are what trigger the rollbacks further down.
    bool step() {
        int rc = sqlite3_step(_s);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(_db));
    }
    // For statements that return no rows: one step carries them out completely.
    void run() { step(); }
    // Needed before a statement that has been stepped can take new values, since SQLite refuses to
    // bind to one still in use. Values bound earlier stay in place until replaced.
    void reset() { sqlite3_reset(_s); }
    std::int64_t i64(int c) { return sqlite3_column_int64(_s, c); }
    bool isNull(int c) { return sqlite3_column_type(_s, c) == SQLITE_NULL; }
    // Reads TEXT and BLOB columns alike, taking the length from SQLite so that zero bytes inside a
    // hash survive. NULL and an empty value both come out as an empty string; use optText or
    // isNull where the difference matters.
    std::string text(int c) {
        const void* p = sqlite3_column_blob(_s, c);
        int n = sqlite3_column_bytes(_s, c);
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
    }
    // Unlike text(), keeps NULL apart from an empty value: NULL gives none, an empty value gives
    // an empty string.
    std::optional<std::string> optText(int c) { return isNull(c) ? std::nullopt : std::optional(text(c)); }
    std::optional<std::int64_t> optI64(int c) { return isNull(c) ? std::nullopt : std::optional(i64(c)); }

private:
    // Borrowed from the store for error messages; the connection must outlive the statement.
    sqlite3* _db;
    sqlite3_stmt* _s = nullptr;
};

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // The message belongs to SQLite, so it is copied before being freed and only then thrown.
        std::string message = error ? error : "unknown";
        sqlite3_free(error);
        throw std::runtime_error("SQLite: " + message);
    }
}

// Reads the JSON array that insertDevice and updateDevice write to the macs column. Entries that
// are not strings are skipped: ["a", 5] gives one entry, "a".
std::vector<std::string> parseMacs(const std::string& text) {
    std::vector<std::string> out;
    // The last argument turns off exceptions: malformed text gives a discarded value, which is not
    // an array, so the result is an empty list and the device can still be loaded.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_array())
        for (const auto& m : j)
            if (m.is_string())
                out.push_back(m.get<std::string>());
    return out;
}

// Reads by position, so the order here must stay in step with kDeviceColumns. A column added to
// one has to be added to the other at the same place.
DeviceRecord readDevice(Stmt& s) {
    DeviceRecord d;
    d.id = s.text(0);
    d.secretHash = s.text(1);
    d.name = s.text(2);
    d.platform = s.text(3);
    d.macs = parseMacs(s.text(4));
    d.accountId = s.optI64(5);
    return d;
}

// The d. prefix means that a query using this list must give the devices table the alias d. It
// also keeps id, account_id and the like unambiguous in the join with grants.
constexpr const char* kDeviceColumns = "d.id, d.secret_hash, d.name, d.platform, d.macs, d.account_id";

// Expects the columns in the order selected by accountByEmail and accountById, which spell out the
// same list separately; change the three together.
Account readAccount(Stmt& s) {
    Account a;
    a.id = s.i64(0);
    a.email = s.text(1);
    a.passwordHash = s.text(2);
    a.totpSealed = s.optText(3);
    a.pendingSealed = s.optText(4);
    a.totpLastStep = s.i64(5);
    return a;
}

} // namespace

// Holds a single connection for its whole life and cannot be copied, since two owners would close
// the same handle. The methods keep no cache: what they answer is read from the database at that
// moment.
class SqliteStore final : public Store {
public:
    // Opens (creating when needed) the database file and brings its schema up to date.
    explicit SqliteStore(const std::string& path);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    // Accounts and tokens
    std::optional<Account> accountByEmail(const std::string& email) override;
    std::optional<Account> accountById(std::int64_t id) override;
    // Answers the new id, or none when the e-mail is taken.
    std::optional<std::int64_t> createAccount(const std::string& email, const std::string& passwordHash) override;
    void setPendingTotp(std::int64_t account, const std::optional<std::string>& sealed) override;
    void enableTotp(std::int64_t account, const std::string& sealed, std::int64_t step,
                    const std::vector<std::string>& recoveryHashes) override;
    void disableTotp(std::int64_t account) override;
    // Moves the last accepted step forward; false when the step was already used.
    bool useTotpStep(std::int64_t account, std::int64_t step) override;
    bool useRecoveryCode(std::int64_t account, const std::string& hash) override;
    void addToken(const std::string& hash, std::int64_t account) override;
    std::optional<std::int64_t> tokenAccount(const std::string& hash) override;
    void removeToken(const std::string& hash) override;
    void bindToken(const std::string& hash, const std::string& deviceId) override;
    void removeDeviceTokens(const std::string& deviceId) override;

    // Devices
    std::optional<DeviceRecord> device(const std::string& id) override;
    void insertDevice(const DeviceRecord& device) override;
    void updateDevice(const DeviceRecord& device) override; // name, platform, macs, account; seen now
    void touchDevices(const std::vector<std::string>& ids, std::int64_t seenAt) override;
    // Devices never in an account and not seen since then; answers how many went.
    std::int64_t pruneDevices(std::int64_t seenBefore) override;
    void renameDevice(const std::string& id, const std::string& name) override;
    void detachDevice(const std::string& id) override;
    std::vector<DeviceRecord> accountDevices(std::int64_t account) override;

    // Grants: host device → account with permanent access
    bool addGrant(const std::string& hostId, std::int64_t account) override; // false when it existed
    bool removeGrant(const std::string& hostId, std::int64_t account) override;
    bool hasGrant(const std::string& hostId, std::int64_t account) override;
    std::vector<GrantRecord> grantsOf(const std::string& hostId) override;
    std::vector<DeviceRecord> grantedTo(std::int64_t account) override;

    // History
    std::int64_t addHistory(const std::string& sessionId, const std::string& hostId, const std::string& viewerId,
                            std::optional<std::int64_t> hostAccount, std::optional<std::int64_t> viewerAccount,
                            const std::string& hostName, const std::string& viewerName, const std::string& via,
                            std::int64_t startedAt) override;
    void endHistory(std::int64_t row, std::int64_t endedAt) override;
    std::vector<HistoryRow> history(std::int64_t account, std::int64_t since) override;
    void pruneHistory(std::int64_t before) override;
    // Rows left open by a server that stopped without closing them, but for the sessions still kept.
    void closeOpenHistory(std::int64_t endedAt) override;

    // Shared codes: digits name one live code; a device shares one code at a time.
    // False when these digits are live for another device (draw again); replaces the device's previous code.
    bool putCode(const CodeRecord& code, std::int64_t now) override;
    std::optional<CodeRecord> liveCode(const std::string& digits, std::int64_t now) override;
    std::optional<CodeRecord> codeOfDevice(const std::string& deviceId, std::int64_t now) override;
    bool deleteCode(const std::string& digits) override; // true for the caller that removed it
    void deleteDeviceCode(const std::string& deviceId) override;
    void pruneCodes(std::int64_t now) override;

    // Sessions: a device is in one session at most.
    bool insertSession(const SessionRecord& session) override; // false when a side is in another one
    std::optional<SessionRecord> session(const std::string& id) override;
    std::optional<SessionRecord> sessionOf(const std::string& deviceId) override;
    bool activateSession(const std::string& id, std::int64_t historyRow) override; // false unless pending
    void setAway(const std::string& id, const std::string& deviceId, std::int64_t until) override; // 0: back
    // The session as it was, for the caller that removed it; none when it was gone already.
    std::optional<SessionRecord> deleteSession(const std::string& id) override;
    // Pending past their answer time-out, or with a side away past its grace.
    std::vector<SessionRecord> sessionsDue(std::int64_t now) override;
    // Sides without a connection anywhere and not yet marked away are given until `until`.
    void markAbsentAway(std::int64_t until) override;

    // Presence. A row is the device's one connection; a newer hello elsewhere takes it over.
    // Answers the node that held the device before, when another one did.
    std::optional<std::string> putPresence(const PresenceRecord& presence, std::int64_t leaseUntil) override;
    void deletePresence(const std::string& deviceId, const std::string& node) override;
    void renewPresence(const std::string& node, std::int64_t leaseUntil) override;
    std::int64_t expirePresence(std::int64_t now) override; // rows whose lease ran out; answers how many
    std::optional<PresenceRecord> presence(const std::string& deviceId) override;
    std::vector<PresenceRecord> accountPresence(std::int64_t account) override;
    std::vector<std::string> onlineAmong(const std::vector<std::string>& ids) override;

    // Guessing limits shared by every node: failures per key with the time until which the key waits.
    // Answers that time (ms since 1970, 0: no wait).
    std::int64_t attemptFailure(const std::string& key, int free, std::int64_t baseMs, std::int64_t capMs,
                                std::int64_t now) override;
    std::int64_t attemptBlockedUntil(const std::string& key, std::int64_t now) override;
    void attemptSuccess(const std::string& key) override;
    void pruneAttempts(std::int64_t now) override;

    // Messages to a device held by another node, in the order sent. relay: false when no other node holds
    // it. An empty text asks the node to close the device's connection (a newer one replaced it).
    bool shared() const override; // false: one node only, nothing to relay
    bool relay(const std::string& deviceId, const std::string& text, const std::string& fromNode) override;
    void relayToNode(const std::string& node, const std::string& deviceId, const std::string& text) override;
    // Starts receiving what is relayed to this node; `deliver` runs on a thread of the store's own, which
    // reconnects by itself when the connection is lost.
    using Delivery = std::function<void(const std::string& deviceId, const std::string& text)>;
    void listen(const std::string& node, Delivery deliver) override;

    // A cheap round trip; throws StoreUnavailable when the store cannot be reached (and retries the connection).
    void ping() override;
    int schemaVersion() override;

private:
    void migrate();
    // To be called in the same transaction as a change to active, deadline, host_away or
    // viewer_away of one session; otherwise sessionsDue works from a stale time.
    void _updateDue(const std::string& id);
    sqlite3* _db = nullptr;
};

// SQLITE_OPEN_NOMUTEX leaves out SQLite's lock around the connection, so calls on this store must
// not overlap between threads. Beyond that, sqlite3_changes and sqlite3_last_insert_rowid describe
// the connection's latest statement, and an overlapping call could change their answer.
SqliteStore::SqliteStore(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message lives in it, so
        // it is copied out before the handle is closed; no handle at all means there was no memory
        // for one.
        std::string message = _db ? sqlite3_errmsg(_db) : "out of memory";
        sqlite3_close(_db);
        throw std::runtime_error("SQLite: " + message);
    }
    // Another connection may hold the write lock. Rather than fail at once, a statement waits up
    // to 5000 ms for it.
    sqlite3_busy_timeout(_db, 5000);
    // WAL lets readers carry on while one connection writes. With it, synchronous=NORMAL may lose
    // the latest commits in a power failure but does not corrupt the file. Foreign keys are off by
    // default and set per connection; without them the ON DELETE clauses in the schema would do
    // nothing. The setting has no effect inside a transaction, so it comes before migrate().
    exec(_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    migrate();
}

// SQLite refuses to close a connection that still has unfinalized statements. Stmt objects live
// inside the methods, so they are gone by now.
SqliteStore::~SqliteStore() {
    sqlite3_close(_db);
}

// Reads the number SQLite keeps in the database header for the application's own use. It is 0 in a
// newly created database, which makes migrate() start from the first entry.
int SqliteStore::schemaVersion() {
    Stmt s(_db, "PRAGMA user_version");
    s.step();
    return static_cast<int>(s.i64(0));
}

// The stored version counts the entries of kMigrations already applied, so entry v leads from
// version v to v + 1. A new file runs entries 0, 1 and 2 and ends at 3; a file at version 2 runs
// just entry 2. Entries that databases have already been through must therefore keep their place
// and content, and new ones go at the end.
void SqliteStore::migrate() {
    constexpr int latest = static_cast<int>(std::size(kMigrations));
    int version = schemaVersion();
    // Statements written for a known schema could fail or damage data on one that has moved on, so
    // a higher version stops the server from opening the file.
    if (version > latest)
        throw std::runtime_error("the database was written by a newer server (schema " + std::to_string(version) + ")");
    for (int v = version; v < latest; ++v) {
        // One transaction per entry: if an entry fails, the ones before it stay applied and the
        // next start resumes from there.
        exec(_db, "BEGIN IMMEDIATE");
        try {
            exec(_db, kMigrations[v]);
            exec(_db, ("PRAGMA user_version=" + std::to_string(v + 1)).c_str());
            exec(_db, "COMMIT");
        } catch (...) {
            // Uses the raw call because exec() would throw when the rollback fails, for example
            // because SQLite has already rolled back by itself, and would hide the original error.
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
}

// The comparison is exact, including upper and lower case, and so is the UNIQUE rule on the
// column. Callers have to use one spelling of an address for both creation and lookup.
std::optional<Account> SqliteStore::accountByEmail(const std::string& email) {
    Stmt s(_db,
           "SELECT id, email, password_hash, totp_sealed, totp_pending, totp_last_step FROM accounts WHERE email=?");
    s.bind(1, email);
    if (!s.step())
        return std::nullopt;
    return readAccount(s);
}

std::optional<Account> SqliteStore::accountById(std::int64_t id) {
    Stmt s(_db, "SELECT id, email, password_hash, totp_sealed, totp_pending, totp_last_step FROM accounts WHERE id=?");
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return readAccount(s);
}

// Leaves the uniqueness check to the database, so two attempts with the same e-mail cannot both
// succeed, as they might with a lookup followed by an insert.
std::optional<std::int64_t> SqliteStore::createAccount(const std::string& email, const std::string& passwordHash) {
    Stmt s(_db, "INSERT OR IGNORE INTO accounts(email, password_hash, created_at) VALUES(?, ?, ?)");
    s.bind(1, email).bind(2, passwordHash).bind(3, nowMs()).run();
    // This test must come before the row id is read: after an ignored insert,
    // sqlite3_last_insert_rowid still gives the id of some earlier insert.
    if (sqlite3_changes(_db) == 0)
        return std::nullopt;
    return sqlite3_last_insert_rowid(_db);
}

// Touches just the pending value, so a secret already in force keeps working until enableTotp
// replaces it. None clears the pending one.
void SqliteStore::setPendingTotp(std::int64_t account, const std::optional<std::string>& sealed) {
    Stmt s(_db, "UPDATE accounts SET totp_pending=? WHERE id=?");
    s.blob(1, sealed).bind(2, account).run();
}

// Puts the sealed secret in force, clears the pending one and replaces the recovery codes in one
// transaction, so an account cannot end up with a new secret and the old codes. Storing `step` as
// the last one used means that useTotpStep refuses the same step again: after enabling with step
// 100, the first step accepted is 101.
void SqliteStore::enableTotp(std::int64_t account, const std::string& sealed, std::int64_t step,
                             const std::vector<std::string>& recoveryHashes) {
    exec(_db, "BEGIN IMMEDIATE");
    try {
        Stmt s(_db, "UPDATE accounts SET totp_sealed=?, totp_pending=NULL, totp_last_step=? WHERE id=?");
        s.blob(1, sealed).bind(2, step).bind(3, account).run();
        Stmt d(_db, "DELETE FROM recovery_codes WHERE account_id=?");
        d.bind(1, account).run();
        for (const auto& h : recoveryHashes) {
            // The primary key is account and hash together, so a hash that appears twice in the
            // list is stored once instead of failing the whole change.
            Stmt i(_db, "INSERT OR IGNORE INTO recovery_codes(account_id, hash) VALUES(?, ?)");
            i.bind(1, account).blob(2, h).run();
        }
        exec(_db, "COMMIT");
    } catch (...) {
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void SqliteStore::disableTotp(std::int64_t account) {
    Stmt s(_db, "UPDATE accounts SET totp_sealed=NULL, totp_pending=NULL WHERE id=?");
    s.bind(1, account).run();
    Stmt d(_db, "DELETE FROM recovery_codes WHERE account_id=?");
    d.bind(1, account).run();
}

// Check and update are one statement, so of two requests with the same step just one gets true.
// With a last step of 100, step 101 is accepted and stored, while 100 and 99 change no row and
// give false. An unknown account gives false as well.
bool SqliteStore::useTotpStep(std::int64_t account, std::int64_t step) {
    Stmt s(_db, "UPDATE accounts SET totp_last_step=? WHERE id=? AND totp_last_step<?");
    s.bind(1, step).bind(2, account).bind(3, step).run();
    return sqlite3_changes(_db) == 1;
}

// The deletion is the check: the row can be removed once, so a second use of the same code finds
// nothing and gives false.
bool SqliteStore::useRecoveryCode(std::int64_t account, const std::string& hash) {
    Stmt s(_db, "DELETE FROM recovery_codes WHERE account_id=? AND hash=?");
    s.bind(1, account).blob(2, hash).run();
    return sqlite3_changes(_db) == 1;
}

// The token starts without a device, which bindToken can fill in later. A hash that is already
// present breaks the primary key and throws.
void SqliteStore::addToken(const std::string& hash, std::int64_t account) {
    Stmt s(_db, "INSERT INTO tokens(hash, account_id, created_at) VALUES(?, ?, ?)");
    s.blob(1, hash).bind(2, account).bind(3, nowMs()).run();
}

std::optional<std::int64_t> SqliteStore::tokenAccount(const std::string& hash) {
    Stmt s(_db, "SELECT account_id FROM tokens WHERE hash=?");
    s.blob(1, hash);
    if (!s.step())
        return std::nullopt;
    return s.i64(0);
}

void SqliteStore::removeToken(const std::string& hash) {
    Stmt s(_db, "DELETE FROM tokens WHERE hash=?");
    s.blob(1, hash).run();
}

// Ties the token to a device so that removeDeviceTokens can find it. An unknown hash changes
// nothing.
void SqliteStore::bindToken(const std::string& hash, const std::string& deviceId) {
    Stmt s(_db, "UPDATE tokens SET device_id=? WHERE hash=?");
    s.bind(1, deviceId).blob(2, hash).run();
}

void SqliteStore::removeDeviceTokens(const std::string& deviceId) {
    Stmt s(_db, "DELETE FROM tokens WHERE device_id=?");
    s.bind(1, deviceId).run();
}

std::optional<DeviceRecord> SqliteStore::device(const std::string& id) {
    Stmt s(_db, (std::string("SELECT ") + kDeviceColumns + " FROM devices d WHERE d.id=?").c_str());
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return readDevice(s);
}

// Parameter 7 is used twice, so created_at and last_seen start out equal. Parameter 8 sets
// had_account to 1 when the device arrives with an account, which keeps pruneDevices from removing
// it.
void SqliteStore::insertDevice(const DeviceRecord& d) {
    Stmt s(_db, "INSERT INTO devices(id, secret_hash, name, platform, macs, account_id, created_at, last_seen, "
                "had_account) VALUES(?,?,?,?,?,?,?7,?7,?8)");
    s.bind(1, d.id).blob(2, d.secretHash).bind(3, d.name).bind(4, d.platform).bind(5, nlohmann::json(d.macs).dump());
    s.bind(6, d.accountId).bind(7, nowMs()).bind(8, std::int64_t{d.accountId.has_value()}).run();
}

// had_account can go from 0 to 1 here but not back: it stays 1 when the account is cleared, since
// the old value is OR-ed with the test on parameter 4. The secret hash is not written, so a
// changed one in the record has no effect. An unknown id updates nothing.
void SqliteStore::updateDevice(const DeviceRecord& d) {
    Stmt s(_db, "UPDATE devices SET name=?, platform=?, macs=?, account_id=?4, last_seen=?5, "
                "had_account=(had_account OR ?4 IS NOT NULL) WHERE id=?6");
    s.bind(1, d.name).bind(2, d.platform).bind(3, nlohmann::json(d.macs).dump()).bind(4, d.accountId);
    s.bind(5, nowMs()).bind(6, d.id).run();
}

// One transaction for the whole list spares a commit per device. Ids that are not in the table are
// passed over without an error.
void SqliteStore::touchDevices(const std::vector<std::string>& ids, std::int64_t seenAt) {
    if (ids.empty())
        return;
    exec(_db, "BEGIN IMMEDIATE");
    try {
        Stmt s(_db, "UPDATE devices SET last_seen=? WHERE id=?");
        for (const auto& id : ids) {
            s.bind(1, seenAt).bind(2, id).run();
            // Without this the next bind would be refused and the statement would go on using the
            // previous id.
            s.reset();
        }
        exec(_db, "COMMIT");
    } catch (...) {
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// A host that gave an account permanent access stays, seen or not: the grant is that account's.
std::int64_t SqliteStore::pruneDevices(std::int64_t seenBefore) {
    // had_account covers devices that have since left their account: detachDevice and the deletion
    // of an account both clear account_id but leave had_account at 1. A device seen exactly at
    // seenBefore is kept.
    Stmt s(_db, "DELETE FROM devices WHERE had_account=0 AND last_seen<? AND account_id IS NULL "
                "AND NOT EXISTS (SELECT 1 FROM grants g WHERE g.host_id=devices.id)");
    s.bind(1, seenBefore).run();
    // Counts the devices deleted directly, without rows removed through foreign keys.
    return sqlite3_changes(_db);
}

void SqliteStore::renameDevice(const std::string& id, const std::string& name) {
    Stmt s(_db, "UPDATE devices SET name=? WHERE id=?");
    s.bind(1, name).bind(2, id).run();
}

// Leaves had_account as it is, so the device does not become a candidate for pruning.
void SqliteStore::detachDevice(const std::string& id) {
    Stmt s(_db, "UPDATE devices SET account_id=NULL WHERE id=?");
    s.bind(1, id).run();
}

// NOCASE ignores case for ASCII letters only, so "Desk" and "desk" sort together. The id breaks
// ties and keeps the order stable between calls.
std::vector<DeviceRecord> SqliteStore::accountDevices(std::int64_t account) {
    Stmt s(_db, (std::string("SELECT ") + kDeviceColumns +
                 " FROM devices d WHERE d.account_id=? ORDER BY d.name COLLATE NOCASE, d.id")
                    .c_str());
    s.bind(1, account);
    std::vector<DeviceRecord> out;
    while (s.step())
        out.push_back(readDevice(s));
    return out;
}

// OR IGNORE covers an existing pair, which gives false and keeps the original created_at. It does
// not cover foreign keys: an unknown host or account throws.
bool SqliteStore::addGrant(const std::string& hostId, std::int64_t account) {
    Stmt s(_db, "INSERT OR IGNORE INTO grants(host_id, account_id, created_at) VALUES(?, ?, ?)");
    s.bind(1, hostId).bind(2, account).bind(3, nowMs()).run();
    return sqlite3_changes(_db) == 1;
}

bool SqliteStore::removeGrant(const std::string& hostId, std::int64_t account) {
    Stmt s(_db, "DELETE FROM grants WHERE host_id=? AND account_id=?");
    s.bind(1, hostId).bind(2, account).run();
    return sqlite3_changes(_db) == 1;
}

bool SqliteStore::hasGrant(const std::string& hostId, std::int64_t account) {
    Stmt s(_db, "SELECT 1 FROM grants WHERE host_id=? AND account_id=?");
    s.bind(1, hostId).bind(2, account);
    return s.step();
}

std::vector<GrantRecord> SqliteStore::grantsOf(const std::string& hostId) {
    Stmt s(_db, "SELECT a.id, a.email FROM grants g JOIN accounts a ON a.id=g.account_id WHERE g.host_id=? "
                "ORDER BY g.created_at, a.id");
    s.bind(1, hostId);
    std::vector<GrantRecord> out;
    while (s.step())
        out.push_back({s.i64(0), s.text(1)});
    return out;
}

// Leaves out hosts that belong to the account itself, which accountDevices already lists. The
// separate NULL test is needed because comparing NULL with <> gives NULL, and WHERE would then
// drop hosts that have no account.
std::vector<DeviceRecord> SqliteStore::grantedTo(std::int64_t account) {
    Stmt s(_db, (std::string("SELECT ") + kDeviceColumns +
                 " FROM grants g JOIN devices d ON d.id=g.host_id WHERE g.account_id=? "
                 "AND (d.account_id IS NULL OR d.account_id<>g.account_id) ORDER BY d.name COLLATE NOCASE, d.id")
                    .c_str());
    s.bind(1, account);
    std::vector<DeviceRecord> out;
    while (s.step())
        out.push_back(readDevice(s));
    return out;
}

// Names and accounts are copied into the row, with no foreign keys to devices or accounts, so an
// entry still reads the same after a device is renamed or deleted. ended_at stays NULL until
// endHistory or closeOpenHistory fills it. The returned id is what endHistory takes as its row.
std::int64_t SqliteStore::addHistory(const std::string& sessionId, const std::string& hostId,
                                     const std::string& viewerId, std::optional<std::int64_t> hostAccount,
                                     std::optional<std::int64_t> viewerAccount, const std::string& hostName,
                                     const std::string& viewerName, const std::string& via, std::int64_t startedAt) {
    Stmt s(_db, "INSERT INTO history(session_id, host_id, viewer_id, host_account, viewer_account, host_name, "
                "viewer_name, via, started_at) VALUES(?,?,?,?,?,?,?,?,?)");
    s.bind(1, sessionId).bind(2, hostId).bind(3, viewerId).bind(4, hostAccount).bind(5, viewerAccount);
    s.bind(6, hostName).bind(7, viewerName).bind(8, via).bind(9, startedAt).run();
    return sqlite3_last_insert_rowid(_db);
}

// The first end time stands: closing a row again changes nothing.
void SqliteStore::endHistory(std::int64_t row, std::int64_t endedAt) {
    Stmt s(_db, "UPDATE history SET ended_at=? WHERE id=? AND ended_at IS NULL");
    s.bind(1, endedAt).bind(2, row).run();
}

// Covers sessions in which the account was on either side; one with the same account on both sides
// is a single row and appears once. `since` is inclusive, the newest come first, and beyond 500
// rows the oldest are cut off. The last field is none for a session that has not ended.
std::vector<HistoryRow> SqliteStore::history(std::int64_t account, std::int64_t since) {
    Stmt s(_db, "SELECT host_name, viewer_name, via, started_at, ended_at FROM history "
                "WHERE (host_account=?1 OR viewer_account=?1) AND started_at>=?2 ORDER BY started_at DESC, id DESC "
                "LIMIT 500");
    s.bind(1, account).bind(2, since);
    std::vector<HistoryRow> out;
    while (s.step())
        out.push_back({s.text(0), s.text(1), s.text(2), s.i64(3), s.optI64(4)});
    return out;
}

void SqliteStore::pruneHistory(std::int64_t before) {
    Stmt s(_db, "DELETE FROM history WHERE started_at<?");
    s.bind(1, before).run();
}

// Active sessions found in the sessions table keep their history row open, so they can outlast a
// restart. The NOT IN test depends on history_id being NOT NULL: a single NULL in the subquery
// would keep the condition from being true for any row.
void SqliteStore::closeOpenHistory(std::int64_t endedAt) {
    Stmt s(_db, "UPDATE history SET ended_at=? WHERE ended_at IS NULL "
                "AND id NOT IN (SELECT history_id FROM sessions WHERE active=1)");
    s.bind(1, endedAt).run();
}

namespace {

// A session's next moment of truth: its answer time-out while pending, else the first side's grace.
constexpr const char* kDue = "MIN(CASE WHEN active=0 THEN deadline ELSE 9223372036854775807 END, "
                             "CASE WHEN host_away>0 THEN host_away ELSE 9223372036854775807 END, "
                             "CASE WHEN viewer_away>0 THEN viewer_away ELSE 9223372036854775807 END)";

// readSession reads these by position, so the two must change together. The due column is left
// out, as it follows from the others.
constexpr const char* kSessionColumns = "id, host_id, viewer_id, via, active, host_account, viewer_account, host_name, "
                                        "viewer_name, history_id, deadline, host_away, viewer_away";

// An away time of 0 means that the side is present; otherwise it is the moment at which its grace
// ends, as kDue treats it.
SessionRecord readSession(Stmt& s) {
    SessionRecord r;
    r.id = s.text(0);
    r.host = s.text(1);
    r.viewer = s.text(2);
    r.via = s.text(3);
    r.active = s.i64(4) != 0;
    r.hostAccount = s.optI64(5);
    r.viewerAccount = s.optI64(6);
    r.hostName = s.text(7);
    r.viewerName = s.text(8);
    r.historyRow = s.i64(9);
    r.deadline = s.i64(10);
    r.hostAway = s.i64(11);
    r.viewerAway = s.i64(12);
    return r;
}

// Expects digits, device_id, permanent, expires_at in that order, as liveCode and codeOfDevice
// select them.
CodeRecord readCode(Stmt& s) {
    return CodeRecord{s.text(0), s.text(1), s.i64(2) != 0, s.i64(3)};
}

// Expects device_id, node, account_id, platform; the lease is not part of the record.
PresenceRecord readPresence(Stmt& s) {
    return PresenceRecord{s.text(0), s.text(1), s.optI64(2), s.text(3)};
}

// Runs the body in one write transaction.
template <class F> auto inTransaction(sqlite3* db, F&& body) {
    // Taking the write lock at the start means that what the body reads cannot be changed by
    // another connection before it writes. It also puts the wait for the lock here, where the busy
    // timeout applies; a transaction that starts by reading may be refused the lock later without
    // waiting. SQLite does not nest BEGIN, so a body must not call a method that opens a
    // transaction itself.
    exec(db, "BEGIN IMMEDIATE");
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            exec(db, "COMMIT");
        } else {
            // The result is held until the commit has succeeded, so a caller does not hear of a
            // change that was not kept. Returning normally commits whatever the value: a body that
            // answers false must do so before writing, and undoing work takes an exception.
            auto out = body();
            exec(db, "COMMIT");
            return out;
        }
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

} // namespace

// Reads and writes under one lock, so two devices cannot both find the same digits free. A clash
// is reported before anything is deleted, which leaves the device's previous code in place while
// the caller draws again.
bool SqliteStore::putCode(const CodeRecord& code, std::int64_t now) {
    return inTransaction(_db, [&] {
        Stmt clash(_db, "SELECT 1 FROM codes WHERE digits=? AND expires_at>? AND device_id<>?");
        clash.bind(1, code.digits).bind(2, now).bind(3, code.deviceId);
        if (clash.step())
            return false;
        // Both digits and device_id are unique, so two old rows may be in the way: this device's
        // previous code and an expired one with the same digits. If a device holding 111 asks for
        // 222, which has expired for another device, both rows go before the insert.
        Stmt d(_db, "DELETE FROM codes WHERE device_id=? OR digits=?");
        d.bind(1, code.deviceId).bind(2, code.digits).run();
        Stmt i(_db, "INSERT INTO codes(digits, device_id, permanent, expires_at) VALUES(?,?,?,?)");
        i.bind(1, code.digits).bind(2, code.deviceId).bind(3, std::int64_t{code.permanent}).bind(4, code.expiresAt);
        i.run();
        return true;
    });
}

// A code is live while expires_at is greater than now; at that very moment it is dead, which
// matches the limit in pruneCodes. The permanent flag plays no part in this test, so a permanent
// code also needs an expires_at in the future.
std::optional<CodeRecord> SqliteStore::liveCode(const std::string& digits, std::int64_t now) {
    Stmt s(_db, "SELECT digits, device_id, permanent, expires_at FROM codes WHERE digits=? AND expires_at>?");
    s.bind(1, digits).bind(2, now);
    if (!s.step())
        return std::nullopt;
    return readCode(s);
}

std::optional<CodeRecord> SqliteStore::codeOfDevice(const std::string& deviceId, std::int64_t now) {
    Stmt s(_db, "SELECT digits, device_id, permanent, expires_at FROM codes WHERE device_id=? AND expires_at>?");
    s.bind(1, deviceId).bind(2, now);
    if (!s.step())
        return std::nullopt;
    return readCode(s);
}

// When two callers try to use up the same code, one gets true and the other false. Expiry is not
// looked at here; liveCode is what tells whether the code still counts.
bool SqliteStore::deleteCode(const std::string& digits) {
    Stmt s(_db, "DELETE FROM codes WHERE digits=?");
    s.bind(1, digits).run();
    return sqlite3_changes(_db) == 1;
}

void SqliteStore::deleteDeviceCode(const std::string& deviceId) {
    Stmt s(_db, "DELETE FROM codes WHERE device_id=?");
    s.bind(1, deviceId).run();
}

void SqliteStore::pruneCodes(std::int64_t now) {
    Stmt s(_db, "DELETE FROM codes WHERE expires_at<=?");
    s.bind(1, now).run();
}

// session_members has one row per device, and its primary key is what holds a device to one
// session. The query first turns the ordinary case of a busy side into false; a session with the
// same device on both sides would break that key and throw, undoing the insert.
bool SqliteStore::insertSession(const SessionRecord& r) {
    return inTransaction(_db, [&] {
        Stmt busy(_db, "SELECT 1 FROM session_members WHERE device_id IN (?, ?)");
        busy.bind(1, r.host).bind(2, r.viewer);
        if (busy.step())
            return false;
        // due is inserted as a placeholder of 0, because an INSERT cannot compute it from the
        // columns it is just filling. _updateDue replaces it before the commit, so other
        // connections do not see the session as overdue.
        Stmt i(_db,
               "INSERT INTO sessions(id, host_id, viewer_id, via, active, host_account, viewer_account, host_name, "
               "viewer_name, history_id, deadline, host_away, viewer_away, due) "
               "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,0)");
        i.bind(1, r.id).bind(2, r.host).bind(3, r.viewer).bind(4, r.via).bind(5, std::int64_t{r.active});
        i.bind(6, r.hostAccount).bind(7, r.viewerAccount).bind(8, r.hostName).bind(9, r.viewerName);
        i.bind(10, r.historyRow).bind(11, r.deadline).bind(12, r.hostAway).bind(13, r.viewerAway).run();
        for (const auto& side : {r.host, r.viewer}) {
            Stmt m(_db, "INSERT INTO session_members(device_id, session_id) VALUES(?, ?)");
            m.bind(1, side).bind(2, r.id).run();
        }
        _updateDue(r.id);
        return true;
    });
}

// Has to be a statement of its own after the change: inside one UPDATE, the expressions still see
// the old column values. Example: a pending session with deadline 5000 and host_away 3000 gets
// 3000; once active with nobody away it gets the largest 64-bit number, so sessionsDue does not
// pick it up.
void SqliteStore::_updateDue(const std::string& id) {
    Stmt s(_db, (std::string("UPDATE sessions SET due=") + kDue + " WHERE id=?").c_str());
    s.bind(1, id).run();
}

std::optional<SessionRecord> SqliteStore::session(const std::string& id) {
    Stmt s(_db, (std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE id=?").c_str());
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return readSession(s);
}

// For a device in no session the subquery gives NULL, which equals no id, so the answer is none.
std::optional<SessionRecord> SqliteStore::sessionOf(const std::string& deviceId) {
    Stmt s(_db, (std::string("SELECT ") + kSessionColumns +
                 " FROM sessions WHERE id=(SELECT session_id FROM session_members WHERE device_id=?)")
                    .c_str());
    s.bind(1, deviceId);
    if (!s.step())
        return std::nullopt;
    return readSession(s);
}

// The active=0 condition lets one caller through: a repeated call gives false and leaves the
// history row of the first in place. The answer deadline stops counting from here, so due is
// worked out again.
bool SqliteStore::activateSession(const std::string& id, std::int64_t historyRow) {
    return inTransaction(_db, [&] {
        Stmt s(_db, "UPDATE sessions SET active=1, history_id=? WHERE id=? AND active=0");
        s.bind(1, historyRow).bind(2, id).run();
        bool changed = sqlite3_changes(_db) == 1;
        if (changed)
            _updateDue(id);
        return changed;
    });
}

// The device id decides which side is changed, and the other keeps its value. A device that is on
// neither side changes nothing. Passing 0 takes that side out of the due time again.
void SqliteStore::setAway(const std::string& id, const std::string& deviceId, std::int64_t until) {
    inTransaction(_db, [&] {
        Stmt s(_db, "UPDATE sessions SET host_away=CASE WHEN host_id=?2 THEN ?3 ELSE host_away END, "
                    "viewer_away=CASE WHEN viewer_id=?2 THEN ?3 ELSE viewer_away END WHERE id=?1");
        s.bind(1, id).bind(2, deviceId).bind(3, until).run();
        _updateDue(id);
    });
}

// The record is read and the rows removed under one lock, so of several callers ending the same
// session one gets the record and can do the work that follows from it once. Removing the member
// rows frees both devices for insertSession.
std::optional<SessionRecord> SqliteStore::deleteSession(const std::string& id) {
    return inTransaction(_db, [&]() -> std::optional<SessionRecord> {
        auto before = session(id);
        if (!before)
            return std::nullopt;
        Stmt m(_db, "DELETE FROM session_members WHERE session_id=?");
        m.bind(1, id).run();
        Stmt s(_db, "DELETE FROM sessions WHERE id=?");
        s.bind(1, id).run();
        return before;
    });
}

// A session whose due time equals now is included. This only reads: a session stays in the answer
// until it is deleted or its due time moves, so a caller that leaves it alone gets it again. A
// call gives up to 1000 sessions, in no promised order, and the rest wait for a later one.
std::vector<SessionRecord> SqliteStore::sessionsDue(std::int64_t now) {
    Stmt s(_db, (std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE due<=? LIMIT 1000").c_str());
    s.bind(1, now);
    std::vector<SessionRecord> out;
    while (s.step())
        out.push_back(readSession(s));
    return out;
}

// Looks for a presence row without checking its lease, so a lease that has run out still counts as
// a connection until expirePresence removes it; call that first. Sides already away keep their
// earlier time, so repeated calls do not extend their grace.
void SqliteStore::markAbsentAway(std::int64_t until) {
    inTransaction(_db, [&] {
        Stmt h(_db, "UPDATE sessions SET host_away=? WHERE host_away=0 "
                    "AND NOT EXISTS (SELECT 1 FROM presence p WHERE p.device_id=sessions.host_id)");
        h.bind(1, until).run();
        Stmt v(_db, "UPDATE sessions SET viewer_away=? WHERE viewer_away=0 "
                    "AND NOT EXISTS (SELECT 1 FROM presence p WHERE p.device_id=sessions.viewer_id)");
        v.bind(1, until).run();
        // Either update may have touched many sessions, so due is worked out again for the whole
        // table instead of one id at a time.
        exec(_db, (std::string("UPDATE sessions SET due=") + kDue).c_str());
    });
}

// Reads the old holder and writes the new one under one lock, so two nodes taking the device over
// in turn each learn of the one before. If the row says node A and the call comes from B, the
// answer is A and the row now says B; a repeated call from B gives none.
std::optional<std::string> SqliteStore::putPresence(const PresenceRecord& p, std::int64_t leaseUntil) {
    return inTransaction(_db, [&] {
        std::optional<std::string> before;
        Stmt q(_db, "SELECT node FROM presence WHERE device_id=?");
        q.bind(1, p.deviceId);
        if (q.step() && q.text(0) != p.node)
            before = q.text(0);
        Stmt s(_db, "INSERT INTO presence(device_id, node, account_id, platform, lease_until) VALUES(?,?,?,?,?) "
                    "ON CONFLICT(device_id) DO UPDATE SET node=excluded.node, account_id=excluded.account_id, "
                    "platform=excluded.platform, lease_until=excluded.lease_until");
        s.bind(1, p.deviceId).bind(2, p.node).bind(3, p.account).bind(4, p.platform).bind(5, leaseUntil).run();
        return before;
    });
}

// The node is part of the condition so that a late close on the old node does no harm: after a
// device has moved from A to B, a delete from A matches nothing and the row of B stays.
void SqliteStore::deletePresence(const std::string& deviceId, const std::string& node) {
    Stmt s(_db, "DELETE FROM presence WHERE device_id=? AND node=?");
    s.bind(1, deviceId).bind(2, node).run();
}

// Extends the leases of the node's devices in one statement. Rows that have already expired and
// been removed do not come back; that takes a new putPresence.
void SqliteStore::renewPresence(const std::string& node, std::int64_t leaseUntil) {
    Stmt s(_db, "UPDATE presence SET lease_until=? WHERE node=?");
    s.bind(1, leaseUntil).bind(2, node).run();
}

// A lease that ends exactly now is still kept.
std::int64_t SqliteStore::expirePresence(std::int64_t now) {
    Stmt s(_db, "DELETE FROM presence WHERE lease_until<?");
    s.bind(1, now).run();
    return sqlite3_changes(_db);
}

// The lease is not checked here, nor in accountPresence and onlineAmong: a device counts as
// present until its row is removed.
std::optional<PresenceRecord> SqliteStore::presence(const std::string& deviceId) {
    Stmt s(_db, "SELECT device_id, node, account_id, platform FROM presence WHERE device_id=?");
    s.bind(1, deviceId);
    if (!s.step())
        return std::nullopt;
    return readPresence(s);
}

std::vector<PresenceRecord> SqliteStore::accountPresence(std::int64_t account) {
    Stmt s(_db, "SELECT device_id, node, account_id, platform FROM presence WHERE account_id=?");
    s.bind(1, account);
    std::vector<PresenceRecord> out;
    while (s.step())
        out.push_back(readPresence(s));
    return out;
}

// The answer keeps the order of the input, and an id given twice appears twice if it is online.
std::vector<std::string> SqliteStore::onlineAmong(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    Stmt s(_db, "SELECT 1 FROM presence WHERE device_id=?");
    for (const auto& id : ids) {
        s.bind(1, id);
        if (s.step())
            out.push_back(id);
        // Frees the statement for the next id, whether or not it found a row.
        s.reset();
    }
    return out;
}

// Reading the count and writing it back under one lock keeps failures that arrive together from
// being counted as one.
std::int64_t SqliteStore::attemptFailure(const std::string& key, int free, std::int64_t baseMs, std::int64_t capMs,
                                         std::int64_t now) {
    return inTransaction(_db, [&] {
        std::int64_t failures = 0;
        Stmt q(_db, "SELECT failures, last, wait_until FROM attempts WHERE key=?");
        q.bind(1, key);
        // Old failures are forgotten only when the last one is more than kForgetMs ago and the
        // wait is over. A row with 4 failures thus becomes 5 while either condition fails, and
        // starts again at 1 when both hold. Testing the wait too keeps a long block from being cut
        // short by the forgetting time.
        if (q.step() && !(now - q.i64(1) > kForgetMs && now >= q.i64(2)))
            failures = q.i64(0);
        failures += 1;
        std::int64_t until = attemptWait(failures, free, baseMs, capMs, now);
        Stmt s(_db, "INSERT INTO attempts(key, failures, wait_until, last) VALUES(?,?,?,?) ON CONFLICT(key) DO "
                    "UPDATE SET failures=excluded.failures, wait_until=excluded.wait_until, last=excluded.last");
        s.bind(1, key).bind(2, failures).bind(3, until).bind(4, now).run();
        return until;
    });
}

// A wait that ends exactly now is over and gives 0, just like a key with no failures on record.
std::int64_t SqliteStore::attemptBlockedUntil(const std::string& key, std::int64_t now) {
    Stmt s(_db, "SELECT wait_until FROM attempts WHERE key=? AND wait_until>?");
    s.bind(1, key).bind(2, now);
    return s.step() ? s.i64(0) : 0;
}

// Drops the whole row, so the next failure counts as the first and a wait still running ends too.
void SqliteStore::attemptSuccess(const std::string& key) {
    Stmt s(_db, "DELETE FROM attempts WHERE key=?");
    s.bind(1, key).run();
}

// Removes just rows that attemptFailure would start over from anyway, so clearing them does not
// change how long a later failure has to wait.
void SqliteStore::pruneAttempts(std::int64_t now) {
    Stmt s(_db, "DELETE FROM attempts WHERE last<? AND wait_until<?");
    s.bind(1, now - kForgetMs).bind(2, now).run();
}

// The answer is fixed, even though the tables have node columns: this store passes no messages
// between nodes, which is why relay reports that nobody took the message and relayToNode drops it.
bool SqliteStore::shared() const {
    return false;
}

bool SqliteStore::relay(const std::string&, const std::string&, const std::string&) {
    return false;
}

void SqliteStore::relayToNode(const std::string&, const std::string&, const std::string&) {}

// Starts no thread and does not keep `deliver`, which is therefore not called.
void SqliteStore::listen(const std::string&, Delivery) {}

void SqliteStore::ping() {
    Stmt s(_db, "SELECT 1");
    s.step();
}

std::unique_ptr<Store> openSqliteStore(const std::string& path) {
    return std::make_unique<SqliteStore>(path);
}

// A match at position 0 makes this a test of the beginning, and it is case-sensitive. Whatever
// does not start with one of the two prefixes is taken by openStore as the path of an SQLite file,
// which is created if it does not exist; a mistyped scheme therefore does not reach the Postgres
// store.
bool isPostgresUri(const std::string& database) {
    return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Store> openStore(const std::string& database) {
    return isPostgresUri(database) ? openPostgresStore(database) : openSqliteStore(database);
}

} // namespace velmora::server
