// HostPlatform::current on this build: the Linux edition, a new facade each call.
#include "platform/host_platform.h"

#include "orvane/messenger.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(HostPlatformCurrent, NewLinuxFacadeOnEveryCall) {
    orvane::Messenger messenger;
    auto first = HostPlatform::current(messenger);
    auto second = HostPlatform::current(messenger);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->platformName(), QStringLiteral("linux"));
    EXPECT_TRUE(first->isDesktop());
    EXPECT_EQ(first->screenId(), std::nullopt);
}
