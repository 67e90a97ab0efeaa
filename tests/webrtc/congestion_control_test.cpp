// Congestion feedback both ways and the host's encoder following it: the SDP
// both sides write, feedback between real webrtcbin peers, and a real limited
// link (a token bucket on the loopback of a network namespace the test makes).
#include "tests/support/processes.h"
#include "tests/webrtc/loopback.h"
#include "webrtc/bandwidth_estimator.h"
#include "webrtc/capture_tracks.h"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

using namespace velmora;
using namespace velmora::test;

namespace {

constexpr const char* twccUri = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// What one audio or video section of an SDP says about transport-wide feedback.
struct Feedback {
    QString media;
    QString extensionId; // empty: no transport-cc header extension
    bool transportCc = false;
};

std::vector<Feedback> feedbackOf(const QString& sdp) {
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    QByteArray text = sdp.toUtf8();
    EXPECT_EQ(
        gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.constData()), guint(text.size()), message),
        GST_SDP_OK);
    std::vector<Feedback> out;
    for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(message, i);
        Feedback f{QString::fromUtf8(gst_sdp_media_get_media(media)), {}, false};
        if (f.media != QLatin1String("audio") && f.media != QLatin1String("video"))
            continue;
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const GstSDPAttribute* attr = gst_sdp_media_get_attribute(media, a);
            const QString value = QString::fromUtf8(attr->value ? attr->value : "");
            const QStringList parts = value.split(QLatin1Char(' '));
            if (g_strcmp0(attr->key, "extmap") == 0 && parts.size() >= 2 && parts[1] == QLatin1String(twccUri))
                f.extensionId = parts[0];
            if (g_strcmp0(attr->key, "rtcp-fb") == 0 && parts.size() >= 2 && parts[1] == QLatin1String("transport-cc"))
                f.transportCc = true;
        }
        out.push_back(f);
    }
    gst_sdp_message_free(message);
    return out;
}

// An offer as a browser writes it: its own extension ids, and extensions we do not speak.
const char* const browserOffer =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1\r\n"
    "a=msid-semantic: WMS stream\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:8hhY\r\n"
    "a=ice-pwd:asd88fgpdd777uzjYhagZg4Z\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 "
    "7B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:"
    "A1:2C:19:08\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
    "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
    "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
    "a=sendonly\r\n"
    "a=msid:stream audio\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=rtcp-fb:111 transport-cc\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "a=ssrc:1001 cname:browser\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:8hhY\r\n"
    "a=ice-pwd:asd88fgpdd777uzjYhagZg4Z\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 "
    "7B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:"
    "A1:2C:19:08\r\n"
    "a=setup:actpass\r\n"
    "a=mid:1\r\n"
    "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"
    "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
    "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
    "a=sendonly\r\n"
    "a=msid:stream video\r\n"
    "a=rtcp-mux\r\n"
    "a=rtcp-rsize\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtcp-fb:96 goog-remb\r\n"
    "a=rtcp-fb:96 transport-cc\r\n"
    "a=rtcp-fb:96 ccm fir\r\n"
    "a=rtcp-fb:96 nack\r\n"
    "a=rtcp-fb:96 nack pli\r\n"
    "a=ssrc:1002 cname:browser\r\n";

// Incompressible moving content at a small size: the encoder fills whatever target it is given.
std::shared_ptr<webrtc::PipelineTrack> noise() {
    return webrtc::PipelineTrack::launch(
        webrtc::MediaKind::video,
        QStringLiteral("videotestsrc is-live=true pattern=snow ! video/x-raw,width=640,height=360,framerate=30/1 ! "
                       "videoconvert ! video/x-raw,format=I420 ! appsink name=out max-buffers=2 drop=true"));
}

