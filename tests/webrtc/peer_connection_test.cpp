// The W3C-shaped layer on real webrtcbin peers: configuration, data
// channels with back-pressure, sender parameters on a live encoder, capture.
#include "tests/support/processes.h"
#include "tests/webrtc/linux_capture.h"
#include "tests/webrtc/loopback.h"
#include "webrtc/desktop_capturer.h"
#include "webrtc/video_renderer.h"

#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QVideoFrameFormat>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

using namespace velmora;
using namespace velmora::test;
using webrtc::DataChannelState;

// Registration happens during static initialisation, before the tests run, so the capture source
// is in place for the first one. GoogleTest takes ownership of the environment; the pointer exists
// just to give the call somewhere to run.
static const auto* const linuxCapture = ::testing::AddGlobalTestEnvironment(new LinuxCaptureEnvironment);

// Feeds create() configurations it must take and others it must refuse. No connection is
// attempted, so the example hosts need not exist.
TEST(PeerConnectionConfiguration, IceServersAsTheServerSendsThem) {
    webrtc::initialize();
    // From no settings at all up to a TURN entry with several URLs and a credential full of
    // punctuation, which must get through without upsetting the parsing.
    const Json accepted[] = {
        Json::object(),
        Json{{"iceServers", Json::array()}, {"sdpSemantics", "unified-plan"}},
        Json{{"iceServers", {{{"urls", "stun:stun.example.org:3478"}}}}},
        Json{{"iceServers",
              {{{"urls", {"turn:turn.example.org:3478?transport=udp", "turns:turn.example.org:5349"}},
                {"username", "1735689600:device"},
                {"credential", "s3cr/t+=:@"}}}}},
    };
    for (const Json& c : accepted)
        EXPECT_NO_THROW(webrtc::PeerConnection::create(c)) << json::dump(c).toStdString();

    // Each entry is wrong in its own way: an unsupported SDP dialect, a string where a list
    // belongs, a TURN server without a credential, a foreign URL scheme, a number as URL, and a
    // login written inside the URL.
    const Json refused[] = {
        Json{{"sdpSemantics", "plan-b"}},
        Json{{"iceServers", "stun:x"}},
        Json{{"iceServers", {{{"urls", "turn:turn.example.org:3478"}, {"username", "u"}}}}},
        Json{{"iceServers", {{{"urls", "http://example.org"}}}}},
        Json{{"iceServers", {{{"urls", 5}}}}},
        Json{{"iceServers",
              {{{"urls", "turn:user:pw@turn.example.org"}, {"username", "u"}, {"credential", "topsecret"}}}}},
    };
    // A refusal has to be a VelmoraError; another exception type escapes the catch and fails the
    // test.
    for (const Json& c : refused) {
        try {
            webrtc::PeerConnection::create(c);
            ADD_FAILURE() << "accepted " << json::dump(c).toStdString();
        } catch (const VelmoraError& e) {
            // The last entry holds this word as its credential: the error may describe what is
            // wrong with a configuration but must not quote its secret.
            EXPECT_FALSE(e.message().contains(QStringLiteral("topsecret"))) << e.message().toStdString();
        }
    }
}

