// The signaling client against the scripted loopback WebSocket server, with
// short timings in place of the 10 s / 25 s / 2–32 s of the product.

#include "core/signaling_client.h"

#include "base/async.h"
#include "base/errors.h"

#include "tests/support/scripted_server.h"
#include "tests/support/task.h"

#include <QTcpServer>
#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using std::chrono::milliseconds;

namespace {

// Wires a client to plain counters and lists so that a test can read what the client reported.
// Hellos are counted when the client asks for one, messages when one is delivered, losses when the
// connection or an attempt fails. The callbacks hold this object's address, so a Harness must stay
// where it was built.
struct Harness {
    QList<Json> messages;
    int lost = 0;
    int hellos = 0;
    // Filled one turn of the event loop after lost is counted, so it can briefly be one entry
    // behind.
    QList<milliseconds> delays; // the retry delay chosen after each loss
    // Declared last and therefore destroyed first, while the lists that its callbacks write to
    // still exist.
    std::unique_ptr<SignalingClient> client;

    Harness(const QUrl& server, SignalingTimings timings) {
        client = std::make_unique<SignalingClient>(
            server,
            [this] {
                ++hellos;
                // No token, no MAC address and no session, so the hello carries just its four
                // fixed fields besides the type.
                return helloFields("dev", "secret", "PC", "linux", std::nullopt, {}, std::nullopt);
            },
            [this](const Json& message) {
                // Lets a test make the owner's handler fail on demand. The throw comes before the
                // append, so such a message never counts among the received ones.
                if (message.value("type", "") == "throw")
                    throw TypeError(QStringLiteral("membre « host » : objet attendu"));
                messages.append(message);
            },
            [this] {
                ++lost;
                // Read the delay once _lost has chosen it, long before it runs out.
                QTimer::singleShot(0, [this] {
                    if (client)
                        delays.append(client->retryDelay());
                });
            },
            timings);
    }
};

// Short, but with room for a loaded 2-core machine: a loopback connection
// opens, and a pong comes back, well within these.
SignalingTimings fast(milliseconds unit = milliseconds(10), milliseconds ping = milliseconds(2000)) {
    // Retry delays are multiples of the last value: with a unit of 10 ms the waits are 20, 40, 80,
    // 160 and then 320 ms.
    return SignalingTimings{milliseconds(3000), ping, unit};
}

// Gives an address where connecting fails at once. The system picks a free port for the probe, and
// the port stops listening when the function returns.
QUrl refusingAddress() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    QUrl url(QStringLiteral("http://127.0.0.1"));
    url.setPort(probe.serverPort());
    return url; // closed when probe goes away
}

} // namespace

TEST(SignalingClient, ConnectionAddress) {
    // The scheme decides between wss and ws, an explicit port is kept, and a missing one stays
    // missing instead of being filled in.
    const std::pair<const char*, const char*> cases[] = {
        {"https://velmora.example.org:8443", "wss://velmora.example.org:8443/ws"},
        {"https://velmora.example.org", "wss://velmora.example.org/ws"},
        {"http://192.168.1.2:8787", "ws://192.168.1.2:8787/ws"},
    };
    for (const auto& [server, expected] : cases)
        EXPECT_EQ(signalingAddress(QUrl(QString::fromUtf8(server))).toString().toStdString(), expected);
}

TEST(SignalingClient, HelloHasTokenMacsAndSessionOnlyWhenThereAreSome) {
    // The comparison is on the dumped text, so it fixes the order of the fields too. An absent
    // token or session and an empty MAC list leave their keys out altogether, not as null or [].
    EXPECT_EQ(json::dump(helloFields("i", "s", "PC", "linux", std::nullopt, {}, std::nullopt)),
              R"({"deviceId":"i","deviceSecret":"s","name":"PC","platform":"linux"})");
    EXPECT_EQ(
        json::dump(
            helloFields("i", "s", "PC", "windows", QStringLiteral("t"), {"aa:bb:cc:dd:ee:ff"}, QStringLiteral("S1"))),
        R"({"deviceId":"i","deviceSecret":"s","name":"PC","platform":"windows","token":"t","macs":["aa:bb:cc:dd:ee:ff"],"sessionId":"S1"})");
}

