// Sessions between two copies of Velmora whose peer vanishes, or whose
// network loses, delays or cuts their packets: real processes, the real
// server, real webrtcbin peers, a real Xvfb display captured by the host.
#include "tests/netfaults/lab_copies.h"

#include "session/peer_session.h"
#include "tests/support/rendezvous_server.h"

#include <QElapsedTimer>
#include <QThread>

#include <csignal>
#include <optional>

using namespace velmora;
using namespace velmora::test;

namespace {

const QString peerFailed = QStringLiteral("Connexion directe impossible entre les deux appareils.");
const QString sessionOver = QStringLiteral("Session terminée.");
// A vanished peer must be noticed within this long, on both sides.
constexpr auto noticeBound = std::chrono::seconds(10);

constexpr int width = 640, height = 360;

// Both copies on this test's own loopback.
class Loopback : public ::testing::Test {
protected:
    Loopback() : display(width, height), screen(display.name()) { screen.fill(0xD02020); }

    std::unique_ptr<Copy> copy(const std::string& role, const std::string& name, bool autoAccept = false) {
        CopyOptions o = labCopyOptions();
        o.role = role;
        o.name = name;
        o.serverUrl = server.baseUrl();
        o.display = display.name();
        o.autoAccept = autoAccept;
        auto c = std::make_unique<Copy>(o);
        EXPECT_TRUE(eventually([&] { return c->online(); })) << role << " never came online";
        return c;
    }

    XvfbDisplay display;
    demo::XRecorder screen;
    RendezvousServer server;
};

class Liveness : public Loopback, public ::testing::WithParamInterface<bool> {};

// The stopped copy sends nothing more, not even a closing packet, and keeps
// its signaling socket open, so that only the peer connection can tell.
TEST_P(Liveness, AStoppedPeerIsNoticedWithinTheBoundAndBothSidesRelease) {
    const bool hostStops = GetParam();
    auto host = copy("hote", "Bureau");
    auto viewer = copy("client", "Portable");
    ASSERT_TRUE(startCodeSession(*host, *viewer));
    ASSERT_TRUE(eventually([&] { return host->state().value("mutedByApp", false); }));
    Copy& stopped = hostStops ? *host : *viewer;
    Copy& survivor = hostStops ? *viewer : *host;

    QElapsedTimer clock;
    clock.start();
    stopped.process().signal(SIGSTOP);
    ASSERT_TRUE(eventually([&] { return survivor.idle(); }, std::chrono::seconds(60)));
    const qint64 noticed = clock.elapsed();
    std::cout << (hostStops ? "stopped host" : "stopped viewer") << " noticed after " << noticed << " ms on "
              << QThread::idealThreadCount() << " cores\n";
    RecordProperty("noticedMs", int(noticed));
    EXPECT_LE(noticed, std::chrono::milliseconds(noticeBound).count());
    EXPECT_TRUE(survivor.texts("notices").contains(peerFailed)) << survivor.texts("notices").join('|').toStdString();
    expectReleased(survivor, !hostStops);

    // Back from its pause, the other copy finds its session over as well.
    stopped.process().signal(SIGCONT);
    ASSERT_TRUE(eventually([&] { return stopped.idle(); }));
    expectReleased(stopped, hostStops);
}

INSTANTIATE_TEST_SUITE_P(Sides, Liveness, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("HostStops") : std::string("ViewerStops");
                         });

class LockedHost : public Loopback, public ::testing::WithParamInterface<bool> {};

// A host on its lock screen sends no media at all. Locked during the session,
// the reports of the media it sent before still go every second; locked from
// the start, no media has ever flowed and nothing goes out at all. Neither
// side takes the other for gone.
TEST_P(LockedHost, ThatSendsNoMediaIsNotTakenForGone) {
    const bool lockedFirst = GetParam();
    auto host = copy("hote", "Bureau", /*autoAccept*/ true);
    auto viewer = copy("client", "Portable");
    for (Copy* c : {host.get(), viewer.get()}) {
        Json fields = Json::object();
        fields["email"] = "dana@example.org";
        fields["password"] = "un mot de passe sûr";
        fields["register"] = c == host.get();
        c->command(QStringLiteral("signIn"), fields);
        ASSERT_TRUE(eventually([&] { return c->state().value("signedIn", false) && c->online(); }));
    }
    Json locked = Json::object();
    locked["locked"] = true;
    auto hostLocked = [&] {
        return host->inSession() && host->session()["locked"].get<bool>() && !host->session()["stream"].get<bool>();
    };
    if (lockedFirst)
        host->command(QStringLiteral("lock"), locked);
    Json target = Json::object();
    target["id"] = host->text("deviceId").toStdString();
    viewer->command(QStringLiteral("connectToDevice"), target);
    if (lockedFirst) {
        ASSERT_TRUE(eventually(hostLocked, std::chrono::seconds(60)));
        ASSERT_TRUE(eventually([&] { return viewer->inSession() && viewer->session().value("remoteLocked", false); }));
    } else {
        ASSERT_TRUE(eventually([&] { return viewer->frames() > 0; }, std::chrono::seconds(60)));
        host->command(QStringLiteral("lock"), locked);
        ASSERT_TRUE(eventually(hostLocked));
    }
    spinFor(500ms); // frames already on their way
    const qint64 frames = viewer->frames();
    spinFor(std::chrono::duration_cast<std::chrono::milliseconds>(PeerSession::silenceLimit * 2.5));
    EXPECT_LE(viewer->frames(), frames + 1);
    EXPECT_TRUE(host->inSession());
    EXPECT_TRUE(viewer->inSession());
    EXPECT_FALSE(viewer->texts("notices").contains(peerFailed));
    EXPECT_FALSE(host->texts("notices").contains(peerFailed));

    // Unlocked, the same session shows the screen.
    locked["locked"] = false;
    host->command(QStringLiteral("lock"), locked);
    EXPECT_TRUE(streaming(*viewer));
}

