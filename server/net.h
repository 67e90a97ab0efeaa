#pragma once

// The one listening port: HTTP requests, and WebSocket upgrades at /ws.

#include "server/context.h"
#include "server/net_includes.h"

#include <memory>
#include <string>

namespace velmora::server {

// The client network that limits key on: an IPv4 address, or an IPv6 address's /64 (one host holds a
// whole /64). IPv4 written as IPv6 (::ffff:a.b.c.d) is IPv4.
std::string clientNetwork(const asio::ip::address& address);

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
