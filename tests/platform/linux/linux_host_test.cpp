// LinuxHost on a real Xvfb display (XTest injection onto XRandR monitors,
// through the real Linux system channel) with real sealing; logind cannot run
// here, so the awake and lock logic is tested with a recording logind where named.
#include "platform/linux/linux_host.h"
#include "platform/linux/x11_screen_track.h"

#include "base/errors.h"
#include "runner/linux/system_channel.h"
#include "session/input_event.h"
#include "tests/platform/fake_runner.h"
#include "tests/platform/x11_monitors.h"
#include "tests/support/processes.h"
#include "tests/support/task.h"
#include "tests/webrtc/linux_capture.h"
#include "webrtc/webrtc.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace velmora;
using test::runTask;

// The screen sources are the Linux edition's, as in the runner.
static const auto* const linuxCapture = ::testing::AddGlobalTestEnvironment(new test::LinuxCaptureEnvironment);

namespace {

struct RecordingLogind : Logind {
    std::optional<bool> hint;
    QStringList held; // inhibitions alive, by kind
    QStringList taken;
    bool refuse = false;

    struct Held : Inhibition {
        RecordingLogind* owner;
        QString what;
        Held(RecordingLogind* o, QString w) : owner(o), what(std::move(w)) { owner->held << what; }
        ~Held() override { owner->held.removeOne(what); }
    };

    std::optional<bool> lockedHint() override { return hint; }
    bool lockSession() override { return false; }
    bool canPower(Power) override { return false; }
    bool schedulePower(Power, std::chrono::milliseconds) override { return false; }
    std::unique_ptr<Inhibition> inhibit(const QString& what, const QString&) override {
        taken << what;
        if (refuse)
            return nullptr;
        return std::make_unique<Held>(this, what);
    }
};

ChannelHost::Options noCapture() {
    ChannelHost::Options o;
    o.sources = []() -> QCoro::Task<QStringList> { co_return QStringList{"0", "1"}; };
    return o;
}

} // namespace

TEST(LinuxHostWithRecordingLogind, InhibitorsFollowTheExecutionStateTruthTable) {
    orvane::Messenger messenger;
    auto logind = std::make_shared<RecordingLogind>();
    {
        LinuxHost host(messenger, {logind}, noCapture());
        struct Step {
            bool isKeepAwake, value;
            QStringList held;
        } steps[] = {
            {false, true, {"sleep"}},
            {true, true, {"sleep", "idle", "screensaver"}},
            {true, false, {"sleep"}},
            {true, true, {"sleep", "idle", "screensaver"}},
            {false, false, {"sleep", "idle", "screensaver"}},
            {true, false, {}},
        };
        for (const Step& s : steps) {
            runTask(s.isKeepAwake ? host.keepAwake(s.value) : host.setStayOnline(s.value));
            QStringList held = logind->held;
            held.sort();
            QStringList want = s.held;
            want.sort();
            EXPECT_EQ(held, want);
        }
        // One sleep inhibitor all along the first four steps, not one per call.
        EXPECT_EQ(logind->taken.count("sleep"), 1);
        runTask(host.keepAwake(true));
    }
    EXPECT_TRUE(logind->held.isEmpty()); // released with the facade
}

TEST(LinuxHostWithRecordingLogind, RefusedInhibitorsAreAskedAgainNextTime) {
    orvane::Messenger messenger;
    auto logind = std::make_shared<RecordingLogind>();
    logind->refuse = true;
    LinuxHost host(messenger, {logind}, noCapture());
    runTask(host.setStayOnline(true));
    EXPECT_FALSE(host.holdsSleepInhibitor());
    logind->refuse = false;
    runTask(host.keepAwake(true));
    EXPECT_TRUE(host.holdsSleepInhibitor());
    EXPECT_TRUE(host.holdsIdleInhibitor());
}

