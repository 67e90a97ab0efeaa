/*
 * Opens the listening port, with TLS when a certificate is configured, and turns each accepted
 * socket into its own coroutine. The accept loop reduces the remote address to a network key, asks
 * for a place under the connection caps, and passes that place on with the socket. Stopping sets a
 * flag and closes the acceptor, which wakes the loop so that it can leave.
 */
#include "server/net.h"

#include "server/log.h"
#include "server/net_serve.h"

#include <algorithm>

namespace velmora::server {

namespace {
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
} // namespace

std::string clientNetwork(const asio::ip::address& address) {
    if (address.is_v4())
        return address.to_string();
    auto v6 = address.to_v6();
    // This test must come before the masking below: mapped addresses all begin with eight zero
    // bytes, so they would otherwise share one /64 key, and one IPv4 client could use up the
    // limits of all the others.
    if (v6.is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    // Bytes 0 to 7 stay and 8 to 15 become zero, so two addresses that differ only in their last
    // 64 bits give the same key.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

Listener::Listener(Context& ctx, const tcp::endpoint& endpoint) : _ctx(ctx), _acceptor(ctx.io) {
    if (!ctx.config.tlsCert.empty()) {
        _ssl = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        _ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                          asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
        // A renegotiation is a full handshake's work that a client could ask for again and again.
        SSL_CTX_set_options(_ssl->native_handle(), SSL_OP_NO_RENEGOTIATION);
        _ssl->use_certificate_chain_file(ctx.config.tlsCert);
        _ssl->use_private_key_file(ctx.config.tlsKey, asio::ssl::context::pem);
    }
    _acceptor.open(endpoint.protocol());
    _acceptor.set_option(asio::socket_base::reuse_address(true));
    _acceptor.bind(endpoint);
    _acceptor.listen(asio::socket_base::max_listen_connections);
}

Listener::~Listener() = default;

// Asks the socket rather than the configuration, so a configured port of 0 yields the one the
// system picked.
unsigned short Listener::port() const {
    return _acceptor.local_endpoint().port();
}

void Listener::start() {
    asio::co_spawn(_ctx.io, _acceptLoop(), asio::detached);
}

void Listener::stop() {
    // Set before the close, because the close makes the pending accept fail and the loop must then
    // see a stop, not an error to retry.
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
            // co_await is not allowed inside a catch handler, so the error is carried out to where
            // the loop can pause.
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
        auto remote = socket.remote_endpoint(ec);
        if (ec)
            continue; // already gone
        std::string network = clientNetwork(remote.address());
        if (!_ctx.connections.enter(network)) {
            // Closed at once: a refused connection costs a descriptor for no longer than this.
            socket.close(ec);
            // Only the wording depends on this: a total at the cap means the server is full,
            // otherwise the network has reached its own limit.
            bool full = _ctx.connections.total() >= _ctx.connections.cap();
            _ctx.refusals.note(full ? "connexion refusée : le serveur est plein"
                                    : "connexion refusée : trop de connexions depuis une adresse",
                               network);
            continue;
        }
        // Takes over the place just entered; moved into the session's coroutine, it lasts as long
        // as the connection.
        ConnectionSlot slot(_ctx.connections, std::move(network));
        socket.set_option(tcp::no_delay(true), ec);
        if (_ssl)
            asio::co_spawn(_ctx.io, serveTls(std::move(socket), *_ssl, _ctx, std::move(slot)), asio::detached);
        else
            asio::co_spawn(_ctx.io, servePlain(std::move(socket), _ctx, std::move(slot)), asio::detached);
    }
}

} // namespace velmora::server