webrtc::SenderPtr sendNoise(Loopback& link, webrtc::StreamPtr& stream, int maxBitrate) {
    stream = webrtc::MediaStream::create();
    stream->addTrack(noise());
    webrtc::SenderPtr video = link.offerer->addTrack(stream->getVideoTracks().front(), {stream});
    webrtc::RtpSendParameters p = video->parameters();
    p.encodings[0].maxBitrate = maxBitrate;
    runTask(video->setParameters(p));
    return video;
}

} // namespace

TEST(CongestionFeedback, OfferAndAnswerCarryTransportWideFeedbackWithItsExtension) {
    Loopback link;
    auto stream = webrtc::MediaStream::create();
    link.offerer->addTransceiver(webrtc::MediaKind::audio, {webrtc::TransceiverDirection::sendonly, {stream}});
    link.offerer->addTransceiver(webrtc::MediaKind::video, {webrtc::TransceiverDirection::sendonly, {stream}});
    link.offerer->createDataChannel(QStringLiteral("input"));
    link.negotiate();
    const auto offer = feedbackOf(link.offerer->localDescription()->sdp);
    const auto answer = feedbackOf(link.offerer->remoteDescription()->sdp);
    ASSERT_EQ(offer.size(), 2u);
    ASSERT_EQ(answer.size(), 2u);
    for (size_t i = 0; i < offer.size(); ++i) {
        SCOPED_TRACE(offer[i].media.toStdString());
        EXPECT_TRUE(offer[i].transportCc);
        EXPECT_FALSE(offer[i].extensionId.isEmpty());
        EXPECT_TRUE(answer[i].transportCc);
        EXPECT_EQ(answer[i].extensionId, offer[i].extensionId);
    }

    // A browser's offer: the answer takes its id for the extension, and only that extension.
    auto answerer = webrtc::PeerConnection::create(Json::object());
    runTask(answerer->setRemoteDescription({QStringLiteral("offer"), QString::fromLatin1(browserOffer)}));
    const webrtc::SessionDescription reply = runTask(answerer->createAnswer());
    runTask(answerer->setLocalDescription(reply));
    const auto accepted = feedbackOf(reply.sdp);
    ASSERT_EQ(accepted.size(), 2u);
    for (const Feedback& f : accepted) {
        SCOPED_TRACE(f.media.toStdString());
        EXPECT_TRUE(f.transportCc);
        EXPECT_EQ(f.extensionId, QStringLiteral("3"));
    }
    EXPECT_FALSE(reply.sdp.contains(QLatin1String("sdes:mid")));
    EXPECT_FALSE(reply.sdp.contains(QLatin1String("abs-send-time")));
    answerer->dispose();
}

TEST(CongestionFeedback, TheHostsEncoderFollowsTheViewersFeedbackUnderItsMaximum) {
    Loopback link;
    webrtc::StreamPtr stream;
    webrtc::SenderPtr video = sendNoise(link, stream, 8'000'000);
    EXPECT_FALSE(video->bandwidthEstimate());
    link.negotiate();
    ASSERT_TRUE(waitUntil([&] { return video->bandwidthEstimate().has_value(); }, 60s));

    // The estimate moves (up on a free path, down on a machine too loaded to
    // take it all), the encoder's target with it, never past the maximum.
    int highest = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            highest = std::max({highest, video->bandwidthEstimate().value_or(0), video->encoderBitrate()});
            return std::abs(video->bandwidthEstimate().value_or(0) - 3'000'000) > 300'000;
        },
        60s))
        << video->bandwidthEstimate().value_or(0);
    EXPECT_LE(highest, 8'000'000);
    EXPECT_TRUE(waitUntil([&] {
        const int estimate = video->bandwidthEstimate().value_or(0);
        return std::abs(video->encoderBitrate() - estimate) <= estimate / 25;
    })) << video->encoderBitrate()
        << " for " << video->bandwidthEstimate().value_or(0);

    // A lower maximum holds the estimate and the encoder under it at once.
    webrtc::RtpSendParameters p = video->parameters();
    p.encodings[0].maxBitrate = 1'000'000;
    runTask(video->setParameters(p));
    EXPECT_LE(video->encoderBitrate(), 1'000'000);
    spinFor(std::chrono::milliseconds(1500));
    EXPECT_LE(video->bandwidthEstimate().value_or(0), 1'000'000);
    EXPECT_LE(video->encoderBitrate(), 1'000'000);

    link.offerer->dispose();
    link.answerer->dispose();
    stream->dispose();
}

