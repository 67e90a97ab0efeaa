// The controller's session half with the recording facade (it stands in for
// the runner and the OS) against a scripted signaling server, which can send
// what the real server never does (a request to a busy host, messages for
// other sessions). The capture itself is real, on the test's Xvfb display.
#include "base/async.h"
#include "core/app_controller.h"
#include "core/settings.h"
#include "session/media_setup.h"
#include "session/peer_session.h"
#include "tests/support/recording_host.h"
#include "tests/support/scripted_server.h"
#include "tests/support/task.h"
#include "tests/webrtc/linux_capture.h"
#include "webrtc/media_stream.h"
#include "webrtc/webrtc.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

static const auto* const linuxCapture = ::testing::AddGlobalTestEnvironment(new LinuxCaptureEnvironment);

namespace {

const QString requestTitle =
    QStringLiteral("notifyRequest Portable veut contrôler cet appareil|Touchez pour accepter ou "
                   "refuser. La demande expire dans une minute.");

Json message(const char* type, const char* sessionId) {
    Json m = Json::object();
    m["type"] = type;
    m["sessionId"] = sessionId;
    return m;
}

Json request(const char* sessionId, const char* via) {
    Json m = message("session.request", sessionId);
    m["from"] = Json{{"id", "v1"}, {"name", "Portable"}, {"platform", "linux"}, {"online", true}, {"granted", false}};
    m["via"] = via;
    return m;
}

// The recording facade whose capture constraints can take a while, as a
// runner that answers late would.
class PacedHost : public RecordingHost {
public:
    std::chrono::milliseconds constraintsDelay{0};
    std::chrono::milliseconds unblockDelay{0};
    QCoro::Task<QVariantMap> captureConstraints() override {
        if (constraintsDelay.count() > 0)
            co_await delay(constraintsDelay);
        co_return co_await RecordingHost::captureConstraints();
    }
    QCoro::Task<bool> setInputBlocked(bool on) override {
        if (!on && unblockDelay.count() > 0)
            co_await delay(unblockDelay);
        co_return co_await RecordingHost::setInputBlocked(on);
    }
};

class ScriptedHost {
public:
    explicit ScriptedHost(bool autoAccept = false) {
        static bool prepared = [] {
            webrtc::setLocalAddresses({QStringLiteral("127.0.0.1")});
            prepareMedia();
            return true;
        }();
        (void)prepared;
        server.ws.onText = [](ScriptedServer::Peer& peer, const QByteArray& text) {
            if (json::parse(text)["type"] == "hello")
                peer.sendText(R"({"type":"welcome"})");
        };
        host.constraints = {
            {QStringLiteral("video"),
             QVariantMap{{QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), QStringLiteral("0")}}},
                         {QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("frameRate"), 30.0}}}}},
            {QStringLiteral("audio"), true}};
        settings = runTask(Settings::load(host));
        runTask(settings->setServer(server.url()));
        runTask(settings->setAutoAccept(autoAccept));
        AppControllerOptions options;
        options.signaling.backoffUnit = std::chrono::milliseconds(25);
        controller = std::make_unique<AppController>(*settings, host, QStringList{}, options);
        QObject::connect(controller.get(), &AppController::notice, controller.get(),
                         [this](const QString& text) { notices << text; });
        if (!waitUntil([&] { return controller->online(); }))
            throw std::runtime_error("the controller never got its welcome");
    }
    ~ScriptedHost() {
        if (controller)
            runTask(controller->endSession());
        controller.reset();
        spinFor(std::chrono::milliseconds(20));
    }

    void send(const Json& m) { server.lastPeer()->sendText(json::dump(m)); }
    // A code request accepted and started: its peer exists and the speakers are muted.
    bool hostStartedSession(const char* id) {
        send(request(id, "123456789"));
        if (!waitUntil([&] { return controller->incoming().has_value(); }))
            return false;
        runTask(controller->acceptIncoming());
        send(message("session.start", id));
        return waitUntil(
            [&] { return controller->session() && controller->session()->peer && settings->mutedByApp(); });
    }
    // What the controller sent of one type, in order.
    QList<Json> sent(const char* type) const {
        QList<Json> out;
        for (const QByteArray& text : server.lastPeer()->texts) {
            const Json m = json::parse(text);
            if (m["type"] == type)
                out << m;
        }
        return out;
    }
    int callIndex(const QString& call) const { return int(host.calls.lastIndexOf(call)); }

    ScriptedServer server;
    PacedHost host;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<AppController> controller;
    QStringList notices;
};

} // namespace

