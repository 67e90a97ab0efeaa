// The Linux speakers channel against a real PulseAudio server whose default
// sink is a null sink.
#include "runner/linux/speakers_channel.h"

#include "tests/support/processes.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmora;
using orvane::MethodCall;
using orvane::MethodReply;
using orvane::Value;

namespace {

void setMutedWithPactl(bool muted) {
    ASSERT_EQ(test::runCommand({"pactl", "set-sink-mute", "@DEFAULT_SINK@", muted ? "1" : "0"}), 0);
}

Value call(LinuxSpeakersChannel& ch, const char* method) {
    MethodReply r = ch.handle(MethodCall{method, {}});
    EXPECT_EQ(r.kind(), MethodReply::Kind::Success);
    return r.value();
}

class Speakers : public ::testing::Test {
protected:
    void SetUp() override { setMutedWithPactl(false); }
    orvane::Messenger messenger;
};

} // namespace

TEST_F(Speakers, MuteReportsWhetherThisCallChangedTheSink) {
    LinuxSpeakersChannel ch(messenger);
    EXPECT_EQ(call(ch, "unmute"), Value(false)); // not muted
    EXPECT_EQ(call(ch, "mute"), Value(true));
    EXPECT_EQ(defaultSinkMuted(), true);
    EXPECT_EQ(call(ch, "mute"), Value(false));
    EXPECT_TRUE(ch.mutedByUs());
    EXPECT_EQ(call(ch, "unmute"), Value(true));
    EXPECT_EQ(defaultSinkMuted(), false);
    EXPECT_FALSE(ch.mutedByUs());
    EXPECT_EQ(ch.handle(MethodCall{"volume", {}}).kind(), MethodReply::Kind::NotImplemented);
}

TEST_F(Speakers, DestructionUnmutesOnlyWhatThisObjectMuted) {
    {
        LinuxSpeakersChannel ch(messenger);
        EXPECT_EQ(call(ch, "mute"), Value(true));
    }
    EXPECT_EQ(defaultSinkMuted(), false);

    setMutedWithPactl(true);
    {
        LinuxSpeakersChannel ch(messenger);
        EXPECT_EQ(call(ch, "mute"), Value(false)); // already muted by the user
        EXPECT_FALSE(ch.mutedByUs());
    }
    EXPECT_EQ(defaultSinkMuted(), true);
}

TEST(SpeakersWithoutServer, AnswerFalseAndRememberNothing) {
    const char* saved = std::getenv("PULSE_SERVER");
    std::string keep = saved ? saved : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/velmora-no-pulse", 1);
    orvane::Messenger messenger;
    {
        LinuxSpeakersChannel ch(messenger);
        EXPECT_EQ(call(ch, "mute"), Value(false));
        EXPECT_FALSE(ch.mutedByUs());
        EXPECT_EQ(defaultSinkMuted(), std::nullopt);
    }
    setenv("PULSE_SERVER", keep.c_str(), 1);
}