INSTANTIATE_TEST_SUITE_P(When, LockedHost, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("FromTheStart") : std::string("DuringTheSession");
                         });

// Host in namespace a, viewer in b, the server on the router between them.
class Lab : public ::testing::Test {
protected:
    Lab() : display(width, height), screen(display.name()) {}

    virtual NetLab::Options labOptions() { return {}; }

    void SetUp() override {
        if (const std::string why = networkNamespacesUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        if (!labOptions().delay.empty())
            if (const std::string why = delayedLinkUnavailable(); !why.empty())
                GTEST_SKIP() << why;
        lab.emplace(labOptions());
        RendezvousServer::Options o;
        o.listenHost = "0.0.0.0"; // the router's own addresses only
        InNamespace inRouter(lab->router);
        server.emplace(o);
        screen.fill(0xD02020);
    }

    std::unique_ptr<Copy> hostCopy() {
        return online(std::make_unique<Copy>(labSide(*lab, true, server->port(), display.name())));
    }

    std::unique_ptr<Copy> viewerCopy() {
        return online(std::make_unique<Copy>(labSide(*lab, false, server->port(), display.name())));
    }

    static std::unique_ptr<Copy> online(std::unique_ptr<Copy> c) {
        EXPECT_TRUE(eventually([&] { return c->online(); })) << "a copy never came online";
        return c;
    }

    static bool transfersReady(const Copy& host, const Copy& viewer) {
        return eventually([&] {
            return viewer.inSession() && viewer.session()["transfers"].is_object() &&
                   viewer.session()["transfers"]["peerReady"].get<bool>() && host.inSession() &&
                   host.session()["transfers"].is_object() && host.session()["transfers"]["peerReady"].get<bool>();
        });
    }

    // The order in which key presses reached the host's display.
    std::string pressed() {
        screen.poll();
        std::string out;
        for (const auto& k : screen.keys)
            if (k.press)
                out += k.name;
        return out;
    }

    XvfbDisplay display;
    demo::XRecorder screen;
    std::optional<NetLab> lab;
    std::optional<RendezvousServer> server;
};

TEST_F(Lab, FivePercentLossKeepsVideoComingAndCarriesAFileIntactAndInputInOrder) {
    auto host = hostCopy();
    auto viewer = viewerCopy();
    ASSERT_TRUE(startCodeSession(*host, *viewer));
    ASSERT_TRUE(transfersReady(*host, *viewer));

    lab->setLoss(5);
    QTemporaryDir outbox;
    const QString path = outbox.filePath(QStringLiteral("archive perdue.bin"));
    const qint64 size = 50ll << 20;
    const QByteArray sent = writeRandomFile(path, size);
    QElapsedTimer clock;
    clock.start();
    viewer->sendFiles({path});

    // Keys typed while the file travels reach the host in the order typed.
    const std::string word = "velmora";
    for (char c : word) {
        viewer->input({KeyInput{QString(QLatin1Char(c)), {}}});
        spinFor(100ms);
    }
    const qint64 framesBefore = viewer->frames();
    EXPECT_TRUE(eventually([&] { return pressed().size() >= word.size(); }, 30s)) << pressed();
    EXPECT_EQ(pressed(), word);

    ASSERT_TRUE(eventually([&] { return arrived(*host, QStringLiteral("archive perdue.bin"), size); },
                           std::chrono::seconds(400)));
    const qint64 took = clock.elapsed();
    EXPECT_EQ(sha256Of(host->downloads() + QStringLiteral("/archive perdue.bin")), sent);
    // The video went on meanwhile: at least a frame a second.
    EXPECT_GE(viewer->frames() - framesBefore, took / 1000 / 2);
    EXPECT_TRUE(streaming(*viewer));
    EXPECT_TRUE(host->inSession() && viewer->inSession());
    const long long dropped = lab->droppedPackets();
    EXPECT_GT(dropped, 0);
    std::cout << "50 MiB through 5 % loss in " << took << " ms (" << (size / 1024.0 / 1024.0) / (took / 1000.0)
              << " MiB/s), " << dropped << " packets dropped, " << viewer->frames() - framesBefore << " frames\n";
    RecordProperty("fileMsAtFivePercentLoss", int(took));
}

TEST_F(Lab, AMinuteLongPartitionEndsTheSessionOnBothSidesWithinTheBoundAndReleasesEverything) {
    auto host = hostCopy();
    auto viewer = viewerCopy();
    ASSERT_TRUE(startCodeSession(*host, *viewer));
    ASSERT_TRUE(transfersReady(*host, *viewer));
    ASSERT_TRUE(eventually([&] { return host->state().value("mutedByApp", false); }));

    // A file on its way when the link goes: the host holds a partial one.
    QTemporaryDir outbox;
    const QString path = outbox.filePath(QStringLiteral("coupure.bin"));
    writeRandomFile(path, 50ll << 20);
    lab->setLoss(10); // slow enough to be caught mid-way
    viewer->sendFiles({path});
    ASSERT_TRUE(eventually([&] { return host->inSession() && host->session()["transfers"]["receiving"].get<bool>(); }));

    QElapsedTimer clock;
    clock.start();
    lab->setPartition(true);
    std::optional<qint64> hostEnded, viewerEnded;
    ASSERT_TRUE(eventually(
        [&] {
            if (!hostEnded && host->idle())
                hostEnded = clock.elapsed();
            if (!viewerEnded && viewer->idle())
                viewerEnded = clock.elapsed();
            return hostEnded && viewerEnded;
        },
        std::chrono::seconds(60)));
    std::cout << "partition noticed: host after " << *hostEnded << " ms, viewer after " << *viewerEnded << " ms on "
              << QThread::idealThreadCount() << " cores\n";
    RecordProperty("partitionHostMs", int(*hostEnded));
    RecordProperty("partitionViewerMs", int(*viewerEnded));
    EXPECT_LE(*hostEnded, std::chrono::milliseconds(noticeBound).count());
    EXPECT_LE(*viewerEnded, std::chrono::milliseconds(noticeBound).count());
    // The first to notice says the connection failed; the other may hear it from the server first.
    EXPECT_TRUE(host->texts("notices").contains(peerFailed) || viewer->texts("notices").contains(peerFailed));
    for (const Copy* c : {host.get(), viewer.get()})
        EXPECT_TRUE(c->texts("notices").contains(peerFailed) || c->texts("notices").contains(sessionOver))
            << c->texts("notices").join('|').toStdString();
    expectReleased(*host, true);
    expectReleased(*viewer, false);
    EXPECT_TRUE(host->texts("downloads").isEmpty());

    // The cut lasts a minute; once it heals the two meet again.
    spinFor(std::chrono::milliseconds(std::max<qint64>(0, 60'000 - clock.elapsed())));
    EXPECT_TRUE(host->idle() && viewer->idle());
    lab->setPartition(false);
    lab->setLoss(0);
    ASSERT_TRUE(startCodeSession(*host, *viewer));
    EXPECT_TRUE(streaming(*viewer));
}

// The link to the host delays every packet by 100 ms ± 20 ms, each way.
class DelayedLab : public Lab {
protected:
    NetLab::Options labOptions() override { return {"100+20"}; }
};

TEST_F(DelayedLab, ASessionWorksThroughAHundredMillisecondsOfDelay) {
    auto host = hostCopy();
    auto viewer = viewerCopy();
    ASSERT_TRUE(startCodeSession(*host, *viewer));
    const qint64 firstFrameMs = viewer->state()["firstFrameMs"].get<qint64>();
    const qint64 glass = glassToGlassMs(*viewer, screen, 7, std::chrono::milliseconds(300));
    EXPECT_GT(glass, 80);

    QElapsedTimer clock;
    clock.start();
    viewer->input({KeyInput{QStringLiteral("d"), {}}});
    ASSERT_TRUE(eventually([&] { return pressed() == "d"; }, 10s)) << pressed();
    const qint64 input = clock.elapsed();

    ASSERT_TRUE(transfersReady(*host, *viewer));
    QTemporaryDir outbox;
    const QString path = outbox.filePath(QStringLiteral("lent.bin"));
    const QByteArray sent = writeRandomFile(path, 4 << 20);
    clock.restart();
    viewer->sendFiles({path});
    ASSERT_TRUE(eventually([&] { return arrived(*host, QStringLiteral("lent.bin"), 4 << 20); }, 120s));
    const qint64 file = clock.elapsed();
    EXPECT_EQ(sha256Of(host->downloads() + QStringLiteral("/lent.bin")), sent);
    EXPECT_TRUE(streaming(*viewer));
    std::cout << "with 100 ± 20 ms each way: connect to first frame " << firstFrameMs << " ms, glass to glass " << glass
              << " ms (median), key to host " << input << " ms (as the driver sees it), 4 MiB in " << file << " ms\n";
    RecordProperty("delayedGlassToGlassMs", int(glass));
}

} // namespace
