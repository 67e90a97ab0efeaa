// WindowsHost's routing, built natively: the runner is a recording stand-in
// on the messenger and the Win32 calls are recording stand-ins (their real
// leaves are exercised under Wine in the Windows lane).
#include "platform/windows/windows_host.h"

#include "base/errors.h"
#include "orvane/method_channel.h"
#include "platform/windows/dpapi.h"
#include "platform/windows/windows_capture.h"
#include "session/input_event.h"
#include "tests/platform/fake_runner.h"
#include "tests/support/task.h"

#include <gtest/gtest.h>

#include <thread>

using namespace velmora;
using orvane::Value;
using test::runTask;

namespace {

class WindowsHostRouting : public ::testing::Test {
protected:
    orvane::Messenger messenger;
    test::FakeRunner runner{messenger};
    std::vector<std::uint32_t> executionStates;
    std::vector<std::vector<win::InputRecord>> sent;
    bool locked = false;
    bool serviceAnswers = false;
    std::vector<bool> installs;

    win::WindowsNatives natives() {
        win::WindowsNatives n;
        n.sendInput = [this](const std::vector<win::InputRecord>& r) {
            sent.push_back(r);
            return unsigned(r.size());
        };
        n.setExecutionState = [this](std::uint32_t flags) {
            executionStates.push_back(flags);
            return 0u;
        };
        n.protect = [](const std::vector<std::uint8_t>& p) {
            if (p.empty())
                throw win::ProtectError();
            return std::vector<std::uint8_t>(p.rbegin(), p.rend());
        };
        n.unprotect = [](const std::vector<std::uint8_t>&) -> std::vector<std::uint8_t> { throw win::ProtectError(); };
        n.isLocked = [this] { return locked; };
        n.unlockAvailable = [this] { return serviceAnswers; };
        n.unlock = [](win::UnlockSecret secret, std::function<void(bool)> done) {
            // The real exchange answers from a worker thread.
            std::thread([secret = std::move(secret), done] { done(secret.units() == u"1234"); }).detach();
        };
        n.setUnlockInstalled = [this](bool on) { installs.push_back(on); };
        return n;
    }
    ChannelHost::Options options() {
        ChannelHost::Options o;
        o.sources = []() -> QCoro::Task<QStringList> { co_return QStringList{"0", "1"}; };
        return o;
    }
    WindowsHost host{messenger, natives(), options()};
};

} // namespace

TEST_F(WindowsHostRouting, ApplySleepFlagArithmetic) {
    struct Step {
        bool isKeepAwake;
        bool value;
        std::uint32_t flags;
    } steps[] = {
        {false, true, 0x80000001},                             // stay online: the system, not the display
        {true, true, 0x80000003},                              // a session also keeps the display on
        {true, false, 0x80000001},                             // session over, still online
        {true, true, 0x80000003},  {false, false, 0x80000003}, // session still on
        {true, false, 0x80000000},                             // both off clears every request
    };
    for (const Step& s : steps) {
        runTask(s.isKeepAwake ? host.keepAwake(s.value) : host.setStayOnline(s.value));
        ASSERT_FALSE(executionStates.empty());
        EXPECT_EQ(executionStates.back(), s.flags);
    }
    EXPECT_EQ(executionStates.size(), std::size(steps));
    static_assert(win::sleepFlags(false, false) == win::esContinuous);
}

TEST_F(WindowsHostRouting, ChannelCallsAndTheirNullReplies) {
    // Every answer null: booleans read false, lists empty, the stamp none.
    for (const char* key :
         {"velmora/system setPrivacy", "velmora/system setInputBlocked", "velmora/system restart",
          "velmora/system autostart", "velmora/system macs", "velmora/system clipboardStamp", "velmora/speakers mute"})
        runner.answer(key, Value{});
    EXPECT_FALSE(runTask(host.setPrivacy(true)));
    EXPECT_FALSE(runTask(host.setInputBlocked(false)));
    EXPECT_FALSE(runTask(host.runPowerAction(PowerAction::restart)));
    EXPECT_FALSE(runTask(host.opensAtStartup()));
    runTask(host.setOpensAtStartup(true));
    EXPECT_TRUE(runTask(host.macs()).isEmpty());
    EXPECT_EQ(runTask(host.clipboardStamp()), std::nullopt);
    EXPECT_FALSE(runTask(host.muteSpeakers()));
    runTask(host.unmuteSpeakers());
    runTask(host.notifyRequest("Demande", "Alice veut prendre la main."));
    runTask(host.clearRequest());
    EXPECT_EQ(runner.calls, (QStringList{
                                "velmora/system setPrivacy true",
                                "velmora/system setInputBlocked false",
                                "velmora/system restart",
                                "velmora/system autostart",
                                "velmora/system setAutostart true",
                                "velmora/system macs",
                                "velmora/system clipboardStamp",
                                "velmora/speakers mute",
                                "velmora/speakers unmute",
                                "velmora/notifier show [Demande,Alice veut prendre la main.]",
                                "velmora/notifier clear",
                            }));
}

