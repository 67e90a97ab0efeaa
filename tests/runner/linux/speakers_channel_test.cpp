// The Linux speakers channel against a real PulseAudio server whose default
// sink is a null sink.
#include "runner/linux/speakers_channel.h"

#include "tests/support/processes.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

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

const std::string kRaw = "--raw --format=s16le --rate=48000 --channels=2 --latency-msec=20";

std::string defaultSink() {
    std::string out;
    test::runCommand({"pactl", "get-default-sink"}, std::chrono::seconds(5), &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// How many playback (sink-inputs) or recording (source-outputs) streams the sound server has.
int streams(const char* kind) {
    std::string out;
    if (test::runCommand({"pactl", "list", "short", kind}, std::chrono::seconds(5), &out) != 0)
        return -1;
    return int(std::count(out.begin(), out.end(), '\n'));
}

// Polls the sound server until the condition holds (pactl answers take their time under load).
bool soundServerShows(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A recording of a PulseAudio source into a file, until stopped.
test::Process record(const std::string& source, const QString& file) {
    return test::Process::start(
        {"sh", "-c", "exec parec " + kRaw + " --device=" + source + " > '" + file.toStdString() + "' 2>/dev/null"});
}

// The loudest 100 ms of a recording from `fromSeconds` on (RMS of the 16-bit samples).
double loudest(const QString& file, double fromSeconds = 0) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = f.readAll();
    const auto* samples = reinterpret_cast<const qint16*>(bytes.constData());
    const qsizetype n = bytes.size() / 2;
    double best = 0;
    for (qsizetype start = qsizetype(fromSeconds * 48000) * 2; start + 9600 <= n; start += 4800) {
        double sum = 0;
        for (qsizetype i = start; i < start + 9600; ++i)
            sum += double(samples[i]) * samples[i];
        best = std::max(best, std::sqrt(sum / 9600));
    }
    return best;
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
    EXPECT_EQ(speakersSilenced(), true);
    EXPECT_EQ(call(ch, "mute"), Value(false));
    EXPECT_TRUE(ch.mutedByUs());
    EXPECT_EQ(call(ch, "unmute"), Value(true));
    EXPECT_EQ(speakersSilenced(), false);
    EXPECT_FALSE(ch.mutedByUs());
    EXPECT_EQ(ch.handle(MethodCall{"volume", {}}).kind(), MethodReply::Kind::NotImplemented);
}

TEST_F(Speakers, DestructionUnmutesOnlyWhatThisObjectMuted) {
    {
        LinuxSpeakersChannel ch(messenger);
        EXPECT_EQ(call(ch, "mute"), Value(true));
    }
    EXPECT_EQ(speakersSilenced(), false);

    setMutedWithPactl(true);
    {
        LinuxSpeakersChannel ch(messenger);
        EXPECT_EQ(call(ch, "mute"), Value(false)); // already muted by the user
        EXPECT_FALSE(ch.mutedByUs());
    }
    EXPECT_EQ(speakersSilenced(), true);
}

// Muted speakers play nothing, yet what applications play still reaches a
// capture of the default output started before the mute, and streams that
// start while muted go there too.
TEST_F(Speakers, MutedSoundStillReachesTheCaptureButNotTheSpeakers) {
    QTemporaryDir dir;
    // 3 s of a tone; the stream that starts later plays another note, so the
    // two never cancel out in the capture's mix.
    const auto writeTone = [&](const char* name, double hertz) {
        QByteArray bytes(48000 * 4 * 3, Qt::Uninitialized);
        auto* out = reinterpret_cast<qint16*>(bytes.data());
        for (int i = 0; i < 48000 * 3; ++i)
            out[2 * i] = out[2 * i + 1] = qint16(8000 * std::sin(2 * M_PI * hertz * i / 48000.0));
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const QString tone = writeTone("tone.raw", 440);
    const QString otherTone = writeTone("other.raw", 660);
    const std::string speakers = defaultSink();
    ASSERT_EQ(speakers, test::PulseServer::sinkName);
    test::Process capture = record(speakers + ".monitor", dir.filePath(QStringLiteral("capture.raw")));
    test::Process before = test::Process::start({"sh", "-c", "exec pacat " + kRaw + " '" + tone.toStdString() + "'"});
    // The mute must find both streams playing and recording, or it has nothing to lead away.
    ASSERT_TRUE(soundServerShows([] { return streams("sink-inputs") == 1 && streams("source-outputs") == 1; }));

    LinuxSpeakersChannel ch(messenger);
    EXPECT_EQ(call(ch, "mute"), Value(true));
    // Where the mute falls in the capture (16-bit stereo at 48 kHz).
    const double mutedAt = double(QFileInfo(dir.filePath(QStringLiteral("capture.raw"))).size()) / (48000 * 4);
    EXPECT_EQ(speakersSilenced(), true);
    EXPECT_EQ(call(ch, "mute"), Value(false));
    test::Process local = record(speakers + ".monitor", dir.filePath(QStringLiteral("speakers.raw")));
    ASSERT_TRUE(soundServerShows([] { return streams("source-outputs") == 2; }));
    // (The test environment points new streams at its sink; an application follows the default.)
    test::Process later = test::Process::start(
        {"sh", "-c", "exec env -u PULSE_SINK pacat " + kRaw + " '" + otherTone.toStdString() + "'"});
    EXPECT_EQ(before.wait(std::chrono::seconds(15)), 0);
    EXPECT_EQ(later.wait(std::chrono::seconds(15)), 0);
    local.stop();
    // What the speakers played after the mute: nothing.
    EXPECT_LT(loudest(dir.filePath(QStringLiteral("speakers.raw"))), 50);

    EXPECT_EQ(call(ch, "unmute"), Value(true));
    EXPECT_EQ(speakersSilenced(), false);
    EXPECT_EQ(defaultSink(), speakers);
    capture.stop();
    // The capture heard the tones while the speakers were muted.
    EXPECT_GT(loudest(dir.filePath(QStringLiteral("capture.raw")), mutedAt), 3000) << "muted at " << mutedAt << " s";
}

// A run that ended without leading the sound back (a crash) leaves the silent
// sink; the next "unmute" leads everything back to the speakers it names.
TEST_F(Speakers, UnmuteAfterACrashLeadsTheSoundBack) {
    const std::string speakers = defaultSink();
    ASSERT_EQ(test::runCommand({"pactl", "load-module", "module-null-sink", "sink_name=velmora_silence",
                                "sink_properties=velmora.restore=" + speakers}),
              0);
    ASSERT_EQ(test::runCommand({"pactl", "set-default-sink", "velmora_silence"}), 0);
    EXPECT_EQ(speakersSilenced(), true);
    LinuxSpeakersChannel ch(messenger);
    EXPECT_EQ(call(ch, "unmute"), Value(true));
    EXPECT_EQ(defaultSink(), speakers);
    EXPECT_EQ(speakersSilenced(), false);
    EXPECT_EQ(call(ch, "unmute"), Value(false));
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
        EXPECT_EQ(speakersSilenced(), std::nullopt);
    }
    setenv("PULSE_SERVER", keep.c_str(), 1);
}
