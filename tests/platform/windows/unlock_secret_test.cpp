// The unlock secret's buffer: portable, natively and in the Windows lane.
#include "platform/windows/unlock_secret.h"

#include <gtest/gtest.h>

#include <string>

using velmora::win::UnlockSecret;

TEST(UnlockSecret, MovesHandOverTheOneBufferAndWipeZeroesIt) {
    UnlockSecret first(u"1234");
    const char16_t* buffer = first.units().data();
    UnlockSecret second(std::move(first));
    UnlockSecret third(u"ancien");
    third = std::move(second);
    EXPECT_EQ(third.units(), u"1234");
    EXPECT_EQ(third.units().data(), buffer) << "moved, never copied";
    EXPECT_TRUE(first.units().empty());  // NOLINT(bugprone-use-after-move): what a move leaves behind
    EXPECT_TRUE(second.units().empty()); // NOLINT(bugprone-use-after-move)
    third.wipe();
    EXPECT_EQ(third.units(), std::u16string(4, u'\0'));
    EXPECT_TRUE(UnlockSecret(u"").units().empty());
}