namespace {

// The rate in the namespace, over time, as the child reports it.
struct LimitRun {
    double free = -1;           // highest rate before the limit
    double downAfter = -1;      // s from the limit to a rate under it
    double limitedHighest = -1; // highest rate in the 6 s after that
    double limitedSent = -1;    // bit/s really sent in those 6 s
    double upAfter = -1;        // s from lifting it to a rate well above it
};

constexpr int limitKbit = 1000;

// RTP bytes the video payloader has sent, counted on its output: webrtcbin's
// statistics leave the outbound stream out for seconds while the link is
// limited, so they cannot measure what was sent then.
class SentBytes {
public:
    explicit SentBytes(webrtc::PeerConnection& pc) {
        GstObject* pipeline = gst_object_get_parent(GST_OBJECT(pc.webrtcbin()));
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
        GValue item = G_VALUE_INIT;
        while (!_pad && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* factory = gst_element_get_factory(element);
            if (factory && std::string_view(GST_OBJECT_NAME(factory)) == "rtpvp8pay")
                _pad = gst_element_get_static_pad(element, "src");
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        gst_object_unref(pipeline);
        if (_pad)
            _probe =
                gst_pad_add_probe(_pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                                  &SentBytes::count, this, nullptr);
    }
    ~SentBytes() {
        if (_pad) {
            gst_pad_remove_probe(_pad, _probe);
            gst_object_unref(_pad);
        }
    }
    SentBytes(const SentBytes&) = delete;
    SentBytes& operator=(const SentBytes&) = delete;

    bool found() const { return _pad != nullptr; }
    quint64 bytes() const { return _bytes.load(); }

private:
    static GstPadProbeReturn count(GstPad*, GstPadProbeInfo* info, gpointer self) {
        auto* counter = static_cast<SentBytes*>(self);
        if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info); buffer && (info->type & GST_PAD_PROBE_TYPE_BUFFER))
            counter->_bytes += gst_buffer_get_size(buffer);
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
            GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
            for (guint i = 0; i < gst_buffer_list_length(list); ++i)
                counter->_bytes += gst_buffer_get_size(gst_buffer_list_get(list, i));
        }
        return GST_PAD_PROBE_OK;
    }

    GstPad* _pad = nullptr;
    gulong _probe = 0;
    std::atomic<quint64> _bytes{0};
};

int runTc(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"tc", "qdisc"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    const int status = runCommand(argv, std::chrono::seconds(60), &output);
    if (status != 0)
        std::printf("tc qdisc %s: %d %s\n", args.front().c_str(), status, output.c_str());
    return status;
}

} // namespace

