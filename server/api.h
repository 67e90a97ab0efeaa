#pragma once

// The HTTP JSON API (/api/...) and the update download (/telecharger/<platform>).

#include "server/context.h"
#include "server/net_includes.h"

#include <string>

namespace velmora::server {

struct HttpReply {
    unsigned status = 200;
    std::string body;     // JSON object text
    std::string filePath; // set: stream this file instead
};

asio::awaitable<HttpReply> handleApi(Context& ctx, const http::request<http::string_body>& request,
                                     const std::string& address);

} // namespace velmora::server
