#include "server/net.h"

#include "server/log.h"
#include "server/net_serve.h"

namespace velmora::server {

namespace {
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
} // namespace

Listener::Listener(Context& ctx, const tcp::endpoint& endpoint) : _ctx(ctx), _acceptor(ctx.io) {
    if (!ctx.config.tlsCert.empty()) {
        _ssl = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        _ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                          asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
        _ssl->use_certificate_chain_file(ctx.config.tlsCert);
        _ssl->use_private_key_file(ctx.config.tlsKey, asio::ssl::context::pem);
    }
    _acceptor.open(endpoint.protocol());
    _acceptor.set_option(asio::socket_base::reuse_address(true));
    _acceptor.bind(endpoint);
    _acceptor.listen(asio::socket_base::max_listen_connections);
}

Listener::~Listener() = default;

unsigned short Listener::port() const {
    return _acceptor.local_endpoint().port();
}

void Listener::start() {
    asio::co_spawn(_ctx.io, _acceptLoop(), asio::detached);
}

void Listener::stop() {
    _stopping = true;
    boost::system::error_code ec;
    _acceptor.close(ec);
}

asio::awaitable<void> Listener::_acceptLoop() {
    for (;;) {
        tcp::socket socket(_ctx.io);
        boost::system::error_code ec;
        try {
            co_await _acceptor.async_accept(socket, asio::use_awaitable);
        } catch (const boost::system::system_error& e) {
            ec = e.code();
        }
        if (_stopping)
            co_return;
        if (ec) {
            // out of descriptors and the like: breathe, then go on
            logLine("Réseau", "accept : " + ec.message());
            asio::steady_timer pause(_ctx.io, 100ms);
            co_await pause.async_wait(asio::use_awaitable);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        std::string address = socket.remote_endpoint(ec).address().to_string();
        if (_ssl)
            asio::co_spawn(_ctx.io, serveTls(std::move(socket), *_ssl, _ctx, address), asio::detached);
        else
            asio::co_spawn(_ctx.io, servePlain(std::move(socket), _ctx, address), asio::detached);
    }
}

} // namespace velmora::server
