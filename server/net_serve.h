#pragma once

#include "server/context.h"
#include "server/net_includes.h"

#include <string>

namespace velmora::server {

// The slot names the client network and holds the connection's place under the caps until it ends.
asio::awaitable<void> servePlain(asio::ip::tcp::socket socket, Context& ctx, ConnectionSlot slot);
asio::awaitable<void> serveTls(asio::ip::tcp::socket socket, asio::ssl::context& ssl, Context& ctx,
                               ConnectionSlot slot);

} // namespace velmora::server
