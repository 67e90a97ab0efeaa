// Screen stream and data channels between two processes on loopback: the
// host (this process, on its own Xvfb and PulseAudio) and the viewer (a
// child of it). Signals travel over a local socket.
//
//   bench_webrtc video 1920x1080     latency of a small change on an idle
//                                    screen, then static and full-screen
//                                    motion: fps shown of those grabbed, CPU per side, bitrate
//   bench_webrtc data                64 KiB blocks, 1 MiB unacknowledged window
//                                    (VELMORA_BENCH_WINDOW_KIB, VELMORA_BENCH_ACK_KIB:
//                                    window and acknowledgement spacing, default 256)
//   bench_webrtc setup               start → all three channels open
//   bench_webrtc vanish              the viewer process is killed: time until the host's connection fails
//   bench_webrtc limit [1280x720]    full-screen motion over a link limited in steps (a token bucket on the
//                                    loopback of a network namespace of its own; needs root): the encoder's
//                                    rate, the estimate and what is really sent, every second
//
// Times are CLOCK_MONOTONIC, shared by both processes.

#include "base/async.h"
#include "platform/linux/linux_capture.h"
#include "platform/linux/x11_screen_track.h"
#include "session/channel_endpoints.h"
#include "session/media_setup.h"
#include "session/peer_session.h"
#include "tests/support/processes.h"
#include "tests/support/task.h"
#include "webrtc/desktop_capturer.h"
#include "webrtc/gst_support.h"
#include "webrtc/video_renderer.h"
#include "webrtc/webrtc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVideoFrame>

#include <X11/Xlib.h>
#include <csignal>
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

// After Qt: Xlib's macros would spoil its headers.
#include "bench/host_painter.h"

using namespace velmora;
using namespace velmora::bench;