TEST(LinuxHostWithRecordingLogind, LockStateFromLockedHint) {
    orvane::Messenger messenger;
    auto logind = std::make_shared<RecordingLogind>();
    LinuxHost host(messenger, {logind}, noCapture());
    for (auto [hint, locked] :
         {std::pair<std::optional<bool>, bool>{std::nullopt, false}, {false, false}, {true, true}}) {
        logind->hint = hint;
        EXPECT_EQ(runTask(host.lockState()), (LockState{false, false, locked, true}));
    }
    EXPECT_FALSE(runTask(host.unlock("1234")));
    EXPECT_FALSE(runTask(host.unlockInstalled()));
    runTask(host.setUnlockInstalled(true));
    EXPECT_FALSE(runTask(host.unlockInstalled()));
}

// The real logind seam on a machine where logind does not answer.
TEST(LinuxHost, WithoutLogindNothingIsHeldAndTheSessionReadsUnlocked) {
    orvane::Messenger messenger;
    LinuxHost host(messenger, {}, noCapture());
    runTask(host.keepAwake(true));
    if (systemLogind()->lockedHint())
        GTEST_SKIP() << "logind answers on this machine";
    EXPECT_FALSE(host.holdsSleepInhibitor());
    EXPECT_EQ(runTask(host.lockState()), (LockState{false, false, false, true}));
    EXPECT_EQ(host.platformName(), QStringLiteral("linux"));
}

TEST(LinuxHost, SealingRoundTripAndRefusal) {
    orvane::Messenger messenger;
    LinuxHost host(messenger, {std::make_shared<RecordingLogind>()}, noCapture());
    const QByteArray secret("jeton de l’appareil");
    const QByteArray sealed = runTask(host.protect(secret));
    EXPECT_FALSE(sealed.contains(secret));
    EXPECT_EQ(runTask(host.unprotect(sealed)), secret);
    QByteArray damaged = sealed;
    damaged[damaged.size() - 1] = char(damaged[damaged.size() - 1] ^ 1);
    EXPECT_THROW(runTask(host.unprotect(damaged)), StateError);
}

namespace {
QPoint pointer() {
    Display* d = XOpenDisplay(nullptr);
    Window root, child;
    int x = -1, y = -1, wx, wy;
    unsigned mask;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
    XCloseDisplay(d);
    return {x, y};
}
} // namespace

TEST(LinuxHostOnXvfb, PointerLandsOnTheSelectedMonitor) {
    test::X11Monitors monitors({{"DROITE", 640, 0, 640, 720}, {"GAUCHE", 0, 0, 640, 720}});
    QTemporaryDir dir;
    orvane::Messenger messenger;
    LinuxSystemChannel::Options options;
    options.autostartFolder = dir.path();
    LinuxSystemChannel system(messenger, options);
    LinuxHost host(messenger, {std::make_shared<RecordingLogind>()});

    runTask(host.captureConstraints()); // the primary: GAUCHE, id 1
    EXPECT_EQ(host.screenId(), QStringLiteral("1"));
    host.inject(PointerInput{PointerAction::move, 1.0, 1.0, PointerButton::left});
    EXPECT_TRUE(test::waitUntil([] { return pointer() == QPoint(639, 719); })) << pointer().x();

    runTask(host.selectScreen("0"));
    host.inject(PointerInput{PointerAction::move, 0.0, 0.5, PointerButton::left});
    EXPECT_TRUE(test::waitUntil([] { return pointer().x() == 640; })) << pointer().x();
    host.inject(PointerInput{PointerAction::down, 1.0, 0.0, PointerButton::left});
    EXPECT_TRUE(test::waitUntil([] { return pointer() == QPoint(1279, 0); })) << pointer().x();
    host.resetInput();

    runTask(host.releaseCapture());
    EXPECT_EQ(host.inputArea(), std::nullopt);
}

// Xlib's default for a broken connection ends the process from the capture thread, racing the main
// thread's exit when the display goes away at the end of a session.
TEST(LinuxCaptureOnXvfb, AnXServerThatGoesAwayEndsTheTrackNotTheProcess) {
    webrtc::initialize();
    auto display = std::make_unique<test::XvfbDisplay>(320, 240);
    auto track = X11ScreenTrack::open(QByteArray::fromStdString(display->name()), QRect(0, 0, 320, 240), 30);
    ASSERT_TRUE(test::waitUntil([&] { return track->framesCaptured() > 0; }));
    display.reset();
    EXPECT_TRUE(test::waitUntil([&] { return track->readyState() == webrtc::TrackState::ended; }));
    track->stop();
}