// Opens two channels with different options, checks that the far side sees them, then pushes bulk
// data, text and a close through the ordered one.
TEST(DataChannels, OptionsReachThePeerAndBulkSendsKeepOrderUnderBackPressure) {
    Loopback link;
    webrtc::DataChannelInit init;
    init.protocol = QStringLiteral("sctp");
    webrtc::ChannelPtr bulk = link.offerer->createDataChannel(QStringLiteral("bulk"), init);
    webrtc::DataChannelInit loose;
    loose.ordered = false;
    loose.maxRetransmits = 0;
    webrtc::ChannelPtr lossy = link.offerer->createDataChannel(QStringLiteral("lossy"), loose);
    std::vector<DataChannelState> states;
    // Set before negotiation so that no transition is missed. The check below wants exactly one
    // report, open, with nothing for the initial state.
    bulk->onStateChange = [&](DataChannelState s) { states.push_back(s); };
    link.negotiate();
    ASSERT_TRUE(waitUntil([&] { return bulk->readyState() == DataChannelState::open && link.received.size() == 2; }));
    EXPECT_EQ(states, std::vector<DataChannelState>{DataChannelState::open});
    // The answerer may get the channels in either order, so they are told apart by label.
    webrtc::ChannelPtr far = link.received[0]->label() == QLatin1String("bulk") ? link.received[0] : link.received[1];
    webrtc::ChannelPtr farLossy = far == link.received[0] ? link.received[1] : link.received[0];
    EXPECT_EQ(far->protocol(), QStringLiteral("sctp"));
    EXPECT_TRUE(far->ordered());
    EXPECT_FALSE(farLossy->ordered());

    // 16 MiB in 64 KiB blocks, each send awaited: the channel takes them as
    // fast as the transport drains, never buffering far past its limit.
    constexpr int blocks = 256;
    constexpr int blockSize = 64 * 1024;
    quint64 received = 0;
    int outOfOrder = 0;
    // Whole blocks received so far give the index of the next one, and the sender fills block i
    // with the byte i. After three blocks, received is 196608, divided by 65536 is 3, so the next
    // must start with 3. With 256 blocks each index fits one byte without repeating. The size test
    // comes first, so an empty message is not indexed.
    far->onMessage = [&](const webrtc::DataChannelMessage& m) {
        if (!m.binary || m.data.size() != blockSize || quint8(m.data[0]) != quint8(received / blockSize))
            ++outOfOrder;
        received += quint64(m.data.size());
    };
    // Highest buffered amount seen, sampled right after each send returns.
    quint64 mostBuffered = 0;
    // The coroutine reads its captures through the closure, so the lambda is a named local that
    // outlives the task; a temporary would be gone at the first resume.
    auto sender = [&]() -> QCoro::Task<> {
        for (int i = 0; i < blocks; ++i) {
            QByteArray block(blockSize, char(i));
            co_await bulk->sendBinary(block);
            mostBuffered = std::max(mostBuffered, bulk->bufferedAmount());
        }
    };
    runTask(sender(), std::chrono::seconds(60));
    // A finished send means the channel accepted the block, not that the peer has it, hence this
    // second wait for the full 16777216 bytes.
    ASSERT_TRUE(waitUntil([&] { return received == quint64(blocks) * blockSize; }, std::chrono::seconds(30)))
        << received;
    EXPECT_EQ(outOfOrder, 0);
    // A send may start just under the limit and add its whole block, so one block over the limit
    // is tolerated.
    EXPECT_LE(mostBuffered, webrtc::DataChannel::maxBuffered + blockSize);
    EXPECT_GT(mostBuffered, 0u); // the amount is really tracked

    // Text, then close: the peer sees it closed, and sending then fails.
    QString text;
    // Replaces the counting handler, so the text does not disturb outOfOrder. The non-ASCII quotes
    // also show whether UTF-8 survives the trip.
    far->onMessage = [&](const webrtc::DataChannelMessage& m) {
        if (!m.binary)
            text = m.text();
    };
    runTask(bulk->sendText(QStringLiteral("« fin »")));
    ASSERT_TRUE(waitUntil([&] { return !text.isEmpty(); }));
    EXPECT_EQ(text, QStringLiteral("« fin »"));
    runTask(bulk->close());
    // The near side is closed as soon as close() completes, while the far side learns of it
    // through the transport and gets some time.
    EXPECT_EQ(bulk->readyState(), DataChannelState::closed);
    EXPECT_TRUE(waitUntil([&] { return far->readyState() == DataChannelState::closed; }, std::chrono::seconds(5)));
    EXPECT_THROW(runTask(bulk->sendText(QStringLiteral("x"))), StateError);
}

namespace {
// Builds getDisplayMedia constraints for one screen, demanding exactly that id at 30 frames a
// second; sound is off unless the caller passes true.
QVariantMap screen(const QString& id, QVariant audio = false) {
    return QVariantMap{{QStringLiteral("video"),
                        QVariantMap{{QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), id}}},
                                    {QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("frameRate"), 30.0}}}}},
                       {QStringLiteral("audio"), audio}};
}
} // namespace