// Runs in a network namespace of its own: both peers on its loopback, and a
// token bucket on that loopback to limit the link.
VELMORA_TEST_CHILD(limited_link) {
    if (runCommand({"ip", "link", "set", "lo", "up"}) != 0)
        return 3;
    Loopback link;
    webrtc::StreamPtr stream;
    webrtc::SenderPtr video = sendNoise(link, stream, 8'000'000);
    link.negotiate();
    SentBytes sent(*link.offerer);
    if (!sent.found())
        return 7;
    if (!waitUntil([&] { return video->bandwidthEstimate().has_value(); }, 60s)) {
        std::printf("no feedback\n");
        return 4;
    }
    LimitRun run;
    auto rate = [&] { return double(video->encoderBitrate()); };
    auto waitFor = [&](auto done, std::chrono::seconds limit) {
        QElapsedTimer t;
        t.start();
        return waitUntil(done, limit) ? double(t.elapsed()) / 1000 : -1.0;
    };
    waitFor([&] { return (run.free = std::max(run.free, rate())) >= 4'000'000; }, 15s);

    if (runTc({"add", "dev", "lo", "root", "handle", "1:", "tbf", "rate", std::to_string(limitKbit) + "kbit", "burst",
               "20kb", "latency", "50ms"}) != 0)
        return 5;
    run.downAfter = waitFor([&] { return rate() <= limitKbit * 1000.0; }, 30s);
    if (run.downAfter >= 0) {
        QElapsedTimer t;
        t.start();
        const quint64 before = sent.bytes();
        while (t.elapsed() < 6000) {
            run.limitedHighest = std::max(run.limitedHighest, rate());
            spinFor(std::chrono::milliseconds(50));
        }
        run.limitedSent = double(sent.bytes() - before) * 8000 / double(t.elapsed());
    }
    if (runTc({"del", "dev", "lo", "root"}) != 0)
        return 6;
    run.upAfter = waitFor([&] { return rate() >= 2.0 * limitKbit * 1000.0; }, 45s);
    std::printf("limited-link free=%.0f down=%.2f limited=%.0f sent=%.0f up=%.2f\n", run.free, run.downAfter,
                run.limitedHighest, run.limitedSent, run.upAfter);
    std::fflush(stdout);
    link.offerer->dispose();
    link.answerer->dispose();
    stream->dispose();
    return 0;
}

TEST(CongestionFeedback, ALimitedLinkBringsTheRateDownAndLiftingItBringsItBack) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a network namespace and its traffic control need root";
    if (runCommand({"unshare", "--net", "--", "tc", "qdisc", "show", "dev", "lo"}) != 0)
        GTEST_SKIP() << "no network namespaces or no tc here";
    const std::string log = "/tmp/velmora-limited-link-" + std::to_string(getpid()) + ".log";
    Process::Options o;
    o.logFile = log;
    // The child draws nothing, and this process's display is out of reach from another network namespace.
    o.env["QT_QPA_PLATFORM"] = "offscreen";
    o.env["DISPLAY"] = "";
    Process child = Process::start({"unshare", "--net", "--", selfExecutable(), "--velmora-child", "limited_link"}, o);
    const int status = child.wait(std::chrono::seconds(170));
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(log.c_str());
    ASSERT_EQ(status, 0) << text.str();
    LimitRun run;
    const std::string all = text.str();
    const size_t at = all.find("limited-link ");
    ASSERT_NE(at, std::string::npos) << all;
    ASSERT_EQ(std::sscanf(all.c_str() + at, "limited-link free=%lf down=%lf limited=%lf sent=%lf up=%lf", &run.free,
                          &run.downAfter, &run.limitedHighest, &run.limitedSent, &run.upAfter),
              5)
        << all;
    EXPECT_GE(run.free, 3'000'000) << all;
    EXPECT_LE(run.free, 8'000'000) << all;
    EXPECT_GE(run.downAfter, 0) << "the rate never came under the limit: " << all;
    // Probing above the limit is expected, staying well above it is not.
    EXPECT_LE(run.limitedHighest, 1.6 * limitKbit * 1000) << all;
    // The encoder holds the rate it is given: what leaves is what the link takes, not several times more.
    EXPECT_LE(run.limitedSent, 1.3 * limitKbit * 1000) << all;
    EXPECT_GE(run.upAfter, 0) << "the rate never came back: " << all;
}

namespace {
// A bottleneck of `capacity` bit/s with a 100 ms queue, fed at the target in
// 1200-byte packets; `paced` < 1 is an encoder that fills only part of it.
struct ModelPath {
    double capacity;
    double paced = 1.0;
    std::int64_t now = 0;
    std::int64_t free = 0; // when the link is next idle
    std::int64_t baseDelay = 20'000'000;

