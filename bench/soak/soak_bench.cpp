// Sessions in a row between two copies of Velmora (separate processes)
// through the real velmora-serveur on loopback: each one connects with a
// code, streams the host's private Xvfb display, sends a file to the host
// and ends. After every session, once both copies are idle, it samples what
// each copy holds: resident memory, the bytes malloc has handed out, open
// descriptors, threads, live GStreamer elements and pipelines (counted by
// tracing hooks inside the copy) and the files left in its temporary folder.
// After the warm-up each series should be flat; the least-squares slope per
// session says.
//
//   bench_soak [sessions=500] [warm-up=50] [csv=/tmp/velmora-soak.csv]
//
// Exit status: 0 when nothing grows, 1 when something does, 2 when a session fails.

#include "runner/linux/demo/instance.h"
#include "runner/linux/demo/x_recorder.h"
#include "tests/support/processes.h"
#include "tests/support/rendezvous_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <gst/gst.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace {

// ---- Inside a copy: live GStreamer objects, written to a file for the driver ----

// Live elements and pipelines, counted by tracing hooks as GStreamer creates
// and finalizes objects (the leaks tracer's list of live objects takes and
// drops references on objects in use). GST_TRACERS, set by the driver, turns
// the tracing hooks on: "log" keeps nothing (VELMORA_SOAK_TRACERS replaces it,
// e.g. with the leaks tracer, whose list GST_LEAKS_TRACER_SIG then prints).
std::atomic<int> liveElements{0}, livePipelines{0};

// Tracing hooks are registered for a tracer object, so this minimal subclass exists to be one. The
// parent struct has to stay the first member, since GObject casts between the two. It holds no
// state of its own: the counts are the two atomics above.
struct CountingTracer {
    GstTracer parent;
};
struct CountingTracerClass {
    GstTracerClass parent;
};
// Generates counting_tracer_get_type() and the prototypes of the class and instance init
// functions, so both must be defined below even though they do nothing.
G_DEFINE_TYPE(CountingTracer, counting_tracer, GST_TYPE_TRACER)
void counting_tracer_class_init(CountingTracerClass*) {}
void counting_tracer_init(CountingTracer*) {}

// Runs on whichever thread creates the object, hence the atomics. A pipeline is an element too and
// is counted in both: one pipeline holding three plain elements adds 4 to liveElements and 1 to
// livePipelines. Pads, buses and other objects are passed over.
void objectCreated(GObject*, GstClockTime, GstObject* object) {
    if (GST_IS_ELEMENT(object)) {
        ++liveElements;
        livePipelines += GST_IS_PIPELINE(object);
    }
}
// Mirrors objectCreated with the same type tests. The two must change together, or the counts
// would drift with each session and look like a leak.
void objectDestroyed(GObject*, GstClockTime, GstObject* object) {
    if (GST_IS_ELEMENT(object)) {
        --liveElements;
        livePipelines -= GST_IS_PIPELINE(object);
    }
}

// Must run before the copy builds any pipeline: an element created before the hooks are in place
// would be subtracted when it dies without ever having been added. The tracer is kept for the life
// of the process.
void countGstObjects() {
    gst_init(nullptr, nullptr);
    GstTracer* tracer = GST_TRACER(g_object_new(counting_tracer_get_type(), nullptr));
    gst_tracing_register_hook(tracer, "object-created", G_CALLBACK(objectCreated));
    gst_tracing_register_hook(tracer, "object-destroyed", G_CALLBACK(objectDestroyed));
}

