// HTTP requests into velmora-serveur's API, parsed from raw bytes with the
// server's own limits; "@TOKEN@" in a header stands for a valid token.
//
// Whatever comes in, the answer is a JSON object with a status the API
// uses for a refusal, never "internal" (which would mean a request's shape
// reached code that did not expect it), and a file is only ever served from
// the published updates.

#include "fuzz/server_world.h"
#include "fuzz/support.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace velmora;
namespace http = server::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ServerWorld& world = fuzz::ServerWorld::get();
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(64 * 1024);
    parser.eager(true);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    if (!ec && !parser.is_done())
        parser.put_eof(ec);
    if (ec || !parser.is_done())
        return 0;
    http::request<http::string_body> request = parser.release();
    std::vector<std::pair<std::string, std::string>> tokened;
    for (const auto& field : request)
        if (field.value().find("@TOKEN@") != std::string_view::npos)
            tokened.emplace_back(field.name_string(), fuzz::withToken(std::string(field.value()), world.token()));
    for (const auto& [name, value] : tokened)
        request.set(name, value);
    server::HttpReply reply = world.call(request);
    if (reply.status == 500)
        fuzz::fail("internal error:", QString::fromStdString(reply.body));
    if (!reply.filePath.empty()) {
        if (reply.filePath.rfind(world.dataDir() + "/telecharger/", 0) != 0 ||
            reply.filePath.find("/..") != std::string::npos)
            fuzz::fail("file served from outside the updates:", QString::fromStdString(reply.filePath));
        return 0;
    }
    auto body = nlohmann::json::parse(reply.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        fuzz::fail("answer not a JSON object:", QString::fromStdString(reply.body));
    return 0;
}