TEST(LinuxHostOnXvfb, ClipboardTextThroughTheToolkit) {
    orvane::Messenger messenger;
    LinuxHost host(messenger, {std::make_shared<RecordingLogind>()}, noCapture());
    runTask(host.setClipboardText(QStringLiteral("presse-papiers é")));
    EXPECT_EQ(runTask(host.clipboardText()), QStringLiteral("presse-papiers é"));
    auto* image = new QMimeData;
    image->setData(QStringLiteral("image/png"), QByteArray("\x89PNG"));
    QGuiApplication::clipboard()->setMimeData(image);
    EXPECT_EQ(runTask(host.clipboardText()), std::nullopt); // no text on the clipboard
}

TEST(LinuxHost, AFailedUpdateInstallationRaisesAndEndsNothing) {
    QTemporaryDir dir;
    QFile bad(dir.filePath(QStringLiteral("paquet.zip")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("pas une archive");
    bad.close();
    auto ended = std::make_shared<std::atomic<int>>(0);
    auto closed = std::make_shared<int>(0);
    ChannelHost::Options options = noCapture();
    options.updateLayout =
        UpdateLayout{dir.filePath(QStringLiteral("programme")), dir.filePath(QStringLiteral("programme/velmora")),
                     QStringLiteral("velmora"), systemTarTool()};
    options.closeApplication = [closed] { ++*closed; };
    options.exitProcess = [ended] { ++*ended; };
    options.exitDelay = std::chrono::milliseconds(10);
    QDir().mkpath(options.updateLayout->programFolder);
    orvane::Messenger messenger;
    LinuxHost host(messenger, {std::make_shared<RecordingLogind>()}, options);
    EXPECT_THROW(runTask(host.installUpdate(bad.fileName())), VelmoraError);
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(*closed, 0);
    EXPECT_EQ(ended->load(), 0);
}

// The real installer puts the archive in place and starts the new program (a
// script that writes its process id and ends); the close request and the
// process end are recorded instead of done.
TEST(LinuxHost, AnInstalledUpdateRestartsClosesAndNeverReturns) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    const QString program = dir.filePath(QStringLiteral("programme"));
    ASSERT_TRUE(QDir().mkpath(source) && QDir().mkpath(program));
    QFile script(source + QStringLiteral("/velmora"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid.tmp\" && mv \"$(dirname \"$0\")/pid.tmp\" \"$(dirname "
                 "\"$0\")/pid\"\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString archive = dir.filePath(QStringLiteral("paquet.zip"));
    ASSERT_EQ(test::runCommand({"bsdtar", "-a", "-cf", archive.toStdString(), "-C", source.toStdString(), "velmora"}),
              0);

    auto ended = std::make_shared<std::atomic<int>>(0);
    auto closed = std::make_shared<int>(0);
    ChannelHost::Options options = noCapture();
    options.updateLayout =
        UpdateLayout{program, program + QStringLiteral("/velmora"), QStringLiteral("velmora"), systemTarTool()};
    options.closeApplication = [closed] { ++*closed; };
    options.exitProcess = [ended] { ++*ended; };
    options.exitDelay = std::chrono::milliseconds(100);
    orvane::Messenger messenger;
    {
        LinuxHost host(messenger, {std::make_shared<RecordingLogind>()}, options);
        EXPECT_THROW(runTask(host.installUpdate(archive), std::chrono::milliseconds(1500)), test::TaskTimeout);
        EXPECT_EQ(*closed, 1);
        EXPECT_EQ(ended->load(), 1);
    }
    test::spinFor(std::chrono::milliseconds(50)); // the abandoned wait ends with the facade
    const QString pidFile = program + QStringLiteral("/pid");
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(pidFile); }));
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const pid_t started = pid.readAll().trimmed().toInt();
    ASSERT_GT(started, 0);
    ::kill(started, SIGKILL); // normally gone already
}
