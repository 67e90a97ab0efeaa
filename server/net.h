#pragma once

// The one listening port: HTTP requests, and WebSocket upgrades at /ws.

#include "server/context.h"
#include "server/net_includes.h"

#include <memory>

namespace velmora::server {

class Listener {
public:
    Listener(Context& ctx, const asio::ip::tcp::endpoint& endpoint); // throws when the address cannot be bound
    ~Listener();
    unsigned short port() const;
    bool tls() const { return _ssl != nullptr; }
    void start();
    void stop();

private:
    asio::awaitable<void> _acceptLoop();
    Context& _ctx;
    asio::ip::tcp::acceptor _acceptor;
    std::unique_ptr<asio::ssl::context> _ssl;
    bool _stopping = false;
};

} // namespace velmora::server
