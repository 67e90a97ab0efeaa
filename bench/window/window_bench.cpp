// Glass to glass through Velmora's own window: a marker painted on the
// host's display, and the time until the viewer's display shows it, read
// from that display's pixels. The host is a copy of Velmora capturing its
// private Xvfb; the viewer is the runner's main window with the real
// application library on another private Xvfb, drawn with OpenGL (Mesa's
// software rasteriser); both against the real velmora-serveur, all in a
// network namespace of the bench's own so that its loopback counts only
// this session's bytes.
//
//   bench_window [WIDTHxHEIGHT]   both displays (default 1920x1080); the
//                                 viewer's window is made to cover its display
//                                 (VELMORA_BENCH_KEEP_WINDOW=1: left at 1280 × 720;
//                                 VELMORA_BENCH_SHOT=file.png: what it shows then)
//
// Prints, for an idle screen with small changes, a static screen and
// full-screen motion: latency p50/p95 (until a marker's brightness shows, and
// until its colour has settled too), frames the viewer's window showed per
// second and its longest gap, CPU of the host and viewer processes, bit rate.
// Times are CLOCK_MONOTONIC.

#include "tests/integration/copies.h"
#include "tests/support/app_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

// After Qt: Xlib's macros would spoil its headers.
#include "bench/host_painter.h"

using namespace velmora;
using namespace velmora::test;
using namespace velmora::bench;

VELMORA_TEST_CHILD(velmora_copy) {
    return runCopy(args);
}

VELMORA_TEST_CHILD(velmora_window) {
    return runAppWindow(args);
}

namespace {

// A loopback of our own: the bytes on it are this session's.
bool privateLoopback() {
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    if (s >= 0)
        close(s);
    return up;
}

// Bytes sent on the loopback of this network namespace.
quint64 loopbackBytes() {
    std::ifstream in("/proc/self/net/dev");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || line.substr(0, colon).find("lo") == std::string::npos)
            continue;
        std::istringstream fields(line.substr(colon + 1));
        quint64 v[9] = {};
        for (auto& f : v)
            fields >> f;
        return v[8]; // transmit bytes
    }
    return 0;
}

// CPU seconds a process (or one of its threads) has used, by its stat file.
double cpuOfStat(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double cpuOf(pid_t pid) {
    return cpuOfStat("/proc/" + std::to_string(pid) + "/stat");
}

// CPU seconds of Mesa's software rasteriser threads (llvmpipe-N) in a
// process: the work a GPU would take off the processor.
double rasteriserCpuOf(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("llvmpipe-", 0) == 0)
            total += cpuOfStat((entry.path() / "stat").string());
    }
    return total;
}

// Watches a small square of the viewer's display through shared memory,
// every half millisecond, and notes when it first shows a marker's level of
// grey by its luma (as the decoded-frame bench reads the Y plane), and when
// its colour has settled to that grey too: under motion the encoder's chroma
// for the square arrives a few frames after its brightness.
class Watcher {
public:
    using Sightings = std::vector<std::pair<int, qint64>>; // (marker, time first shown)
    Watcher(const std::string& display, QPoint centre) : _name(display), _centre(centre) {
        _thread = std::thread([this] { _run(); });
    }
    ~Watcher() {
        _stop = true;
        _thread.join();
    }
    // Markers shown since the last call: by their luma, and with their colour settled.
    std::pair<Sightings, Sightings> take() {
        std::lock_guard lock(_mutex);
        return {std::exchange(_seen, {}), std::exchange(_settled, {})};
    }
    bool ok() const { return _ok; }

private:
    void _run() {
        Display* d = XOpenDisplay(_name.c_str());
        const int side = 8;
        XShmSegmentInfo shm{};
        XImage* image =
            XShmCreateImage(d, DefaultVisual(d, 0), unsigned(DefaultDepth(d, 0)), ZPixmap, nullptr, &shm, side, side);
        shm.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line * image->height), IPC_CREAT | 0600);
        shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        shm.readOnly = False;
        XShmAttach(d, &shm);
        XSync(d, False);
        shmctl(shm.shmid, IPC_RMID, nullptr);
        int last = -1, lastSettled = -1;
        while (!_stop) {
            if (XShmGetImage(d, DefaultRootWindow(d), image, _centre.x() - side / 2, _centre.y() - side / 2,
                             AllPlanes)) {
                _ok = true;
                const qint64 t = nowNs();
                int luma = 0, spread = 0;
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x) {
                        const unsigned long p = XGetPixel(image, x, y);
                        const int r = int(p >> 16 & 0xff), g = int(p >> 8 & 0xff), b = int(p & 0xff);
                        luma += 299 * r + 587 * g + 114 * b;
                        spread = std::max({spread, std::abs(r - g), std::abs(g - b)});
                    }
                const double level = luma / 1000.0 / double(side * side);
                const int id = int(std::lround((level - 40.0) / 12.0));
                if (id >= 0 && id < 16 && std::abs(level - markerLevel(id)) < 5.0) {
                    std::lock_guard lock(_mutex);
                    if (id != last)
                        _seen.emplace_back(last = id, t);
                    if (spread < 10 && id != lastSettled)
                        _settled.emplace_back(lastSettled = id, t);
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        XShmDetach(d, &shm);
        XDestroyImage(image);
        shmdt(shm.shmaddr);
        XCloseDisplay(d);
    }

    std::string _name;
    QPoint _centre;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _ok{false};
    std::mutex _mutex;
    Sightings _seen, _settled;
};

