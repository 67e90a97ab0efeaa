#pragma once

// What the HTTP API and the signaling hub share.

#include "server/config.h"
#include "server/crypto.h"
#include "server/hub.h"
#include "server/limiter.h"
#include "server/net_includes.h"
#include "server/store.h"

#include <memory>

namespace velmora::server {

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
    // Client addresses (one address may hide many people): 20 free failures.
    AttemptLimiter addressLimiter{20, std::chrono::seconds(30), std::chrono::minutes(15)};
    std::unique_ptr<Hub> hub;
    std::string dummyHash; // verified against when an e-mail is unknown, so timing tells nothing
};

// Creates the data folder (0700) and its sealing key when missing.
std::string loadSealingKey(const std::string& dataDir);

} // namespace velmora::server
