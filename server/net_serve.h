#pragma once

#include "server/context.h"
#include "server/net_includes.h"

#include <string>

namespace velmora::server {

asio::awaitable<void> servePlain(asio::ip::tcp::socket socket, Context& ctx, std::string address);
asio::awaitable<void> serveTls(asio::ip::tcp::socket socket, asio::ssl::context& ssl, Context& ctx,
                               std::string address);

} // namespace velmora::server