TEST_F(WindowsHostRouting, AnswersReadFromTheRunner) {
    runner.answer("velmora/system setPrivacy", true);
    runner.answer("velmora/system lock", true);
    runner.answer("velmora/system shutdown", false);
    runner.answer("velmora/system macs", Value::List{"aa:bb:cc:dd:ee:ff", "00:11:22:33:44:55"});
    runner.answer("velmora/speakers mute", true);
    EXPECT_TRUE(runTask(host.setPrivacy(true)));
    EXPECT_TRUE(runTask(host.runPowerAction(PowerAction::lock)));
    EXPECT_FALSE(runTask(host.runPowerAction(PowerAction::shutdown)));
    EXPECT_EQ(runTask(host.macs()), (QStringList{"aa:bb:cc:dd:ee:ff", "00:11:22:33:44:55"}));
    EXPECT_TRUE(runTask(host.muteSpeakers()));
    for (auto [reply, expected] : {std::pair<Value, std::optional<qint64>>{Value(-1), std::nullopt},
                                   {Value(0), 0},
                                   {Value(2147483647), 2147483647},
                                   {Value("7"), std::nullopt}}) {
        runner.answer("velmora/system clipboardStamp", reply);
        EXPECT_EQ(runTask(host.clipboardStamp()), expected);
    }
}

TEST_F(WindowsHostRouting, RunnerErrorsAndUnknownMethodsReachTheCaller) {
    runner.answers.insert_or_assign("velmora/system setInputBlocked", orvane::MethodReply::error("x", "y"));
    runner.answers.insert_or_assign("velmora/system autostart", orvane::MethodReply::notImplemented());
    EXPECT_THROW(runTask(host.setInputBlocked(true)), orvane::ChannelError);
    EXPECT_THROW(runTask(host.opensAtStartup()), orvane::NotImplemented);
}

TEST_F(WindowsHostRouting, AnswersOnTheSpot) {
    EXPECT_EQ(host.platformName(), QStringLiteral("windows"));
    EXPECT_TRUE(host.isDesktop());
    EXPECT_TRUE(runTask(host.canBlockInput()));
    EXPECT_EQ(runTask(host.captureSound()), std::nullopt);
    EXPECT_TRUE(runTask(host.canOpenInBackground()));
    EXPECT_TRUE(runTask(host.canInjectInput()));
    EXPECT_TRUE(runTask(host.prepareCapture()));
    runTask(host.moveToBack());
    EXPECT_TRUE(runner.calls.isEmpty());
}

TEST_F(WindowsHostRouting, LockStateAndUnlock) {
    for (bool l : {false, true})
        for (bool a : {false, true}) {
            locked = l;
            serviceAnswers = a;
            const LockState s = runTask(host.lockState());
            EXPECT_EQ(s, (LockState{a, false, l, true}));
            EXPECT_EQ(runTask(host.unlockInstalled()), a);
        }
    EXPECT_TRUE(runTask(host.unlock("1234")));
    EXPECT_FALSE(runTask(host.unlock("0000")));
    runTask(host.setUnlockInstalled(true));
    runTask(host.setUnlockInstalled(false));
    EXPECT_EQ(installs, (std::vector<bool>{true, false}));
}

TEST_F(WindowsHostRouting, InjectionGoesThroughTheEncoderWithTheSelectedArea) {
    runner.answer("velmora/system screenArea 1", Value::List{1920, 0, 1920, 1080, 0, 0, 3840, 1080});
    host.inject(PointerInput{PointerAction::down, 0.5, 0.5, PointerButton::left});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(win::readU32(sent[0].front(), 20) & win::flags::mouseVirtualDesk, 0u); // primary: no mapping

    runTask(host.selectScreen("1"));
    ASSERT_TRUE(host.encoder().area);
    host.inject(PointerInput{PointerAction::move, 0.0, 0.5, PointerButton::left});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(win::readU32(sent[1].front(), 20) & win::flags::mouseVirtualDesk, 0u);

    // The held button is released once; nothing is sent when none is held.
    host.resetInput();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_FALSE(sent[2].empty());
    host.resetInput();
    EXPECT_EQ(sent.size(), 3u);

    runner.answer("velmora/system setPrivacy", false);
    runTask(host.releaseCapture());
    EXPECT_FALSE(host.encoder().area);
    EXPECT_EQ(host.screenId(), std::nullopt);
}

TEST_F(WindowsHostRouting, RefusedSealingIsAStateErrorWithTheFrenchText) {
    EXPECT_EQ(runTask(host.protect("abc")), QByteArray("cba"));
    for (bool sealing : {true, false}) {
        try {
            runTask(sealing ? host.protect(QByteArray()) : host.unprotect("x"));
            ADD_FAILURE() << "no exception";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Échec du chiffrement Windows"));
        }
    }
}

// The capture lists the paired monitors (read here from a stand-in for the
// Win32 lists) under the ids the runner's screenArea takes.
TEST(WindowsCaptureSourceWithStandInScreens, ListsEachMonitorUnderItsDeviceIndex) {
    WindowsCaptureSource source([] {
        return std::vector<win::PairedScreen>{{0, {L"\\\\.\\DISPLAY1", 0x10001, 0, 0, 1920, 1080}},
                                              {2, {L"\\\\.\\DISPLAY3", 0x30003, -1600, 200, 1600, 900}}};
    });
    EXPECT_EQ(source.screens(), (QList<webrtc::DesktopSource>{{"0", "\\\\.\\DISPLAY1", QRect(0, 0, 1920, 1080)},
                                                              {"2", "\\\\.\\DISPLAY3", QRect(-1600, 200, 1600, 900)}}));
    // An id without a monitor is refused before any capture starts.
    for (const char* id : {"1", "x", ""})
        EXPECT_THROW(source.openScreen(QString::fromLatin1(id), 30.0), AppException) << id;
}