// The arguments arrive in the order the Copy constructor passes them: socket name, server address,
// display name, counts file. at() throws if one is missing.
int copyMain(const std::vector<std::string>& args, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt is shown just the program name, so it does not try to read the copy's own arguments.
    // QGuiApplication keeps a reference to argc, which therefore has to outlive it.
    int argc = 1;
    QGuiApplication app(argc, argv);
    demo::InstanceConfig config;
    config.socketName = QString::fromStdString(args.at(0));
    config.server = QUrl(QString::fromStdString(args.at(1)));
    config.name = QString::fromStdString(args.at(2));
    config.lockSeam = true;
    // On the driver's request (a file it creates once the copy is idle), the
    // copy writes "sequence elements pipelines heap-KiB".
    countGstObjects();
    const QString countsFile = QString::fromStdString(args.at(3));
    const QString requestFile = countsFile + QStringLiteral(".request");
    QTimer sampler;
    quint64 sequence = 0;
    // The lambda uses locals of this function by reference, which holds because the timer can fire
    // only while events are processed inside runInstance.
    QObject::connect(&sampler, &QTimer::timeout, &app, [&] {
        if (!QFile::exists(requestFile))
            return;
        // What malloc hands out, apart from what it keeps: RSS also counts freed pages it holds.
        const struct mallinfo2 heap = mallinfo2();
        // Blocks in use from the heap plus those mapped directly, in whole KiB. A full line reads,
        // for example, "3 412 9 51234": third sample, 412 elements, 9 pipelines, 51234 KiB.
        const std::string counts = std::to_string(liveElements.load()) + " " + std::to_string(livePipelines.load()) +
                                   " " + std::to_string((heap.uordblks + heap.hblkhd) / 1024);
        // The request goes before the answer is written. The driver goes on as soon as it sees a
        // higher sequence number, so removing the file afterwards could delete its next request.
        QFile::remove(requestFile);
        // QSaveFile writes to a temporary file and renames it on commit, so the driver, which
        // polls this path, reads either the old line or the new one and never half of one.
        QSaveFile out(countsFile);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(QByteArray::fromStdString(std::to_string(++sequence) + " " + counts + "\n"));
            out.commit();
        }
    });
    sampler.start(100);
    return demo::runInstance(config);
}

// ---- The driver ----

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // Processes events between checks, up to 20 ms at a time, so that what the condition looks at
    // can change. At the deadline the condition is tested once more, to count a change brought by
    // the last round of events.
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A file that cannot be opened gives an empty string. sampleProcess then leaves its zeros and
// Copy::counts its -1 values.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ProcSample {
    double rssKiB = 0;
    double fds = 0;
    double threads = 0;
};

// Reads /proc from outside, so taking the sample does not disturb the process. For one that is
// gone every value stays 0.
ProcSample sampleProcess(pid_t pid) {
    ProcSample s;
    std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        // rfind at position 0 is a "starts with" test. atof skips the blanks after the label and
        // stops at the unit: "VmRSS:   51234 kB" gives 51234.
        if (line.rfind("VmRSS:", 0) == 0)
            s.rssKiB = std::atof(line.c_str() + 6);
        else if (line.rfind("Threads:", 0) == 0)
            s.threads = std::atof(line.c_str() + 8);
    }
    // The entries are symbolic links, and those of sockets and pipes point to no real path. QDir
    // lists such links only with the System filter; without it leaked sockets would not show.
    s.fds = double(QDir(QString::fromStdString("/proc/" + std::to_string(pid) + "/fd"))
                       .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                       .size());
    return s;
}

// Counts files at any depth, hidden ones included, but not folders. A folder that does not exist
// counts as 0.
int filesUnder(const QString& folder) {
    int n = 0;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();
         it.next())
        ++n;
    return n;
}