namespace {
// Keeps the newest frame a local track delivers (BGRx).
class FrameGrabber : public webrtc::TrackSink {
public:
    // Copies the bytes out, because the mapped memory is no longer valid after the unmap. A buffer
    // that cannot be mapped leaves the previous picture and the count as they were.
    void onSample(GstSample* sample) override {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return;
        std::lock_guard lock(mutex);
        last = QByteArray(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
        ++frames;
        gst_buffer_unmap(buffer, &map);
    }
    std::mutex mutex;
    QByteArray last;
    int frames = 0;
};
} // namespace

// Splits one virtual display into two monitors and checks listing, cropping to one monitor,
// damage-driven frames and the errors for bad constraints.
TEST(DesktopCapture, MonitorsAreSourcesByIndexAndConstraintsAreChecked) {
    XvfbDisplay display(640, 360);
    QByteArray saved = qgetenv("DISPLAY");
    // Capture finds its X server through DISPLAY, which stays redirected until the end because the
    // later getDisplayMedia calls need it too.
    qputenv("DISPLAY", QByteArray::fromStdString(display.name()));
    // The geometry reads width in pixels/millimetres x height in pixels/millimetres + offsets: two
    // halves of 320x360, the second starting at x = 320.
    ASSERT_EQ(
        runCommand({"xrandr", "--display", display.name(), "--setmonitor", "gauche", "320/80x360/45+0+0", "none"}), 0);
    ASSERT_EQ(
        runCommand({"xrandr", "--display", display.name(), "--setmonitor", "droite", "320/80x360/45+320+0", "none"}),
        0);
    auto sources = runTask(webrtc::DesktopCapturer::getSources());
    auto windows = runTask(webrtc::DesktopCapturer::getSources(webrtc::SourceType::window));
    EXPECT_TRUE(windows.isEmpty());
    ASSERT_GE(sources.size(), 2);
    QStringList ids;
    for (const auto& s : sources)
        ids << s.id;
    EXPECT_EQ(ids.mid(0, 2), (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
    // The listing order of the monitors is not assumed. Whichever starts at x = 320 is the right
    // one, and the next check confirms its full rectangle.
    int right = sources[0].geometry.x() == 320 ? 0 : 1;
    EXPECT_EQ(sources[right].geometry, QRect(320, 0, 320, 360));

    webrtc::StreamPtr stream = runTask(webrtc::DesktopCapturer::getDisplayMedia(screen(QString::number(right))));
    ASSERT_EQ(stream->getTracks().size(), 1u); // no sound asked
    webrtc::TrackPtr video = stream->getVideoTracks().front();
    EXPECT_EQ(video->frameSize(), QSize(320, 360));
    EXPECT_EQ(video->readyState(), webrtc::TrackState::live);

    // Drawing on the other monitor makes no frame of this one; drawing on it does.
    FrameGrabber grabber;
    video->addSink(&grabber);
    ASSERT_TRUE(waitUntil([&] { return grabber.frames > 0; }));
    Display* x = XOpenDisplay(display.name().c_str());
    GC gc = XCreateGC(x, DefaultRootWindow(x), 0, nullptr);
    // Fills a square 10 pixels inside the monitor that starts at left: x from 10 to 109 for the
    // left one, 330 to 429 for the right one. XSync makes sure the server has handled it before
    // the test goes on.
    auto paint = [&](int left, unsigned long colour) {
        XSetForeground(x, gc, colour);
        XFillRectangle(x, DefaultRootWindow(x), gc, left + 10, 10, 100, 100);
        XSync(x, False);
    };
    // Lets frames already under way arrive, so they are not counted against the paints that
    // follow.
    spinFor(std::chrono::milliseconds(100));
    int before = grabber.frames;
    // A new colour each time makes every paint a real change. Ten rounds of 30 ms take about 300
    // ms, well within one refresh period.
    for (int i = 0; i < 10; ++i) {
        paint(0, 0x100000u * unsigned(i + 1));
        spinFor(std::chrono::milliseconds(30));
    }
    EXPECT_LE(grabber.frames - before, 1); // at most the once-a-second refresh
    before = grabber.frames;
    paint(320, 0x00ff00);
    // The wait is shorter than the one-second refresh, so a frame in time points to the damage and
    // not to the timer.
    EXPECT_TRUE(waitUntil([&] { return grabber.frames > before; }, std::chrono::milliseconds(500)));
    // The track was given a plain pointer to a local object, so the sink is taken off before it
    // goes out of scope.
    video->removeSink(&grabber);
    XFreeGC(x, gc);
    XCloseDisplay(x);
    video->stop();
    EXPECT_EQ(video->readyState(), webrtc::TrackState::ended);

    // A well-formed request for a screen that does not exist is a capture failure with its own
    // code, whereas constraints naming no device are a format error.
    try {
        runTask(webrtc::DesktopCapturer::getDisplayMedia(screen(QStringLiteral("7"))));
        ADD_FAILURE() << "unknown screen captured";
    } catch (const AppException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("capture_failed"));
    }
    EXPECT_THROW(runTask(webrtc::DesktopCapturer::getDisplayMedia(QVariantMap{{QStringLiteral("video"), true}})),
                 FormatError);
    qputenv("DISPLAY", saved);
}

namespace {
// An edition's capture source that records what it is asked to open.
class RecordingSource : public webrtc::CaptureSource {
public:
    // A track with nothing behind it, enough for the stream to hold and count.
    struct Still : webrtc::MediaStreamTrack {
        explicit Still(webrtc::MediaKind kind) : MediaStreamTrack(kind, false) {}
    };
    QStringList calls;
    bool soundFails = false;
    // Leaves calls untouched, so listing the sources does not disturb the record of what was
    // opened.
    QList<webrtc::DesktopSource> screens() override {
        return {{QStringLiteral("3"), QStringLiteral("fictif"), QRect(0, 0, 8, 8)}};
    }
    webrtc::TrackPtr openScreen(const QString& id, double frameRate) override {
        calls << QStringLiteral("screen %1 %2").arg(id).arg(frameRate);
        return std::make_shared<Still>(webrtc::MediaKind::video);
    }
    webrtc::TrackPtr openSound() override {
        // Recorded before the possible throw, so a failed attempt still shows in calls.
        calls << QStringLiteral("sound");
        if (soundFails)
            throw VelmoraError(QStringLiteral("pas de son"));
        return std::make_shared<Still>(webrtc::MediaKind::audio);
    }
    GstElement* makeSoundOutput() override { return nullptr; }
};
} // namespace

// Swaps in a recording source to see how constraints become open calls, then removes it to see
// what is reported without one.
TEST(DesktopCapture, TheEditionsSourceOpensWhatTheConstraintsName) {
    // The capture source is shared by the whole process. The destructor puts the Linux one back on
    // each way out, including an exception, so later tests can still capture.
    struct Restore {
        ~Restore() { installLinuxCaptureSource(); }
    } restore;
    // The device id may also be a bare string instead of an exact map. No frame rate is given
    // here, and the expected call shows 30 as the default.
    const QVariantMap byString{
        {QStringLiteral("video"), QVariantMap{{QStringLiteral("deviceId"), QStringLiteral("3")}}}};
    QVariantMap withRate = screen(QStringLiteral("3"), true);
    withRate[QStringLiteral("video")] =
        QVariantMap{{QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), QStringLiteral("3")}}},
                    {QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("frameRate"), 12.5}}}};
    // Each row pairs constraints with the calls they must cause, in order, and the number of
    // tracks left in the stream. In the first, 12.5 must arrive unrounded; in the last, sound is
    // tried and fails, leaving one track.
    const struct {
        QVariantMap constraints;
        bool soundFails;
        QStringList calls;
        size_t tracks;
    } cases[] = {
        {withRate, false, {QStringLiteral("screen 3 12.5"), QStringLiteral("sound")}, 2},
        {byString, false, {QStringLiteral("screen 3 30")}, 1},
        // A sound that does not start leaves the picture alone.
        {screen(QStringLiteral("3"), true), true, {QStringLiteral("screen 3 30"), QStringLiteral("sound")}, 1},
    };
    for (const auto& c : cases) {
        // A fresh source per row, so calls starts empty.
        auto source = std::make_shared<RecordingSource>();
        source->soundFails = c.soundFails;
        webrtc::installCaptureSource(source);
        EXPECT_EQ(runTask(webrtc::DesktopCapturer::getSources()), source->screens());
        webrtc::StreamPtr stream = runTask(webrtc::DesktopCapturer::getDisplayMedia(c.constraints));
        EXPECT_EQ(source->calls, c.calls);
        EXPECT_EQ(stream->getTracks().size(), c.tracks);
        stream->dispose();
    }

    // Without an edition's source there is nothing to capture.
    webrtc::installCaptureSource(nullptr);
    EXPECT_TRUE(runTask(webrtc::DesktopCapturer::getSources()).isEmpty());
    try {
        runTask(webrtc::DesktopCapturer::getDisplayMedia(screen(QStringLiteral("0"))));
        ADD_FAILURE() << "captured without a source";
    } catch (const AppException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("capture_failed"));
    }
    // Asking for system sound directly reports the failure, unlike sound requested along with a
    // picture, whose failure is tolerated above.
    EXPECT_THROW(runTask(webrtc::DesktopCapturer::captureSystemSound()), VelmoraError);
}

