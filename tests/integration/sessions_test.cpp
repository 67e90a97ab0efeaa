// Sessions between two copies of Velmora in separate processes, through the
// real server, with real webrtcbin peers, a real Xvfb display captured by
// the host and its input recorded by an X client there.
#include "tests/integration/copies.h"

#include "runner/linux/speakers_channel.h"
#include "tests/platform/x11_monitors.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QThread>

#include <csignal>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

VELMORA_TEST_CHILD(velmora_copy) {
    return runCopy(args);
}

namespace {

// It holds a non-ASCII letter, so signing in also exercises UTF-8 on the way through the command.
// Copies that share an account register and sign in with this same value.
const QString password = QStringLiteral("un mot de passe sûr");

// Fills the file with a pattern that depends on the position, so lost, repeated or swapped blocks
// show in a comparison. The i * 31 term cycles through the 256 byte values, and i >> 9 moves that
// cycle by one every 512 bytes. With seed 'a' (97), byte 0 is 97, while byte 512 is 98, since 512
// * 31 is a multiple of 256. The whole pattern repeats after 131072 bytes.
QByteArray writeFile(const QString& path, int size, char seed) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 31 + (i >> 9));
    QFile file(path);
    // Throwing ends the test here, whereas a short file would only surface later as a confusing
    // mismatch. The file is closed when the function returns, before a caller can send it.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size)
        throw std::runtime_error("cannot write the file to send");
    return bytes;
}

// A file that cannot be opened reads as empty, so comparing it with the non-empty bytes that were
// sent fails as an ordinary expectation.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One host display with its recorder, the server, and helpers to bring two copies into a session.
class Sessions : public ::testing::Test {
protected:
    // The tests derive their expected frame sizes, monitor halves and pointer positions from
    // these, so changing them needs no other edits as long as both still divide evenly.
    static constexpr int width = 640, height = 360;

    Sessions() : display(width, height), screen(display.name()) {}

    // Gives each test a known first colour: the probes for 0xD0, 0x20, 0x20 rely on it.
    void SetUp() override { screen.fill(0xD02020); }

    // Runs inside the initialiser of the server member, so it must not read that member. The grace
    // given here is the one the killed viewer test prints beside its own measurement.
    RendezvousServer::Options serverOptions() {
        RendezvousServer::Options o;
        o.extraArgs = {"--reconnect-grace-ms", "2000"};
        return o;
    }

    // Returns a value, which rules out ASSERT here. A copy that stays offline is recorded as a
    // failure and still returned, so the test goes on with it.
    std::unique_ptr<Copy> copy(const std::string& role, const std::string& name, bool autoAccept = false) {
        auto c = std::make_unique<Copy>(role, name, server, display.name(), autoAccept);
        EXPECT_TRUE(eventually([&] { return c->online(); })) << role << " never came online";
        return c;
    }

    // The viewer connects with the host's code; answers when the request shows on the host.
    void requestWithCode(Copy& host, Copy& viewer) {
        // A failed ASSERT in this helper leaves the helper only, and the test body continues. It
        // can be called again within one test because a request empties the host's code: a
        // non-empty code is then the fresh one, not the one already used.
        host.command(QStringLiteral("createCode"));
        ASSERT_TRUE(eventually([&] { return !host.text("code").isEmpty(); }));
        Json fields = Json::object();
        fields["code"] = host.text("code").toStdString();
        viewer.command(QStringLiteral("connectWithCode"), fields);
        ASSERT_TRUE(eventually([&] { return host.state()["incoming"].is_object(); }));
    }

    // With create true the account is registered, with false an existing one is used, so the first
    // copy of an account must pass true. The default address puts copies in the same account; pass
    // different ones for separate accounts.
    void signIn(Copy& c, bool create, const char* email = "dana@example.org") {
        Json fields = Json::object();
        fields["email"] = email;
        fields["password"] = password.toStdString();
        fields["register"] = create;
        c.command(QStringLiteral("signIn"), fields);
        // Both conditions are needed, since the callers go straight on to requests that pass
        // through the server as the signed-in account.
        ASSERT_TRUE(eventually([&] { return c.state().value("signedIn", false) && c.online(); }));
    }

