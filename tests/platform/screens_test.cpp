// Screen selection and capture constraints: the logic against a recording
// stand-in for the runner, then end to end on a real two-monitor Xvfb with
// the real Linux system channel and the WebRTC layer's screen sources.
#include "platform/screens.h"

#include "base/errors.h"
#include "orvane/method_channel.h"
#include "runner/linux/system_channel.h"
#include "tests/platform/fake_runner.h"
#include "tests/platform/x11_monitors.h"
#include "tests/support/task.h"
#include "tests/webrtc/linux_capture.h"
#include "webrtc/desktop_capturer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using orvane::Value;
using test::runTask;

// The screen sources are the Linux edition's, as in the runner.
static const auto* const linuxCapture = ::testing::AddGlobalTestEnvironment(new test::LinuxCaptureEnvironment);

TEST(ScreenNames, PositionNotTitle) {
    const auto entries = namedScreens({"7", "DP-1", "0"});
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0], (ScreenEntry{"7", "Écran 1"}));
    EXPECT_EQ(entries[1], (ScreenEntry{"DP-1", "Écran 2"}));
    EXPECT_EQ(entries[2], (ScreenEntry{"0", "Écran 3"}));
}

namespace {

class Selection : public ::testing::Test {
protected:
    orvane::Messenger messenger;
    test::FakeRunner runner{messenger};
    QStringList sourceIds{"0", "1", "2"};
    int sourceCalls = 0;
    QList<std::optional<ScreenArea>> areas;
    ScreenSelection selection{messenger,
                              [this]() -> QCoro::Task<QStringList> {
                                  ++sourceCalls;
                                  co_return sourceIds;
                              },
                              [this](const std::optional<ScreenArea>& a) { areas << a; }};

    void SetUp() override {
        runner.answer("velmora/system screenArea 0", Value::List{1920, 0, 1920, 1080, 0, 0, 3840, 1080});
        runner.answer("velmora/system screenArea 1", Value::List{0, 0, 1920, 1080, 0, 0, 3840, 1080});
        runner.answer("velmora/system screenArea 2", Value::List{});
    }
    static QVariantMap expected(const QString& id) {
        return {{"video", QVariantMap{{"deviceId", QVariantMap{{"exact", id}}},
                                      {"mandatory", QVariantMap{{"frameRate", 30.0}}}}},
                {"audio", true}};
    }
};

} // namespace

TEST_F(Selection, FirstCaptureSelectsThePrimaryScreenThenKeepsIt) {
    EXPECT_EQ(runTask(selection.captureConstraints()), expected("1"));
    EXPECT_EQ(selection.screenId(), QStringLiteral("1"));
    ASSERT_EQ(areas.size(), 1);
    EXPECT_EQ(areas[0], (ScreenArea{{0, 0, 1920, 1080, 0, 0, 3840, 1080}}));

    const QStringList before = runner.calls;
    EXPECT_EQ(runTask(selection.captureConstraints()), expected("1"));
    EXPECT_EQ(runner.calls, before); // no runner call
    EXPECT_EQ(sourceCalls, 1);       // no capture-component call
}

TEST_F(Selection, ReleaseLiftsTheCoverAndTheNextCaptureStartsFromThePrimary) {
    runTask(selection.selectScreen("0"));
    EXPECT_EQ(runTask(selection.captureConstraints()), expected("0"));
    runner.calls.clear();
    runTask(selection.releaseCapture());
    EXPECT_EQ(selection.screenId(), std::nullopt);
    EXPECT_EQ(areas.last(), std::nullopt);
    EXPECT_EQ(runner.calls, QStringList{"velmora/system setPrivacy false"});
    EXPECT_EQ(runTask(selection.captureConstraints()), expected("1"));
}

TEST_F(Selection, WithoutAScreenAtTheOriginTheFirstIsMain) {
    runner.answer("velmora/system screenArea 1", Value::List{1920, 10, 1920, 1080, 0, 0, 3840, 1090});
    EXPECT_EQ(runTask(selection._mainScreen(namedScreens(sourceIds))), QStringLiteral("0"));
}

