// Two real PeerSessions on loopback: channels, input, files, media, close.
#include "tests/session/peer_session_fixture.h"
#include "tests/support/processes.h"
#include "tests/webrtc/linux_capture.h"
#include "webrtc/desktop_capturer.h"
#include "webrtc/video_renderer.h"

#include <QVideoSink>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstring>
#include <mutex>

using namespace velmora;
using namespace velmora::test;

static const auto* const linuxCapture = ::testing::AddGlobalTestEnvironment(new LinuxCaptureEnvironment);

namespace {

PointerInput pointer(double x) {
    return PointerInput{PointerAction::move, x, 0.5, PointerButton::left};
}

// The remote candidates one webrtcbin adds, in order, from its own log
// ("adding ICE candidate with mline:N, a=candidate:…").
class CandidateAdds {
public:
    explicit CandidateAdds(GstElement* webrtcbin) : _element(webrtcbin) {
        GSList* categories = gst_debug_get_all_categories();
        for (GSList* c = categories; c; c = c->next) {
            auto* category = static_cast<GstDebugCategory*>(c->data);
            if (std::strcmp(gst_debug_category_get_name(category), "webrtcbin") == 0)
                _category = category;
        }
        g_slist_free(categories);
        if (!_category)
            return;
        _threshold = gst_debug_category_get_threshold(_category);
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(&CandidateAdds::record, this, nullptr);
        gst_debug_category_set_threshold(_category, GST_LEVEL_LOG);
    }
    ~CandidateAdds() {
        if (!_category)
            return;
        gst_debug_category_set_threshold(_category, _threshold);
        gst_debug_remove_log_function(&CandidateAdds::record);
        gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
    }
    bool listening() const { return _category != nullptr; }
    QStringList added() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _added;
    }

private:
    static void record(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint, GObject* object,
                       GstDebugMessage* message, gpointer self) {
        auto* adds = static_cast<CandidateAdds*>(self);
        if (category != adds->_category || object != G_OBJECT(adds->_element))
            return;
        static const QString prefix = QStringLiteral("adding ICE candidate with mline:");
        const QString text = QString::fromUtf8(gst_debug_message_get(message));
        const qsizetype at = text.indexOf(QStringLiteral("candidate:"), prefix.size());
        if (text.startsWith(prefix) && at > 0) {
            std::lock_guard<std::mutex> lock(adds->_mutex);
            adds->_added << text.mid(at);
        }
    }

    GstElement* _element;
    GstDebugCategory* _category = nullptr;
    GstDebugLevel _threshold = GST_LEVEL_NONE;
    mutable std::mutex _mutex;
    QStringList _added;
};

Json candidatePayload(const char* candidate) {
    return Json{{"candidate", {{"candidate", candidate}, {"sdpMid", "audio0"}, {"sdpMLineIndex", 0}}}};
}

QString candidateOf(const Json& payload) {
    return json::fromStd(payload["candidate"]["candidate"].get<std::string>());
}

} // namespace

TEST(PeerSessionLoopback, ChannelsOpenAndCarryInputControlAndFiles) {
    SessionPair pair;
    pair.start();
    ASSERT_TRUE(pair.channelsOpen());
    EXPECT_EQ(pair.host.transfers.greets, 0);
    EXPECT_EQ(pair.host.controls.greets, 0);

    // Input events reach the host's onInput in order; an undecodable text is dropped.
    ASSERT_TRUE(waitUntil([&] { return pair.host.peer->connection() && pair.viewer.peer->connection(); }));
    for (int i = 0; i < 20; ++i)
        pair.viewer.peer->sendInput(pointer(i / 20.0));
    ASSERT_TRUE(waitUntil([&] { return pair.host.inputs.size() == 20; })) << pair.host.inputs.size();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(std::get<PointerInput>(pair.host.inputs[size_t(i)]).x, i / 20.0);

    // Control: text both ways.
    runTask(pair.viewer.controls.send(QStringLiteral("{\"type\":\"hello\"}")));
    runTask(pair.host.controls.send(QStringLiteral("{\"type\":\"state\"}")));
    ASSERT_TRUE(
        waitUntil([&] { return pair.host.controls.texts.size() == 1 && pair.viewer.controls.texts.size() == 1; }));
    EXPECT_EQ(pair.host.controls.texts.front(), QStringLiteral("{\"type\":\"hello\"}"));
    EXPECT_EQ(pair.viewer.controls.texts.front(), QStringLiteral("{\"type\":\"state\"}"));

    // Files: text and binary both ways, binary kept apart from text.
    QByteArray block(64 * 1024, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 7);
    runTask(pair.viewer.transfers.sendText(QStringLiteral("{\"type\":\"offre\",\"nom\":\"été.txt\"}")));
    runTask(pair.viewer.transfers.sendBytes(block));
    runTask(pair.host.transfers.sendBytes(QByteArray("\x00\x01\x02", 3)));
    runTask(pair.host.transfers.sendText(QStringLiteral("ok")));
    ASSERT_TRUE(waitUntil([&] {
        return pair.host.transfers.bytes.size() == 1 && pair.host.transfers.texts.size() == 1 &&
               pair.viewer.transfers.bytes.size() == 1 && pair.viewer.transfers.texts.size() == 1;
    }));
    EXPECT_EQ(pair.host.transfers.texts.front(), QStringLiteral("{\"type\":\"offre\",\"nom\":\"été.txt\"}"));
    EXPECT_EQ(pair.host.transfers.bytes.front(), block);
    EXPECT_EQ(pair.viewer.transfers.bytes.front(), QByteArray("\x00\x01\x02", 3));
    EXPECT_EQ(pair.viewer.transfers.texts.front(), QStringLiteral("ok"));
    EXPECT_EQ(pair.host.failed + pair.viewer.failed, 0);

    // Input after close is not sent: close has begun, `input` is still open.
    QCoro::Task<> closing = pair.viewer.peer->close();
    pair.viewer.peer->sendInput(pointer(0.99));
    runTask(std::move(closing));
    ASSERT_TRUE(waitUntil([&] { return pair.host.closed >= 1; }));
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(pair.host.inputs.size(), 20u);
}