    // Sends the command without waiting for it to take effect. Callers have to wait on the
    // session's locked or stream state before they check anything that follows from it.
    void lock(Copy& host, bool locked) {
        Json fields = Json::object();
        fields["locked"] = locked;
        host.command(QStringLiteral("lock"), fields);
    }

    // Counts from the total at the time of the call, because a total above zero would also hold
    // for a frozen picture. With 120 frames already received, the default asks for 123.
    bool streaming(Copy& viewer, qint64 more = 3) {
        const qint64 before = viewer.frames();
        return eventually([&] { return viewer.frames() >= before + more; });
    }

    // Everything a host holds for a session is given back.
    void expectReleased(Copy& host) {
        // Each value here is read once, without waiting. Callers first wait for both sides, or at
        // least the host, to go idle and for screenId to become null. The default of true below
        // makes a missing mutedByApp count as a failure.
        EXPECT_TRUE(host.state()["screenId"].is_null());
        EXPECT_FALSE(host.state().value("mutedByApp", true));
        // Only the stay-online wish may still hold off sleep.
        EXPECT_FALSE(host.texts("inhibitors").contains(QStringLiteral("idle")));
        EXPECT_FALSE(host.texts("inhibitors").contains(QStringLiteral("screensaver")));
        // Comparing with an optional also fails when the speakers' state could not be read, which
        // a plain test for false might hide.
        EXPECT_EQ(speakersSilenced(), std::optional<bool>(false));
    }

    // Order matters: members are built from top to bottom, and the recorder needs the name of a
    // running display. Destruction goes the other way, so the server stops first and the display
    // last. The copies are locals of the test bodies and are gone before any of these.
    XvfbDisplay display;
    demo::XRecorder screen;
    RendezvousServer server{serverOptions()};
};