TEST_F(Selection, AreasThatCannotBeRead) {
    // Not an integer: the runner is not asked.
    EXPECT_EQ(runTask(selection._area("DP-1")), std::nullopt);
    EXPECT_TRUE(runner.calls.isEmpty());
    EXPECT_EQ(runTask(selection._area("2")), std::nullopt); // empty list
    runner.answer("velmora/system screenArea 3", Value{});
    EXPECT_EQ(runTask(selection._area("3")), std::nullopt); // null
    runner.answer("velmora/system screenArea 4", Value::List{0, 0, 10, 10, 0, 0, 10});
    EXPECT_EQ(runTask(selection._area("4")), std::nullopt); // seven numbers
    runner.answer("velmora/system screenArea 5", Value::List{0, 0, 10, 10, 0, 0, 10, "x"});
    EXPECT_EQ(runTask(selection._area("5")), std::nullopt);

    // A screen without an area can still be captured; input then lands on the primary.
    runTask(selection.selectScreen("DP-1"));
    EXPECT_EQ(selection.screenId(), QStringLiteral("DP-1"));
    EXPECT_EQ(areas.last(), std::nullopt);
}

TEST_F(Selection, NoScreenIsCaptureFailed) {
    sourceIds.clear();
    try {
        runTask(selection.captureConstraints());
        FAIL() << "no exception";
    } catch (const AppException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("capture_failed"));
    }
    EXPECT_EQ(selection.screenId(), std::nullopt);
}

TEST_F(Selection, RunnerErrorsReachTheCaller) {
    runner.answers.insert_or_assign("velmora/system screenArea", orvane::MethodReply::error("boom", "x"));
    runner.answers.erase("velmora/system screenArea 0");
    EXPECT_THROW(runTask(selection.selectScreen("0")), orvane::ChannelError);
    EXPECT_EQ(selection.screenId(), std::nullopt);
    orvane::Messenger bare;
    ScreenSelection alone(bare, []() -> QCoro::Task<QStringList> { co_return QStringList{"0"}; }, {});
    EXPECT_THROW(runTask(alone.releaseCapture()), orvane::NotImplemented);
}

TEST(SelectionOnXvfb, PrimaryMonitorIsFoundThroughTheRealRunnerChannel) {
    test::X11Monitors monitors({{"DROITE", 640, 0, 640, 720}, {"GAUCHE", 0, 0, 640, 720}});
    QTemporaryDir dir;
    orvane::Messenger messenger;
    LinuxSystemChannel::Options options;
    options.autostartFolder = dir.path();
    LinuxSystemChannel system(messenger, options);
    std::optional<ScreenArea> area;
    ScreenSelection selection(
        messenger,
        []() -> QCoro::Task<QStringList> {
            QStringList ids;
            for (const auto& s : co_await webrtc::DesktopCapturer::getSources())
                ids << s.id;
            co_return ids;
        },
        [&](const std::optional<ScreenArea>& a) { area = a; });
    const auto entries = runTask(selection.screens());
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0], (ScreenEntry{"0", "Écran 1"}));
    EXPECT_EQ(entries[1], (ScreenEntry{"1", "Écran 2"}));
    runTask(selection.captureConstraints());
    EXPECT_EQ(selection.screenId(), QStringLiteral("1"));
    ASSERT_TRUE(area);
    EXPECT_EQ(*area, (ScreenArea{{0, 0, 640, 720, 0, 0, 1280, 720}}));
    runTask(selection.selectScreen("0"));
    EXPECT_EQ(*area, (ScreenArea{{640, 0, 640, 720, 0, 0, 1280, 720}}));
    const DesktopPoint last = onDesktop(area->bounds, 1.0, 1.0);
    EXPECT_DOUBLE_EQ(last.x, 1.0);
    EXPECT_DOUBLE_EQ(last.y, 1.0);
}