namespace {

// Points the capture (not the application's own screen) at another X display.
class CaptureDisplay {
public:
    CaptureDisplay(int width, int height) : _display(width, height), _saved(qgetenv("DISPLAY")) {
        qputenv("DISPLAY", QByteArray::fromStdString(_display.name()));
        _x = XOpenDisplay(_display.name().c_str());
    }
    ~CaptureDisplay() {
        if (_x)
            XCloseDisplay(_x);
        qputenv("DISPLAY", _saved);
    }
    // Paints a rectangle on the root window, as an application drawing would.
    void paint(unsigned long pixel, int x, int y, int w, int h) {
        GC gc = XCreateGC(_x, DefaultRootWindow(_x), 0, nullptr);
        XSetForeground(_x, gc, pixel);
        XFillRectangle(_x, DefaultRootWindow(_x), gc, x, y, unsigned(w), unsigned(h));
        XFreeGC(_x, gc);
        XSync(_x, False);
    }

private:
    XvfbDisplay _display;
    QByteArray _saved;
    Display* _x = nullptr;
};

QVariantMap constraints(const QString& id) {
    return QVariantMap{{QStringLiteral("video"),
                        QVariantMap{{QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), id}}},
                                    {QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("frameRate"), 30.0}}}}},
                       {QStringLiteral("audio"), true}};
}

// A tone into the private PulseAudio server's default sink, whose monitor the host captures.
class Tone {
public:
    Tone() {
        prepareMedia();
        _pipeline = gst_parse_launch("audiotestsrc is-live=true wave=sine freq=440 volume=0.5 ! pulsesink", nullptr);
        gst_element_set_state(_pipeline, GST_STATE_PLAYING);
    }
    ~Tone() {
        gst_element_set_state(_pipeline, GST_STATE_NULL);
        gst_object_unref(_pipeline);
    }

private:
    GstElement* _pipeline;
};

// The loudest 16-bit sample seen on a track.
class LevelMeter : public webrtc::TrackSink {
public:
    void onSample(GstSample* sample) override {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
            return;
        const auto* samples = reinterpret_cast<const int16_t*>(map.data);
        int most = 0;
        for (size_t i = 0; i < map.size / 2; ++i)
            most = std::max(most, std::abs(int(samples[i])));
        gst_buffer_unmap(buffer, &map);
        peak = std::max(peak.load(), most);
    }
    std::atomic<int> peak{0};
};

webrtc::TrackPtr firstOf(const webrtc::StreamPtr& stream, webrtc::MediaKind kind) {
    auto tracks = kind == webrtc::MediaKind::video ? stream->getVideoTracks() : stream->getAudioTracks();
    return tracks.empty() ? nullptr : tracks.front();
}

} // namespace