TEST(ControllerSessionsWithRecordingFacade, BusyHostRefusesTheNewRequestAndReleasesItsSessionInOrder) {
    ScriptedHost h;
    h.send(request("s1", "123456789"));
    ASSERT_TRUE(waitUntil([&] { return h.controller->incoming().has_value(); }));
    EXPECT_TRUE(waitUntil([&] { return h.host.calls.contains(requestTitle); }));

    runTask(h.controller->acceptIncoming());
    EXPECT_EQ(h.host.calls.count(QStringLiteral("clearRequest")), 1);
    ASSERT_TRUE(waitUntil([&] { return h.sent("session.accept").size() == 1; }));
    EXPECT_EQ(h.sent("session.accept")[0]["sessionId"], "s1");
    const auto session = h.controller->session();
    ASSERT_TRUE(session && session->stream);
    EXPECT_FALSE(session->stream->getVideoTracks().empty());

    // A start for another session changes nothing.
    h.send(message("session.start", "s9"));
    spinFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(session->peer);

    h.send(message("session.start", "s1"));
    ASSERT_TRUE(waitUntil([&] { return session->peer && h.settings->mutedByApp(); }));
    EXPECT_TRUE(waitUntil([&] { return !h.sent("signal").isEmpty(); })); // the host's offer goes out
    EXPECT_EQ(h.sent("signal")[0]["sessionId"], "s1");
    ASSERT_TRUE(waitUntil([&] { return session->peer->idle(); }));

    // A signal for another session never reaches the peer: this payload would
    // fail its step there, and the session would end with peer_failed.
    Json stray = message("signal", "s9");
    stray["data"] = Json{{"candidate", Json{{"candidate", 5}}}};
    h.send(stray);
    // A second request while the session runs: refused at once, no notification.
    h.send(request("s2", "account"));
    ASSERT_TRUE(waitUntil([&] { return !h.sent("session.end").isEmpty(); }));
    EXPECT_EQ(h.sent("session.end")[0]["sessionId"], "s2");
    EXPECT_EQ(h.controller->session(), session);
    EXPECT_FALSE(h.controller->incoming());
    EXPECT_EQ(h.host.calls.count(requestTitle), 1);
    // The stray came before the request: by now its step would have run.
    EXPECT_TRUE(waitUntil([&] { return session->peer->idle(); }));
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(h.sent("session.end").size(), 1);
    EXPECT_EQ(h.controller->session(), session);
    EXPECT_TRUE(h.notices.isEmpty()) << h.notices.join(QLatin1Char('|')).toStdString();

    Json ended = message("session.ended", "s1");
    ended["reason"] = "closed";
    h.host.calls.clear();
    h.send(ended);
    ASSERT_TRUE(waitUntil([&] { return h.host.calls.contains(QStringLiteral("releaseCapture")); }));
    EXPECT_FALSE(h.controller->session());
    EXPECT_EQ(h.notices, QStringList{QStringLiteral("Session terminée.")});
    // Buttons held by injected input, then blocked input, then the speakers, then the capture.
    const int reset = h.callIndex(QStringLiteral("resetInput"));
    const int unblock = h.callIndex(QStringLiteral("setInputBlocked 0"));
    const int unmute = h.callIndex(QStringLiteral("unmuteSpeakers"));
    const int release = h.callIndex(QStringLiteral("releaseCapture"));
    EXPECT_TRUE(reset >= 0 && reset < unblock && unblock < unmute && unmute < release)
        << h.host.calls.join(", ").toStdString();
    EXPECT_TRUE(h.host.calls.contains(QStringLiteral("keepAwake 0")));
    EXPECT_FALSE(h.settings->mutedByApp());
    EXPECT_EQ(session->stream, nullptr);
}

TEST(ControllerSessionsWithRecordingFacade, WhoIsAcceptedAtOnceAndWhenTheCaptureIsHeldBack) {
    struct Case {
        const char* via;
        bool autoAccept;
        bool locked;
        bool acceptedAtOnce;
        bool captured;
    } cases[] = {
        {"account", true, false, true, true},
        {"account", true, true, true, false}, // locked: accepted, capture waits for the unlock
        {"account", false, false, false, false},
        {"grant", true, false, false, false},
        {"123456789", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.via) + (c.autoAccept ? " auto" : "") + (c.locked ? " locked" : ""));
        ScriptedHost h(c.autoAccept);
        h.host.lock.locked = c.locked;
        h.send(request("s1", c.via));
        ASSERT_TRUE(waitUntil([&] { return h.controller->incoming() || h.controller->session(); }));
        if (c.acceptedAtOnce) {
            ASSERT_TRUE(waitUntil([&] { return !h.sent("session.accept").isEmpty(); }));
            EXPECT_FALSE(h.host.calls.contains(requestTitle));
            EXPECT_EQ(h.controller->session()->locked, c.locked);
        } else {
            EXPECT_TRUE(waitUntil([&] { return h.host.calls.contains(requestTitle); }));
            EXPECT_TRUE(h.sent("session.accept").isEmpty());
        }
        EXPECT_EQ(h.host.calls.contains(QStringLiteral("captureConstraints")), c.captured);
    }
}

