// The Windows facade's direct calls, under Wine: the execution state is real there.
#include "platform/windows/windows_natives.h"

#include <gtest/gtest.h>

#include <windows.h>

using namespace velmora::win;

// Checks the flags computed for each pair of inputs, sets them on the real thread, and seals and
// opens bytes through the WindowsNatives calls. When the first argument is true the second makes
// no difference: both pairs give 0x80000003.
TEST(WindowsNatives, SleepFlagsTruthTable) {
    EXPECT_EQ(sleepFlags(false, false), 0x80000000u);
    EXPECT_EQ(sleepFlags(false, true), 0x80000001u);
    EXPECT_EQ(sleepFlags(true, false), 0x80000003u);
    EXPECT_EQ(sleepFlags(true, true), 0x80000003u);
    // Compares the header's own constants with those of windows.h at compile time, so a mismatch
    // stops the build.
    static_assert(esContinuous == ES_CONTINUOUS && esSystemRequired == ES_SYSTEM_REQUIRED &&
                  esDisplayRequired == ES_DISPLAY_REQUIRED);
}

TEST(WindowsNatives, ExecutionStateIsSetOnTheCallingThread) {
    const WindowsNatives natives = windowsNatives();
    natives.setExecutionState(sleepFlags(true, false));
    // Each call answers the state it replaced.
    EXPECT_EQ(natives.setExecutionState(sleepFlags(false, true)), sleepFlags(true, false));
    EXPECT_EQ(natives.setExecutionState(sleepFlags(false, false)), sleepFlags(false, true));
    // Finds the plain continuous state set just before, and leaves the thread with no request
    // held.
    EXPECT_EQ(setThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS);
}

TEST(WindowsNatives, SealingRoundTripAndRefusal) {
    const WindowsNatives natives = windowsNatives();
    const std::vector<std::uint8_t> plain{'j', 'e', 't', 'o', 'n'};
    const auto sealed = natives.protect(plain);
    EXPECT_NE(sealed, plain);
    EXPECT_EQ(natives.unprotect(sealed), plain);
    EXPECT_THROW(natives.unprotect({1, 2, 3}), std::runtime_error);
}
