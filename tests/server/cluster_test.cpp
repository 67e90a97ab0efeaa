// Several velmora-serveur nodes on one private PostgreSQL, as behind a load balancer: devices on
// different nodes meet, a node dies, the database restarts.

#include "tests/server/client.h"
#include "tests/server/postgres.h"
#include "tests/server/server_helpers.h"
#include "tests/support/rendezvous_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

class ServerCluster : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = PrivatePostgres::missing(); !why.empty())
            GTEST_SKIP() << why;
        database = PrivatePostgres::shared().createDatabase();
    }

    // A node on the shared database; short leases so that a dead node is noticed within the test.
    std::unique_ptr<RendezvousServer> node(std::vector<std::string> more = {}) {
        RendezvousServer::Options o;
        o.extraArgs = {"--database",           database, "--request-timeout-ms", "5000",
                       "--reconnect-grace-ms", "8000",   "--presence-lease-ms",  "1000"};
        o.extraArgs.insert(o.extraArgs.end(), more.begin(), more.end());
        return std::make_unique<RendezvousServer>(o);
    }

    std::vector<std::string> rows(const std::string& sql) { return PrivatePostgres::shared().query(database, sql); }

    // Waits (on the database's answers, not a fixed time) until the query gives these rows.
    bool eventually(const std::string& sql, const std::vector<std::string>& want, std::chrono::seconds within = 10s) {
        auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            if (rows(sql) == want)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::string database;
};

// Signals in both directions, small and over NOTIFY's payload limit, arrive in the order sent.
void signalsArriveInOrder(WsClient& from, WsClient& to, const std::string& id) {
    for (int i = 0; i < 40; ++i) {
        Json data = body({{"n", i}});
        if (i % 10 == 3)
            data["sdp"] = std::string(12000, 'a'); // through the relay table
        from.send(msg("signal", {{"sessionId", id}, {"data", data}}));
    }
    for (int i = 0; i < 40; ++i) {
        Json got = to.waitFor("signal");
        ASSERT_EQ(got["sessionId"], id);
        ASSERT_EQ(got["data"]["n"], i);
        if (i % 10 == 3) {
            EXPECT_EQ(got["data"]["sdp"].get<std::string>().size(), 12000u);
        }
    }
}

} // namespace

TEST_F(ServerCluster, CodeMadeOnOneNodeServesASessionAcrossTwoFromRequestToEnd) {
    auto n1 = node(), n2 = node();
    TestDevice hostDevice = TestDevice::make("Bureau"), viewerDevice = TestDevice::make("Portable");
    auto host = online(n1->port(), hostDevice);
    auto viewer = online(n2->port(), viewerDevice);
    host->send(msg("code.create"));
    std::string digits = host->waitFor("code")["code"];

    viewer->send(msg("connect", {{"code", digits}}));
    Json pending = viewer->waitFor("session.pending");
    EXPECT_EQ(pending["host"]["id"], hostDevice.id);
    Json request = host->waitFor("session.request");
    std::string id = request["sessionId"];
    EXPECT_EQ(id, pending["sessionId"]);
    EXPECT_EQ(request["from"]["id"], viewerDevice.id);
    host->send(msg("session.accept", {{"sessionId", id}}));
    EXPECT_EQ(host->waitFor("session.start")["sessionId"], id);
    Json start = viewer->waitFor("session.start");
    EXPECT_EQ(start["sessionId"], id);
    EXPECT_TRUE(start["iceServers"].is_array());

    signalsArriveInOrder(*host, *viewer, id);
    signalsArriveInOrder(*viewer, *host, id);

    // The code was used once, on every node.
    auto third = online(n1->port(), TestDevice::make("Tiers"));
    third->send(msg("connect", {{"code", digits}}));
    EXPECT_EQ(third->waitFor("error")["code"], "invalid_code");

    viewer->send(msg("session.end", {{"sessionId", id}}));
    for (auto* side : {host.get(), viewer.get()}) {
        Json ended = side->waitFor("session.ended");
        EXPECT_EQ(ended["sessionId"], id);
        EXPECT_EQ(ended["reason"], "closed");
    }
    EXPECT_EQ(httpRequest(n2->port(), "GET", "/sante").status, 200);
}

TEST_F(ServerCluster, PresenceGrantsAndGuessingLimitsAreSharedByTheNodes) {
    auto n1 = node(), n2 = node();
    std::string token = registerAccount(n1->port(), "famille@example.com");
    TestDevice pc = TestDevice::make("PC"), tablet = TestDevice::make("Tablette");
    auto a = online(n1->port(), pc, token);
    auto b = online(n2->port(), tablet, token); // a device of the account comes online elsewhere
    a->waitFor("devices.changed");
    auto list = httpRequest(n2->port(), "GET", "/api/devices", std::nullopt, token);
    ASSERT_EQ(list.body["devices"].size(), 2u);
    for (const auto& d : list.body["devices"])
        EXPECT_TRUE(d["online"].get<bool>()) << d.dump();

    // A permanent code from a host on node 1, used from node 2: the grant reaches every side.
    TestDevice grandma = TestDevice::make("PC de Mamie");
    auto host = online(n1->port(), grandma);
    EXPECT_EQ(host->waitFor("grants")["accounts"], Json::array());
    host->send(msg("code.create", {{"permanent", true}}));
    std::string digits = host->waitFor("code")["code"];
    std::string id = startSession(*b, *host, body({{"code", digits}}), "code");
    EXPECT_EQ(host->waitFor("grants")["added"], "famille@example.com");
    EXPECT_EQ(a->waitFor("grant.added")["host"]["id"], grandma.id);
    b->send(msg("session.end", {{"sessionId", id}}));
    host->waitFor("session.ended");
    a->send(msg("connect", {{"deviceId", grandma.id}})); // the grant, from the other node
    EXPECT_EQ(host->waitFor("session.request")["via"], "grant");
    Json pending = a->waitFor("session.pending");
    host->send(msg("session.end", {{"sessionId", pending["sessionId"]}}));
    EXPECT_EQ(a->waitFor("session.ended")["reason"], "refused");

    // Wrong codes from one device, spread over the nodes, meet one limit: five free failures.
    TestDevice guesser = TestDevice::make("Devin");
    for (int i = 0; i < 5; ++i) {
        auto g = online((i % 2 ? n2 : n1)->port(), guesser);
        g->send(msg("connect", {{"code", "000000001"}}));
        EXPECT_EQ(g->waitFor("error")["code"], "invalid_code") << i;
    }
    for (auto* n : {n1.get(), n2.get()}) {
        auto g = online(n->port(), guesser);
        g->send(msg("connect", {{"code", "000000001"}}));
        EXPECT_EQ(g->waitFor("error")["code"], "too_many_attempts");
    }
    // And wrong passwords for one account likewise.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(httpRequest((i % 2 ? n2 : n1)->port(), "POST", "/api/login",
                              body({{"email", "famille@example.com"}, {"password", "pas le bon"}}))
                      .status,
                  401)
            << i;
    EXPECT_EQ(httpRequest(n2->port(), "POST", "/api/login",
                          body({{"email", "famille@example.com"}, {"password", "pas le bon"}}))
                  .status,
              429);
}

