/*
 * Performs the TLS handshake, then runs the shared HTTP session over the encrypted stream.
 */
#include "server/net_serve.h"
#include "server/net_session.h"

namespace velmora::server {

using namespace std::chrono_literals;

asio::awaitable<void> serveTls(asio::ip::tcp::socket socket, asio::ssl::context& ssl, Context& ctx,
                               ConnectionSlot slot) {
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), ssl);
    try {
        // Bounds the handshake, so a client that connects and stays silent gives its slot back
        // after 15 seconds.
        beast::get_lowest_layer(stream).expires_after(15s);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    } catch (const std::exception&) {
        co_return;
    }
    co_await detail::serveHttp(std::move(stream), ctx, std::move(slot));
}

} // namespace velmora::server