namespace {

// User plus system time of all threads in the process. Divided by wall time it gives cores in use,
// so values above 1 are normal.
double cpuSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Used in place of a sleep: signalling, timers and coroutines on this thread go on while the time
// passes.
void runLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The condition is tested before the clock, so one that already holds succeeds whatever the limit.
// Events are handled in between, up to 5 ms at a time.
bool waitFor(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Newline-delimited JSON over a local socket.
class Wire : public QObject {
public:
    // Does not take ownership of the socket. The connection is tied to this object, so destroying
    // the Wire also stops the reading.
    explicit Wire(QLocalSocket* s) : socket(s) {
        connect(socket, &QLocalSocket::readyRead, this, [this] {
            // One readyRead may bring several lines or part of one. The loop takes every complete
            // line and leaves an unfinished one in the socket until its end arrives.
            while (socket->canReadLine()) {
                QByteArray line = socket->readLine();
                // Lines read while no handler is set are dropped, so onMessage has to be in place
                // before the event loop runs.
                if (onMessage)
                    onMessage(json::parse(line.trimmed()));
            }
        });
    }
    // The newline is what separates messages, so the dumped JSON must itself be a single line.
    void send(const Json& j) {
        socket->write(json::dump(j) + '\n');
        // Pushes the bytes out now. HostLink's destructor sends "quit" and then blocks on the
        // child, with no event loop left to do the writing.
        socket->flush();
    }
    QLocalSocket* socket;
    std::function<void(const Json&)> onMessage;
};

// A control endpoint that does nothing with what it receives. It keeps the sender it is given:
// hostMain and setupMain take a sendFn that is set as the sign that the channel is open.
struct Controls : ControlEndpoint {
    TextSender sendFn;
    int greets = 0;
    void setSend(TextSender s) override { sendFn = std::move(s); }
    void onText(const QString&) override {}
    void greet() override { ++greets; }
    void close() override {}
};

// The files endpoint as the transfer protocol uses it: bytes one way,
// acknowledgements back as text.
struct Transfers : TransferEndpoint {
    TextSender sendText;
    BytesSender sendBytes;
    int greets = 0;
    qint64 received = 0;
    qint64 acked = 0;
    qint64 ackedAt = 0;
    // hostMain waits for sendText to be set before it measures, and the data run sends its blocks
    // through sendBytes.
    void attach(TextSender t, BytesSender b) override {
        sendText = std::move(t);
        sendBytes = std::move(b);
    }
    // The text is the running total the other side has received, not an increment, so each
    // acknowledgement replaces the one before. Firing ackWake resumes a sender that waits for room
    // in its window.
    void onText(const QString& text) override {
        acked = text.toLongLong();
        ackWake.fire();
    }
    webrtc::detail::Wake ackWake;
    void onBytes(const QByteArray& bytes) override {
        received += bytes.size();
        // Read once per process, on the first block received. It is the receiving process's
        // environment that counts.
        static const qint64 every = qEnvironmentVariableIntValue("VELMORA_BENCH_ACK_KIB") > 0
                                        ? qEnvironmentVariableIntValue("VELMORA_BENCH_ACK_KIB") * 1024LL
                                        : 256 * 1024;
        // With 64 KiB blocks and the default spacing, every fourth block is acknowledged: 262144,
        // then 524288 and so on. Bytes short of a full step stay unacknowledged, which the end of
        // the data run allows for.
        if (received - ackedAt >= every) {
            ackedAt = received;
            // The sender and the text are passed as parameters, so they are copied into the
            // coroutine and live until it ends. Captures would not do: the lambda itself is gone
            // after this statement. Nobody waits for the result.
            [](TextSender s, QString t) -> QCoro::Task<> { co_await s(std::move(t)); }(sendText,
                                                                                       QString::number(received));
        }
    }
    void greet() override { ++greets; }
    QCoro::Task<> close() override { co_return; }
};

// One end of a connection. The endpoints are declared before the peer, which holds plain pointers
// to them, so the peer is destroyed first.
struct Side {
    Controls controls;
    Transfers transfers;
    std::unique_ptr<PeerSession> peer;
    webrtc::StreamPtr remote;
    int failures = 0;
    int closes = 0;
};

// The callbacks hold a reference to side, so it must stay where it is and outlive the session.
// They record the events as counters and the remote stream, which the modes then poll.
std::unique_ptr<PeerSession> makePeer(Side& side, bool host, webrtc::StreamPtr stream,
                                      std::function<void(const Json&)> signal) {
    PeerSessionOptions o;
    o.controls = &side.controls;
    o.transfers = &side.transfers;
    o.isHost = host;
    o.stream = std::move(stream);
    o.onSignal = std::move(signal);
    o.onStream = [&side](const webrtc::StreamPtr& s) { side.remote = s; };
    o.onFailed = [&side] {
        ++side.failures;
        std::fprintf(stderr, "session failed\n");
    };
    o.onClosed = [&side] { ++side.closes; };
    return std::make_unique<PeerSession>(std::move(o));
}

// ---- the host's screen: markers and motion drawn on its Xvfb ----

constexpr int markerSize = 48;
// Calls visit(type, stats) for every statistics entry of the connection.
template <typename Visit> void forEachStats(webrtc::PeerConnection* pc, Visit visit) {
    // The statistics are asked for through webrtcbin's signal and answered through a promise. The
    // wait blocks the calling thread until the reply is there.
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(pc->webrtcbin(), "get-stats", nullptr, promise);
    gst_promise_wait(promise);
    const GstStructure* stats = gst_promise_get_reply(promise);
    // The reply may be null, which ends the loop before the first entry. Fields that are not
    // structures themselves are skipped.
    for (int i = 0; stats && i < gst_structure_n_fields(stats); ++i) {
        const GValue* v = gst_structure_get_value(stats, gst_structure_nth_field_name(stats, i));
        if (!GST_VALUE_HOLDS_STRUCTURE(v))
            continue;
        const GstStructure* s = gst_value_get_structure(v);
        GstWebRTCStatsType type;
        if (gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr))
            visit(type, s);
    }
    // The reply and every structure inside it belong to the promise, so visit must not keep the
    // pointer it was given.
    gst_promise_unref(promise);
}

// Packets the viewer's connection counts as lost (all inbound streams).
qint64 packetsLost(webrtc::PeerConnection* pc) {
    qint64 lost = 0;
    forEachStats(pc, [&](GstWebRTCStatsType type, const GstStructure* s) {
        gint64 n = 0;
        // packets-lost is read as a signed 64-bit value. If the field is missing or of another
        // type the call fails and the entry adds nothing.
        if (type == GST_WEBRTC_STATS_INBOUND_RTP && gst_structure_get_int64(s, "packets-lost", &n))
            lost += n;
    });
    return lost;
}

// Bytes the host's connection has sent on RTP so far.
quint64 bytesSent(webrtc::PeerConnection* pc) {
    quint64 total = 0;
    forEachStats(pc, [&](GstWebRTCStatsType type, const GstStructure* s) {
        guint64 bytes = 0;
        // Sums every outbound stream, so in video mode sound is included when it is sent.
        if (type == GST_WEBRTC_STATS_OUTBOUND_RTP && gst_structure_get_uint64(s, "bytes-sent", &bytes))
            total += bytes;
    });
    return total;
}

// ---- viewer process ----

int viewerMain(const QString& socketPath) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    // Nothing can be measured without the host, so the viewer gives up after five seconds.
    if (!socket.waitForConnected(5000))
        return 2;
    Wire wire(&socket);
    webrtc::setLocalAddresses({QStringLiteral("127.0.0.1")});
    prepareMedia();
    Side side;
    // Signals are wrapped under a "signal" key so that they share the socket with the mark, report
    // and quit messages.
    side.peer = makePeer(side, false, nullptr, [&](const Json& j) { wire.send(Json{{"signal", j}}); });
    webrtc::VideoRenderer renderer;
    quint64 frames = 0;
    int lastId = -1;
    std::vector<Json> seen;
    QObject::connect(&renderer, &webrtc::VideoRenderer::frameRendered, [&](const QVideoFrame& f) {
        // Counted before the mapping, so a frame whose pixels cannot be read still counts towards
        // fps.
        ++frames;
        QVideoFrame frame = f;
        if (!frame.map(QVideoFrame::ReadOnly))
            return;
        // Plane 0 is read as luma, one byte per pixel, with rows stride bytes apart; the stride
        // can be larger than the picture's width.
        const uchar* y = frame.bits(0);
        int stride = frame.bytesPerLine(0);
        int sum = 0;
        int cx = 16 + markerSize / 2, cy = 16 + markerSize / 2;
        // Averages 64 pixels around the marker's centre at (40, 40), that is 36 to 43 both ways.
        // Staying away from the edges avoids the blur that coding and scaling leave there.
        for (int dy = -4; dy < 4; ++dy)
            for (int dx = -4; dx < 4; ++dx)
                sum += y[(cy + dy) * stride + cx + dx];
        frame.unmap();
        double luma = sum / 64.0;
        // Stretches limited-range luma, 16 to 235, to 0 to 255, then finds the nearest level of
        // the form 40 + 12 * id. Luma 92 gives 88.5, and (88.5 - 40) / 12 rounds to id 4.
        double v = (luma - 16.0) * 255.0 / 219.0;
        int id = int(std::lround((v - 40.0) / 12.0));
        // The reading must lie within 4 of the marker's level, which rejects other content and
        // half-drawn markers. Comparing with lastId keeps just the first frame of a run that shows
        // the same marker, the one that latency is measured to.
        if (id >= 0 && id < 16 && std::abs(v - markerLevel(id)) < 4.0 && id != lastId) {
            lastId = id;
            seen.push_back(Json{{"id", id}, {"t", nowNs()}});
        }
    });
    double cpuStart = 0;
    qint64 wallStart = 0;
    quint64 framesStart = 0;
    wire.onMessage = [&](const Json& m) {
        // "mark" opens a measuring window, and "report" answers with averages since the last mark
        // without closing it. The count of lost packets is the exception: it runs from the start
        // of the connection.
        if (m.contains("signal"))
            side.peer->handleSignal(m["signal"]);
        else if (m.contains("mark")) {
            cpuStart = cpuSeconds();
            wallStart = nowNs();
            framesStart = frames;
            seen.clear();
        } else if (m.contains("report")) {
            double wall = double(nowNs() - wallStart) / 1e9;
            wire.send(Json{{"report",
                            {{"cpu", (cpuSeconds() - cpuStart) / wall},
                             {"lost", packetsLost(side.peer->connection())},
                             {"fps", double(frames - framesStart) / wall},
                             {"seen", seen},
                             {"width", renderer.videoWidth()},
                             {"height", renderer.videoHeight()}}}});
        } else if (m.contains("quit")) {
            QCoreApplication::quit();
        }
    };
    // Started after the message handler is set, so the host's signals find a session to go to. The
    // task is kept in a variable until the function ends.
    auto started = side.peer->start(Json::array());
    QTimer attach;
    // The remote stream turns up at some point during negotiation. Checking every 20 ms hands it
    // to the renderer, and does so again if it is replaced.
    QObject::connect(&attach, &QTimer::timeout, [&] {
        if (side.remote && renderer.srcObject() != side.remote)
            renderer.setSrcObject(side.remote);
    });
    attach.start(20);
    QCoreApplication::exec();
    // Lets go of the stream while the session it came from still exists.
    renderer.setSrcObject(nullptr);
    return 0;
}

