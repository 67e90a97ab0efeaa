#include "server/store.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <stdexcept>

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
};

// Milliseconds since 1970 from the wall clock, so stored times still compare correctly after a
// restart.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One prepared statement, finalised when it leaves scope, also when an exception passes.
// Parameters count from 1 and result columns from 0. The bind calls return the object so that they
// can be chained up to run().
class Stmt {
public:
    // A failed prepare leaves _s null, so nothing is left to free although the destructor won't
    // run after this throw.
    Stmt(sqlite3* db, const char* sql) : _db(db) {
        // The -1 reads the SQL up to its terminating zero. Only the first statement of the text is
        // compiled; scripts go through exec().
        if (sqlite3_prepare_v2(db, sql, -1, &_s, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(_s); }
    // A copy would finalise the same statement twice.
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, std::int64_t v) {
        sqlite3_bind_int64(_s, i, v);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary such as the result of dump()
    // may be gone before the statement runs.
    Stmt& bind(int i, const std::string& v) {
        sqlite3_bind_text(_s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Hashes and sealed values must come through here both when written and when looked up: SQLite
    // never treats a TEXT and a BLOB as equal, even with the same bytes.
    Stmt& blob(int i, const std::string& v) {
        sqlite3_bind_blob(_s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // No value is written as NULL, which is how a device without an account is stored.
    Stmt& bind(int i, const std::optional<std::int64_t>& v) {
        if (v)
            sqlite3_bind_int64(_s, i, *v);
        else
            sqlite3_bind_null(_s, i);
        return *this;
    }
    // No value becomes NULL, while an empty string stays a zero-length blob; optText() tells the
    // two apart again.
    Stmt& blob(int i, const std::optional<std::string>& v) {
        if (v)
            return blob(i, *v);
        sqlite3_bind_null(_s, i);
        return *this;
    }
    // True with a row ready to read, false at the end. Anything else throws, including a database
    // still locked once the busy timeout has passed.
    bool step() {
        int rc = sqlite3_step(_s);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(_db));
    }
    // For statements that answer no rows: a single step carries out the whole INSERT, UPDATE or
    // DELETE.
    void run() { step(); }
    // Needed before binding again, because SQLite refuses new values on a statement that has been
    // stepped. The old bindings stay until replaced.
    void reset() { sqlite3_reset(_s); }
    std::int64_t i64(int c) { return sqlite3_column_int64(_s, c); }
    bool isNull(int c) { return sqlite3_column_type(_s, c) == SQLITE_NULL; }
    // Reads TEXT and BLOB columns alike. The pointer is fetched before the length, so the length
    // matches the form just read; NULL and zero-length values both give an empty string.
    std::string text(int c) {
        const void* p = sqlite3_column_blob(_s, c);
        int n = sqlite3_column_bytes(_s, c);
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
    }
    std::optional<std::string> optText(int c) { return isNull(c) ? std::nullopt : std::optional(text(c)); }
    std::optional<std::int64_t> optI64(int c) { return isNull(c) ? std::nullopt : std::optional(i64(c)); }

private:
    // Borrowed from the store, which closes it; kept here for the error messages.
    sqlite3* _db;
    sqlite3_stmt* _s = nullptr;
};

// Runs a whole script of several statements, which the migrations need. It takes no parameters, so
// it is used for fixed text and numbers built here.
void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // SQLite allocated the message, so it is copied before being freed; the pointer may also
        // be null.
        std::string message = error ? error : "unknown";
        sqlite3_free(error);
        throw std::runtime_error("SQLite: " + message);
    }
}

// Parsing runs with exceptions off: broken JSON gives a value that is not an array, hence an empty
// list. Items that aren't strings are skipped, so ["aa",5,"bb"] gives "aa" and "bb".
std::vector<std::string> parseMacs(const std::string& text) {
    std::vector<std::string> out;
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_array())
        for (const auto& m : j)
            if (m.is_string())
                out.push_back(m.get<std::string>());
    return out;
}

// Reads by position, so the order must follow kDeviceColumns.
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

// Queries using this list must name the devices table d. The prefix is required in grantedTo(),
// where grants has an account_id too.
constexpr const char* kDeviceColumns = "d.id, d.secret_hash, d.name, d.platform, d.macs, d.account_id";

// Reads by position; both account queries spell out the same column list and must change together
// with this.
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

Store::Store(const std::string& path) {
    // NOMUTEX drops SQLite's lock around the connection, which leaves it to the callers to use it
    // from one thread at a time.
    if (sqlite3_open_v2(path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message is taken from it
        // first, then it is closed; it is null only when memory ran out.
        std::string message = _db ? sqlite3_errmsg(_db) : "out of memory";
        sqlite3_close(_db);
        throw std::runtime_error("SQLite: " + message);
    }
    // Another process holding the lock is waited for up to five seconds before a statement fails.
    sqlite3_busy_timeout(_db, 5000);
    // Foreign keys are off by default and set per connection; without them the ON DELETE rules of
    // the schema would do nothing. Both this and the journal mode must be set outside a
    // transaction, hence before migrate().
    exec(_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    migrate();
}

Store::~Store() {
    // SQLite refuses to close while statements are open; each Stmt lives inside one method, so
    // none is left by now.
    sqlite3_close(_db);
}

// Read from the number SQLite keeps in the file's header, which is 0 in a new database.
int Store::schemaVersion() {
    Stmt s(_db, "PRAGMA user_version");
    s.step();
    return static_cast<int>(s.i64(0));
}

// The version is also the index of the next step to run. A file at version 1 with two entries runs
// kMigrations[1] and becomes 2; a new one runs both. Released entries must therefore keep their
// place, and new ones go at the end.
void Store::migrate() {
    constexpr int latest = static_cast<int>(std::size(kMigrations));
    int version = schemaVersion();
    if (version > latest)
        throw std::runtime_error("the database was written by a newer server (schema " + std::to_string(version) + ")");
    for (int v = version; v < latest; ++v) {
        // Each step has its own transaction: if the second fails, the database stays whole at
        // version 1 and the next start tries again from there.
        exec(_db, "BEGIN IMMEDIATE");
        try {
            exec(_db, kMigrations[v]);
            exec(_db, ("PRAGMA user_version=" + std::to_string(v + 1)).c_str());
            exec(_db, "COMMIT");
        } catch (...) {
            // Called directly rather than through exec(), so a failing rollback can't throw and
            // replace the original error.
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
}

// Matches the address exactly, upper and lower case included; the text is not normalised here.
std::optional<Account> Store::accountByEmail(const std::string& email) {
    Stmt s(_db,
           "SELECT id, email, password_hash, totp_sealed, totp_pending, totp_last_step FROM accounts WHERE email=?");
    s.bind(1, email);
    if (!s.step())
        return std::nullopt;
    return readAccount(s);
}

std::optional<Account> Store::accountById(std::int64_t id) {
    Stmt s(_db, "SELECT id, email, password_hash, totp_sealed, totp_pending, totp_last_step FROM accounts WHERE id=?");
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return readAccount(s);
}

// The UNIQUE e-mail column decides: a taken address makes the INSERT do nothing, with no separate
// lookup beforehand.
std::optional<std::int64_t> Store::createAccount(const std::string& email, const std::string& passwordHash) {
    Stmt s(_db, "INSERT OR IGNORE INTO accounts(email, password_hash, created_at) VALUES(?, ?, ?)");
    s.bind(1, email).bind(2, passwordHash).bind(3, nowMs()).run();
    // Checked before the row id is read, since an ignored INSERT leaves the id of some earlier
    // insertion in place.
    if (sqlite3_changes(_db) == 0)
        return std::nullopt;
    return sqlite3_last_insert_rowid(_db);
}

void Store::setPendingTotp(std::int64_t account, const std::optional<std::string>& sealed) {
    Stmt s(_db, "UPDATE accounts SET totp_pending=? WHERE id=?");
    s.blob(1, sealed).bind(2, account).run();
}

// Moves the second step from pending to enabled and replaces the recovery codes in one
// transaction, so a failure leaves the earlier state whole.
void Store::enableTotp(std::int64_t account, const std::string& sealed, std::int64_t step,
                       const std::vector<std::string>& recoveryHashes) {
    exec(_db, "BEGIN IMMEDIATE");
    try {
        Stmt s(_db, "UPDATE accounts SET totp_sealed=?, totp_pending=NULL, totp_last_step=? WHERE id=?");
        // Storing the step here means useTotpStep() will refuse that same step afterwards.
        s.blob(1, sealed).bind(2, step).bind(3, account).run();
        Stmt d(_db, "DELETE FROM recovery_codes WHERE account_id=?");
        d.bind(1, account).run();
        for (const auto& h : recoveryHashes) {
            // A hash given twice is stored once instead of failing the whole change.
            Stmt i(_db, "INSERT OR IGNORE INTO recovery_codes(account_id, hash) VALUES(?, ?)");
            i.bind(1, account).blob(2, h).run();
        }
        exec(_db, "COMMIT");
    } catch (...) {
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void Store::disableTotp(std::int64_t account) {
    Stmt s(_db, "UPDATE accounts SET totp_sealed=NULL, totp_pending=NULL WHERE id=?");
    s.bind(1, account).run();
    Stmt d(_db, "DELETE FROM recovery_codes WHERE account_id=?");
    d.bind(1, account).run();
}

// Check and change are one statement. With 100 stored, step 100 or 99 matches no row and gives
// false, while 101 is stored and gives true.
bool Store::useTotpStep(std::int64_t account, std::int64_t step) {
    Stmt s(_db, "UPDATE accounts SET totp_last_step=? WHERE id=? AND totp_last_step<?");
    s.bind(1, step).bind(2, account).bind(3, step).run();
    return sqlite3_changes(_db) == 1;
}

// The deletion is itself the check, so a code works once; an unknown or spent one removes nothing
// and gives false.
bool Store::useRecoveryCode(std::int64_t account, const std::string& hash) {
    Stmt s(_db, "DELETE FROM recovery_codes WHERE account_id=? AND hash=?");
    s.bind(1, account).blob(2, hash).run();
    return sqlite3_changes(_db) == 1;
}

// The token starts without a device until bindToken(). A hash already present throws.
void Store::addToken(const std::string& hash, std::int64_t account) {
    Stmt s(_db, "INSERT INTO tokens(hash, account_id, created_at) VALUES(?, ?, ?)");
    s.blob(1, hash).bind(2, account).bind(3, nowMs()).run();
}

std::optional<std::int64_t> Store::tokenAccount(const std::string& hash) {
    Stmt s(_db, "SELECT account_id FROM tokens WHERE hash=?");
    s.blob(1, hash);
    if (!s.step())
        return std::nullopt;
    return s.i64(0);
}

void Store::removeToken(const std::string& hash) {
    Stmt s(_db, "DELETE FROM tokens WHERE hash=?");
    s.blob(1, hash).run();
}

void Store::bindToken(const std::string& hash, const std::string& deviceId) {
    Stmt s(_db, "UPDATE tokens SET device_id=? WHERE hash=?");
    s.bind(1, deviceId).blob(2, hash).run();
}

// Tokens never bound to a device have NULL there and are not touched.
void Store::removeDeviceTokens(const std::string& deviceId) {
    Stmt s(_db, "DELETE FROM tokens WHERE device_id=?");
    s.bind(1, deviceId).run();
}

std::optional<DeviceRecord> Store::device(const std::string& id) {
    Stmt s(_db, (std::string("SELECT ") + kDeviceColumns + " FROM devices d WHERE d.id=?").c_str());
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return readDevice(s);
}

// The first six marks take numbers 1 to 6; ?7 then serves both created_at and last_seen, so a new
// device counts as seen at its creation.
void Store::insertDevice(const DeviceRecord& d) {
    Stmt s(_db, "INSERT INTO devices(id, secret_hash, name, platform, macs, account_id, created_at, last_seen, "
                "had_account) VALUES(?,?,?,?,?,?,?7,?7,?8)");
    s.bind(1, d.id).blob(2, d.secretHash).bind(3, d.name).bind(4, d.platform).bind(5, nlohmann::json(d.macs).dump());
    // The braces turn the bool into the 64-bit integer that bind() takes, 0 or 1.
    s.bind(6, d.accountId).bind(7, nowMs()).bind(8, std::int64_t{d.accountId.has_value()}).run();
}

// had_account only ever goes from 0 to 1 here, so a device that left its account is still
// remembered as having had one. The secret hash and creation time are not written.
void Store::updateDevice(const DeviceRecord& d) {
    Stmt s(_db, "UPDATE devices SET name=?, platform=?, macs=?, account_id=?4, last_seen=?5, "
                "had_account=(had_account OR ?4 IS NOT NULL) WHERE id=?6");
    s.bind(1, d.name).bind(2, d.platform).bind(3, nlohmann::json(d.macs).dump()).bind(4, d.accountId);
    s.bind(5, nowMs()).bind(6, d.id).run();
}

// One transaction for the whole list means one commit instead of one per device. Unknown ids
// change nothing.
void Store::touchDevices(const std::vector<std::string>& ids, std::int64_t seenAt) {
    if (ids.empty())
        return;
    exec(_db, "BEGIN IMMEDIATE");
    try {
        Stmt s(_db, "UPDATE devices SET last_seen=? WHERE id=?");
        for (const auto& id : ids) {
            s.bind(1, seenAt).bind(2, id).run();
            s.reset();
        }
        exec(_db, "COMMIT");
    } catch (...) {
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// A host that gave an account permanent access stays, seen or not: the grant is that account's.
std::int64_t Store::pruneDevices(std::int64_t seenBefore) {
    // Leaving an account doesn't make a device prunable, since had_account stays set. The same
    // had_account=0 condition lets SQLite use the partial index on last_seen.
    Stmt s(_db, "DELETE FROM devices WHERE had_account=0 AND last_seen<? AND account_id IS NULL "
                "AND NOT EXISTS (SELECT 1 FROM grants g WHERE g.host_id=devices.id)");
    s.bind(1, seenBefore).run();
    return sqlite3_changes(_db);
}

void Store::renameDevice(const std::string& id, const std::string& name) {
    Stmt s(_db, "UPDATE devices SET name=? WHERE id=?");
    s.bind(1, name).bind(2, id).run();
}

// had_account stays as it was, so pruneDevices() still spares the device.
void Store::detachDevice(const std::string& id) {
    Stmt s(_db, "UPDATE devices SET account_id=NULL WHERE id=?");
    s.bind(1, id).run();
}

std::vector<DeviceRecord> Store::accountDevices(std::int64_t account) {
    Stmt s(_db, (std::string("SELECT ") + kDeviceColumns +
                 " FROM devices d WHERE d.account_id=? ORDER BY d.name COLLATE NOCASE, d.id")
                    .c_str());
    s.bind(1, account);
    std::vector<DeviceRecord> out;
    while (s.step())
        out.push_back(readDevice(s));
    return out;
}

// An existing pair is ignored and gives false. A host or account that doesn't exist breaks a
// foreign key, which OR IGNORE does not cover, so that throws.
bool Store::addGrant(const std::string& hostId, std::int64_t account) {
    Stmt s(_db, "INSERT OR IGNORE INTO grants(host_id, account_id, created_at) VALUES(?, ?, ?)");
    s.bind(1, hostId).bind(2, account).bind(3, nowMs()).run();
    return sqlite3_changes(_db) == 1;
}

bool Store::removeGrant(const std::string& hostId, std::int64_t account) {
    Stmt s(_db, "DELETE FROM grants WHERE host_id=? AND account_id=?");
    s.bind(1, hostId).bind(2, account).run();
    return sqlite3_changes(_db) == 1;
}

bool Store::hasGrant(const std::string& hostId, std::int64_t account) {
    Stmt s(_db, "SELECT 1 FROM grants WHERE host_id=? AND account_id=?");
    s.bind(1, hostId).bind(2, account);
    return s.step();
}

std::vector<GrantRecord> Store::grantsOf(const std::string& hostId) {
    Stmt s(_db, "SELECT a.id, a.email FROM grants g JOIN accounts a ON a.id=g.account_id WHERE g.host_id=? "
                "ORDER BY g.created_at, a.id");
    s.bind(1, hostId);
    std::vector<GrantRecord> out;
    while (s.step())
        out.push_back({s.i64(0), s.text(1)});
    return out;
}

// Leaves out devices already in the account itself. The IS NULL test is needed because comparing
// NULL with <> is never true, and hosts without an account would vanish.
std::vector<DeviceRecord> Store::grantedTo(std::int64_t account) {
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

// The row starts with no end time; the returned id is what endHistory() needs to close it.
std::int64_t Store::addHistory(const std::string& sessionId, const std::string& hostId, const std::string& viewerId,
                               std::optional<std::int64_t> hostAccount, std::optional<std::int64_t> viewerAccount,
                               const std::string& hostName, const std::string& viewerName, const std::string& via,
                               std::int64_t startedAt) {
    Stmt s(_db, "INSERT INTO history(session_id, host_id, viewer_id, host_account, viewer_account, host_name, "
                "viewer_name, via, started_at) VALUES(?,?,?,?,?,?,?,?,?)");
    s.bind(1, sessionId).bind(2, hostId).bind(3, viewerId).bind(4, hostAccount).bind(5, viewerAccount);
    s.bind(6, hostName).bind(7, viewerName).bind(8, via).bind(9, startedAt).run();
    return sqlite3_last_insert_rowid(_db);
}

// The first end time stays; a second call finds the row closed and changes nothing.
void Store::endHistory(std::int64_t row, std::int64_t endedAt) {
    Stmt s(_db, "UPDATE history SET ended_at=? WHERE id=? AND ended_at IS NULL");
    s.bind(1, endedAt).bind(2, row).run();
}

// Newest first and at most 500 rows. ?1 is matched against both sides, and a session between two
// devices of one account still appears once.
std::vector<HistoryRow> Store::history(std::int64_t account, std::int64_t since) {
    Stmt s(_db, "SELECT host_name, viewer_name, via, started_at, ended_at FROM history "
                "WHERE (host_account=?1 OR viewer_account=?1) AND started_at>=?2 ORDER BY started_at DESC, id DESC "
                "LIMIT 500");
    s.bind(1, account).bind(2, since);
    std::vector<HistoryRow> out;
    while (s.step())
        out.push_back({s.text(0), s.text(1), s.text(2), s.i64(3), s.optI64(4)});
    return out;
}

// Goes by start time alone, so an old row goes even if it was never closed.
void Store::pruneHistory(std::int64_t before) {
    Stmt s(_db, "DELETE FROM history WHERE started_at<?");
    s.bind(1, before).run();
}

// Gives the same end time to every row that has none.
void Store::closeOpenHistory(std::int64_t endedAt) {
    Stmt s(_db, "UPDATE history SET ended_at=? WHERE ended_at IS NULL");
    s.bind(1, endedAt).run();
}

} // namespace velmora::server