TEST(SignalingClient, SendsHelloOnConnectAndDeliversOnlyJsonObjects) {
    ScriptedServer server;
    Harness h(server.url(), fast());
    // If this were queued instead of dropped, it would show up as an additional text, and the
    // exact counts of one here and two further down would not hold.
    h.client->send(signaling::codeCreate); // no channel yet: dropped
    runTask(h.client->start());
    ASSERT_TRUE(waitUntil([&] { return server.allTexts().size() == 1; }));
    EXPECT_EQ(server.allTexts()[0],
              R"({"type":"hello","deviceId":"dev","deviceSecret":"secret","name":"PC","platform":"linux"})");
    EXPECT_EQ(server.requests.last().path, "/ws");
    EXPECT_EQ(server.requests.last().header("sec-websocket-protocol"), QByteArray()) << "no subprotocol";
    EXPECT_EQ(h.hellos, 1);

    ScriptedServer::Peer* peer = server.lastPeer();
    // The content is a valid object, but it comes in a binary frame, and only text frames are
    // delivered.
    peer->sendBinary("{\"type\":\"devices.changed\"}");
    peer->sendText("not json");
    // Valid JSON is not enough: an array or a bare string is skipped like broken text.
    peer->sendText("[1,2]");
    peer->sendText("\"text\"");
    peer->sendText(R"({"type":"welcome"})");
    peer->sendText(R"({"type":"renamed","name":"Salon"})");
    // The client does not filter on type, so a message it has no knowledge of still reaches the
    // owner.
    peer->sendText(R"({"type":"something.new"})");
    // Frames arrive in order, so once these three are in, the four bad ones before them have been
    // handled. Had one been delivered, the indexes checked below would be shifted.
    ASSERT_TRUE(waitUntil([&] { return h.messages.size() == 3; }));
    peer->sendText(R"({"type":"throw"})"); // the owner's handler fails: logged, nothing more
    EXPECT_EQ(h.messages[1]["name"], "Salon");
    EXPECT_EQ(h.messages[2]["type"], "something.new");
    EXPECT_TRUE(h.client->connected()) << "bad frames leave the connection open";

    // Leaves time for the throwing message to arrive before the connection is checked again.
    spinFor(milliseconds(50));
    EXPECT_TRUE(h.client->connected());
    // The type inside the fields must not replace the message's own type, which is why the
    // expected text says signal and not ignored.
    h.client->send(signaling::signal, Json{{"sessionId", "S"}, {"type", "ignored"}, {"data", {{"a", 1}}}});
    ASSERT_TRUE(waitUntil([&] { return peer->texts.size() == 2; }));
    EXPECT_EQ(peer->texts[1], R"({"type":"signal","sessionId":"S","data":{"a":1}})");
    EXPECT_EQ(h.lost, 0);
}