// ---- host process ----

struct HostLink {
    // The host's hold on the viewer process: the socket server, the JSON channel over it and the
    // child itself. The wire is declared after the server that owns its socket, so it is destroyed
    // earlier.
    QLocalServer server;
    QLocalSocket* socket = nullptr;
    std::unique_ptr<Wire> wire;
    test::Process child;
    Json report;
    bool reported = false;

    explicit HostLink(const std::map<std::string, std::string>& env) {
        // The process id in the name lets several runs go on side by side. A socket file left
        // under the same name would make listen fail, so it is removed first.
        QString path = QStringLiteral("/tmp/velmora-bench-%1").arg(getpid());
        QLocalServer::removeServer(path);
        server.listen(path);
        test::Process::Options o;
        o.env = env;
        o.env["QT_QPA_PLATFORM"] = "offscreen";
        o.logFile = "/tmp/velmora-bench-viewer.log";
        // The viewer is this same program in its "viewer" mode. The server already listens at this
        // point, so the child's connection attempt cannot come too early.
        child = test::Process::start({test::selfExecutable(), "viewer", path.toStdString()}, o);
        waitFor([&] { return server.hasPendingConnections() || server.waitForNewConnection(10); }, 10000);
        socket = server.nextPendingConnection();
        wire = std::make_unique<Wire>(socket);
    }
    Json ask() {
        // Cleared before the question goes out; the handler set in hostMain stores the answer and
        // sets it again. If none comes within ten seconds, the previous report is returned.
        reported = false;
        wire->send(Json{{"report", true}});
        waitFor([&] { return reported; }, 10000);
        return report;
    }
    ~HostLink() {
        // In the vanish run the wire has been reset because the viewer is already dead, so there
        // is nobody to tell. Otherwise the child gets five seconds to leave by itself before it is
        // stopped.
        if (wire)
            wire->send(Json{{"quit", true}});
        child.wait(std::chrono::seconds(5));
        child.stop();
    }
};