// One child process with a home folder of its own. The members' order matters: the constructor
// needs the folder and the link's name to start the process, and destruction goes the other way,
// so the folder is removed last.
class Copy {
public:
    Copy(const std::string& role, const std::string& name, const RendezvousServer& server, const std::string& display)
        // A full path: the copy's own TMPDIR would place a bare name elsewhere.
        : _role(role), link(QDir::temp().filePath(
                           QStringLiteral("velmora-soak-%1-%2").arg(QString::fromStdString(role)).arg(getpid()))) {
        // With VELMORA_SOAK_KEEP set, the home folder and the log in it outlive the run.
        _home.setAutoRemove(!std::getenv("VELMORA_SOAK_KEEP"));
        QDir().mkpath(tmp());
        Process::Options options;
        const std::string home = _home.path().toStdString();
        options.env = homeEnvironment(home);
        // insert leaves keys that homeEnvironment has already set as they are. The bus address
        // names a path inside the copy's own home, which keeps the copy off the desktop's session
        // bus.
        options.env.insert({{"TMPDIR", tmp().toStdString()},
                            {"DISPLAY", display},
                            {"QT_QPA_PLATFORM", "offscreen"},
                            {"QT_LOGGING_RULES", "velmora.debug=true"},
                            {"GST_TRACERS", std::getenv("VELMORA_SOAK_TRACERS") ?: "log"},
                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus"}});
        options.logFile = home + "/copy.log";
        _process = startChild("copy", {link.name().toStdString(), server.baseUrl(), name, countsFile()}, options);
    }
    // Asks first, so that the copy can shut down in order, and stops the process if it has not
    // ended after ten seconds.
    ~Copy() {
        if (_process.pid() > 0 && _process.running()) {
            link.command(QStringLiteral("quit"));
            if (_process.wait(std::chrono::seconds(10)) < 0)
                _process.stop();
        }
    }

    const Json& state() const { return link.state(); }
    bool online() const { return state().value("online", false); }
    bool inSession() const { return state().contains("session") && state()["session"].is_object(); }
    // Not the opposite of inSession: before the copy has reported a "session" key both are false.
    // Waiting for an explicit null avoids taking a copy with no state yet for one that has
    // finished.
    bool idle() const { return state().contains("session") && state()["session"].is_null(); }
    qint64 frames() const { return state().value("frames", qint64(0)); }
    // The type is checked as well as the key, so a missing value and a null both come out as an
    // empty string.
    std::string text(const char* key) const {
        const auto it = state().find(key);
        return it != state().end() && it->is_string() ? it->get<std::string>() : std::string();
    }
    bool listed(const char* key, const std::string& value) const {
        const auto it = state().find(key);
        if (it == state().end() || !it->is_array())
            return false;
        for (const Json& v : *it)
            if (v == value)
                return true;
        return false;
    }
    // Between sessions "session" is null, so inSession has to be tested before looking inside it.
    bool peerReady() const {
        if (!inSession())
            return false;
        const Json& t = state()["session"]["transfers"];
        return t.is_object() && t.value("peerReady", false);
    }
    void command(const QString& op, Json fields = Json::object()) { link.command(op, std::move(fields)); }

    QString tmp() const { return _home.filePath(QStringLiteral("tmp")); }
    QString downloads() const { return _home.filePath(QStringLiteral("Downloads")); }
    std::string countsFile() const { return _home.filePath(QStringLiteral("gst-counts")).toStdString(); }
    // (sequence, elements, pipelines) as the copy last wrote them.
    std::array<double, 4> counts() const {
        std::istringstream in(slurp(countsFile()));
        // The fourth value is the heap in KiB. Before the first sample the file does not exist and
        // all four stay -1, so the first sequence number, 1, already counts as newer.
        std::array<double, 4> c{-1, -1, -1, -1};
        in >> c[0] >> c[1] >> c[2] >> c[3];
        return c;
    }
    // Creates an empty file, closed again at once: its existence is the whole request.
    void requestCounts() const { QFile(QString::fromStdString(countsFile() + ".request")).open(QIODevice::WriteOnly); }
    pid_t pid() const { return _process.pid(); }
    const std::string& role() const { return _role; }
    std::string logTail() const {
        QFile log(_home.filePath(QStringLiteral("copy.log")));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        // The last 4000 bytes, or the whole log if it is shorter; the first line shown may be cut.
        log.seek(std::max<qint64>(0, log.size() - 4000));
        return log.readAll().toStdString();
    }

private:
    std::string _role;
    QTemporaryDir _home;

public:
    demo::InstanceLink link;

private:
    Process _process;
};

// One column of the CSV file; values[i] belongs to session i.
struct Series {
    std::string name;
    std::vector<double> values;
};

// Least-squares slope of the values from `from` on, per session.
double slope(const std::vector<double>& v, size_t from) {
    // With fewer than two sessions after the warm-up there is no slope, and 0 is returned, which
    // the report takes as flat.
    const size_t n = v.size() > from ? v.size() - from : 0;
    if (n < 2)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = from; i < v.size(); ++i) {
        const double x = double(i), y = v[i];
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    // For values 9, 10, 12, 14 from index 1: n = 3, sx = 6, sy = 36, sxx = 14, sxy = 76, so (228 -
    // 216) / (42 - 36) = 2 per session. The x values all differ, so with two points or more the
    // divisor is not 0.
    return (double(n) * sxy - sx * sy) / (double(n) * sxx - sx * sx);
}

// The median of values[from, to) (to = 0: the end).
double median(std::vector<double> v, size_t from, size_t to = 0) {
    to = to == 0 || to > v.size() ? v.size() : to;
    if (from >= to)
        return 0;
    std::vector<double> part(v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(to));
    // Sorts no further than the middle element needs. With an even count this takes the upper of
    // the two middle values: 1, 2, 3, 4 gives 3.
    std::nth_element(part.begin(), part.begin() + std::ptrdiff_t(part.size() / 2), part.end());
    return part[part.size() / 2];
}

// The locals are destroyed in reverse order, on the early returns too: both copies quit before the
// server, the sound server and the display they use go away.
int driverMain(int sessions, int warmUp, const std::string& csvPath) {
    XvfbDisplay display(640, 360);
    PulseServer pulse;
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("PULSE_SERVER", pulse.serverAddress().c_str(), 1);
    setenv("PULSE_SINK", PulseServer::sinkName, 1);
    demo::XRecorder screen(display.name());
    screen.fill(0x2080C0);
    RendezvousServer server;

    Copy host("hote", "Bureau", server, display.name());
    Copy viewer("client", "Portable", server, display.name());
    if (!waitFor([&] { return host.online() && viewer.online(); }, std::chrono::seconds(60))) {
        std::cerr << "the copies never came online: " << json::dump(host.state()).left(300).toStdString()
                  << "\n---- hote ----\n"
                  << host.logTail() << "\n---- client ----\n"
                  << viewer.logTail() << "\n";
        return 2;
    }

    QTemporaryDir outbox;
    const QString sent = outbox.filePath(QStringLiteral("rapport.pdf"));
    {
        // The block closes the file, and so flushes it, before the first session sends it.
        QFile f(sent);
        f.open(QIODevice::WriteOnly);
        QByteArray bytes(256 * 1024, '\0');
        // i * 31 alone repeats every 256 bytes; the second term shifts the pattern by one every
        // 512. Byte 0 is 0, byte 512 is 15873 mod 256 = 1.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 31 + (i >> 9));
        f.write(bytes);
    }
    Json files = Json::object();
    files["paths"] = Json::array({sent.toStdString()});

    // The series are created host first, then viewer, then server. The sampling code below fills
    // them by position, so both lists must keep the same order. The report also reads "_kib" and
    // "tmp_files" out of the names.
    Copy* copies[] = {&host, &viewer};
    std::vector<Series> series;
    for (Copy* c : copies)
        for (const char* what : {"rss_kib", "heap_kib", "fds", "threads", "gst_elements", "gst_pipelines", "tmp_files"})
            series.push_back({c->role() + "." + what, {}});
    for (const char* what : {"rss_kib", "fds", "threads"})
        series.push_back({std::string("serveur.") + what, {}});

    std::ofstream csv(csvPath);
    csv << "session,seconds";
    for (const Series& s : series)
        csv << "," << s.name;
    csv << "\n";

    // Waits up to a minute for one stage of a session. On failure it names the stage and prints
    // both logs, and the caller ends the run with status 2.
    const auto step = [&](const char* what, int i, const std::function<bool()>& done) {
        if (waitFor(done, std::chrono::seconds(60)))
            return true;
        std::cerr << "session " << i << ": " << what << " did not happen\n";
        for (Copy* c : copies)
            std::cerr << "---- " << c->role() << " ----\n" << c->logTail() << "\n";
        return false;
    };

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < sessions; ++i) {
        QElapsedTimer one;
        one.start();
        host.command(QStringLiteral("createCode"));
        if (!step("the code", i, [&] { return !host.text("code").empty(); }))
            return 2;
        Json code = Json::object();
        code["code"] = host.text("code");
        viewer.command(QStringLiteral("connectWithCode"), code);
        if (!step("the request", i, [&] { return host.state()["incoming"].is_object(); }))
            return 2;
        host.command(QStringLiteral("accept"));
        if (!step("the stream", i, [&] { return viewer.inSession() && viewer.frames() >= 3; }))
            return 2;
        if (!step("the file channel", i, [&] { return viewer.peerReady() && host.peerReady(); }))
            return 2;
        viewer.command(QStringLiteral("sendFiles"), files);
        if (!step("the file", i, [&] { return host.listed("downloads", "rapport.pdf"); }))
            return 2;
        // The same file is sent every session; deleting it keeps received copies from piling up.
        QFile::remove(host.downloads() + QStringLiteral("/rapport.pdf"));
        viewer.command(QStringLiteral("end"));
        // The listing must be gone as well, or the next session's wait for "rapport.pdf" could be
        // met by this session's entry.
        if (!step("the end", i,
                  [&] { return host.idle() && viewer.idle() && !host.listed("downloads", "rapport.pdf"); }))
            return 2;

        // A sample each copy takes now that the session has ended.
        const double seqHost = host.counts()[0], seqViewer = viewer.counts()[0];
        // Both are asked before either is waited for, so the two samples are taken at about the
        // same time. A higher sequence number proves the line was written after the request.
        host.requestCounts();
        viewer.requestCounts();
        if (!step("the samples", i, [&] { return host.counts()[0] > seqHost && viewer.counts()[0] > seqViewer; }))
            return 2;
        size_t k = 0;
        for (Copy* c : copies) {
            const ProcSample p = sampleProcess(c->pid());
            const auto counts = c->counts();
            // Same order as the names above; in counts, index 3 is the heap, 1 the elements and 2
            // the pipelines.
            for (double v : {p.rssKiB, counts[3], p.fds, p.threads, counts[1], counts[2], double(filesUnder(c->tmp()))})
                series[k++].values.push_back(v);
        }
        const ProcSample s = sampleProcess(server.pid());
        for (double v : {s.rssKiB, s.fds, s.threads})
            series[k++].values.push_back(v);

        csv << i << "," << double(one.elapsed()) / 1000;
        for (const Series& sr : series)
            csv << "," << sr.values.back();
        csv << "\n";
        // Flushed after each row, so a run that is cut short keeps its samples.
        csv.flush();
        if (i % 25 == 0 || i == sessions - 1) {
            std::printf("session %4d (%.1f s):", i, double(one.elapsed()) / 1000);
            for (const Series& sr : series)
                if (sr.name.find("tmp_files") == std::string::npos)
                    std::printf(" %s=%.0f", sr.name.c_str(), sr.values.back());
            std::printf("\n");
            std::fflush(stdout);
        }
    }

    // With GST_LEAKS_TRACER_SIG and the leaks tracer: each copy logs what is alive.
    if (std::getenv("GST_LEAKS_TRACER_SIG")) {
        // SIGUSR1 ends a process that has no handler for it, so it is sent only when the variable
        // says the leaks tracer listens.
        for (Copy* c : copies)
            kill(c->pid(), SIGUSR1);
        // A condition that is never met makes this a three-second pause in which events are still
        // processed.
        waitFor([] { return false; }, std::chrono::seconds(3));
    }
    std::printf("\n%d sessions in %.0f s; slopes from session %d on (per session, and over 100 sessions):\n", sessions,
                double(clock.elapsed()) / 1000, warmUp);
    bool grows = false;
    for (const Series& s : series) {
        const double perSession = slope(s.values, size_t(warmUp));
        const double first = s.values.size() > size_t(warmUp) ? s.values[size_t(warmUp)] : 0;
        const double last = s.values.empty() ? 0 : s.values.back();
        // Memory may wander by a few pages; a count may jitter (a thread ending
        // as the sample is taken) but its usual value may not climb.
        const bool isMemory = s.name.find("_kib") != std::string::npos;
        // Memory fails above 4 KiB per session. A count needs a slope above one per 200 sessions
        // and a higher median in the last quarter than in the first half after the warm-up: with
        // 500 sessions and 50 of warm-up, sessions 375 to 499 against 50 to 274.
        const bool growing =
            isMemory ? perSession > 4.0
                     : perSession > 0.005 && median(s.values, s.values.size() * 3 / 4) >
                                                 median(s.values, size_t(warmUp), (s.values.size() + warmUp) / 2);
        // Files need no trend: a single one left after the last session is enough to fail.
        const bool leftFiles = s.name.find("tmp_files") != std::string::npos && last > 0;
        grows = grows || growing || leftFiles;
        std::printf("  %-22s %10.0f -> %10.0f   slope %+9.3f /session  %+9.1f /100%s\n", s.name.c_str(), first, last,
                    perSession, perSession * 100, growing || leftFiles ? "   GROWS" : "");
    }
    std::printf("samples: %s\n", csvPath.c_str());
    return grows ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps a value that is already set.
    setenv("VELMORA_BINARY_DIR", VELMORA_BINARY_DIR, 0);
    // A copy is this same program started again, so this test comes before the driver's arguments
    // are read; otherwise "--velmora-child" would be taken for the number of sessions.
    if (argc >= 3 && std::strcmp(argv[1], "--velmora-child") == 0 && std::strcmp(argv[2], "copy") == 0)
        return copyMain(std::vector<std::string>(argv + 3, argv + argc), argv);
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 500;
    const int warmUp = argc > 2 ? std::atoi(argv[2]) : 50;
    const std::string csv = argc > 3 ? argv[3] : "/tmp/velmora-soak.csv";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QCoreApplication app(argc, argv);
    return driverMain(sessions, warmUp, csv);
}