TEST(SignalingClient, BackOffDoublesToThirtyTwoAndWelcomeResetsIt) {
    // Nobody listens: every attempt is a loss.
    Harness h(refusingAddress(), fast());
    runTask(h.client->start());
    // Seven losses have six waits between them, 2+4+8+16+32+32 = 94 units, so about one second at
    // 10 ms a unit.
    ASSERT_TRUE(waitUntil([&] { return h.delays.size() >= 7; }, 20s));
    QList<milliseconds> units;
    // One unit is 10 ms here, so 20 ms becomes 2 and the list reads in units.
    for (milliseconds d : h.delays.mid(0, 7))
        units.append(d / 10);
    EXPECT_EQ(units, (QList<milliseconds>{milliseconds(2), milliseconds(4), milliseconds(8), milliseconds(16),
                                          milliseconds(32), milliseconds(32), milliseconds(32)}));
    // The hello is asked for only once a connection is open, and none ever was.
    EXPECT_EQ(h.hellos, 0);

    // A welcome then a loss waits 2 units again.
    ScriptedServer server;
    server.ws.onOpen = [](ScriptedServer::Peer& peer) { peer.sendText(R"({"type":"welcome"})"); };
    // The first text a peer gets is the hello, so each connection goes through welcome, hello and
    // loss. Without the reset by the welcome, the delays would be 20, 40 and 80 ms.
    server.ws.onText = [](ScriptedServer::Peer& peer, const QByteArray&) { peer.close(); };
    Harness w(server.url(), fast());
    runTask(w.client->start());
    ASSERT_TRUE(waitUntil([&] { return w.delays.size() >= 3; }, 20s));
    EXPECT_EQ(w.delays[0], milliseconds(20));
    EXPECT_EQ(w.delays[1], milliseconds(20));
    EXPECT_EQ(w.delays[2], milliseconds(20));
    EXPECT_GE(w.hellos, 3) << "a fresh hello after every reconnection";
}

TEST(SignalingClient, RetrySoonBringsALongWaitForwardOnlyWhileWaiting) {
    ScriptedServer server;
    Harness connected(server.url(), fast());
    runTask(connected.client->start());
    ASSERT_TRUE(connected.client->connected());
    connected.client->retrySoon();
    EXPECT_FALSE(connected.client->retryPending()) << "nothing to bring forward while connected";

    // A larger unit makes the fifth wait 32 × 40 = 1280 ms, long enough to tell an attempt that
    // was brought forward from one that simply came due.
    Harness h(refusingAddress(), fast(milliseconds(40)));
    runTask(h.client->start());
    ASSERT_TRUE(waitUntil([&] { return h.delays.size() >= 5; }, 20s)); // now waiting 32 units
    ASSERT_EQ(h.delays.last(), milliseconds(32 * 40));
    const int lostBefore = h.lost;
    h.client->retrySoon();
    // The count of attempts goes back to zero at once, and the wait becomes that of a first loss,
    // 2 × 40 = 80 ms.
    EXPECT_EQ(h.client->attempts(), 0);
    EXPECT_EQ(h.client->retryDelay(), milliseconds(80));
    ASSERT_TRUE(waitUntil([&] { return h.lost > lostBefore; }, 1s)) << "the attempt ran well before 32 units";
    EXPECT_EQ(h.delays.last(), milliseconds(80)) << "the count started again from zero";
}

TEST(SignalingClient, ServerClosingOrDroppingIsALossAndReconnects) {
    ScriptedServer server;
    Harness h(server.url(), fast());
    runTask(h.client->start());
    server.lastPeer()->close();
    // Waiting for the second hello as well makes sure that lastPeer() below is the new connection.
    ASSERT_TRUE(waitUntil([&] { return h.lost == 1 && h.hellos == 2; }));
    h.client->send(signaling::codeRevoke);
    // Two texts on the new connection: its own hello, then the revoke.
    ASSERT_TRUE(waitUntil([&] { return server.lastPeer()->texts.size() == 2; }));
    server.dropAll();
    ASSERT_TRUE(waitUntil([&] { return h.lost == 2 && h.hellos == 3; }));
}

TEST(SignalingClient, UnansweredPingsEndTheConnection) {
    ScriptedServer server;
    Harness h(server.url(), fast(milliseconds(10), milliseconds(400)));
    runTask(h.client->start());
    // With a ping every 400 ms, 1500 ms has room for three. Asking for two leaves slack on a slow
    // machine.
    spinFor(milliseconds(1500)); // several intervals with answered pings
    EXPECT_EQ(h.lost, 0);
    EXPECT_GE(server.lastPeer()->pings, 2);

    server.ws.answerPings = false;
    // Forces a new connection to a server that now leaves pings unanswered. This drop is the first
    // loss, so the one caused by the missing pong is the second.
    server.dropAll();
    ASSERT_TRUE(waitUntil([&] { return h.hellos == 2; }));
    // Kept now, because after the next reconnection lastPeer() would be another connection.
    ScriptedServer::Peer* silent = server.lastPeer();
    ASSERT_TRUE(waitUntil([&] { return h.lost == 2; }, 5s));
    EXPECT_GE(silent->pings, 1);
    EXPECT_FALSE(silent->connected());
}

