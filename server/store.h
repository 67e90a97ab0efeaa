#pragma once

// The server's database: accounts, tokens, devices, grants, history, and the codes and sessions
// that a restart must not forget.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::server {

struct Account {
    std::int64_t id = 0;
    std::string email;
    std::string passwordHash;
    std::optional<std::string> totpSealed;    // enabled second step
    std::optional<std::string> pendingSealed; // set up, not yet confirmed
    std::int64_t totpLastStep = 0;
};

struct DeviceRecord {
    std::string id;
    std::string secretHash;
    std::string name;
    std::string platform;
    std::vector<std::string> macs;
    std::optional<std::int64_t> accountId;
};

struct GrantRecord {
    std::int64_t accountId = 0;
    std::string email;
};

struct HistoryRow {
    std::string host;
    std::string viewer;
    std::string via;
    std::int64_t startedAt = 0;
    std::optional<std::int64_t> endedAt;
};

// What a session needs to outlive the process that holds it, and to be seen by every node: a restart
// forgets no pending request nor a session whose devices come back.
struct SessionRecord {
    std::string id, host, viewer, via;
    bool active = false;
    std::optional<std::int64_t> hostAccount, viewerAccount;
    std::string hostName, viewerName;
    std::int64_t historyRow = 0;
    std::int64_t deadline = 0; // a pending request's answer time-out (ms since 1970)
    std::int64_t hostAway = 0; // when a side gone away loses the session (0: it is here)
    std::int64_t viewerAway = 0;
};

struct CodeRecord {
    std::string digits, deviceId;
    bool permanent = false;
    std::int64_t expiresAt = 0;
};

// Which node holds a device's connection, for as long as the node renews its lease.
struct PresenceRecord {
    std::string deviceId, node;
    std::optional<std::int64_t> account;
    std::string platform;
};

// The store is down (its connection lost, its server gone): nothing was answered, nothing changed for sure.
struct StoreUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The server's database behind one interface: SQLite (embedded default, one node) or PostgreSQL (one or
// more nodes sharing it). Every call blocks and is made from the network thread.
class Store {
public:
    virtual ~Store() = default;

    // Accounts and tokens
    virtual std::optional<Account> accountByEmail(const std::string& email) = 0;
    virtual std::optional<Account> accountById(std::int64_t id) = 0;
    // Answers the new id, or none when the e-mail is taken.
    virtual std::optional<std::int64_t> createAccount(const std::string& email, const std::string& passwordHash) = 0;
    virtual void setPendingTotp(std::int64_t account, const std::optional<std::string>& sealed) = 0;
    virtual void enableTotp(std::int64_t account, const std::string& sealed, std::int64_t step,
                            const std::vector<std::string>& recoveryHashes) = 0;
    virtual void disableTotp(std::int64_t account) = 0;
    // Moves the last accepted step forward; false when the step was already used.
    virtual bool useTotpStep(std::int64_t account, std::int64_t step) = 0;
    virtual bool useRecoveryCode(std::int64_t account, const std::string& hash) = 0;
    virtual void addToken(const std::string& hash, std::int64_t account) = 0;
    virtual std::optional<std::int64_t> tokenAccount(const std::string& hash) = 0;
    virtual void removeToken(const std::string& hash) = 0;
    virtual void bindToken(const std::string& hash, const std::string& deviceId) = 0;
    virtual void removeDeviceTokens(const std::string& deviceId) = 0;

    // Devices
    virtual std::optional<DeviceRecord> device(const std::string& id) = 0;
    // Two devices' records at once (none for an unknown id); one round trip where the store can.
    virtual std::pair<std::optional<DeviceRecord>, std::optional<DeviceRecord>> devicePair(const std::string& a,
                                                                                           const std::string& b) {
        return {device(a), device(b)};
    }
    virtual void insertDevice(const DeviceRecord& device) = 0;
    virtual void updateDevice(const DeviceRecord& device) = 0; // name, platform, macs, account; seen now
    virtual void touchDevices(const std::vector<std::string>& ids, std::int64_t seenAt) = 0;
    // Devices never in an account and not seen since then; answers how many went.
    virtual std::int64_t pruneDevices(std::int64_t seenBefore) = 0;
    virtual void renameDevice(const std::string& id, const std::string& name) = 0;
    virtual void detachDevice(const std::string& id) = 0;
    virtual std::vector<DeviceRecord> accountDevices(std::int64_t account) = 0;