TEST(PeerSessionLoopback, CapturedScreenAndSoundReachTheViewerAndReplaceStreamRestartsMedia) {
    CaptureDisplay screen(640, 360);
    Tone tone;
    auto sources = runTask(webrtc::DesktopCapturer::getSources());
    ASSERT_EQ(sources.size(), 1);
    EXPECT_EQ(sources.front().id, QStringLiteral("0"));
    webrtc::StreamPtr stream = runTask(webrtc::DesktopCapturer::getDisplayMedia(constraints(QStringLiteral("0"))));
    ASSERT_EQ(stream->getVideoTracks().size(), 1u);
    ASSERT_EQ(stream->getAudioTracks().size(), 1u);

    SessionPair pair(SessionPair::Options{stream, nullptr, true});
    pair.start();
    ASSERT_TRUE(pair.channelsOpen());
    ASSERT_TRUE(waitUntil([&] { return !pair.viewer.streams.empty(); }));
    webrtc::StreamPtr remote = pair.viewer.streams.front();
    ASSERT_TRUE(waitUntil(
        [&] { return firstOf(remote, webrtc::MediaKind::audio) && firstOf(remote, webrtc::MediaKind::video); }));

    webrtc::VideoRenderer renderer;
    runTask(renderer.initialize());
    QVideoSink sink;
    renderer.setVideoSink(&sink);
    renderer.setSrcObject(remote);
    ASSERT_TRUE(waitUntil([&] { return renderer.videoSize() == QSize(640, 360); })) << renderer.videoWidth();
    EXPECT_EQ(sink.videoFrame().size(), QSize(640, 360));
    EXPECT_EQ(sink.videoFrame().pixelFormat(), QVideoFrameFormat::Format_YUV420P);

    // A change on the screen is sent at once.
    quint64 before = renderer.framesRendered();
    screen.paint(0xff0000, 10, 10, 200, 100);
    ASSERT_TRUE(waitUntil([&] { return renderer.framesRendered() > before; }, std::chrono::seconds(5)));

    // Sound of the host's output arrives.
    LevelMeter meter;
    webrtc::TrackPtr remoteSound = firstOf(remote, webrtc::MediaKind::audio);
    remoteSound->addSink(&meter);
    EXPECT_TRUE(waitUntil([&] { return meter.peak.load() > 2000; }, std::chrono::seconds(10))) << meter.peak.load();
    remoteSound->removeSink(&meter);

    // Nothing sent: changes no longer reach the viewer.
    runTask(pair.host.peer->replaceStream(nullptr));
    spinFor(std::chrono::milliseconds(300));
    quint64 paused = renderer.framesRendered();
    screen.paint(0x00ff00, 0, 0, 640, 360);
    spinFor(std::chrono::milliseconds(600));
    EXPECT_EQ(renderer.framesRendered(), paused);

    // The stream again: pictures resume, on the same negotiation.
    runTask(pair.host.peer->replaceStream(stream));
    EXPECT_TRUE(waitUntil([&] { return renderer.framesRendered() > paused; }, std::chrono::seconds(5)));
    EXPECT_EQ(pair.host.descriptionsSent(), 1);
    EXPECT_EQ(pair.viewer.descriptionsSent(), 1);
    EXPECT_EQ(pair.host.failed + pair.viewer.failed, 0);

    renderer.setSrcObject(nullptr);
    runTask(pair.host.peer->close());
    runTask(pair.viewer.peer->close());
    stream->dispose();
}

TEST(PeerSessionLoopback, TracklessHostOffersBothMediaAndStartsSendingAfterReplaceStream) {
    CaptureDisplay screen(320, 240);
    SessionPair pair;
    pair.start();
    ASSERT_TRUE(pair.channelsOpen());
    ASSERT_FALSE(pair.host.sent.empty());
    const Json& offer = pair.host.sent.front();
    ASSERT_TRUE(offer.contains("description"));
    QString sdp = json::fromStd(offer["description"]["sdp"].get<std::string>());
    EXPECT_EQ(json::fromStd(offer["description"]["type"].get<std::string>()), QStringLiteral("offer"));
    EXPECT_TRUE(sdp.contains(QStringLiteral("m=audio")));
    EXPECT_TRUE(sdp.contains(QStringLiteral("m=video")));
    EXPECT_TRUE(sdp.contains(QStringLiteral("m=application")));
    EXPECT_LT(sdp.indexOf(QStringLiteral("m=audio")), sdp.indexOf(QStringLiteral("m=video")));
    EXPECT_TRUE(sdp.contains(QStringLiteral("a=sendonly")));

    webrtc::StreamPtr stream = runTask(webrtc::DesktopCapturer::getDisplayMedia(constraints(QStringLiteral("0"))));
    runTask(pair.host.peer->replaceStream(stream));
    ASSERT_TRUE(waitUntil([&] { return !pair.viewer.streams.empty(); }));
    webrtc::VideoRenderer renderer;
    runTask(renderer.initialize());
    renderer.setSrcObject(pair.viewer.streams.front());
    EXPECT_TRUE(waitUntil([&] { return renderer.videoSize() == QSize(320, 240); })) << renderer.videoWidth();

    // The tuning found the track-less video sender by its remembered kind.
    int tuned = 0;
    for (const auto& sender : pair.host.peer->connection()->getSenders()) {
        auto encoding = sender->parameters().encodings.front();
        if (sender->kind() == webrtc::MediaKind::video) {
            EXPECT_EQ(encoding.maxBitrate, 8'000'000);
            EXPECT_EQ(encoding.maxFramerate, 30.0);
            EXPECT_EQ(encoding.scaleResolutionDownBy, 1.0);
            ++tuned;
        } else {
            EXPECT_FALSE(encoding.maxBitrate);
        }
    }
    EXPECT_EQ(tuned, 1);
    EXPECT_EQ(pair.host.descriptionsSent(), 1);
    renderer.setSrcObject(nullptr);
    runTask(pair.host.peer->close());
    stream->dispose();
}