// Results of one measuring window. The CPU figures, frame rates and mbps are averages over it, the
// two encoder rates are readings at its end, and lost is a running total.
struct Window {
    double encoder = 0;  // Mbit/s the video encoder aimed at, at the end
    double estimate = 0; // Mbit/s the peer's feedback gave, at the end
    double hostCpu;
    double viewerCpu;
    double fps;
    double grabbedFps = 0; // by the host's capture: frames missing from `fps` were lost after it
    double mbps;
    std::vector<double> latencies;
    qint64 lost = 0; // packets the viewer counted lost so far
};

// Frames the host's screen track has grabbed so far.
quint64 framesGrabbed(const webrtc::StreamPtr& stream) {
    // Goes by the track's real type, so a stream without a screen track, or no stream at all,
    // gives 0.
    for (const webrtc::TrackPtr& t : stream ? stream->getVideoTracks() : std::vector<webrtc::TrackPtr>{})
        if (auto screen = std::dynamic_pointer_cast<X11ScreenTrack>(t))
            return screen->framesCaptured();
    return 0;
}

Window measure(HostLink& link, Side& host, const webrtc::StreamPtr& stream, Painter& painter, int seconds, bool motion,
               bool markers) {
    // The pause of 100 ms gives the viewer time to take its starting values before the host takes
    // its own and draws the first marker. Otherwise clearing its list could wipe out a marker
    // already seen.
    link.wire->send(Json{{"mark", true}});
    runLoop(100);
    const quint64 grabbed0 = framesGrabbed(stream);
    double cpu0 = cpuSeconds();
    qint64 t0 = nowNs();
    quint64 bytes0 = bytesSent(host.peer->connection());
    std::vector<std::pair<int, qint64>> drawn;
    int id = 0;
    qint64 end = t0 + qint64(seconds) * 1'000'000'000;
    while (nowNs() < end) {
        if (markers) {
            // The ids run 1 to 15, then 0, then 1 again. At 150 ms each, one comes back after
            // about 2.4 s, so a latency below that is matched to the right drawing.
            id = (id + 1) % 16;
            drawn.emplace_back(id, motion ? painter.marker(id) : painter.marker(id));
        }
        runLoop(markers ? 150 : 200);
    }
    // The time that really passed is used, not the seconds asked for: the last step may run past
    // the end.
    double wall = double(nowNs() - t0) / 1e9;
    Window w{};
    w.hostCpu = (cpuSeconds() - cpu0) / wall;
    w.grabbedFps = double(framesGrabbed(stream) - grabbed0) / wall;
    w.mbps = double(bytesSent(host.peer->connection()) - bytes0) * 8 / wall / 1e6;
    for (const auto& s : host.peer->connection()->getSenders())
        if (s->kind() == webrtc::MediaKind::video) {
            w.encoder = s->encoderBitrate() / 1e6;
            w.estimate = s->bandwidthEstimate().value_or(0) / 1e6;
        }
    // The viewer's window closes when this question reaches it, so its figures cover slightly more
    // time than the host's.
    Json r = link.ask();
    w.viewerCpu = r["cpu"].get<double>();
    w.fps = r["fps"].get<double>();
    w.lost = r["lost"].get<qint64>();
    // Pair each marker with the first frame that showed it after it was drawn.
    for (const auto& s : r["seen"]) {
        int sid = s["id"].get<int>();
        qint64 t = s["t"].get<qint64>();
        // Searches backwards for the latest drawing of this id that is not later than the
        // sighting. Marker 5, drawn at 0.60 s and 3.00 s and seen at 3.05 s, gives 50 ms and not
        // 2450. Both times come from nowNs, which the two processes can compare.
        for (auto it = drawn.rbegin(); it != drawn.rend(); ++it)
            if (it->first == sid && it->second <= t) {
                w.latencies.push_back(double(t - it->second) / 1e6);
                break;
            }
    }
    return w;
}