// Paints an Xvfb screen and moves its pointer, then reads the result back from the captured
// pixels.
TEST(DesktopCapture, ChangesAndPointerMovesProduceFramesThatShowThem) {
    XvfbDisplay display(320, 240);
    QByteArray saved = qgetenv("DISPLAY");
    qputenv("DISPLAY", QByteArray::fromStdString(display.name()));
    webrtc::StreamPtr stream = runTask(webrtc::DesktopCapturer::getDisplayMedia(screen(QStringLiteral("0"))));
    // The capture is already open on the virtual display, so the variable can go back at once.
    qputenv("DISPLAY", saved);
    FrameGrabber grabber;
    webrtc::TrackPtr track = stream->getVideoTracks().front();
    track->addSink(&grabber);

    Display* x = XOpenDisplay(display.name().c_str());
    Window root = DefaultRootWindow(x);
    GC gc = XCreateGC(x, root, 0, nullptr);
    // Parks the pointer in the bottom right corner, away from the points sampled below, before the
    // screen is filled.
    XWarpPointer(x, None, root, 0, 0, 0, 0, 300, 230);
    XSetForeground(x, gc, 0x3366cc);
    XFillRectangle(x, root, gc, 0, 0, 320, 240);
    XSync(x, False);
    // Reads one pixel as 0xRRGGBB from rows of 320 four-byte BGRx pixels: (50, 50) sits at byte
    // (50 * 320 + 50) * 4 = 64200. Returns 0 until a complete picture has arrived.
    auto pixel = [&](int px, int py) {
        std::lock_guard lock(grabber.mutex);
        if (grabber.last.size() < 320 * 240 * 4)
            return 0u;
        const auto* p = reinterpret_cast<const uchar*>(grabber.last.constData()) + (py * 320 + px) * 4;
        return unsigned(p[2]) << 16 | unsigned(p[1]) << 8 | p[0];
    };
    // The fill reaches a frame at once (damage), not at the next idle refresh.
    EXPECT_TRUE(waitUntil([&] { return pixel(50, 50) == 0x3366ccu; }, std::chrono::milliseconds(800)));

    // The pointer is drawn where it is, and moving it alone makes a frame.
    XWarpPointer(x, None, root, 0, 0, 0, 0, 100, 100);
    XSync(x, False);
    // Looks through the 13x13 square around a point for anything but the fill colour. Since 0 also
    // stands for a missing picture, black pixels do not count as a drawn pointer.
    auto drawnNear = [&](int cx, int cy) {
        for (int dy = -6; dy <= 6; ++dy)
            for (int dx = -6; dx <= 6; ++dx)
                if (unsigned p = pixel(cx + dx, cy + dy); p != 0x3366ccu && p != 0)
                    return true;
        return false;
    };
    EXPECT_TRUE(waitUntil([&] { return drawnNear(100, 100); }, std::chrono::milliseconds(800)));
    EXPECT_FALSE(drawnNear(200, 50));

    track->removeSink(&grabber);
    XFreeGC(x, gc);
    XCloseDisplay(x);
    stream->dispose();
}

