#pragma once

// One velmora-serveur context for a whole fuzzing run: its SQLite store and
// sealing key in a fresh folder, limits wide open (the fuzzer is one client
// that fails a lot), and an account whose token inputs name "@TOKEN@".

#include "server/api.h"
#include "server/context.h"

#include <boost/asio/co_spawn.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>

namespace velmora::fuzz {

class ServerWorld {
public:
    static ServerWorld& get() {
        static ServerWorld* world = new ServerWorld; // lives as long as the process
        return *world;
    }

    server::Context& ctx() { return *_ctx; }
    boost::asio::io_context& io() { return _io; }
    const std::string& token() const { return _token; }
    const std::string& dataDir() const { return _dataDir; }

    // Runs one API call to its end.
    server::HttpReply call(const server::http::request<server::http::string_body>& request) {
        std::optional<server::HttpReply> reply;
        std::exception_ptr failure;
        boost::asio::co_spawn(_io, server::handleApi(*_ctx, request, _address),
                              [&](std::exception_ptr e, server::HttpReply r) {
                                  failure = e;
                                  reply = std::move(r);
                              });
        _io.restart();
        while (!reply)
            _io.run_one();
        if (failure)
            std::rethrow_exception(failure); // handleApi answers every failure itself
        _io.poll();
        return std::move(*reply);
    }

    static server::http::request<server::http::string_body> post(const std::string& target, std::string body) {
        server::http::request<server::http::string_body> request{server::http::verb::post, target, 11};
        request.set(server::http::field::content_type, "application/json");
        request.body() = std::move(body);
        request.prepare_payload();
        return request;
    }

private:
    static void removeData() {
        std::error_code ignored;
        std::filesystem::remove_all(get()._dataDir, ignored);
    }

    ServerWorld() {
        // TMPDIR first: ./velmora fuzz points it at a scratch folder it removes, which also takes
        // the folders of jobs that ended without their exit handlers.
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && *tmp ? tmp
                           : std::filesystem::is_directory("/dev/shm")
                               ? "/dev/shm"
                               : std::filesystem::temp_directory_path().string();
        _dataDir = base + "/velmora-fuzz-" + std::to_string(::getpid());
        std::filesystem::remove_all(_dataDir);
        server::Config config;
        config.dataDir = _dataDir;
        config.fastHashing = true;
        config.reconnectGrace = std::chrono::milliseconds(0);
        config.newDevicesPerHour = 1 << 30;
        config.codeFailuresPerMinute = 1 << 30;
        config.maxPerNetwork = 1 << 20;
        config.turnPerHour = 1 << 20;
        config.stun = {"stun:127.0.0.1:3478"};
        config.turn = {"turn:127.0.0.1:3478"};
        config.turnSecret = "secret-de-test";
        _ctx = std::make_unique<server::Context>(config, _io);
        server::HttpReply reply =
            call(post("/api/register", R"({"email":"fuzz@example.org","password":"mot de passe du fuzz"})"));
        auto body = nlohmann::json::parse(reply.body, nullptr, false);
        if (reply.status != 200 || !body.is_object() || !body["token"].is_string())
            std::abort();
        _token = body["token"].get<std::string>();
        // At exit, and at the quick exit the replay driver ends with.
        std::atexit(removeData);
        std::at_quick_exit(removeData);
    }

    boost::asio::io_context _io;
    const std::string _address = "127.0.0.1"; // the API holds it by reference while it runs
    std::string _dataDir;
    std::unique_ptr<server::Context> _ctx;
    std::string _token;
};

// Every "@TOKEN@" in the text replaced with the account's token.
inline std::string withToken(std::string text, const std::string& token) {
    for (std::size_t at = text.find("@TOKEN@"); at != std::string::npos; at = text.find("@TOKEN@", at + token.size()))
        text.replace(at, 7, token);
    return text;
}

} // namespace velmora::fuzz
