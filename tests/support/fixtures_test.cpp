// The private display and sound server that tests ask for really answer.
#include "tests/support/processes.h"
#include "tests/support/task.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

using namespace velmora::test;

// QT_QPA_PLATFORM and DISPLAY have to agree here: the same display must offer the XTEST extension
// that XTest input needs, and Qt's primary screen must have its 1280x720 size.
TEST(TestFixtures, PrivateXvfbDisplayIsTheApplicationsScreen) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    std::string out;
    ASSERT_EQ(runCommand({"xdpyinfo", "-display", display}, std::chrono::seconds(10), &out), 0) << out;
    EXPECT_NE(out.find("XTEST"), std::string::npos);
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 720));
}

TEST(TestFixtures, PrivatePulseServerHasTheNullSinkAsDefault) {
    std::string out;
    ASSERT_EQ(runCommand({"pactl", "get-default-sink"}, std::chrono::seconds(10), &out), 0) << out;
    EXPECT_NE(out.find(PulseServer::sinkName), std::string::npos);
}

// The argument becomes the exit status, so the parent can tell that this entry ran and that its
// arguments arrived.
VELMORA_TEST_CHILD(exitWith) {
    return std::stoi(args.at(0));
}

// A child ended by a signal reports 128 plus the signal's number, so stopping the sleeper with
// SIGTERM (15) gives 143.
TEST(TestFixtures, ChildProcessesRunRegisteredEntries) {
    Process child = startChild("exitWith", {"7"});
    EXPECT_EQ(child.wait(std::chrono::seconds(20)), 7);
    Process sleeper = Process::start({"sleep", "30"});
    EXPECT_TRUE(sleeper.running());
    EXPECT_EQ(sleeper.stop(), 128 + SIGTERM);
}

TEST(TestFixtures, RunTaskTimesOutAndTheTaskFinishesDetached) {
    // Shared and passed by value: the coroutine's frame keeps its own reference, as it runs on
    // after runTask has thrown.
    auto finished = std::make_shared<bool>(false);
    auto slow = [](std::shared_ptr<bool> flag) -> QCoro::Task<int> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(std::chrono::milliseconds(300));
        co_await qCoro(&timer, &QTimer::timeout);
        *flag = true;
        co_return 1;
    };
    // The wait ends after 50 ms while the timer needs 300, so the flag is still false just after
    // the throw.
    EXPECT_THROW(runTask(slow(finished), std::chrono::milliseconds(50)), TaskTimeout);
    EXPECT_FALSE(*finished);
    EXPECT_TRUE(waitUntil([&] { return *finished; }, std::chrono::seconds(5)));
}
