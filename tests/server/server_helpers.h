#pragma once

// Messages, sign-ins and sessions as the server tests build them.

#include "tests/server/client.h"
#include "tests/server/postgres.h"
#include "tests/support/rendezvous_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

inline std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline Json body(std::initializer_list<std::pair<const char*, Json>> members) {
    Json j = Json::object();
    for (const auto& [k, v] : members)
        j[k] = v;
    return j;
}

inline Json msg(const char* type, std::initializer_list<std::pair<const char*, Json>> members = {}) {
    Json j;
    j["type"] = type;
    for (const auto& [k, v] : members)
        j[k] = v;
    return j;
}

inline std::string login(int port, const std::string& email, const std::string& password = "correct horse 1") {
    auto r = httpRequest(port, "POST", "/api/login", body({{"email", email}, {"password", password}}));
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body.value("token", "");
}

// The server suites run on each store: the embedded SQLite file, and a private PostgreSQL.
enum class StoreKind { sqlite, postgres };
inline StoreKind& currentStore() {
    static StoreKind kind = StoreKind::sqlite;
    return kind;
}
// The PostgreSQL database that the last quick() gave its server.
inline std::string& currentDatabase() {
    static std::string uri;
    return uri;
}

class StoreTest : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        currentStore() = GetParam();
        if (GetParam() == StoreKind::postgres)
            if (std::string why = PrivatePostgres::missing(); !why.empty())
                GTEST_SKIP() << why;
    }
};
inline std::string storeName(const ::testing::TestParamInfo<StoreKind>& info) {
    return info.param == StoreKind::sqlite ? "SQLite" : "PostgreSQL";
}
class ServerHttp : public StoreTest {};
class ServerSignaling : public StoreTest {};
class ServerAccounts : public StoreTest {};
class ServerStore : public StoreTest {};
class ServerLimits : public StoreTest {};

// The short waits of the test server: answers in 1.5 s, reconnection within 0.8 s; on PostgreSQL, a
// fresh database of its own.
inline RendezvousServer::Options quick(std::vector<std::string> more = {}) {
    RendezvousServer::Options o;
    o.extraArgs = {"--request-timeout-ms", "1500", "--reconnect-grace-ms", "800"};
    if (currentStore() == StoreKind::postgres) {
        currentDatabase() = PrivatePostgres::shared().createDatabase();
        o.extraArgs.insert(o.extraArgs.end(), {"--database", currentDatabase()});
    }
    o.extraArgs.insert(o.extraArgs.end(), more.begin(), more.end());
    return o;
}

// viewer → connect → pending/request → accept → start on both sides; answers the session id.
inline std::string startSession(WsClient& viewer, WsClient& host, const Json& connectFields, const std::string& via) {
    Json c = msg("connect");
    for (auto it = connectFields.begin(); it != connectFields.end(); ++it)
        c[it.key()] = it.value();
    viewer.send(c);
    Json pending = viewer.waitFor("session.pending");
    Json request = host.waitFor("session.request");
    EXPECT_EQ(request["sessionId"], pending["sessionId"]);
    EXPECT_EQ(request["via"], via);
    std::string id = pending["sessionId"].get<std::string>();
    host.send(msg("session.accept", {{"sessionId", id}}));
    EXPECT_EQ(viewer.waitFor("session.start")["sessionId"], id);
    EXPECT_EQ(host.waitFor("session.start")["sessionId"], id);
    return id;
}

} // namespace velmora::test