    // Grants: host device → account with permanent access
    virtual bool addGrant(const std::string& hostId, std::int64_t account) = 0; // false when it existed
    virtual bool removeGrant(const std::string& hostId, std::int64_t account) = 0;
    virtual bool hasGrant(const std::string& hostId, std::int64_t account) = 0;
    virtual std::vector<GrantRecord> grantsOf(const std::string& hostId) = 0;
    virtual std::vector<DeviceRecord> grantedTo(std::int64_t account) = 0;

    // History
    virtual std::int64_t addHistory(const std::string& sessionId, const std::string& hostId,
                                    const std::string& viewerId, std::optional<std::int64_t> hostAccount,
                                    std::optional<std::int64_t> viewerAccount, const std::string& hostName,
                                    const std::string& viewerName, const std::string& via, std::int64_t startedAt) = 0;
    virtual void endHistory(std::int64_t row, std::int64_t endedAt) = 0;
    virtual std::vector<HistoryRow> history(std::int64_t account, std::int64_t since) = 0;
    virtual void pruneHistory(std::int64_t before) = 0;
    // Rows left open by a server that stopped without closing them, but for the sessions still kept.
    virtual void closeOpenHistory(std::int64_t endedAt) = 0;

    // Shared codes: digits name one live code; a device shares one code at a time.
    // False when these digits are live for another device (draw again); replaces the device's previous code.
    virtual bool putCode(const CodeRecord& code, std::int64_t now) = 0;
    virtual std::optional<CodeRecord> liveCode(const std::string& digits, std::int64_t now) = 0;
    virtual std::optional<CodeRecord> codeOfDevice(const std::string& deviceId, std::int64_t now) = 0;
    virtual bool deleteCode(const std::string& digits) = 0; // true for the caller that removed it
    virtual void deleteDeviceCode(const std::string& deviceId) = 0;
    virtual void pruneCodes(std::int64_t now) = 0;

    // Sessions: a device is in one session at most.
    virtual bool insertSession(const SessionRecord& session) = 0; // false when a side is in another one
    virtual std::optional<SessionRecord> session(const std::string& id) = 0;
    virtual std::optional<SessionRecord> sessionOf(const std::string& deviceId) = 0;
    virtual bool activateSession(const std::string& id, std::int64_t historyRow) = 0; // false unless pending
    virtual void setAway(const std::string& id, const std::string& deviceId, std::int64_t until) = 0; // 0: back
    // The session as it was, for the caller that removed it; none when it was gone already.
    virtual std::optional<SessionRecord> deleteSession(const std::string& id) = 0;
    // The host's answer to a pending request: its history row opened and the session made active. None unless
    // the session is pending and `hostId` is its host. A store that can does it in one round trip.
    virtual std::optional<SessionRecord> acceptSession(const std::string& id, const std::string& hostId,
                                                       std::int64_t now) {
        auto s = session(id);
        if (!s || s->host != hostId || s->active)
            return std::nullopt;
        auto row = addHistory(s->id, s->host, s->viewer, s->hostAccount, s->viewerAccount, s->hostName, s->viewerName,
                              s->via, now);
        if (!activateSession(s->id, row)) { // ended or answered meanwhile
            endHistory(row, now);
            return std::nullopt;
        }
        s->active = true;
        s->historyRow = row;
        return s;
    }
    // A side ends its session: removed with its history row closed (when active). The session as it was, for
    // the caller that removed it; none when it is gone or `deviceId` is not a side of it.
    virtual std::optional<SessionRecord> leaveSession(const std::string& id, const std::string& deviceId,
                                                      std::int64_t now) {
        auto s = session(id);
        if (!s || (s->host != deviceId && s->viewer != deviceId))
            return std::nullopt;
        s = deleteSession(id);
        if (s && s->active)
            endHistory(s->historyRow, now);
        return s;
    }
    // Pending past their answer time-out, or with a side away past its grace.
    virtual std::vector<SessionRecord> sessionsDue(std::int64_t now) = 0;
    // Sides without a connection anywhere and not yet marked away are given until `until`.
    virtual void markAbsentAway(std::int64_t until) = 0;