TEST_F(Sessions, CodeSessionCarriesScreenInputAndFilesThenBothSidesRelease) {
    auto host = copy("hote", "Bureau");
    auto viewer = copy("client", "Portable");
    requestWithCode(*host, *viewer);
    // The name shown on the host is the one the viewer was created with.
    EXPECT_EQ(host->state()["incoming"]["from"], "Portable");
    EXPECT_TRUE(eventually([&] { return host->texts("notifier").contains(QStringLiteral("show")); }));
    EXPECT_TRUE(host->text("code").isEmpty()); // a request withdraws the shared code

    host->command(QStringLiteral("accept"));
    ASSERT_TRUE(eventually([&] { return viewer->frames() > 0; }, std::chrono::seconds(30)));
    // Read only once a frame has arrived, since the conversion to a number needs a value to be
    // there.
    const qint64 firstFrameMs = viewer->state()["firstFrameMs"].get<qint64>();
    std::cout << "connect to first frame: " << firstFrameMs << " ms on " << QThread::idealThreadCount() << " cores\n";
    // Recorded in the test report with no limit checked, so a slow machine does not fail the test.
    RecordProperty("connectToFirstFrameMs", int(firstFrameMs));
    // The host's own report may trail the viewer's.
    EXPECT_TRUE(eventually([&] { return host->texts("notifier").contains(QStringLiteral("clear")); }));
    // The fields below are read once, so the host must have reached its session first.
    ASSERT_TRUE(eventually([&] { return host->inSession(); }));
    EXPECT_TRUE(host->session()["isHost"].get<bool>());
    EXPECT_FALSE(host->session()["accountSession"].get<bool>());
    EXPECT_TRUE(eventually([&] { return host->state()["screenId"] == "0"; })); // its report may trail the viewer's
    EXPECT_EQ(viewer->state()["frameSize"], Json::array({width, height}));
    // While its sound goes to the viewer the host's speakers are muted.
    EXPECT_TRUE(eventually([&] { return host->state().value("mutedByApp", false); }));
    EXPECT_EQ(speakersSilenced(), std::optional<bool>(true));
    EXPECT_TRUE(eventually([&] { return host->texts("inhibitors").contains(QStringLiteral("idle")); }));

    // What the host's screen shows is what the viewer sees.
    EXPECT_TRUE(eventually([&] { return probeNear(*viewer, yuvOf(0xD0, 0x20, 0x20)); })) << viewer->state()["probe"];
    // A second colour shows that the picture is live: the first match alone could come from a
    // single still frame.
    screen.fill(0x2040E0);
    EXPECT_TRUE(eventually([&] { return probeNear(*viewer, yuvOf(0x20, 0x40, 0xE0)); })) << viewer->state()["probe"];
    const qint64 glass = glassToGlassMs(*viewer, screen);
    std::cout << "glass to glass (median of 9): " << glass << " ms on " << QThread::idealThreadCount() << " cores\n";
    RecordProperty("glassToGlassMs", int(glass));

    // Pointer and keys from the viewer reach an application on the host's display.
    viewer->input({PointerInput{PointerAction::move, 0.25, 0.5, PointerButton::left},
                   PointerInput{PointerAction::down, 0.25, 0.5, PointerButton::left},
                   PointerInput{PointerAction::up, 0.25, 0.5, PointerButton::left}, KeyInput{QStringLiteral("v"), {}},
                   KeyInput{QStringLiteral("m"), {}}});
    // One click gives a press and a release, so 2 button events; two keys give 4 key events. The
    // move adds to neither count.
    ASSERT_TRUE(eventually([&] { return screen.buttons.size() >= 2 && screen.keys.size() >= 4; }, 10s, &screen))
        << screen.buttons.size() << " buttons, " << screen.keys.size() << " keys";
    EXPECT_TRUE(screen.buttons[0].press);
    EXPECT_EQ(screen.buttons[0].button, 1u);
    EXPECT_NEAR(screen.buttons[0].x, width / 4, 2);
    EXPECT_NEAR(screen.buttons[0].y, height / 2, 2);
    EXPECT_FALSE(screen.buttons[1].press);
    // Only presses are compared, so the order of typing is checked without depending on how the
    // releases fall between them.
    std::vector<std::string> pressed;
    for (const auto& k : screen.keys)
        if (k.press)
            pressed.push_back(k.name);
    EXPECT_EQ(pressed, (std::vector<std::string>{"v", "m"}));

    // A file each way, byte for byte, into the other side's Downloads.
    ASSERT_TRUE(eventually([&] {
        return viewer->session()["transfers"].is_object() && viewer->session()["transfers"]["peerReady"].get<bool>() &&
               host->session()["transfers"]["peerReady"].get<bool>();
    }));
    QTemporaryDir outbox;
    // The space and accents check that the name survives the trip as well as the bytes. The two
    // files differ in seed and size, so one cannot pass for the other.
    const QByteArray toHost = writeFile(outbox.filePath(QStringLiteral("rapport été.pdf")), 300000, 'a');
    const QByteArray toViewer = writeFile(outbox.filePath(QStringLiteral("photo.jpg")), 70000, 'z');
    Json up = Json::object();
    up["paths"] = Json::array({outbox.filePath(QStringLiteral("rapport été.pdf")).toStdString()});
    viewer->command(QStringLiteral("sendFiles"), up);
    Json down = Json::object();
    down["paths"] = Json::array({outbox.filePath(QStringLiteral("photo.jpg")).toStdString()});
    // Sent without waiting for the first file, so the two directions may overlap.
    host->command(QStringLiteral("sendFiles"), down);
    // The contents are compared once, right after this wait, so the test depends on a name being
    // listed only when its file is complete.
    ASSERT_TRUE(eventually([&] {
        return host->texts("downloads").contains(QStringLiteral("rapport été.pdf")) &&
               viewer->texts("downloads").contains(QStringLiteral("photo.jpg"));
    }));
    EXPECT_EQ(readFile(host->downloads() + QStringLiteral("/rapport été.pdf")), toHost);
    EXPECT_EQ(readFile(viewer->downloads() + QStringLiteral("/photo.jpg")), toViewer);

    // The viewer ends: both sides go idle and the host gives everything back.
    viewer->command(QStringLiteral("end"));
    ASSERT_TRUE(eventually([&] { return host->idle() && viewer->idle(); }, std::chrono::seconds(60)))
        << "host: " << host->state()["session"] << "\nviewer: " << viewer->state()["session"];
    // Going idle and giving back the capture and speakers are reported separately, so idle alone
    // is not enough before the single reads in expectReleased.
    EXPECT_TRUE(
        eventually([&] { return host->state()["screenId"].is_null() && !host->state().value("mutedByApp", true); }));
    expectReleased(*host);
    EXPECT_FALSE(viewer->texts("inhibitors").contains(QStringLiteral("idle")));
}

