// HostPlatform::current on this build: this edition's facade, a new one each call.
#include "platform/host_platform.h"

#include "orvane/messenger.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(HostPlatformCurrent, NewFacadeOfThisEditionOnEveryCall) {
    orvane::Messenger messenger;
    auto first = HostPlatform::current(messenger);
    auto second = HostPlatform::current(messenger);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
#ifdef _WIN32
    EXPECT_EQ(first->platformName(), QStringLiteral("windows"));
#else
    EXPECT_EQ(first->platformName(), QStringLiteral("linux"));
#endif
    EXPECT_TRUE(first->isDesktop());
    EXPECT_EQ(first->screenId(), std::nullopt);
}