void print(const char* what, const Window& w) {
    std::printf("%-28s fps %5.1f of %4.1f grabbed  host %.2f cores  viewer %.2f cores  %7.3f Mbit/s", what, w.fps,
                w.grabbedFps, w.hostCpu, w.viewerCpu, w.mbps);
    // Windows without markers have no latencies, and percentile is not called for them.
    if (!w.latencies.empty())
        std::printf("  latency p50 %5.1f ms  p95 %5.1f ms  (n=%zu)", percentile(w.latencies, 0.5),
                    percentile(w.latencies, 0.95), w.latencies.size());
    std::printf("  lost %lld  encoder %.2f Mbit/s (estimate %.2f)", w.lost, w.encoder, w.estimate);
    std::printf("\n");
    std::fflush(stdout);
}

// ---- the rate over a limited link ----

int trafficControl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"tc", "qdisc"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runCommand(argv);
}

// kbit/s, 0 = no limit.
void limitLink(int kbit) {
    // Any earlier limit is removed before a new one is set. When there is none the command fails,
    // which is expected, so its status is not looked at.
    trafficControl({"del", "dev", "lo", "root"});
    // The limit sits on the loopback as a whole, so media and feedback share it in both
    // directions. A packet that would wait more than 50 ms in the queue is dropped, which is the
    // loss the sender has to react to.
    if (kbit > 0)
        trafficControl({"add", "dev", "lo", "root", "handle", "1:", "tbf", "rate", std::to_string(kbit) + "kbit",
                        "burst", "20kb", "latency", "50ms"});
}

