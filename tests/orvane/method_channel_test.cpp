/*
 * Runs MethodChannel calls end to end against an in-process Messenger and checks what the caller
 * gets back. invokeMethod returns a task, and runTask drives it until it yields the reply's value
 * or throws. Error replies surface as ChannelError, while unknown methods and unknown channels
 * both surface as NotImplemented. The channels are built on a Messenger that each test keeps alive
 * as a local until its tasks are done.
 */
#include "orvane/method_channel.h"
#include "tests/support/task.h"

#include <QTimer>
#include <gtest/gtest.h>

using namespace orvane;
using velmora::test::runTask;

namespace {

Messenger echoMessenger() {
    Messenger m;
    m.setSyncHandler("velmora/system", [](const MethodCall& call) {
        if (call.method == "echo")
            return MethodReply::success(call.argument);
        if (call.method == "error")
            return MethodReply::error("denied", "non");
        return MethodReply::notImplemented();
    });
    // Answers later, from the loop, as an asynchronous handler may.
    m.setHandler("velmora/later", [](const MethodCall& call, Messenger::ReplySink reply) {
        // The argument is copied into the timer's lambda because the call is only a reference and
        // may be gone 20 ms later, when the reply is sent.
        QTimer::singleShot(20, [reply, arg = call.argument] { reply(MethodReply::success(arg)); });
    });
    return m;
}

} // namespace

TEST(MethodChannelTest, RoundTripOfEveryValueKind) {
    Messenger m = echoMessenger();
    MethodChannel system(m, "velmora/system");
    // -9007199254740993 is -(2^53 + 1), which a double cannot hold, so an integer passing through
    // floating point on the way would come back changed.
    const Value values[] = {
        Value(),     Value(false),     Value(std::int64_t{-9007199254740993}),
        Value(2.25), Value("Écran 1"), Value(Value::List{Value(1), Value(Value::List{Value("x")})})};
    for (const Value& v : values)
        EXPECT_EQ(runTask(system.invokeMethod("echo", v)), v);
    MethodChannel later(m, "velmora/later");
    // This reply comes from a timer, so it arrives only if runTask keeps the event loop turning
    // while it waits.
    EXPECT_EQ(runTask(later.invokeMethod("any", Value(3))), Value(3));
}

TEST(MethodChannelTest, ErrorNotImplementedAndUnknownChannel) {
    Messenger m = echoMessenger();
    MethodChannel system(m, "velmora/system");
    try {
        runTask(system.invokeMethod("error"));
        FAIL() << "no error raised";
    } catch (const ChannelError& e) {
        EXPECT_EQ(e.code(), "denied");
        EXPECT_EQ(e.message(), "non");
    }
    EXPECT_THROW(runTask(system.invokeMethod("missing")), NotImplemented);
    MethodChannel nowhere(m, "velmora/nowhere");
    EXPECT_THROW(runTask(nowhere.invokeMethod("echo", Value(1))), NotImplemented);
}

TEST(MethodChannelTest, TheCallNeverRunsInsideTheCallersStack) {
    Messenger m;
    bool handled = false;
    m.setSyncHandler("velmora/system", [&](const MethodCall&) {
        handled = true;
        return MethodReply::success(true);
    });
    MethodChannel system(m, "velmora/system");
    auto task = system.invokeMethod("x");
    // Creating the task has not reached the handler yet; it runs only once runTask drives the
    // task, so a caller can finish its own work first.
    EXPECT_FALSE(handled);
    EXPECT_EQ(runTask(std::move(task)), Value(true));
    EXPECT_TRUE(handled);
}