// Changes a sender's parameters while video is flowing and checks both the effect at the receiver
// and that refused changes leave the old values.
TEST(RtpSenders, ParametersReachTheRunningEncoderAndAreChecked) {
    XvfbDisplay display(640, 360);
    QByteArray saved = qgetenv("DISPLAY");
    qputenv("DISPLAY", QByteArray::fromStdString(display.name()));
    webrtc::StreamPtr stream = runTask(webrtc::DesktopCapturer::getDisplayMedia(screen(QStringLiteral("0"), true)));
    qputenv("DISPLAY", saved);

    Loopback link;
    webrtc::SenderPtr video = link.offerer->addTrack(stream->getVideoTracks().front(), {stream});
    webrtc::SenderPtr audio = link.offerer->addTrack(stream->getAudioTracks().front(), {stream});
    link.negotiate();
    ASSERT_TRUE(waitUntil([&] { return link.tracks.size() == 2; }));
    // Video was added first, and the test relies on its track event being first too.
    ASSERT_EQ(link.tracks[0].streams.size(), 1u);
    EXPECT_EQ(link.tracks[0].streams.front()->id(), stream->id());
    webrtc::VideoRenderer renderer;
    renderer.setSrcObject(link.tracks[0].streams.front());
    ASSERT_TRUE(waitUntil([&] { return renderer.videoSize() == QSize(640, 360); })) << renderer.videoWidth();

    webrtc::RtpSendParameters half = video->parameters();
    half.encodings[0].scaleResolutionDownBy = 2.0;
    half.encodings[0].maxBitrate = 500'000;
    // A factor of 2 turns 640x360 into 320x180, which the renderer must show without a new
    // negotiation.
    runTask(video->setParameters(half));
    EXPECT_EQ(video->parameters(), half);
    // The virtual screen is still, so a frame is asked for to carry the new size to the viewer
    // promptly.
    stream->getVideoTracks().front()->requestFrame();
    EXPECT_TRUE(waitUntil([&] { return renderer.videoSize() == QSize(320, 180); })) << renderer.videoWidth();

    // Two bad variants: a factor below 1, which would enlarge the picture, and a second encoding
    // on a sender that has one.
    webrtc::RtpSendParameters bad = half;
    bad.encodings[0].scaleResolutionDownBy = 0.5;
    EXPECT_THROW(runTask(video->setParameters(bad)), VelmoraError);
    bad = half;
    bad.encodings.append(webrtc::RtpEncodingParameters{});
    EXPECT_THROW(runTask(video->setParameters(bad)), VelmoraError);
    EXPECT_EQ(video->parameters(), half);
    // A video sender refuses an audio track, and a track that already has a sender cannot be added
    // again.
    EXPECT_THROW(runTask(video->replaceTrack(stream->getAudioTracks().front())), VelmoraError);
    EXPECT_THROW(link.offerer->addTrack(stream->getVideoTracks().front(), {stream}), StateError);

    renderer.setSrcObject(nullptr);
    // Without a source the renderer goes back to the default QSize, which is invalid, and not to
    // 0x0.
    EXPECT_EQ(renderer.videoSize(), QSize());
    link.offerer->dispose();
    link.answerer->dispose();
    stream->dispose();
    EXPECT_EQ(stream->getTracks().size(), 0u);
    (void)audio;
}

