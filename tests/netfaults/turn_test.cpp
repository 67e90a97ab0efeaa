// TURN: the ICE servers the real server hands out, and a real coturn on the
// lab's router relaying a session whose direct UDP path is blocked.
#include "tests/netfaults/lab_copies.h"

#include "tests/server/client.h"
#include "tests/support/rendezvous_server.h"

#include <QElapsedTimer>
#include <QThread>

#include <openssl/rand.h>

#include <filesystem>
#include <optional>

using namespace velmora;
using namespace velmora::test;

namespace {

constexpr int width = 640, height = 360;
const QString peerFailed = QStringLiteral("Connexion directe impossible entre les deux appareils.");
const QString sessionOver = QStringLiteral("Session terminée.");

// Builds a signaling message with a type and at most one more field. Without a key the value is
// ignored, so message("code.create") gives {"type":"code.create"}; with a key, a default value is
// still written, as a JSON null.
Json message(const char* type, const char* key = nullptr, Json value = nullptr) {
    Json m = Json::object();
    m["type"] = type;
    if (key)
        m[key] = std::move(value);
    return m;
}

// Gives two lowercase hex digits per byte, so randomHex(32) is a 64-character secret made from 256
// random bits. Hex digits need no quoting or escaping in coturn's line-based configuration, where
// start() pastes the secret as it is.
std::string randomHex(int bytes) {
    std::vector<unsigned char> raw(static_cast<size_t>(bytes));
    RAND_bytes(raw.data(), bytes);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        // High half first: the byte 0x3f gives '3' (0x3f >> 4 is 3), then 'f' (0x3f & 15 is 15).
        // The bytes are unsigned, so both indexes stay within 0 to 15.
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// A file only this user reads.
void writePrivate(const std::string& path, const std::string& text) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next line replaces its mode with owner read and write (0600).
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A file that does not exist yet reads as an empty string instead of raising an error, which lets
// start() poll coturn's log from the moment the process is launched.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Two bare signaling clients go through a whole code session, and each side's session.start must
// carry the same complete list of ICE servers. No relay runs here: only what the server announces
// is checked.
TEST(TurnServers, SessionStartListsEveryConfiguredRelayWithTheSameTimeLimitedCredentials) {
    char dir[] = "/tmp/velmora-turn-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string secretFile = std::string(dir) + "/secret";
    writePrivate(secretFile, "partage-relais\n");
    const std::vector<std::string> urls{"turn:127.0.0.1:3478?transport=udp", "turn:127.0.0.1:3478?transport=tcp",
                                        "turns:127.0.0.1:5349?transport=tcp"};
    std::vector<std::string> args{"--stun", "stun:127.0.0.1:3478", "--turn-secret-file", secretFile};
    // Each relay becomes its own "--turn" and URL pair, so the three URLs add six arguments to the
    // four above.
    for (const auto& url : urls)
        args.insert(args.end(), {"--turn", url});
    RendezvousServer::Options o;
    o.extraArgs = args;
    RendezvousServer server(o);
    // The secret file is gone before any session begins, so the credentials below depend on the
    // server having read it by the time its constructor returned.
    std::filesystem::remove_all(dir);

    const int p = server.port();
    auto host = online(p, TestDevice::make("H"));
    auto viewer = online(p, TestDevice::make("V"));
    host->send(message("code.create"));
    viewer->send(message("connect", "code", host->waitFor("code")["code"]));
    const std::string id = viewer->waitFor("session.pending")["sessionId"];
    // The host accepts only after the request has reached it, while the id it answers with comes
    // from the viewer's pending message; both must name the same session.
    host->waitFor("session.request");
    host->send(message("session.accept", "sessionId", id));
    for (WsClient* side : {host.get(), viewer.get()}) {
        const Json ice = side->waitFor("session.start")["iceServers"];
        // One STUN entry plus three relays makes four. This is an assertion that stops the test
        // because the lines below index up to ice[3].
        ASSERT_EQ(ice.size(), 1 + urls.size()) << ice.dump();
        EXPECT_EQ(ice[0], Json::parse(R"({"urls": "stun:127.0.0.1:3478"})"));
        for (size_t i = 0; i < urls.size(); ++i) {
            EXPECT_EQ(ice[i + 1]["urls"], urls[i]);
            // The relays start at index 1, after the STUN entry, and each is compared with the
            // first of them. For i = 0 that compares ice[1] with itself, so there only the URL and
            // the non-empty credential say anything.
            EXPECT_EQ(ice[i + 1]["username"], ice[1]["username"]);
            EXPECT_EQ(ice[i + 1]["credential"], ice[1]["credential"]);
            EXPECT_FALSE(ice[i + 1]["credential"].get<std::string>().empty());
        }
    }
    EXPECT_EQ(server.log().find("partage-relais"), std::string::npos);
}

// coturn on the router with the TURN REST secret, the server handing out
// credentials for it, and the direct UDP path between a and b blocked.
class Relay : public ::testing::Test {
protected:
    Relay() : display(width, height), screen(display.name()) {}

    void SetUp() override {
        if (const std::string why = networkNamespacesUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        std::string where;
        // "command -v" is built into the shell, hence the sh -c; a non-zero exit means no
        // turnserver on the PATH, and the test is skipped, not failed.
        if (runCommand({"sh", "-c", "command -v turnserver"}, std::chrono::seconds(5), &where) != 0)
            GTEST_SKIP() << "coturn (turnserver) is not installed";
        lab.emplace();
        // Blocked before any copy starts, so ICE never gets a chance to settle on the direct path.
        lab->setDirectUdpBlocked(true);
        char pattern[] = "/tmp/velmora-coturn-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        // mkdtemp fills in the X's in place, so the pattern holds the real name only from here on.
        // Until then dir stays empty, which TearDown takes to mean there is nothing to remove.
        dir = pattern;
        screen.fill(0x2060D0);
    }

    // GoogleTest calls this even when SetUp skipped or failed, so coturn may never have been
    // started and dir may be empty. coturn stops first because its configuration, log, database
    // and pid file live in the directory being removed; the error code keeps a failed removal from
    // throwing.
    void TearDown() override {
        coturn.stop();
        if (!dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }

    // coturn with `relaySecret`, the server with `serverSecret` (the same for a working relay).
    void start(const std::string& relaySecret, const std::string& serverSecret) {
        // The same router address is where coturn listens, where it relays from, and what both
        // TURN URLs name, so the configuration and the announced relays always agree.
        const std::string relayAddress = NetLab::routerToA;
        // With use-auth-secret, coturn verifies the time-limited credentials against the shared
        // secret instead of a user list. Its log goes to stdout and so into coturn.log, which is
        // searched below for readiness and by the tests for allocations and refusals.
        writePrivate(dir + "/turnserver.conf", "listening-ip=" + relayAddress + "\nrelay-ip=" + relayAddress +
                                                   "\nlistening-port=3478\nmin-port=49200\nmax-port=49400\n"
                                                   "use-auth-secret\nstatic-auth-secret=" +
                                                   relaySecret +
                                                   "\nrealm=velmora.test\nfingerprint\nno-cli\nno-tls\nno-dtls\n"
                                                   "no-multicast-peers\nverbose\nsimple-log\nlog-file=stdout\nuserdb=" +
                                                   dir + "/turndb\npidfile=" + dir + "/turnserver.pid\n");
        Process::Options po;
        po.logFile = dir + "/coturn.log";
        coturn = Process::start(lab->router.wrap({"turnserver", "-c", dir + "/turnserver.conf"}), po);
        // Printed once its listeners and relay ports are up.
        ASSERT_TRUE(eventually([&] { return readAll(po.logFile).find("Total General servers") != std::string::npos; },
                               std::chrono::seconds(15)))
            << readAll(po.logFile);

        writePrivate(dir + "/secret", serverSecret + "\n");
        RendezvousServer::Options o;
        // The copies connect from their own namespaces, so a server listening on loopback alone
        // would be out of their reach.
        o.listenHost = "0.0.0.0";
        o.extraArgs = {"--turn",
                       "turn:" + relayAddress + ":3478?transport=udp",
                       "--turn",
                       "turn:" + relayAddress + ":3478?transport=tcp",
                       "--turn-secret-file",
                       dir + "/secret"};
        // Must come before the emplace and stay in scope through it, so that the server is started
        // from inside the router's namespace.
        InNamespace inRouter(lab->router);
        server.emplace(o);
    }

    std::unique_ptr<Copy> copy(bool host) {
        const CopyOptions o = labSide(*lab, host, server->port(), display.name());
        auto c = std::make_unique<Copy>(o);
        // An ASSERT cannot be used in a function that returns a value, so a copy that never came
        // online is recorded as a failure and still returned.
        EXPECT_TRUE(eventually([&] { return c->online(); })) << o.role << " never came online";
        return c;
    }

    std::string coturnLog() const { return readAll(dir + "/coturn.log"); }

    // Members are destroyed in reverse order, and this order relies on it: the server and coturn
    // go before the lab whose router they run on, and the recorder before the display it is
    // connected to.
    XvfbDisplay display;
    demo::XRecorder screen;
    std::optional<NetLab> lab;
    std::string dir;
    Process coturn;
    std::optional<RendezvousServer> server;
};

TEST_F(Relay, TheServersCredentialsOpenTheRelayThatCarriesVideoAndAFile) {
    const std::string secret = randomHex(32);
    // A failed ASSERT inside start() only leaves start(); this macro ends the test as well, so no
    // copy is launched against a relay that is not up.
    ASSERT_NO_FATAL_FAILURE(start(secret, secret));
    auto host = copy(true);
    auto viewer = copy(false);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(startCodeSession(*host, *viewer));
    std::cout << "first frame through the relay after " << clock.elapsed() << " ms on " << QThread::idealThreadCount()
              << " cores\n";
    EXPECT_TRUE(eventually([&] {
        // The is_object check guards the nested lookup, since polling may begin before the session
        // reports its transfers.
        return viewer->session()["transfers"].is_object() && viewer->session()["transfers"]["peerReady"].get<bool>();
    }));

    QTemporaryDir outbox;
    const QString path = outbox.filePath(QStringLiteral("relayé.bin"));
    const qint64 size = 8 << 20;
    const QByteArray sent = writeRandomFile(path, size);
    clock.restart();
    viewer->sendFiles({path});
    ASSERT_TRUE(eventually([&] { return arrived(*host, QStringLiteral("relayé.bin"), size); }, 120s));
    std::cout << "8 MiB through the relay in " << clock.elapsed() << " ms\n";
    EXPECT_EQ(sha256Of(host->downloads() + QStringLiteral("/relayé.bin")), sent);
    EXPECT_TRUE(streaming(*viewer));

    // The direct path was tried and dropped; the relay allocated and passed the packets.
    EXPECT_GT(lab->droppedPackets(), 0);
    const std::string log = coturnLog();
    EXPECT_NE(log.find("ALLOCATE processed, success"), std::string::npos) << log;
    EXPECT_NE(log.find("CREATE_PERMISSION processed, success"), std::string::npos) << log;
    // coturn and the server both know the secret, and neither may write it to its log.
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(server->log().find(secret), std::string::npos);
}

TEST_F(Relay, AWrongSecretLeavesNoPathAndTheSessionFails) {
    // Two independent random secrets: the server signs credentials with one and coturn checks them
    // with the other, so no allocation can be granted.
    ASSERT_NO_FATAL_FAILURE(start(randomHex(32), randomHex(32)));
    auto host = copy(true);
    auto viewer = copy(false);
    // The code handshake is spelled out step by step so that the clock can start when the host
    // first reports a peer, leaving the time for code and acceptance out of the measurement.
    host->command(QStringLiteral("createCode"));
    ASSERT_TRUE(eventually([&] { return !host->text("code").isEmpty(); }));
    Json fields = Json::object();
    fields["code"] = host->text("code").toStdString();
    viewer->command(QStringLiteral("connectWithCode"), fields);
    ASSERT_TRUE(eventually([&] { return host->state()["incoming"].is_object(); }));
    QElapsedTimer clock;
    host->command(QStringLiteral("accept"));
    ASSERT_TRUE(eventually([&] { return host->inSession() && host->session()["peer"].get<bool>(); }));
    clock.start();
    // Two minutes is only the limit of the wait; the time taken is printed, not checked against a
    // bound.
    ASSERT_TRUE(eventually([&] { return host->idle() && viewer->idle(); }, std::chrono::seconds(120)));
    std::cout << "no relay, no direct path: the session failed after " << clock.elapsed() << " ms\n";
    EXPECT_EQ(viewer->frames(), 0);
    // At least one side must blame the connection; the other may instead be told that the session
    // is over, so the loop below accepts either notice.
    EXPECT_TRUE(host->texts("notices").contains(peerFailed) || viewer->texts("notices").contains(peerFailed));
    for (const Copy* c : {host.get(), viewer.get()})
        EXPECT_TRUE(c->texts("notices").contains(peerFailed) || c->texts("notices").contains(sessionOver))
            << c->texts("notices").join('|').toStdString();
    // 401 is TURN's Unauthorized answer. Finding it shows that the copies did reach coturn, so the
    // failure is not just an unreachable relay.
    EXPECT_NE(coturnLog().find("401"), std::string::npos) << coturnLog();
    expectReleased(*host, true);
}

} // namespace