void limitRun(HostLink& link, Side& host, Painter& painter) {
    webrtc::SenderPtr video;
    for (const auto& s : host.peer->connection()->getSenders())
        if (s->kind() == webrtc::MediaKind::video)
            video = s;
    if (!video) {
        std::printf("no video sender\n");
        return;
    }
    painter.startMotion();
    struct Step {
        int kbit;
        int seconds;
    };
    // Starts without a limit to give a baseline, drops to 4 and then 1 Mbit/s, rises to 2, and
    // ends without a limit to show the recovery: 82 seconds in all.
    const Step steps[] = {{0, 12}, {4000, 15}, {1000, 20}, {2000, 15}, {0, 20}};
    std::printf("%5s %8s %9s %9s %9s\n", "t (s)", "limit", "encoder", "estimate", "sent");
    int t = 0;
    for (const Step& step : steps) {
        limitLink(step.kbit);
        // -1 means that the encoder has not yet been at or below the limit in this step; it is
        // then printed as "-".
        double under = -1, sum = 0;
        int samples = 0;
        int highest = 0;
        for (int i = 0; i < step.seconds; ++i, ++t) {
            const quint64 bytes0 = bytesSent(host.peer->connection());
            qint64 t0 = nowNs();
            runLoop(1000);
            // The statistics' counters restart now and then: a second that went backwards counts as none.
            const quint64 bytes1 = bytesSent(host.peer->connection());
            double sent = bytes1 >= bytes0 ? double(bytes1 - bytes0) * 8 / (double(nowNs() - t0) / 1e9) : 0;
            const int encoder = video->encoderBitrate();
            // The label keeps three characters of the number: 4000 becomes "4.000000", then
            // "4.0M".
            std::printf("%5d %8s %9.3f %9.3f %9.3f\n", t,
                        step.kbit ? (std::to_string(step.kbit / 1000.0).substr(0, 3) + "M").c_str() : "-",
                        encoder / 1e6, video->bandwidthEstimate().value_or(0) / 1e6, sent / 1e6);
            std::fflush(stdout);
            // The encoder's rate is in bit/s and the limit in kbit/s, hence the factor 1000. This
            // records the first second that ends at or under the limit; steps without one are left
            // out.
            if (under < 0 && step.kbit && encoder <= step.kbit * 1000)
                under = i + 1;
            // The first half is left out of the average as time to adapt. For a step of 15
            // seconds, 15 / 2 = 7, so seconds 7 to 14 count, eight samples.
            if (i >= step.seconds / 2) {
                sum += sent;
                ++samples;
                highest = std::max(highest, encoder);
            }
        }
        std::printf("  limit %s: under it after %s, second half: sent %.2f Mbit/s on average, encoder at most %.2f\n",
                    step.kbit ? (std::to_string(step.kbit) + " kbit/s").c_str() : "none",
                    under < 0 ? "-" : (std::to_string(int(under)) + " s").c_str(), sum / samples / 1e6, highest / 1e6);
    }
    limitLink(0);
    painter.stopMotion();
    Json r = link.ask();
    std::printf("viewer frame %dx%d, %lld packets lost in all\n", r["width"].get<int>(), r["height"].get<int>(),
                r["lost"].get<qint64>());
}

