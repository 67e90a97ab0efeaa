// HostPlatform::current on this build: this edition's facade and capture
// source, a new facade with its own state on each call.
#include "platform/host_platform.h"

#include "orvane/messenger.h"
#include "tests/platform/fake_runner.h"
#include "tests/support/task.h"
#include "webrtc/capture_source.h"

#ifdef _WIN32
#include "platform/windows/windows_capture.h"
#include "platform/windows/windows_host.h"
#else
#include "platform/linux/linux_capture.h"
#include "platform/linux/linux_host.h"
#endif

#include <gtest/gtest.h>

using namespace velmora;

namespace {
#ifdef _WIN32
using EditionHost = WindowsHost;
using EditionCapture = WindowsCaptureSource;
const QString edition = QStringLiteral("windows");
#else
using EditionHost = LinuxHost;
using EditionCapture = LinuxCaptureSource;
const QString edition = QStringLiteral("linux");
#endif
} // namespace

TEST(HostPlatformCurrent, NewFacadeOfThisEditionOnEveryCall) {
    orvane::Messenger messenger;
    test::FakeRunner runner{messenger};
    runner.answer("velmora/system screenArea 0", orvane::Value::List{});
    auto first = HostPlatform::current(messenger);
    auto second = HostPlatform::current(messenger);
    ASSERT_TRUE(first && second);
    EXPECT_NE(dynamic_cast<EditionHost*>(first.get()), nullptr);
    EXPECT_NE(dynamic_cast<EditionHost*>(second.get()), nullptr);
    EXPECT_NE(dynamic_cast<EditionCapture*>(webrtc::captureSource().get()), nullptr);
    EXPECT_EQ(first->platformName(), edition);
    EXPECT_TRUE(first->isDesktop());

    // Each keeps its own selection.
    EXPECT_EQ(first->screenId(), std::nullopt);
    test::runTask(first->selectScreen(QStringLiteral("0")));
    EXPECT_EQ(first->screenId(), QStringLiteral("0"));
    EXPECT_EQ(second->screenId(), std::nullopt);
}