// What the viewer's display shows.
QImage screenshot(const std::string& display, int width, int height) {
    Display* d = XOpenDisplay(display.c_str());
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    QImage out(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.setPixel(x, y, QRgb(XGetPixel(image, x, y) | 0xFF000000));
    XDestroyImage(image);
    XCloseDisplay(d);
    return out;
}

struct Result {
    std::vector<double> latencies, settledLatencies;
    double fps = 0, givenFps = 0, longestGapMs = 0, hostCpu = 0, viewerCpu = 0, viewerRasterCpu = 0, mbps = 0;
    Json windowDelay; // given to the sink → swapped: p50, p95
    size_t markers = 0;
};

Result measure(Painter& painter, Watcher& watcher, Copy& host, AppWindow& viewer, int seconds, bool markers) {
    viewer.command(QStringLiteral("pacing"));
    spinFor(std::chrono::milliseconds(200));
    watcher.take();
    const double host0 = cpuOf(host.process().pid()), viewer0 = cpuOf(viewer.process().pid());
    const double raster0 = rasteriserCpuOf(viewer.process().pid());
    const quint64 bytes0 = loopbackBytes();
    const qint64 t0 = nowNs(), end = t0 + qint64(seconds) * 1'000'000'000;
    std::vector<std::pair<int, qint64>> drawn;
    for (int id = 1; nowNs() < end; id = (id + 1) % 16) {
        if (markers)
            drawn.emplace_back(id, painter.marker(id));
        spinFor(std::chrono::milliseconds(markers ? 150 : 200));
    }
    const double wall = double(nowNs() - t0) / 1e9;
    Result r;
    r.hostCpu = (cpuOf(host.process().pid()) - host0) / wall;
    r.viewerCpu = (cpuOf(viewer.process().pid()) - viewer0) / wall;
    r.viewerRasterCpu = (rasteriserCpuOf(viewer.process().pid()) - raster0) / wall;
    r.mbps = double(loopbackBytes() - bytes0) * 8 / wall / 1e6;
    spinFor(std::chrono::milliseconds(120)); // one more report of the window
    const double since = viewer.state().value("pacingSinceMs", 0.0);
    r.fps = since > 0 ? double(viewer.framesShown()) * 1000.0 / since : 0;
    r.givenFps = since > 0 ? double(viewer.state().value("framesGiven", qint64(0))) * 1000.0 / since : 0;
    r.markers = drawn.size();
    r.windowDelay = viewer.state()["givenToShownMs"];
    r.longestGapMs = viewer.state().value("longestGapMs", 0.0);
    // Each marker with the first time the viewer's display showed it after it was drawn.
    const auto latencies = [&](const Watcher::Sightings& sightings) {
        std::vector<double> out;
        for (const auto& [id, t] : sightings)
            for (auto it = drawn.rbegin(); it != drawn.rend(); ++it)
                if (it->first == id && it->second <= t) {
                    out.push_back(double(t - it->second) / 1e6);
                    break;
                }
        return out;
    };
    const auto [seen, settled] = watcher.take();
    r.latencies = latencies(seen);
    r.settledLatencies = latencies(settled);
    return r;
}

void print(const char* what, const Result& r) {
    std::printf("%-20s window %4.1f fps of %4.1f given (longest gap %4.0f ms)  host %.2f cores  viewer %.2f cores "
                "(software rasteriser %.2f)  %5.2f Mbit/s",
                what, r.fps, r.givenFps, r.longestGapMs, r.hostCpu, r.viewerCpu, r.viewerRasterCpu, r.mbps);
    if (r.markers)
        std::printf("  latency p50 %5.1f ms  p95 %5.1f ms  (%zu of %zu markers)  colour settled p50 %5.1f ms  "
                    "p95 %5.1f ms",
                    percentile(r.latencies, 0.5), percentile(r.latencies, 0.95), r.latencies.size(), r.markers,
                    percentile(r.settledLatencies, 0.5), percentile(r.settledLatencies, 0.95));
    if (r.windowDelay.is_array() && r.windowDelay.size() == 2)
        std::printf("  sink → swap p50 %.1f ms  p95 %.1f ms", r.windowDelay[0].get<double>(),
                    r.windowDelay[1].get<double>());
    std::printf("\n");
    std::fflush(stdout);
}

int measureWindow(int width, int height) {
    const bool ownLoopback = privateLoopback();
    std::printf("cores %u, displays %dx%d, %s\n", std::thread::hardware_concurrency(), width, height,
                ownLoopback ? "bit rate: the bench's own loopback" : "bit rate: the machine's whole loopback");
    XvfbDisplay hostDisplay(width, height), viewerDisplay(width, height);
    PulseServer pulse;
    setenv("PULSE_SERVER", pulse.serverAddress().c_str(), 1);
    setenv("PULSE_SINK", PulseServer::sinkName, 1);
    RendezvousServer server;
    Painter painter(hostDisplay.name());
    painter.clear();
    XClient x(viewerDisplay.name());

    Copy host("hote", "Bureau", server, hostDisplay.name());
    AppWindow viewer("client", "Portable", server.baseUrl(), viewerDisplay.name());
    if (!waitUntil([&] { return host.online() && viewer.property("connectButton", "enabled") == true; }, 60s)) {
        std::printf("the copies did not come online\n");
        return 1;
    }
    host.command(QStringLiteral("createCode"));
    waitUntil([&] { return !host.text("code").isEmpty(); }, 10s);
    x.click(viewer.at("codeField"));
    x.type(host.text("code").toStdString());
    x.key("Return");
    if (!waitUntil([&] { return host.state()["incoming"].is_object(); }, 20s)) {
        std::printf("no request reached the host\n");
        return 1;
    }
    const qint64 accepted = nowNs();
    host.command(QStringLiteral("accept"));
    if (!waitUntil([&] { return viewer.shows("remoteVideoBox"); }, 30s)) {
        std::printf("the viewer's window shows no image\n");
        return 1;
    }
    std::printf("accepted → video shown in the window: %.0f ms\n", double(nowNs() - accepted) / 1e6);

    // The window covers the viewer's display, as a maximised window would.
    const QRect before = viewer.rect("remoteVideoBox");
    const Json& w = viewer.state()["window"];
    // VELMORA_BENCH_KEEP_WINDOW=1 keeps the window's own 1280 × 720 (how much the size costs).
    if ((w[2].get<int>() != width || w[3].get<int>() != height) &&
        !qEnvironmentVariableIsSet("VELMORA_BENCH_KEEP_WINDOW")) {
        // Without a window manager, the test's X client may place the window itself.
        Display* d = XOpenDisplay(viewerDisplay.name().c_str());
        Window root_return, parent, *children = nullptr;
        unsigned n = 0;
        XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n);
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
                XMoveResizeWindow(d, children[i], 0, 0, unsigned(width), unsigned(height));
        }
        if (children)
            XFree(children);
        XSync(d, False);
        XCloseDisplay(d);
        waitUntil([&] { return viewer.rect("remoteVideoBox") != before; }, 10s);
    }
    const QRect box = viewer.rect("remoteVideoBox");
    if (const QString shot = qEnvironmentVariable("VELMORA_BENCH_SHOT"); !shot.isEmpty())
        screenshot(viewerDisplay.name(), width, height).save(shot);
    std::printf("video box %dx%d at %d,%d (image %dx%d)\n", box.width(), box.height(), box.x(), box.y(),
                viewer.property("remoteView", "videoWidth").is_number()
                    ? viewer.property("remoteView", "videoWidth").get<int>()
                    : -1,
                viewer.property("remoteView", "videoHeight").is_number()
                    ? viewer.property("remoteView", "videoHeight").get<int>()
                    : -1);
    const double scale = double(box.width()) / width;
    const QPoint marker(box.x() + int((16 + markerSize / 2) * scale), box.y() + int((16 + markerSize / 2) * scale));
    Watcher watcher(viewerDisplay.name(), marker);
    spinFor(1500ms);

    const int idleSeconds = 8, motionSeconds = 8;
    print("idle, small changes", measure(painter, watcher, host, viewer, idleSeconds, true));
    print("static screen", measure(painter, watcher, host, viewer, 5, false));
    painter.startMotion();
    spinFor(1000ms);
    print("full-screen motion", measure(painter, watcher, host, viewer, motionSeconds, true));
    painter.stopMotion();
    if (!watcher.ok())
        std::printf("the viewer's display could not be read through shared memory\n");
    host.command(QStringLiteral("end"));
    waitUntil([&] { return host.idle(); }, 10s);
    // What the window's process wrote (QSG_INFO=1 and the like reach it from here).
    QFile::remove(QStringLiteral("/tmp/velmora-bench-window.log"));
    QFile::copy(viewer.home() + QStringLiteral("/window.log"), QStringLiteral("/tmp/velmora-bench-window.log"));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    setenv("VELMORA_BINARY_DIR", VELMORA_BINARY_DIR, 0);
    setenv("VELMORA_SOURCE_DIR", VELMORA_SOURCE_DIR, 0);
    if (argc >= 3 && std::strcmp(argv[1], "--velmora-child") == 0) {
        const ChildMain* entry = findChild(argv[2]);
        if (!entry)
            return 120;
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        int appArgc = 1;
        QApplication app(appArgc, argv);
        return (*entry)(std::vector<std::string>(argv + 3, argv + argc));
    }
    int width = 1920, height = 1080;
    if (argc > 1)
        std::sscanf(argv[1], "%dx%d", &width, &height);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    return measureWindow(width, height);
}