int hostMain(int argc, char** argv, const std::string& mode, int width, int height) {
    // The display and the sound server have to run, and the variables have to name them, before
    // QGuiApplication is created, because the xcb platform connects to DISPLAY in its constructor.
    // Declared first, they also go last.
    test::XvfbDisplay display(width, height);
    test::PulseServer pulse;
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("PULSE_SERVER", pulse.serverAddress().c_str(), 1);
    QGuiApplication app(argc, argv);
    webrtc::setLocalAddresses({QStringLiteral("127.0.0.1")});
    prepareMedia();
    std::map<std::string, std::string> env{{"PULSE_SERVER", pulse.serverAddress()}, {"DISPLAY", display.name()}};
    std::printf("cores %u, %s %dx%d\n", std::thread::hardware_concurrency(), mode.c_str(), width, height);

    Painter painter;
    painter.clear();
    // Asks for screen "0" at 30 frames per second. Sound is captured in video mode alone; in the
    // limit run the link is left to the picture.
    QVariantMap constraints{
        {QStringLiteral("video"),
         QVariantMap{{QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), QStringLiteral("0")}}},
                     {QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("frameRate"), 30.0}}}}},
        {QStringLiteral("audio"), mode == "video"}};
    webrtc::StreamPtr stream;
    // The data and vanish runs keep a null stream, so no captured media competes with the
    // channels.
    if (mode == "video" || mode == "limit") {
        stream = test::runTask(webrtc::DesktopCapturer::getDisplayMedia(constraints));
    }

    // Comes before the session because the signal callback writes to link.wire. On the way out the
    // order is reversed: the host's session goes while the wire's owner is still there.
    HostLink link(env);
    Side host;
    qint64 started = nowNs();
    host.peer = makePeer(host, true, stream, [&](const Json& j) { link.wire->send(Json{{"signal", j}}); });
    // Set before the wait below runs the event loop, since the Wire drops messages that arrive
    // without a handler.
    link.wire->onMessage = [&](const Json& m) {
        if (m.contains("signal"))
            host.peer->handleSignal(m["signal"]);
        else if (m.contains("report")) {
            link.report = m["report"];
            link.reported = true;
        }
    };
    auto startTask = host.peer->start(Json::array());
    // Both senders being set is the sign that the channels are open. The clock started once the
    // viewer had connected to the socket, so launching its process is not included.
    if (!waitFor([&] { return host.controls.sendFn && host.transfers.sendText; }, 15000)) {
        std::printf("channels did not open\n");
        return 1;
    }
    std::printf("channels open after %.0f ms (cross-process, incl. socket relay)\n", double(nowNs() - started) / 1e6);

    if (mode == "video") {
        // Gives the stream time to start and settle, so that the start-up does not count in the
        // first window.
        runLoop(1500);
        print("idle, small changes", measure(link, host, stream, painter, 8, false, true));
        print("static desktop", measure(link, host, stream, painter, 5, false, false));
        painter.startMotion();
        runLoop(1000);
        print("full-screen motion", measure(link, host, stream, painter, 8, true, true));
        painter.stopMotion();
        Json r = link.ask();
        std::printf("viewer frame %dx%d\n", r["width"].get<int>(), r["height"].get<int>());
    } else if (mode == "vanish") {
        // The viewer's process dies without a word: how long until the host knows?
        runLoop(1000);
        qint64 killed = nowNs();
        // SIGKILL leaves the viewer no chance to say goodbye, so the host can learn of it only
        // from the connection. The wait then collects the dead child.
        link.child.signal(SIGKILL);
        link.child.wait(std::chrono::seconds(5));
        // Tells HostLink's destructor not to send "quit" to a process that is gone.
        link.wire.reset();
        // A failure and an ordinary close both count as noticing; the message says which it was.
        // After three minutes the run stops waiting.
        bool noticed = waitFor([&] { return host.failures > 0 || host.closes > 0; }, 180000);
        std::printf("vanished peer: %s after %.1f s\n", noticed ? (host.failures ? "failed" : "closed") : "not noticed",
                    double(nowNs() - killed) / 1e9);
    } else if (mode == "limit") {
        limitRun(link, host, painter);
    } else if (mode == "data") {
        constexpr qint64 total = 512LL * 1024 * 1024;
        const qint64 window = qEnvironmentVariableIntValue("VELMORA_BENCH_WINDOW_KIB") > 0
                                  ? qEnvironmentVariableIntValue("VELMORA_BENCH_WINDOW_KIB") * 1024LL
                                  : 1024 * 1024;
        QByteArray block(64 * 1024, 'x');
        double cpu0 = cpuSeconds();
        qint64 t0 = nowNs();
        link.wire->send(Json{{"mark", true}});
        // The closure holds the captured references and the coroutine reads them through it, so
        // pumping must stay a named variable that lives as long as the pump.
        auto pumping = [&]() -> QCoro::Task<> {
            qint64 sent = 0;
            while (sent < total) {
                // Flow control: with the default window, 16 blocks of 64 KiB may be unacknowledged
                // before the sender pauses. The window must not be smaller than the
                // acknowledgement spacing, or the sender would wait for a message the receiver has
                // no reason to send yet.
                if (sent - host.transfers.acked >= window) {
                    // The limit of 100 ms means that a wake fired between the check above and this
                    // wait costs one short delay and not the whole run.
                    co_await webrtc::detail::signalOrTimeout(&host.transfers.ackWake, &webrtc::detail::Wake::fired,
                                                             std::chrono::milliseconds(100));
                    continue;
                }
                co_await host.transfers.sendBytes(block);
                sent += block.size();
                if (sent % (64 << 20) == 0)
                    std::fprintf(stderr, "sent %lld MiB, acknowledged %lld MiB\n", sent >> 20,
                                 host.transfers.acked >> 20);
            }
            // Bytes short of a full acknowledgement step are never acknowledged, so up to 256 KiB
            // may stay open at the end.
            while (host.transfers.acked < total - 256 * 1024)
                co_await webrtc::detail::signalOrTimeout(&host.transfers.ackWake, &webrtc::detail::Wake::fired,
                                                         std::chrono::milliseconds(100));
        };
        auto pump = pumping();
        // The coroutine began to run when it was called; this drives the event loop it depends on,
        // for five minutes at most.
        waitFor([&] { return pump.isReady(); }, 300000);
        double wall = double(nowNs() - t0) / 1e9;
        double hostCpu = (cpuSeconds() - cpu0) / wall;
        Json r = link.ask();
        // MB/s here means 10^6 bytes per second, while the amount is given in MiB.
        std::printf("data channel: %.1f MB/s (%lld MiB in %.2f s), sender %.2f cores, receiver %.2f cores\n",
                    double(total) / wall / 1e6, total >> 20, wall, hostCpu, r["cpu"].get<double>());
    }
    (void)startTask;
    return 0;
}

