// The two SDP rewrites of the peer session.
#include "session/peer_session.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {
struct Rewrite {
    const char* name;
    QString (*rewrite)(const QString&);
    QString in;
    QString out;
};

const QString opusRtpmap = QStringLiteral("a=rtpmap:111 opus/48000/2\r\n");
const QString hq = QStringLiteral(";stereo=1;sprop-stereo=1;maxaveragebitrate=128000;cbr=0");
} // namespace

TEST(SdpRewrites, Table) {
    const Rewrite cases[] = {
        {"opus fmtp gets the stereo parameters", preferHighQualitySound,
         QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n") + opusRtpmap +
             QStringLiteral("a=fmtp:111 minptime=10;useinbandfec=1\r\na=mid:0\r\n"),
         QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n") + opusRtpmap +
             QStringLiteral("a=fmtp:111 minptime=10;useinbandfec=1") + hq + QStringLiteral("\r\na=mid:0\r\n")},
        {"no opus: unchanged", preferHighQualitySound,
         QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=rtpmap:0 PCMU/8000\r\na=fmtp:0 x=1\r\n"),
         QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=rtpmap:0 PCMU/8000\r\na=fmtp:0 x=1\r\n")},
        {"opus without fmtp: unchanged, no line added", preferHighQualitySound,
         QStringLiteral("m=audio 9 RTP 111 112\r\n") + opusRtpmap + QStringLiteral("a=fmtp:112 apt=111\r\n"),
         QStringLiteral("m=audio 9 RTP 111 112\r\n") + opusRtpmap + QStringLiteral("a=fmtp:112 apt=111\r\n")},
        {"opus already high quality: no key twice", preferHighQualitySound,
         opusRtpmap + QStringLiteral("a=fmtp:111 minptime=10") + hq + QStringLiteral("\r\n"),
         opusRtpmap + QStringLiteral("a=fmtp:111 minptime=10") + hq + QStringLiteral("\r\n")},
        {"opus fmtp of a 2-digit prefix is not P's", preferHighQualitySound,
         QStringLiteral("a=rtpmap:11 opus/48000/2\r\na=fmtp:111 a=1\r\na=fmtp:11 b=2\r\n"),
         QStringLiteral("a=rtpmap:11 opus/48000/2\r\na=fmtp:111 a=1\r\na=fmtp:11 b=2") + hq + QStringLiteral("\r\n")},
        {"vp8 without fmtp: line inserted after rtpmap", startAtFullRate,
         QStringLiteral("m=video 9 RTP 96\r\na=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack pli\r\n"),
         QStringLiteral("m=video 9 RTP 96\r\na=rtpmap:96 VP8/90000\r\na=fmtp:96 x-google-start-bitrate=3000\r\n"
                        "a=rtcp-fb:96 nack pli\r\n")},
        {"vp8 without fmtp, LF-only lines: inserted line ends with CR LF", startAtFullRate,
         QStringLiteral("m=video 9 RTP 96\na=rtpmap:96 VP8/90000\na=mid:1\n"),
         QStringLiteral("m=video 9 RTP 96\na=rtpmap:96 VP8/90000\na=fmtp:96 x-google-start-bitrate=3000\r\na=mid:1\n")},
        {"vp8 with fmtp: appended", startAtFullRate, QStringLiteral("a=rtpmap:96 VP8/90000\r\na=fmtp:96 max-fr=30\r\n"),
         QStringLiteral("a=rtpmap:96 VP8/90000\r\na=fmtp:96 max-fr=30;x-google-start-bitrate=3000\r\n")},
        {"vp8 start bitrate already there: no key twice", startAtFullRate,
         QStringLiteral("a=rtpmap:96 VP8/90000\r\na=fmtp:96 x-google-start-bitrate=3000\r\n"),
         QStringLiteral("a=rtpmap:96 VP8/90000\r\na=fmtp:96 x-google-start-bitrate=3000\r\n")},
        {"two vp8 payloads: only the first", startAtFullRate,
         QStringLiteral("m=video 9 RTP 96 98\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:98 VP8/90000\r\na=fmtp:98 x=1\r\n"),
         QStringLiteral("m=video 9 RTP 96 98\r\na=rtpmap:96 VP8/90000\r\na=fmtp:96 x-google-start-bitrate=3000\r\n"
                        "a=rtpmap:98 VP8/90000\r\na=fmtp:98 x=1\r\n")},
        {"no vp8: unchanged", startAtFullRate, QStringLiteral("a=rtpmap:97 H264/90000\r\n"),
         QStringLiteral("a=rtpmap:97 H264/90000\r\n")},
    };
    for (const Rewrite& c : cases) {
        EXPECT_EQ(c.rewrite(c.in), c.out) << c.name;
        EXPECT_EQ(c.rewrite(c.rewrite(c.in)), c.out) << c.name << " (twice)";
    }
}

// ---- Failure rules of the signal chain ----

#include "tests/session/peer_session_fixture.h"

using namespace velmora::test;

namespace {
QStringList logged;
void recordLog(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (context.category && QByteArray(context.category) == "velmora")
        logged << message;
}

struct LoneViewer {
    RecordingControls controls;
    RecordingTransfers transfers;
    int failed = 0;
    std::vector<Json> sent;
    std::unique_ptr<PeerSession> peer;
    LoneViewer() {
        webrtc::setLocalAddresses({QStringLiteral("127.0.0.1")});
        prepareMedia();
        PeerSessionOptions o;
        o.controls = &controls;
        o.transfers = &transfers;
        o.onFailed = [this] { ++failed; };
        o.onSignal = [this](const Json& j) { sent.push_back(j); };
        peer = std::make_unique<PeerSession>(std::move(o));
    }
    ~LoneViewer() { runTask(peer->close()); }
};
} // namespace

TEST(PeerSessionFailures, ThrowingStepsAreLoggedAndReportedAndTheChainGoesOn) {
    logged.clear();
    auto previous = qInstallMessageHandler(recordLog);
    LoneViewer viewer;
    // Before the start step there is no connection.
    viewer.peer->handleSignal(Json{{"candidate", {{"candidate", "candidate:1 1 UDP 1 127.0.0.1 9 typ host"}}}});
    ASSERT_TRUE(waitUntil([&] { return viewer.peer->idle(); }));
    EXPECT_EQ(viewer.failed, 1);
    runTask(viewer.peer->start(Json::array()));

    const Json bad[] = {
        Json{{"description", {{"sdp", 42}, {"type", "offer"}}}},               // sdp of the wrong type
        Json{{"description", {{"sdp", "v=0\r\n"}, {"type", 7}}}},              // type of the wrong type
        Json{{"description", {{"sdp", "not sdp at all"}, {"type", "offer"}}}}, // refused by the stack
        Json{{"candidate", {{"candidate", 5}}}},
        Json{{"candidate", {{"candidate", "candidate:x"}, {"sdpMLineIndex", "zero"}}}},
        Json("text"),
    };
    for (const Json& payload : bad)
        viewer.peer->handleSignal(payload);
    // Absent or null members are skipped, not failures.
    viewer.peer->handleSignal(Json{{"description", nullptr}, {"candidate", nullptr}});
    ASSERT_TRUE(waitUntil([&] { return viewer.peer->idle(); }));
    EXPECT_EQ(viewer.failed, 1 + int(std::size(bad)));
    EXPECT_TRUE(viewer.sent.empty());
    qInstallMessageHandler(previous);
    ASSERT_EQ(logged.size(), 1 + int(std::size(bad)));
    for (const QString& line : logged)
        EXPECT_TRUE(line.startsWith(QStringLiteral("Session : "))) << line.toStdString();

    // A valid candidate before any description is queued, not a failure.
    viewer.peer->handleSignal(Json{{"candidate",
                                    {{"candidate", "candidate:1 1 UDP 2122252543 127.0.0.1 40000 typ host"},
                                     {"sdpMid", "0"},
                                     {"sdpMLineIndex", 0}}}});
    ASSERT_TRUE(waitUntil([&] { return viewer.peer->idle(); }));
    EXPECT_EQ(viewer.failed, 1 + int(std::size(bad)));
}

TEST(PeerSessionFailures, StepsAfterCloseDoNothing) {
    LoneViewer viewer;
    runTask(viewer.peer->start(Json::array()));
    runTask(viewer.peer->close());
    logged.clear();
    auto previous = qInstallMessageHandler(recordLog);
    // Its step, if it ran, would throw and write "Session : …" to the log.
    viewer.peer->handleSignal(Json{{"description", {{"sdp", 42}}}});
    ASSERT_TRUE(waitUntil([&] { return viewer.peer->idle(); }));
    qInstallMessageHandler(previous);
    EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(viewer.failed, 0);
    EXPECT_TRUE(viewer.sent.empty());
    EXPECT_TRUE(viewer.controls.closed);
    EXPECT_TRUE(viewer.transfers.closed);
}