TEST(PeerSessionLoopback, CandidatesBeforeTheDescriptionAreAddedAfterItInArrivalOrder) {
    SessionPair pair;
    pair.hold = true;
    runTask(pair.viewer.peer->start(Json::array()));
    runTask(pair.host.peer->start(Json::array()));
    CandidateAdds adds(pair.viewer.peer->connection()->webrtcbin());
    ASSERT_TRUE(adds.listening());
    auto isCandidate = [](const Json& p) { return p.contains("candidate"); };
    ASSERT_TRUE(waitUntil([&] {
        return std::count_if(pair.held.begin(), pair.held.end(), [&](auto& h) { return isCandidate(h.second); }) > 0;
    }));
    // Before the offer: one of the test's own (loopback, a port nobody answers
    // on), the host's, then another of the test's; they wait for the description.
    QStringList expected;
    const Json first = candidatePayload("candidate:7 1 UDP 1000 127.0.0.1 9 typ host");
    pair.viewer.peer->handleSignal(first);
    expected << candidateOf(first);
    for (const auto& [to, payload] : pair.held)
        if (isCandidate(payload))
            expected << candidateOf(payload);
    pair.release(isCandidate);
    const Json last = candidatePayload("candidate:8 1 UDP 999 127.0.0.1 19 typ host");
    pair.viewer.peer->handleSignal(last);
    expected << candidateOf(last);
    ASSERT_TRUE(waitUntil([&] { return pair.viewer.peer->idle(); }));
    EXPECT_EQ(pair.viewer.failed, 0);
    EXPECT_TRUE(adds.added().isEmpty()) << adds.added().join(QLatin1Char('|')).toStdString();

    pair.hold = false;
    pair.release();
    ASSERT_TRUE(pair.channelsOpen());
    EXPECT_EQ(pair.host.failed + pair.viewer.failed, 0);
    // The host's candidates that came after its offer are added as they come.
    for (const Json& payload : pair.host.sent)
        if (isCandidate(payload) && !expected.contains(candidateOf(payload)))
            expected << candidateOf(payload);
    const Json later = candidatePayload("candidate:9 1 UDP 998 127.0.0.1 29 typ host");
    pair.viewer.peer->handleSignal(later);
    expected << candidateOf(later);
    EXPECT_TRUE(waitUntil([&] { return adds.added().size() >= expected.size(); }));
    EXPECT_EQ(adds.added().join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
}

TEST(PeerSessionLoopback, ViewOnlyHostIgnoresFilesAndCloseReachesThePeer) {
    SessionPair pair(SessionPair::Options{nullptr, nullptr, false});
    // Before `input` exists an event is dropped.
    pair.viewer.peer->sendInput(pointer(0.1));
    pair.start();
    ASSERT_TRUE(waitUntil([&] { return pair.viewer.controls.greets == 1 && pair.viewer.transfers.greets == 1; }));
    EXPECT_FALSE(pair.host.transfers.sendText);
    runTask(pair.viewer.transfers.sendText(QStringLiteral("{\"type\":\"hello\"}")));
    spinFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(pair.host.transfers.texts.isEmpty());

    runTask(pair.viewer.peer->close());
    EXPECT_TRUE(pair.viewer.controls.closed);
    EXPECT_TRUE(pair.viewer.transfers.closed);
    EXPECT_TRUE(waitUntil([&] { return pair.host.closed >= 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(pair.viewer.closed, 0); // nothing is signalled after close
    // After close nothing is signalled (input after close: ChannelsOpenAndCarryInputControlAndFiles).
    size_t sent = pair.viewer.sent.size();
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(pair.viewer.sent.size(), sent);
}