// SIGKILL: no goodbye from the node. Its devices come back through another; their session goes on and
// each is present once; a device that never comes back is cleared once the dead node's lease runs out.
TEST_F(ServerCluster, ANodeKilledMidSessionLosesNothingItsDevicesComeBackElsewhere) {
    auto n1 = node(), n2 = node();
    std::string token = registerAccount(n2->port(), "maison@example.com");
    TestDevice hostDevice = TestDevice::make("Salon"), viewerDevice = TestDevice::make("Chambre");
    TestDevice gone = TestDevice::make("Grenier");
    auto host = online(n1->port(), hostDevice, token);
    auto viewer = online(n1->port(), viewerDevice, token);
    auto lost = online(n1->port(), gone, token);
    std::string id = startSession(*viewer, *host, body({{"deviceId", hostDevice.id}}), "account");

    n1->kill();
    host = online(n2->port(), hostDevice, token, id);
    viewer = online(n2->port(), viewerDevice, token, id);
    host->send(msg("signal", {{"sessionId", id}, {"data", body({{"type", "offer"}})}}));
    EXPECT_EQ(viewer->waitFor("signal")["data"]["type"], "offer");
    viewer->send(msg("signal", {{"sessionId", id}, {"data", body({{"type", "answer"}})}}));
    EXPECT_EQ(host->waitFor("signal")["data"]["type"], "answer");

    EXPECT_TRUE(eventually("SELECT count(*) FROM presence GROUP BY device_id HAVING count(*) > 1", {}));
    EXPECT_TRUE(eventually("SELECT device_id FROM presence WHERE device_id='" + gone.id + "'", {}))
        << "the dead node's lease ran out";
    auto list = httpRequest(n2->port(), "GET", "/api/devices", std::nullopt, token);
    for (const auto& d : list.body["devices"])
        EXPECT_EQ(d["online"].get<bool>(), d["id"] != gone.id) << d.dump();

    viewer->send(msg("session.end", {{"sessionId", id}}));
    for (auto* side : {host.get(), viewer.get()})
        EXPECT_EQ(side->waitFor("session.ended")["reason"], "closed");
}

TEST_F(ServerCluster, ANodeOutlivesARestartOfItsDatabase) {
    auto n1 = node(), n2 = node();
    TestDevice hostDevice = TestDevice::make("Atelier");
    auto host = online(n1->port(), hostDevice);
    EXPECT_EQ(httpRequest(n1->port(), "GET", "/sante").status, 200);

    PrivatePostgres& pg = PrivatePostgres::shared();
    pg.stop();
    auto down = std::chrono::steady_clock::now() + 10s;
    int health = 0;
    while ((health = httpRequest(n1->port(), "GET", "/sante").status) == 200 && std::chrono::steady_clock::now() < down)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(health, 503);
    // Without its store the node answers nothing it cannot know: a new device is turned away.
    auto refusedUntil = std::chrono::steady_clock::now() + 10s;
    bool refused = false;
    while (!refused && std::chrono::steady_clock::now() < refusedUntil) {
        try {
            WsClient probe(n2->port());
            probe.send(helloFor(TestDevice::make("Pendant la panne")));
            refused = !probe.next(1s).has_value();
        } catch (const std::exception&) {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(n1->running());
    EXPECT_TRUE(n2->running());
    EXPECT_NE(n1->log().find("injoignable"), std::string::npos);

    pg.start();
    auto up = std::chrono::steady_clock::now() + 20s;
    while (httpRequest(n1->port(), "GET", "/sante").status != 200 && std::chrono::steady_clock::now() < up)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(httpRequest(n1->port(), "GET", "/sante").status, 200);
    // The device that stayed connected is reached again through the relay, from the other node.
    host->send(msg("code.create"));
    std::string digits = host->waitFor("code", 10s)["code"];
    std::unique_ptr<WsClient> viewer;
    while (!viewer && std::chrono::steady_clock::now() < up + 10s) {
        try {
            viewer = online(n2->port(), TestDevice::make("Après la panne"));
        } catch (const std::exception&) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(viewer);
    viewer->send(msg("connect", {{"code", digits}}));
    viewer->waitFor("session.pending");
    EXPECT_TRUE(host->waitFor("session.request", 10s).contains("sessionId"));
}
