/*
 * Serves a connection without TLS by running the shared HTTP session over the bare TCP stream.
 */
#include "server/net_serve.h"
#include "server/net_session.h"

namespace velmora::server {

asio::awaitable<void> servePlain(asio::ip::tcp::socket socket, Context& ctx, ConnectionSlot slot) {
    co_await detail::serveHttp(beast::tcp_stream(std::move(socket)), ctx, std::move(slot));
}

} // namespace velmora::server