    std::vector<webrtc::FeedbackPacket> send(int target, std::int64_t duration) {
        std::vector<webrtc::FeedbackPacket> out;
        const double gap = 1200.0 * 8 / (target * paced) * 1e9;
        for (std::int64_t end = now + duration; now < end; now += std::int64_t(gap)) {
            webrtc::FeedbackPacket p{now, std::nullopt, 1200};
            const std::int64_t start = std::max(now, free);
            if (start - now <= 100'000'000) {
                free = start + std::int64_t(1200 * 8 / capacity * 1e9);
                p.arrived = free + baseDelay;
            }
            out.push_back(p);
        }
        return out;
    }
};

// Runs the estimator on the path for `seconds`, feedback every 100 ms; answers the targets of the last second.
std::vector<int> drive(webrtc::BandwidthEstimator& e, ModelPath& path, int seconds) {
    std::vector<int> last;
    for (int i = 0; i < seconds * 10; ++i) {
        const int target = e.update(path.send(e.target(), 100'000'000));
        if (i >= (seconds - 1) * 10)
            last.push_back(target);
    }
    return last;
}
} // namespace

TEST(BandwidthEstimator, SettlesUnderAModelBottleneckAndClimbsBackWhenItWidens) {
    webrtc::BandwidthEstimator e(3'000'000, 8'000'000);
    ModelPath path{20e6};
    auto last = drive(e, path, 8);
    EXPECT_EQ(last.back(), 8'000'000); // a wide path: up to the maximum, never past it

    path.capacity = 1.5e6;
    last = drive(e, path, 15);
    // Probing goes a little past the path, then backs off: never far, never for long.
    EXPECT_LE(*std::max_element(last.begin(), last.end()), 1.5e6 * 1.25);
    EXPECT_GE(*std::min_element(last.begin(), last.end()), 1.5e6 * 0.5);

    path.capacity = 6e6;
    last = drive(e, path, 15);
    EXPECT_GE(*std::min_element(last.begin(), last.end()), 4e6);

    // An encoder that does not fill the target (an idle screen) proves nothing: no climb.
    webrtc::BandwidthEstimator idle(2'000'000, 8'000'000);
    ModelPath quiet{20e6, 0.1};
    last = drive(idle, quiet, 5);
    EXPECT_EQ(last.back(), 2'000'000);

    // Heavy loss with no queue to see (a lossy radio link) still cuts.
    webrtc::BandwidthEstimator lossy(4'000'000, 8'000'000);
    std::vector<webrtc::FeedbackPacket> report;
    for (std::int64_t t = 0; t <= 250'000'000; t += 2'000'000)
        report.push_back(
            {t, (t / 2'000'000) % 4 == 0 ? std::nullopt : std::optional<std::int64_t>(t + 5'000'000), 1200});
    EXPECT_LT(lossy.update(report), 4'000'000 * 0.9);
}

TEST(BandwidthEstimator, ShowsAPathLimitFromACutUntilTheTargetIsBackAtItsMaximum) {
    webrtc::BandwidthEstimator e(3'000'000, 8'000'000);
    ModelPath path{20e6};
    // Climbing from the start on a wide path: no limit shown on the way.
    bool limited = false;
    for (int i = 0; i < 80; ++i) {
        e.update(path.send(e.target(), 100'000'000));
        limited = limited || e.pathLimited();
    }
    EXPECT_FALSE(limited);
    EXPECT_EQ(e.target(), 8'000'000);

    path.capacity = 1.5e6;
    drive(e, path, 5);
    EXPECT_TRUE(e.pathLimited());
    path.capacity = 20e6;
    drive(e, path, 4);
    EXPECT_TRUE(e.pathLimited()) << e.target(); // still climbing back
    drive(e, path, 20);
    EXPECT_EQ(e.target(), 8'000'000);
    EXPECT_FALSE(e.pathLimited());

    // A maximum set under the target is not the path's limit either.
    path.capacity = 1.5e6;
    drive(e, path, 5);
    ASSERT_TRUE(e.pathLimited());
    e.setMaximum(500'000);
    EXPECT_FALSE(e.pathLimited());
}