namespace {
// A point of the newest received picture away from the pointer (the centre at first), read as a standard VP8 decoder
// does: its planes are BT.601 with the video range, whatever their size.
class PointSampler : public webrtc::TrackSink {
public:
    // Samples the point a quarter of the way in from the left and top, and converts it to RGB by
    // hand so that no library's guess of the colour space gets in.
    void onSample(GstSample* sample) override {
        GstVideoInfo info;
        GstVideoFrame frame;
        if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
            !gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
            return;
        const int x = GST_VIDEO_INFO_WIDTH(&info) / 4, y = GST_VIDEO_INFO_HEIGHT(&info) / 4;
        // Rows are addressed by stride, which can be wider than the picture.
        auto at = [&](int plane, int px, int py) {
            return double(static_cast<const uchar*>(
                GST_VIDEO_FRAME_PLANE_DATA(&frame, plane))[py * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane) + px]);
        };
        // The chroma planes have half the resolution, hence x / 2 and y / 2. For 0x3366cc, Y, U, V
        // near 100, 180, 98 give l = 97.8, u = 52, v = -30, and so red 50, green 102, blue 203
        // against the true 51, 102, 204.
        const double l = 1.164 * (at(0, x, y) - 16), u = at(1, x / 2, y / 2) - 128, v = at(2, x / 2, y / 2) - 128;
        gst_video_frame_unmap(&frame);
        // Rounds and clamps, since saturated colours can land slightly outside 0 to 255 and QColor
        // would reject them.
        auto level = [](double c) { return std::clamp(int(std::lround(c)), 0, 255); };
        std::lock_guard lock(mutex);
        centre = QColor(level(l + 1.596 * v), level(l - 0.392 * u - 0.813 * v), level(l + 2.017 * u));
    }
    QColor last() {
        std::lock_guard lock(mutex);
        return centre;
    }

private:
    std::mutex mutex;
    QColor centre;
};