TEST_F(Sessions, AccountCopyWithAutoAcceptStartsWithoutNotificationAndABusyHostTurnsOthersAway) {
    auto host = copy("hote", "Bureau", /*autoAccept*/ true);
    auto viewer = copy("client", "Portable");
    // The host registers the account and the viewer then signs in to it, so these two lines cannot
    // be swapped.
    signIn(*host, true);
    signIn(*viewer, false);
    Json target = Json::object();
    target["id"] = host->text("deviceId").toStdString();
    viewer->command(QStringLiteral("connectToDevice"), target);
    ASSERT_TRUE(eventually([&] { return viewer->frames() > 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(host->session()["accountSession"].get<bool>());
    EXPECT_FALSE(host->texts("notifier").contains(QStringLiteral("show")));
    // Kept to prove later that the host is still in this very session, not in a new one that
    // replaced it.
    const std::string sessionId = host->session()["sessionId"];

    // Within the account the clipboard follows both ways.
    Json copied = Json::object();
    copied["text"] = "Adresse « atelier » : 12 rue de l’Été";
    host->command(QStringLiteral("setClipboard"), copied);
    EXPECT_TRUE(eventually([&] { return viewer->state()["clipboard"] == copied["text"]; }))
        << viewer->state()["clipboard"];
    // The text must differ from the first, or the host's clipboard, which already holds that one,
    // would satisfy the wait at once.
    copied["text"] = "Réponse du portable";
    viewer->command(QStringLiteral("setClipboard"), copied);
    EXPECT_TRUE(eventually([&] { return host->state()["clipboard"] == copied["text"]; })) << host->state()["clipboard"];

    // Another copy of the account asks while the session runs: it is turned
    // away and the running session goes on.
    auto third = copy("tiers", "Tablette");
    signIn(*third, false);
    third->command(QStringLiteral("connectToDevice"), target);
    // The server turns it away before the host hears of it.
    EXPECT_TRUE(eventually([&] {
        return third->texts("notices").contains(QStringLiteral("Cet appareil est déjà contrôlé."));
    })) << third->texts("notices").join('|').toStdString();
    EXPECT_TRUE(third->idle());
    EXPECT_EQ(host->session()["sessionId"], sessionId);
    // An unchanged session id does not show that video still flows, so new frames are required
    // too.
    EXPECT_TRUE(streaming(*viewer));

    host->command(QStringLiteral("end"));
    ASSERT_TRUE(eventually([&] { return host->idle() && viewer->idle(); }));
    EXPECT_TRUE(eventually([&] { return viewer->texts("notices").contains(QStringLiteral("Session terminée.")); }));
    EXPECT_TRUE(eventually([&] { return host->state()["screenId"].is_null(); }));
    expectReleased(*host);
}

TEST_F(Sessions, RefusedRequestEndsOnTheViewerAndAViewOnlySessionTakesNoInputNorFiles) {
    auto host = copy("hote", "Bureau");
    auto viewer = copy("client", "Portable");
    requestWithCode(*host, *viewer);
    host->command(QStringLiteral("refuse"));
    ASSERT_TRUE(
        eventually([&] { return viewer->texts("notices").contains(QStringLiteral("La demande a été refusée.")); }));
    EXPECT_TRUE(viewer->idle());
    EXPECT_TRUE(host->idle());
    EXPECT_TRUE(host->state()["incoming"].is_null());
    EXPECT_TRUE(host->state()["screenId"].is_null());

    // The same two copies start over, which also shows that a refusal leaves neither side stuck.
    requestWithCode(*host, *viewer);
    Json viewOnly = Json::object();
    viewOnly["viewOnly"] = true;
    host->command(QStringLiteral("accept"), viewOnly);
    ASSERT_TRUE(eventually([&] { return viewer->frames() > 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(host->session()["viewOnly"].get<bool>());
    // A null here means the host offers no file transfer at all in this session, which is why the
    // viewer's attempt below ends in a notice.
    EXPECT_TRUE(host->session()["transfers"].is_null());
    EXPECT_TRUE(eventually([&] { return viewer->session().value("remoteViewOnly", false); }));

    viewer->input({PointerInput{PointerAction::down, 0.5, 0.5, PointerButton::left},
                   PointerInput{PointerAction::up, 0.5, 0.5, PointerButton::left}, KeyInput{QStringLiteral("x"), {}}});
    // Nothing happening cannot be waited for, so the input gets a fixed time to arrive. The
    // recorder is then polled by hand, as no wait here is given it, and the host's own count is
    // checked beside what the display saw.
    spinFor(1500ms);
    screen.poll();
    EXPECT_EQ(host->state()["injected"], 0);
    EXPECT_TRUE(screen.buttons.empty());
    EXPECT_TRUE(screen.keys.empty());

    Json files = Json::object();
    files["paths"] = Json::array({"/etc/hostname"});
    viewer->command(QStringLiteral("sendFiles"), files);
    EXPECT_TRUE(eventually([&] {
        return viewer->texts("notices").contains(
            QStringLiteral("Fichiers indisponibles : installez la même version de Velmora sur l’autre appareil."));
    }));
    EXPECT_TRUE(host->texts("downloads").isEmpty());
}

TEST_F(Sessions, AccountSessionOnAHostLockedThroughTheLockSeamSendsVideoOnlyWhileUnlocked) {
    auto host = copy("hote", "Bureau", /*autoAccept*/ true);
    auto viewer = copy("client", "Portable");
    signIn(*host, true);
    signIn(*viewer, false);

    // Accepted on a locked PC: the session starts, the capture waits.
    lock(*host, true);
    Json target = Json::object();
    target["id"] = host->text("deviceId").toStdString();
    viewer->command(QStringLiteral("connectToDevice"), target);
    // The session and its peer exist even though nothing is captured, so the checks below tell a
    // waiting capture from a session that failed to start.
    ASSERT_TRUE(
        eventually([&] { return host->inSession() && host->session()["peer"].get<bool>() && viewer->inSession(); }));
    EXPECT_TRUE(host->session()["locked"].get<bool>());
    EXPECT_FALSE(host->session()["stream"].get<bool>());
    EXPECT_TRUE(host->state()["screenId"].is_null());
    EXPECT_TRUE(eventually([&] { return viewer->session().value("remoteLocked", false); }));
    spinFor(1s);
    EXPECT_EQ(viewer->frames(), 0);

    // Unlocked: captured and sent.
    lock(*host, false);
    ASSERT_TRUE(eventually([&] { return viewer->frames() > 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(eventually([&] { return host->state()["screenId"] == "0"; })); // its report may trail the viewer's
    EXPECT_TRUE(eventually([&] { return probeNear(*viewer, yuvOf(0xD0, 0x20, 0x20)); })) << viewer->state()["probe"];

    // Locked during the session: nothing sent and the capture released.
    lock(*host, true);
    ASSERT_TRUE(eventually([&] {
        return host->session()["locked"].get<bool>() && !host->session()["stream"].get<bool>() &&
               host->state()["screenId"].is_null();
    }));
    spinFor(500ms); // frames already on their way
    const qint64 stalled = viewer->frames();
    screen.fill(0x20E040); // a change the viewer must not see while locked
    spinFor(1500ms);
    // One frame of slack covers a straggler that outlasts the pause above. A capture still running
    // would go past it, because the fill changed the whole screen.
    EXPECT_LE(viewer->frames(), stalled + 1);

    lock(*host, false);
    ASSERT_TRUE(eventually([&] { return host->session()["stream"].get<bool>() && host->state()["screenId"] == "0"; }));
    // This colour was painted during the lock, so seeing it proves that the capture resumed with
    // the current screen and not with an old frame.
    EXPECT_TRUE(eventually([&] { return probeNear(*viewer, yuvOf(0x20, 0xE0, 0x40)); })) << viewer->state()["probe"];
    EXPECT_TRUE(host->session()["audio"].get<bool>());
    EXPECT_TRUE(host->state().value("mutedByApp", false));
}

TEST_F(Sessions, SessionSurvivesAServerRestartAndEndsPeerToPeer) {
    auto host = copy("hote", "Bureau");
    auto viewer = copy("client", "Portable");
    requestWithCode(*host, *viewer);
    host->command(QStringLiteral("accept"));
    ASSERT_TRUE(eventually([&] { return viewer->frames() > 0; }, std::chrono::seconds(30)));

    server.restart();
    ASSERT_TRUE(eventually([&] { return host->online() && viewer->online(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(host->inSession());
    EXPECT_TRUE(viewer->inSession());
    EXPECT_TRUE(streaming(*viewer));
    // One key gives a press and a release, the 2 events awaited below. The recorder is new for
    // each test, so no earlier key counts towards them.
    viewer->input({KeyInput{QStringLiteral("q"), {}}});
    EXPECT_TRUE(eventually([&] { return screen.keys.size() >= 2; }, 10s, &screen));

    // The new server process knows nothing of the session: ending it closes
    // the channels, which the host notices by itself.
    viewer->command(QStringLiteral("end"));
    ASSERT_TRUE(eventually([&] { return host->idle() && viewer->idle(); }));
    EXPECT_TRUE(eventually([&] { return host->state()["screenId"].is_null(); }));
    expectReleased(*host);
}

TEST_F(Sessions, KilledViewerIsNoticedAndTheHostReleasesEverything) {
    auto host = copy("hote", "Bureau");
    auto viewer = copy("client", "Portable");
    requestWithCode(*host, *viewer);
    host->command(QStringLiteral("accept"));
    ASSERT_TRUE(eventually([&] { return viewer->frames() > 0; }, std::chrono::seconds(30)));
    // Without this wait the speakers might not be muted yet, and finding them released at the end
    // would prove nothing.
    ASSERT_TRUE(eventually([&] { return host->state().value("mutedByApp", false); }));

    QElapsedTimer clock;
    clock.start();
    // SIGKILL cannot be caught, so the viewer has no chance to say goodbye and the host must find
    // out by itself. The wait then reaps the process.
    viewer->process().signal(SIGKILL);
    viewer->process().wait();
    ASSERT_TRUE(eventually([&] { return host->idle(); }, std::chrono::seconds(60)));
    std::cout << "killed viewer noticed after " << clock.elapsed() << " ms (server grace 2000 ms)\n";
    RecordProperty("killedViewerNoticedMs", int(clock.elapsed()));
    EXPECT_TRUE(
        eventually([&] { return host->state()["screenId"].is_null() && !host->state().value("mutedByApp", true); }));
    expectReleased(*host);
}

TEST_F(Sessions, ViewerSwitchesBetweenTheHostsTwoMonitorsAndAQuickSecondRequestIsIgnored) {
    // Two XRandR monitors side by side on the host's display.
    const QByteArray saved = qgetenv("DISPLAY");
    // DISPLAY points at the test's display only while the monitors are set up, then gets its
    // former value back, so later code in this process is unaffected.
    qputenv("DISPLAY", QByteArray::fromStdString(display.name()));
    // The halves cover columns 0 to 319 and 320 to 639. The object is declared before the copies,
    // so it outlives them.
    X11Monitors monitors({{"GAUCHE", 0, 0, width / 2, height}, {"DROITE", width / 2, 0, width / 2, height}});
    qputenv("DISPLAY", saved);
    // One colour per half lets the probe tell which monitor the viewer is being shown.
    screen.paint(0xD02020, 0, 0, width / 2, height);
    screen.paint(0x20C040, width / 2, 0, width / 2, height);

    auto host = copy("hote", "Bureau");
    auto viewer = copy("client", "Portable");
    requestWithCode(*host, *viewer);
    host->command(QStringLiteral("accept"));
    ASSERT_TRUE(eventually([&] { return viewer->frames() > 0; }, std::chrono::seconds(30)));
    ASSERT_TRUE(eventually([&] {
        return viewer->session().value("screens", Json::array()) == Json::array({"0", "1"});
    }));
    EXPECT_TRUE(eventually([&] { return host->state()["screenId"] == "0"; })); // its report may trail the viewer's
    EXPECT_TRUE(eventually([&] { return probeNear(*viewer, yuvOf(0xD0, 0x20, 0x20)); })) << viewer->state()["probe"];
    // Half the display's width, 320 by 360, shows that one monitor is captured and not the whole
    // display.
    EXPECT_EQ(viewer->state()["frameSize"], Json::array({width / 2, height}));

    Json pick = Json::object();
    pick["id"] = "1";
    viewer->command(QStringLiteral("selectScreen"), pick);
    // The switch must be over before the next choice, otherwise that choice would itself be the
    // one ignored.
    ASSERT_TRUE(
        eventually([&] { return host->state()["screenId"] == "1" && !host->session()["switching"].get<bool>(); }));
    EXPECT_TRUE(eventually([&] { return probeNear(*viewer, yuvOf(0x20, 0xC0, 0x40)); })) << viewer->state()["probe"];

    // Back to the first, and at once to the second again: the switch under way wins.
    pick["id"] = "0";
    viewer->command(QStringLiteral("selectScreen"), pick);
    pick["id"] = "1";
    viewer->command(QStringLiteral("selectScreen"), pick);
    ASSERT_TRUE(
        eventually([&] { return host->state()["screenId"] == "0" && !host->session()["switching"].get<bool>(); }));
    // Leaves time for a wrongly queued second request to take effect; the checks after it would
    // then find screen 1 and its green.
    spinFor(1s);
    EXPECT_TRUE(eventually([&] { return host->state()["screenId"] == "0"; })); // its report may trail the viewer's
    EXPECT_TRUE(eventually([&] { return probeNear(*viewer, yuvOf(0xD0, 0x20, 0x20)); })) << viewer->state()["probe"];
    EXPECT_TRUE(host->inSession());
}

TEST_F(Sessions, APermanentCodeGrantsAccessAndGrantRequestsAskTheHostEvenWithAutoAccept) {
    auto host = copy("hote", "Bureau", /*autoAccept*/ true);
    auto viewer = copy("client", "Portable");
    // Both register, under different addresses, so the viewer is a guest and not another copy of
    // the host's account.
    signIn(*host, true, "host@example.org");
    signIn(*viewer, true, "guest@example.org");

    Json permanent = Json::object();
    permanent["permanent"] = true;
    host->command(QStringLiteral("createCode"), permanent);
    ASSERT_TRUE(eventually([&] { return !host->text("code").isEmpty(); }));
    Json fields = Json::object();
    fields["code"] = host->text("code").toStdString();
    viewer->command(QStringLiteral("connectWithCode"), fields);
    ASSERT_TRUE(eventually([&] { return host->state()["incoming"].is_object(); }));
    EXPECT_TRUE(eventually([&] {
        return host->texts("notices").contains(QStringLiteral("guest@example.org a maintenant un accès permanent."));
    }));
    EXPECT_TRUE(eventually(
        [&] { return viewer->texts("notices").contains(QStringLiteral("Bureau est ajouté à « Mes appareils ».")); }));
    host->command(QStringLiteral("refuse"));
    // Waiting for the old request to clear matters: the next wait for an incoming request would
    // otherwise be met by this one. The refusal ends the request but not the access already
    // granted, which the next step uses.
    ASSERT_TRUE(eventually([&] { return viewer->idle() && host->state()["incoming"].is_null(); }));

    // Through the grant: the host's user is asked, auto-accept or not.
    Json target = Json::object();
    target["id"] = host->text("deviceId").toStdString();
    viewer->command(QStringLiteral("connectToDevice"), target);
    ASSERT_TRUE(eventually([&] { return host->state()["incoming"].is_object(); }));
    EXPECT_EQ(host->state()["incoming"]["via"], "grant");
    // One notification for the code request and one for the grant request, although the host was
    // started with auto-accept.
    EXPECT_EQ(host->texts("notifier").count(QStringLiteral("show")), 2);
    host->command(QStringLiteral("accept"));
    ASSERT_TRUE(eventually([&] { return viewer->frames() > 0; }, std::chrono::seconds(30)));
    // Being signed in on both sides is not enough: the session counts as an account session only
    // within one account.
    EXPECT_FALSE(host->session()["accountSession"].get<bool>());
    viewer->command(QStringLiteral("end"));
    ASSERT_TRUE(eventually([&] { return host->idle() && viewer->idle() && host->state()["screenId"].is_null(); }));
}

} // namespace