    // Presence. A row is the device's one connection; a newer hello elsewhere takes it over.
    // Answers the node that held the device before, when another one did.
    virtual std::optional<std::string> putPresence(const PresenceRecord& presence, std::int64_t leaseUntil) = 0;
    virtual void deletePresence(const std::string& deviceId, const std::string& node) = 0;
    virtual void renewPresence(const std::string& node, std::int64_t leaseUntil) = 0;
    virtual std::int64_t expirePresence(std::int64_t now) = 0; // rows whose lease ran out; answers how many
    virtual std::optional<PresenceRecord> presence(const std::string& deviceId) = 0;
    virtual std::vector<PresenceRecord> accountPresence(std::int64_t account) = 0;
    virtual std::vector<std::string> onlineAmong(const std::vector<std::string>& ids) = 0;

    // Guessing limits shared by every node: failures per key with the time until which the key waits.
    // Answers that time (ms since 1970, 0: no wait).
    virtual std::int64_t attemptFailure(const std::string& key, int free, std::int64_t baseMs, std::int64_t capMs,
                                        std::int64_t now) = 0;
    virtual std::int64_t attemptBlockedUntil(const std::string& key, std::int64_t now) = 0;
    virtual void attemptSuccess(const std::string& key) = 0;
    virtual void pruneAttempts(std::int64_t now) = 0;

    // Messages to a device held by another node, in the order sent. relay: false when no other node holds
    // it. An empty text asks the node to close the device's connection (a newer one replaced it).
    virtual bool shared() const = 0; // false: one node only, nothing to relay
    virtual bool relay(const std::string& deviceId, const std::string& text, const std::string& fromNode) = 0;
    virtual void relayToNode(const std::string& node, const std::string& deviceId, const std::string& text) = 0;
    // Starts receiving what is relayed to this node; `deliver` runs on a thread of the store's own, which
    // reconnects by itself when the connection is lost.
    using Delivery = std::function<void(const std::string& deviceId, const std::string& text)>;
    virtual void listen(const std::string& node, Delivery deliver) = 0;

    // A cheap round trip; throws StoreUnavailable when the store cannot be reached (and retries the connection).
    virtual void ping() = 0;
    virtual int schemaVersion() = 0;
};

// Guessing limits: a key quiet this long starts afresh; after `free` failures it waits `base`, doubling up to
// `cap`, the wait starting with the last free failure. Answers the end of the wait (0: none).
constexpr std::int64_t kForgetMs = 3600LL * 1000;
inline std::int64_t attemptWait(std::int64_t failures, int free, std::int64_t base, std::int64_t cap,
                                std::int64_t now) {
    std::int64_t over = failures - free + 1;
    if (over <= 0)
        return 0;
    return now + std::min(cap, base * (std::int64_t{1} << std::min<std::int64_t>(over - 1, 20)));
}

// "postgresql://…" (or "postgres://…") opens PostgreSQL; anything else is a SQLite file path.
std::unique_ptr<Store> openStore(const std::string& database);
std::unique_ptr<Store> openSqliteStore(const std::string& path);
std::unique_ptr<Store> openPostgresStore(const std::string& uri);
bool isPostgresUri(const std::string& database);

} // namespace velmora::server