// Compares channel by channel, so one channel that is off cannot be hidden by two that match.
bool near(const QColor& a, const QColor& b, int levels) {
    return std::abs(a.red() - b.red()) <= levels && std::abs(a.green() - b.green()) <= levels &&
           std::abs(a.blue() - b.blue()) <= levels;
}

// QVideoFrame::toImage renders with OpenGL (Mesa) and Mesa unloads its driver
// at exit, before the leak check, which then cannot name it: keep it loaded.
void keepGlDriversLoaded() {
    // RTLD_NOLOAD opens nothing new; it returns the library already in memory, and RTLD_NODELETE
    // then pins it. So this has an effect only after a toImage call has brought the driver in.
    // Returning 0 continues the walk over the loaded objects.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

QString levels(const QColor& c) {
    return QStringLiteral("%1, %2, %3").arg(c.red()).arg(c.green()).arg(c.blue());
}
} // namespace

// Standard receivers and Velmora's own viewer both see the captured colours,
// below and above the size where GStreamer and Qt would guess BT.709.
TEST(RtpSenders, SolidColoursArriveTheSameAtEverySize) {
    // Allows for rounding and lossy coding on each channel; a picture decoded with the wrong
    // matrix would be further off in saturated colours.
    constexpr int tolerance = 4;
    for (const QSize size : {QSize(640, 360), QSize(1920, 1080)}) {
        SCOPED_TRACE(size.width());
        XvfbDisplay display(size.width(), size.height());
        QByteArray saved = qgetenv("DISPLAY");
        qputenv("DISPLAY", QByteArray::fromStdString(display.name()));
        webrtc::StreamPtr stream = runTask(webrtc::DesktopCapturer::getDisplayMedia(screen(QStringLiteral("0"))));
        qputenv("DISPLAY", saved);
        webrtc::TrackPtr video = stream->getVideoTracks().front();

        Loopback link;
        link.offerer->addTrack(video, {stream});
        link.negotiate();
        ASSERT_TRUE(waitUntil([&] { return link.tracks.size() == 1; }));
        PointSampler sampler;
        link.tracks[0].track->addSink(&sampler);
        webrtc::VideoRenderer renderer;
        renderer.setSrcObject(link.tracks[0].streams.front());
        // The same stream as one RGB plane, as a software OpenGL gets it.
        webrtc::VideoRenderer rgbRenderer;
        rgbRenderer.setRgbFrames(true);
        rgbRenderer.setSrcObject(link.tracks[0].streams.front());
        // Both viewers must have the full size before colours are judged.
        ASSERT_TRUE(waitUntil([&] { return renderer.videoSize() == size && rgbRenderer.videoSize() == size; }, 20s))
            << renderer.videoWidth();
        // toImage converts by what the frame declares, so the declaration itself is checked at
        // both sizes.
        EXPECT_EQ(renderer.lastFrame().surfaceFormat().colorSpace(), QVideoFrameFormat::ColorSpace_BT601);
        EXPECT_EQ(renderer.lastFrame().surfaceFormat().colorRange(), QVideoFrameFormat::ColorRange_Video);
        EXPECT_EQ(rgbRenderer.lastFrame().pixelFormat(), QVideoFrameFormat::Format_BGRX8888);

        Display* x = XOpenDisplay(display.name().c_str());
        GC gc = XCreateGC(x, DefaultRootWindow(x), 0, nullptr);
        for (const QColor colour :
             {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(0x33, 0x66, 0xcc)}) {
            SCOPED_TRACE(levels(colour).toStdString());
            // rgb() sets the top byte to opaque alpha; the mask leaves the 0xRRGGBB pixel value
            // that X expects.
            XSetForeground(x, gc, colour.rgb() & 0xffffff);
            XFillRectangle(x, DefaultRootWindow(x), gc, 0, 0, unsigned(size.width()), unsigned(size.height()));
            XSync(x, False);
            video->requestFrame();
            EXPECT_TRUE(waitUntil([&] { return near(sampler.last(), colour, tolerance); }, 5s))
                << "a standard receiver sees " << levels(sampler.last()).toStdString();
            // What the viewer's frame turns into, by the colour space it declares.
            QColor shown;
            // Polls a viewer until its picture matches, reading the same quarter point as
            // PointSampler. The last colour stays in shown, outside the lambda, for the failure
            // message.
            const auto shows = [&](const webrtc::VideoRenderer& viewer) {
                return waitUntil(
                    [&] {
                        const QImage image = viewer.lastFrame().toImage();
                        shown = image.isNull() ? QColor() : image.pixelColor(image.width() / 4, image.height() / 4);
                        return near(shown, colour, tolerance);
                    },
                    5s);
            };
            EXPECT_TRUE(shows(renderer)) << "the viewer shows " << levels(shown).toStdString();
            EXPECT_TRUE(shows(rgbRenderer)) << "the viewer's RGB frames show " << levels(shown).toStdString();
            // Called after the toImage conversions, when the driver is in memory and can be
            // pinned.
            keepGlDriversLoaded();
        }
        XFreeGC(x, gc);
        XCloseDisplay(x);
        // Sinks and viewers let go before the peers and the stream are disposed of.
        link.tracks[0].track->removeSink(&sampler);
        renderer.setSrcObject(nullptr);
        rgbRenderer.setSrcObject(nullptr);
        link.offerer->dispose();
        link.answerer->dispose();
        stream->dispose();
    }
}

