/*
 * Builds the state the server runs on, and takes it down in order. The constructor loads the
 * sealing key, opens the store, links the limiters to a shared store, and only then creates the
 * hub, which is given references to them. The destructor lets the pool finish before the hub goes.
 */
#include "server/context.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::server {

// Creates the data directory if needed, so it must run before the SQLite database is opened there.
std::string loadSealingKey(const std::string& dataDir) {
    namespace fs = std::filesystem;
    fs::create_directories(dataDir);
    ::chmod(dataDir.c_str(), 0700);
    std::string path = dataDir + "/cle-scellement";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file leads to a new key; on other errors an existing key must not be
        // replaced.
        if (errno != ENOENT)
            throw std::runtime_error("clé de scellement illisible : " + path + " : " + std::strerror(errno));
        std::string key = Sealer::newKey();
        std::string tmp = path + ".tmp";
        int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Written and synced under a temporary name, then renamed, so the final path never holds
        // half a key.
        if (out < 0 || ::write(out, key.data(), key.size()) != static_cast<ssize_t>(key.size()) || ::fsync(out) != 0) {
            if (out >= 0)
                ::close(out);
            throw std::runtime_error("clé de scellement impossible à écrire : " + path);
        }
        ::close(out);
        if (::rename(tmp.c_str(), path.c_str()) != 0)
            throw std::runtime_error("clé de scellement impossible à écrire : " + path);
        return key;
    }
    // Larger than a key, so that a file that is too long shows up as n above 32.
    std::string key(64, '\0');
    ssize_t n = ::read(fd, key.data(), key.size());
    ::close(fd);
    if (n != 32)
        throw std::runtime_error("clé de scellement abîmée : " + path);
    key.resize(32);
    return key;
}

namespace {

// The total that the descriptors allow, keeping some for the database, the log and the listener.
int connectionCap(int wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    // With 1024 descriptors and 40000 wanted, 960 remain; a limit under 65 still yields 1.
    long long room = static_cast<long long>(limit.rlim_cur) - 64;
    return static_cast<int>(std::max(1LL, std::min<long long>(wanted, room)));
}

} // namespace

Context::Context(const Config& c, asio::io_context& ioContext)
    : config(c), io(ioContext), connections(connectionCap(c.maxConnections), c.maxPerNetwork) {
    sealer = std::make_unique<Sealer>(loadSealingKey(config.dataDir));
    store = openStore(config.database.empty() ? config.dataDir + "/velmora.db" : config.database);
    store->closeOpenHistory(nowMillis());
    if (store->shared()) { // what one node learns of a guesser, all know
        // The prefixes keep the two limiters' entries apart in the one store.
        accountLimiter.share(store.get(), "compte:");
        addressLimiter.share(store.get(), "reseau:");
    }
    hub = std::make_unique<Hub>(io, *store, config, accountLimiter, addressLimiter);
    dummyHash = hashPassword(randomBytes(16), config.fastHashing);
}

Context::~Context() {
    // Pool jobs must end while the hub still exists.
    pool.join();
    hub.reset();
}

} // namespace velmora::server
