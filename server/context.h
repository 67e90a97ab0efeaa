#pragma once

// What the HTTP API and the signaling hub share.

#include "server/config.h"
#include "server/crypto.h"
#include "server/hub.h"
#include "server/limiter.h"
#include "server/log.h"
#include "server/net_includes.h"
#include "server/store.h"

#include <memory>

namespace velmora::server {

// One connection counted against the connection caps for as long as it lives.
class ConnectionSlot {
public:
    ConnectionSlot(InFlight& counter, std::string network) : _counter(&counter), _network(std::move(network)) {}
    ConnectionSlot(ConnectionSlot&& other) noexcept
        : _counter(std::exchange(other._counter, nullptr)), _network(std::move(other._network)) {}
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ~ConnectionSlot() {
        if (_counter)
            _counter->leave(_network);
    }
    const std::string& network() const { return _network; }

private:
    InFlight* _counter;
    std::string _network;
};

struct Context {
    Context(const Config& config, asio::io_context& io);
    ~Context();

    Config config;
    asio::io_context& io;
    asio::thread_pool pool{2}; // Argon2id runs here, off the network thread
    std::unique_ptr<Store> store;
    std::unique_ptr<Sealer> sealer;
    // Accounts and devices: 5 free failures, then 30 s doubling up to 15 min.
    AttemptLimiter accountLimiter{5, std::chrono::seconds(30), std::chrono::minutes(15)};
    // Client networks (one address may hide many people): 20 free failures.
    AttemptLimiter addressLimiter{20, std::chrono::seconds(30), std::chrono::minutes(15)};
    // Password hashes in flight: few enough that one waits at most a few hashes behind the others
    // (about 0.1 s each on the pool's two threads), per network and per account fewer still.
    InFlight hashesByNetwork{8, 4};
    InFlight hashesByAccount{8, 2};
    InFlight connections; // per client network, under the total (see Config)
    ThrottledLog refusals{"Réseau"};
    std::unique_ptr<Hub> hub;
    std::string dummyHash; // verified against when an e-mail is unknown, so timing tells nothing
};

// Creates the data folder (0700) and its sealing key when missing.
std::string loadSealingKey(const std::string& dataDir);

} // namespace velmora::server