TEST(SignalingClient, AnUnansweredHandshakeGivesUpAtTheOpeningLimit) {
    ScriptedServer server;
    server.ws.silentHandshake = true;
    SignalingTimings quickGiveUp = fast();
    quickGiveUp.openTimeout = milliseconds(300);
    Harness h(server.url(), quickGiveUp);
    runTask(h.client->start(), 5s); // ends once opening failed
    EXPECT_EQ(h.lost, 1);
    EXPECT_EQ(h.hellos, 0);
    EXPECT_TRUE(h.client->retryPending());

    ScriptedServer refusing;
    // Here the server turns the handshake down instead of staying silent, and that counts as one
    // loss just the same.
    refusing.ws.accept = false;
    Harness r(refusing.url(), fast());
    runTask(r.client->start(), 5s);
    EXPECT_EQ(r.lost, 1);
}

TEST(SignalingClient, AfterCloseNothingIsCalledBack) {
    ScriptedServer server;
    Harness h(server.url(), fast());
    runTask(h.client->start());
    ASSERT_TRUE(waitUntil([&] { return server.allTexts().size() == 1; }));
    server.lastPeer()->sendText(R"({"type":"code","code":"123456789"})");
    // The event loop does not run between the send and this call, so the client has not yet read
    // the frame when it closes.
    h.client->close(); // the frame is already on its way
    server.lastPeer()->close();
    // Fifteen times the first retry delay of 20 ms, so a retry that was still armed would have
    // shown itself.
    spinFor(milliseconds(300));
    EXPECT_TRUE(h.messages.isEmpty());
    EXPECT_EQ(h.lost, 0);
    EXPECT_FALSE(h.client->retryPending());
    runTask(h.client->start());
    EXPECT_EQ(server.peers.size(), 1) << "a closed client never connects again";
    h.client->send(signaling::codeRevoke); // dropped
}

TEST(SignalingClient, TheOwnerMayDestroyTheClientFromItsCallbacks) {
    ScriptedServer server;
    server.ws.onOpen = [](ScriptedServer::Peer& peer) { peer.sendText(R"({"type":"error","code":"bad_token"})"); };
    std::unique_ptr<SignalingClient> client;
    int replaced = 0;
    // Built without Harness, because the handler has to reset the very pointer that owns the
    // client.
    client = std::make_unique<SignalingClient>(
        server.url(), [] { return Json::object(); },
        [&](const Json&) {
            client.reset(); // as the controller does when it forgets the account and reconnects
            ++replaced;
        },
        [&] { ADD_FAILURE() << "no loss after the client is gone"; }, fast());
    // Spawned and not waited for, as the client may be gone before start() has run to its end.
    spawn(client->start());
    ASSERT_TRUE(waitUntil([&] { return replaced == 1; }));
    spinFor(milliseconds(200));
    EXPECT_FALSE(client);

    // Destroyed from its loss callback too.
    std::unique_ptr<SignalingClient> other;
    int losses = 0;
    other = std::make_unique<SignalingClient>(
        refusingAddress(), [] { return Json::object(); }, [](const Json&) {},
        [&] {
            ++losses;
            other.reset();
        },
        fast());
    spawn(other->start());
    ASSERT_TRUE(waitUntil([&] { return losses == 1; }));
    // A retry timer that outlived the client would fire after 20 ms and count a second loss within
    // this time.
    spinFor(milliseconds(100));
    EXPECT_EQ(losses, 1);
}
