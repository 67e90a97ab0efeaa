#pragma once

// The server's SQLite database: accounts, tokens, devices, grants, history.
// Used from the one network thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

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

class Store {
public:
    // Opens (creating when needed) the database file and brings its schema up to date.
    explicit Store(const std::string& path);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Accounts and tokens
    std::optional<Account> accountByEmail(const std::string& email);
    std::optional<Account> accountById(std::int64_t id);
    // Answers the new id, or none when the e-mail is taken.
    std::optional<std::int64_t> createAccount(const std::string& email, const std::string& passwordHash);
    void setPendingTotp(std::int64_t account, const std::optional<std::string>& sealed);
    void enableTotp(std::int64_t account, const std::string& sealed, std::int64_t step,
                    const std::vector<std::string>& recoveryHashes);
    void disableTotp(std::int64_t account);
    // Moves the last accepted step forward; false when the step was already used.
    bool useTotpStep(std::int64_t account, std::int64_t step);
    bool useRecoveryCode(std::int64_t account, const std::string& hash);
    void addToken(const std::string& hash, std::int64_t account);
    std::optional<std::int64_t> tokenAccount(const std::string& hash);
    void removeToken(const std::string& hash);
    void bindToken(const std::string& hash, const std::string& deviceId);
    void removeDeviceTokens(const std::string& deviceId);

    // Devices
    std::optional<DeviceRecord> device(const std::string& id);
    void insertDevice(const DeviceRecord& device);
    void updateDevice(const DeviceRecord& device); // name, platform, macs, account; seen now
    void touchDevices(const std::vector<std::string>& ids, std::int64_t seenAt);
    // Devices never in an account and not seen since then; answers how many went.
    std::int64_t pruneDevices(std::int64_t seenBefore);
    void renameDevice(const std::string& id, const std::string& name);
    void detachDevice(const std::string& id);
    std::vector<DeviceRecord> accountDevices(std::int64_t account);

    // Grants: host device → account with permanent access
    bool addGrant(const std::string& hostId, std::int64_t account); // false when it existed
    bool removeGrant(const std::string& hostId, std::int64_t account);
    bool hasGrant(const std::string& hostId, std::int64_t account);
    std::vector<GrantRecord> grantsOf(const std::string& hostId);
    std::vector<DeviceRecord> grantedTo(std::int64_t account);

    // History
    std::int64_t addHistory(const std::string& sessionId, const std::string& hostId, const std::string& viewerId,
                            std::optional<std::int64_t> hostAccount, std::optional<std::int64_t> viewerAccount,
                            const std::string& hostName, const std::string& viewerName, const std::string& via,
                            std::int64_t startedAt);
    void endHistory(std::int64_t row, std::int64_t endedAt);
    std::vector<HistoryRow> history(std::int64_t account, std::int64_t since);
    void pruneHistory(std::int64_t before);
    // Sessions left open by a server that stopped without closing them.
    void closeOpenHistory(std::int64_t endedAt);

    int schemaVersion();

private:
    void migrate();
    sqlite3* _db = nullptr;
};

} // namespace velmora::server