TEST(ControllerSessionsWithRecordingFacade, ViewOnlyOnALockedPcCapturesAtOnce) {
    ScriptedHost h;
    h.host.lock.locked = true;
    h.send(request("s1", "account"));
    ASSERT_TRUE(waitUntil([&] { return h.controller->incoming().has_value(); }));
    runTask(h.controller->acceptIncoming(true));
    EXPECT_TRUE(h.host.calls.contains(QStringLiteral("captureConstraints")));
    EXPECT_FALSE(h.host.calls.contains(QStringLiteral("lockState")));
    ASSERT_TRUE(waitUntil([&] { return h.sent("session.accept").size() == 1; }));
    EXPECT_FALSE(h.controller->session()->locked);
}

TEST(ControllerSessionsWithRecordingFacade, ARequestTheServerEndsWithdrawsItsNotificationSilently) {
    ScriptedHost h;
    h.send(request("s1", "123456789"));
    ASSERT_TRUE(waitUntil([&] { return h.controller->incoming().has_value(); }));
    Json ended = message("session.ended", "s1");
    ended["reason"] = "timeout";
    h.send(ended);
    ASSERT_TRUE(waitUntil([&] { return !h.controller->incoming(); }));
    EXPECT_TRUE(waitUntil([&] { return h.host.calls.contains(QStringLiteral("clearRequest")); }));
    EXPECT_TRUE(h.notices.isEmpty());
    EXPECT_TRUE(h.sent("session.end").isEmpty());
}

TEST(ControllerSessionsWithRecordingFacade, CaptureThatCannotStartEndsTheSessionWithoutAccepting) {
    ScriptedHost h;
    h.host.constraints = {
        {QStringLiteral("video"),
         QVariantMap{{QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), QStringLiteral("7")}}}}}};
    h.send(request("s1", "123456789"));
    ASSERT_TRUE(waitUntil([&] { return h.controller->incoming().has_value(); }));
    runTask(h.controller->acceptIncoming());
    EXPECT_FALSE(h.controller->session());
    EXPECT_TRUE(h.sent("session.accept").isEmpty());
    ASSERT_TRUE(waitUntil([&] { return h.sent("session.end").size() == 1; }));
    EXPECT_EQ(h.notices, QStringList{QStringLiteral("La capture de l’écran n’a pas démarré.")});
    EXPECT_TRUE(h.host.calls.contains(QStringLiteral("releaseCapture")));
}

TEST(ControllerSessionsWithRecordingFacade, AStartedSessionOutlivesTheSignalingLossAndTheNewHelloNamesIt) {
    ScriptedHost h;
    h.send(request("s1", "123456789"));
    ASSERT_TRUE(waitUntil([&] { return h.controller->incoming().has_value(); }));
    runTask(h.controller->acceptIncoming());
    h.send(message("session.start", "s1"));
    ASSERT_TRUE(waitUntil([&] { return h.controller->session() && h.controller->session()->peer; }));
    const auto session = h.controller->session();

    h.server.dropAll();
    ASSERT_TRUE(waitUntil([&] { return !h.controller->online(); }));
    ASSERT_TRUE(waitUntil([&] { return h.controller->online(); }));
    EXPECT_EQ(h.controller->session(), session);
    const Json hello = json::parse(h.server.lastPeer()->texts.front());
    EXPECT_EQ(hello["type"], "hello");
    EXPECT_EQ(hello["sessionId"], "s1");
    EXPECT_FALSE(h.host.calls.contains(QStringLiteral("releaseCapture")));
}

TEST(ControllerSessionsWithRecordingFacade, APendingViewerSessionIsDroppedWithTheSignaling) {
    ScriptedHost h;
    Json pending = message("session.pending", "s1");
    pending["host"] =
        Json{{"id", "h1"}, {"name", "Bureau"}, {"platform", "windows"}, {"online", true}, {"granted", false}};
    h.send(pending);
    ASSERT_TRUE(waitUntil([&] { return h.controller->session() != nullptr; }));
    EXPECT_FALSE(h.controller->session()->isHost);
    EXPECT_EQ(h.controller->session()->device.name, QStringLiteral("Bureau"));
    h.server.dropAll();
    ASSERT_TRUE(waitUntil([&] { return !h.controller->online(); }));
    EXPECT_FALSE(h.controller->session());
    ASSERT_TRUE(waitUntil([&] { return h.controller->online(); }));
    EXPECT_FALSE(json::parse(h.server.lastPeer()->texts.front()).contains("sessionId"));
}