// start → channels open, both sessions in this process (certificate warm).
int setupMain(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    webrtc::setLocalAddresses({QStringLiteral("127.0.0.1")});
    prepareMedia();
    std::vector<double> times;
    for (int round = 0; round < 8; ++round) {
        Side host, viewer;
        // Each callback reaches the other side's session directly, with no socket in between. Both
        // sessions are created before either starts, so the first signal already finds its
        // receiver.
        host.peer = makePeer(host, true, nullptr, [&](const Json& j) { viewer.peer->handleSignal(j); });
        viewer.peer = makePeer(viewer, false, nullptr, [&](const Json& j) { host.peer->handleSignal(j); });
        qint64 t0 = nowNs();
        auto a = viewer.peer->start(Json::array());
        auto b = host.peer->start(Json::array());
        // Open means that the viewer has been greeted on both endpoints and the host has its
        // control sender.
        waitFor([&] { return viewer.controls.greets && viewer.transfers.greets && host.controls.sendFn; }, 10000);
        times.push_back(double(nowNs() - t0) / 1e6);
        // Both ends finish closing before the round's Sides are destroyed and before the next
        // round starts. This comes after the time was taken, so closing is not part of it.
        auto c = host.peer->close();
        auto d = viewer.peer->close();
        waitFor([&] { return c.isReady() && d.isReady(); }, 10000);
    }
    std::printf("cores %u, start → all channels open: first %.0f ms, median %.0f ms, max %.0f ms\n",
                std::thread::hardware_concurrency(), times.front(), percentile(times, 0.5),
                *std::max_element(times.begin(), times.end()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    installLinuxCaptureSource();
    std::string mode = argc > 1 ? argv[1] : "video";
    // Not meant to be called by hand: HostLink starts the viewer this way, with the socket's path
    // as second argument.
    if (mode == "viewer" && argc > 2) {
        QGuiApplication app(argc, argv);
        return viewerMain(QString::fromLocal8Bit(argv[2]));
    }
    if (mode == "setup")
        return setupMain(argc, argv);
    // The variable marks the second pass. It is set before the program replaces itself, so the new
    // instance goes on to the measurement and does not enter another namespace.
    if (mode == "limit" && !std::getenv("VELMORA_BENCH_NETNS")) {
        // Into a network namespace of its own, where limiting the loopback touches nothing else.
        if (geteuid() != 0) {
            std::printf("limit: needs root (a network namespace and traffic control)\n");
            return 1;
        }
        setenv("VELMORA_BENCH_NETNS", "1", 1);
        std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("--net"), const_cast<char*>("--")};
        std::string self = test::selfExecutable();
        // The array holds pointers into self, which must stay unchanged until execvp. The command
        // becomes: unshare --net -- program limit 1280x720.
        args.push_back(self.data());
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        // Returns only if it fails, so the lines after it are the error path.
        execvp("unshare", args.data());
        std::perror("unshare");
        return 1;
    }
    // The loopback of a new network namespace starts down, and both processes talk over it.
    if (mode == "limit" && test::runCommand({"ip", "link", "set", "lo", "up"}) != 0)
        return 1;
    int width = mode == "limit" ? 1280 : 1920, height = mode == "limit" ? 720 : 1080;
    // If the size cannot be read, the defaults above stay; with just the width readable, only the
    // width changes.
    if (argc > 2)
        std::sscanf(argv[2], "%dx%d", &width, &height);
    return hostMain(argc, argv, mode, width, height);
}