namespace {
// The RTP timestamps of the Opus packets a sender hands to webrtcbin.
struct OpusStamps {
    std::mutex mutex;
    std::vector<guint32> stamps;

    // Notes the timestamp and lets each packet pass, returning OK even when it cannot be mapped.
    // Packets with another payload type are ignored.
    static GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (!gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp))
            return GST_PAD_PROBE_OK;
        if (gst_rtp_buffer_get_payload_type(&rtp) == 111) {
            auto* self = static_cast<OpusStamps*>(data);
            std::lock_guard lock(self->mutex);
            self->stamps.push_back(gst_rtp_buffer_get_timestamp(&rtp));
        }
        gst_rtp_buffer_unmap(&rtp);
        return GST_PAD_PROBE_OK;
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return stamps.size();
    }
};
} // namespace

// Standard receivers place each packet by its timestamp: a 10 ms packet that
// is not exactly 480 samples after the one before is concealed or thrown away.
TEST(RtpSenders, CapturedSoundIsStampedBySampleCount) {
    XvfbDisplay display(320, 180);
    QByteArray saved = qgetenv("DISPLAY");
    qputenv("DISPLAY", QByteArray::fromStdString(display.name()));
    webrtc::StreamPtr stream = runTask(webrtc::DesktopCapturer::getDisplayMedia(screen(QStringLiteral("0"), true)));
    qputenv("DISPLAY", saved);
    ASSERT_EQ(stream->getAudioTracks().size(), 1u);

    Loopback link;
    link.offerer->addTrack(stream->getAudioTracks().front(), {stream});
    OpusStamps opus;
    // The probes go on after addTrack, which gives webrtcbin its sink pad, and before negotiation,
    // so that no early packet is missed.
    GstIterator* pads = gst_element_iterate_sink_pads(link.offerer->webrtcbin());
    gst_iterator_foreach(
        pads,
        [](const GValue* value, gpointer data) {
            gst_pad_add_probe(GST_PAD(g_value_get_object(value)), GST_PAD_PROBE_TYPE_BUFFER, OpusStamps::onBuffer, data,
                              nullptr);
        },
        &opus);
    gst_iterator_free(pads);
    link.negotiate();
    // At 10 ms each, 300 packets are about three seconds of sound, long enough for drift or jitter
    // in the stamps to show.
    ASSERT_TRUE(waitUntil([&] { return opus.count() >= 300; }, 30s)) << opus.count();

    std::lock_guard lock(opus.mutex);
    std::map<qint64, int> steps;
    // Counts how often each distance between neighbours occurs. The subtraction is unsigned
    // 32-bit, so a wrap does no harm: from 0xFFFFFF00 to 0x000000E0 is still 480.
    for (size_t i = 1; i < opus.stamps.size(); ++i)
        ++steps[qint64(guint32(opus.stamps[i] - opus.stamps[i - 1]))];
    std::string seen;
    for (const auto& [step, n] : steps)
        seen += std::to_string(step) + " ×" + std::to_string(n) + " ";
    // One entry is allowed: 300 stamps must give 299 steps of 480. A single odd step adds a second
    // entry, and seen then lists all the steps with their counts.
    EXPECT_EQ(steps, (std::map<qint64, int>{{480, int(opus.stamps.size() - 1)}})) << seen;
    link.offerer->dispose();
    link.answerer->dispose();
    stream->dispose();
}