TEST(ControllerSessionsWithRecordingFacade, ASessionEndedWhileItsCaptureOpensReleasesTheNewCapture) {
    ScriptedHost h;
    h.send(request("s1", "123456789"));
    ASSERT_TRUE(waitUntil([&] { return h.controller->incoming().has_value(); }));
    h.host.constraintsDelay = std::chrono::milliseconds(300);
    auto accepting = h.controller->acceptIncoming(); // now waiting for the capture
    ASSERT_TRUE(h.controller->session());
    runTask(h.controller->endSession());
    runTask(std::move(accepting));
    EXPECT_FALSE(h.controller->session());
    // Once by the end of the session, once more for the capture that arrived after it.
    EXPECT_EQ(h.host.calls.count(QStringLiteral("releaseCapture")), 2) << h.host.calls.join(", ").toStdString();
    spinFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(h.sent("session.accept").isEmpty());
    EXPECT_EQ(h.sent("session.end").size(), 1);
}

TEST(ControllerSessionsWithRecordingFacade, AcceptingWhileOurOwnConnectIsPendingEndsThatSessionFirst) {
    ScriptedHost h;
    h.send(request("s1", "123456789"));
    ASSERT_TRUE(waitUntil([&] { return h.controller->incoming().has_value(); }));
    // Meanwhile this copy asked to control another device.
    Json pending = message("session.pending", "v1");
    pending["host"] =
        Json{{"id", "h2"}, {"name", "Bureau"}, {"platform", "linux"}, {"online", true}, {"granted", false}};
    h.send(pending);
    ASSERT_TRUE(waitUntil([&] { return h.controller->session() && h.controller->session()->sessionId == "v1"; }));

    runTask(h.controller->acceptIncoming());
    ASSERT_TRUE(waitUntil([&] { return h.sent("session.accept").size() == 1; }));
    ASSERT_EQ(h.sent("session.end").size(), 1);
    EXPECT_EQ(h.sent("session.end")[0]["sessionId"], "v1");
    ASSERT_TRUE(h.controller->session());
    EXPECT_EQ(h.controller->session()->sessionId, QStringLiteral("s1"));
    EXPECT_TRUE(h.controller->session()->isHost);
}

TEST(ControllerSessionsWithRecordingFacade, AControllerThatGoesWhileItsSessionClosesIsNotTouchedAfterwards) {
    ScriptedHost h;
    ASSERT_TRUE(h.hostStartedSession("s1"));

    // The program quits while the release waits on the input.
    h.host.unblockDelay = std::chrono::milliseconds(300);
    auto ending = h.controller->endSession();
    ASSERT_TRUE(waitUntil([&] { return h.host.calls.contains(QStringLiteral("resetInput")); }));
    h.controller.reset();
    ASSERT_TRUE(waitUntil([&] { return h.host.calls.contains(QStringLiteral("setInputBlocked 0")); }));
    spinFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(h.host.calls.contains(QStringLiteral("releaseCapture")));
}

TEST(ControllerSessionsWithRecordingFacade, AHostSessionAcceptedWhileTheLastOneClosesKeepsItsSpeakersAndScreen) {
    ScriptedHost h;
    ASSERT_TRUE(h.hostStartedSession("s1"));

    // The first session's release waits on the input while the next request is accepted.
    h.host.unblockDelay = std::chrono::milliseconds(1500);
    h.host.calls.clear();
    Json ended = message("session.ended", "s1");
    ended["reason"] = "closed";
    h.send(ended);
    ASSERT_TRUE(waitUntil([&] { return h.host.calls.contains(QStringLiteral("resetInput")); }));
    spinFor(std::chrono::milliseconds(500)); // the old capture's pipeline winds down
    h.send(request("s2", "987654321"));
    ASSERT_TRUE(waitUntil([&] { return h.controller->incoming().has_value(); }));
    runTask(h.controller->acceptIncoming());
    ASSERT_TRUE(waitUntil([&] { return h.host.calls.contains(QStringLiteral("setInputBlocked 0")); }));
    spinFor(std::chrono::milliseconds(500));

    const auto session = h.controller->session();
    ASSERT_TRUE(session && session->sessionId == QStringLiteral("s2"))
        << "the new session was lost: " << h.notices.join(", ").toStdString() << " / "
        << h.host.calls.join(", ").toStdString();
    EXPECT_TRUE(session->stream);
    EXPECT_FALSE(h.host.calls.contains(QStringLiteral("unmuteSpeakers"))) << h.host.calls.join(", ").toStdString();
    EXPECT_FALSE(h.host.calls.contains(QStringLiteral("releaseCapture"))) << h.host.calls.join(", ").toStdString();
    EXPECT_TRUE(h.settings->mutedByApp());
}
