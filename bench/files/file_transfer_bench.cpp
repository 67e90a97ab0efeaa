// File throughput over the `files` data channel between two PeerSessions in
// two processes, as in a real session (each side has its own event loop),
// with ICE on 127.0.0.1. The sender (viewer) streams a generated file from
// disk; the receiver (host, a child process started and ended by its id)
// saves it into a scratch Downloads folder and checks its SHA-256.
//
//   bench_file_transfer [MiB=200] [runs=1]
//
// Prints wall time, MB/s and the CPU used by each side.

#include "platform/local_files.h"
#include "session/file_transfer.h"
#include "session/peer_session.h"
#include "tests/support/sample_files.h"
#include "webrtc/webrtc.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <memory>

using namespace velmora;

namespace {

// Only the files channel matters here: a control endpoint that does nothing.
class QuietControls : public ControlEndpoint {
public:
    void setSend(TextSender) override {}
    void onText(const QString&) override {}
    void greet() override {}
    void close() override {}
};

// Runs the event loop (sleeping between events, so the measurement is not
// disturbed by polling) until pred() holds or the time runs out.
bool waitUntil(const std::function<bool()>& pred, int ms) {
    if (pred())
        return true;
    QDeadlineTimer deadline(ms);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        // The predicate runs on each tick and once more after the loop, so it should only read
        // state. The loop also dispatches the other events of this thread, which is what lets the
        // awaited condition come true.
        if (pred() || deadline.hasExpired())
            loop.quit();
    });
    check.start(5);
    loop.exec();
    // Either condition may have ended the loop, so asking again tells success from a timeout.
    return pred();
}

double cpuSeconds() {
    rusage u{};
    // User plus system time over the threads of this process. Child processes are not counted, so
    // sender and receiver each measure themselves.
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Signal payloads and reports between the two processes: one JSON object per line.
class Pipe {
public:
    explicit Pipe(QLocalSocket* socket) : _socket(socket) {
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this] { _read(); });
        // Lines that came before this pipe listened.
        QTimer::singleShot(0, socket, [this] { _read(); });
    }
    void send(const Json& message) {
        if (qEnvironmentVariableIsSet("VELMORA_BENCH_DEBUG"))
            std::fprintf(stderr, "%d send %.60s\n", int(QCoreApplication::applicationPid()),
                         json::dump(message).constData());
        // The newline ends the message. A compact dump escapes line breaks inside strings, so one
        // message never spreads over two lines.
        _socket->write(json::dump(message) + '\n');
        _socket->flush();
    }
    std::function<void(const Json&)> onLine;

private:
    void _read() {
        // A readyRead may bring half a line or several lines; an incomplete one stays in the
        // socket's buffer until its end arrives.
        while (_socket->canReadLine()) {
            QByteArray line = _socket->readLine().trimmed();
            if (qEnvironmentVariableIsSet("VELMORA_BENCH_DEBUG"))
                std::fprintf(stderr, "%d got %.60s\n", int(QCoreApplication::applicationPid()), line.constData());
            if (!line.isEmpty() && onLine)
                onLine(json::parseObject(line));
        }
    }
    QLocalSocket* _socket;
};

// One end of the transfer, used by both processes. The member order matters: the folders exist
// before files, which is given their paths, and peer comes last so that it is destroyed first,
// while the controls and files it was handed by pointer still exist.
struct Side {
    QTemporaryDir temp, downloads;
    QStringList notices;
    std::function<void()> onNotice;
    QuietControls controls;
    FileTransfers files{
        [this](QString t) {
            // The notice is stored at once, but onNotice runs from the event loop, after the code
            // that raised the notice has returned.
            notices << t;
            if (onNotice)
                QTimer::singleShot(0, &files, onNotice);
        },
        [this](QString file, QString name) { return saveInto(downloads.path(), file, name, ReceivedFile::consume); },
        temp.path()};
    std::unique_ptr<PeerSession> peer;

    void build(bool host, Pipe& pipe) {
        PeerSessionOptions o;
        o.controls = &controls;
        o.transfers = &files;
        o.isHost = host;
        // Each signal payload travels as {"signal": payload}, and the other side's onLine unwraps
        // it. The lambda keeps a reference to the pipe, so the pipe must outlive the peer.
        o.onSignal = [&pipe](const Json& payload) { pipe.send(Json{{"signal", payload}}); };
        peer = std::make_unique<PeerSession>(std::move(o));
        // This replaces any earlier handler. Callers that expect other lines save this one after
        // build and pass on what they don't handle.
        pipe.onLine = [this](const Json& line) {
            if (line.contains("signal"))
                peer->handleSignal(line["signal"]);
        };
    }
};

// Reports completion through a flag because waitUntil polls a plain predicate. The flag must stay
// alive until the coroutine has finished.
QCoro::Task<> startPeer(PeerSession* peer, bool* done) {
    co_await peer->start(Json::array());
    *done = true;
}

QCoro::Task<> closePeer(PeerSession* peer, bool* done) {
    co_await peer->close();
    *done = true;
}

// The receiving side, in the child process.
int runHost(const QString& serverName) {
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(5000))
        return 3;
    Pipe pipe(&socket);
    Side host;
    host.build(true, pipe);
    auto previous = pipe.onLine;
    bool quit = false;
    // Handles "quit" here and leaves the rest to the handler from build, without which the peer
    // would get no more signals.
    pipe.onLine = [&](const Json& line) {
        if (line.contains("quit"))
            quit = true;
        else
            previous(line);
    };
    bool started = false;
    auto starting = startPeer(host.peer.get(), &started);
    double cpu0 = 0;
    bool receiving = false;
    QObject::connect(&host.files, &FileTransfers::changed, [&] {
        // The CPU baseline is taken at the first change that shows an incoming file, which keeps
        // connection set-up out of the receiver's figure.
        if (!receiving && host.files.incoming()) {
            receiving = true;
            cpu0 = cpuSeconds();
        }
    });
    host.onNotice = [&] {
        // The report goes out once a receive that had begun is no longer in progress and a notice
        // has come. Clearing receiving prevents a second report for the same file.
        if (receiving && !host.files.incoming() && !host.notices.isEmpty()) {
            receiving = false;
            const QString saved = host.downloads.path() + "/source.bin";
            const double cpu = cpuSeconds() - cpu0; // before the check below
            Json report{{"saved", test::sha256Of(saved).toStdString()}, {"cpu", cpu}};
            QFile::remove(saved);
            host.notices.clear();
            pipe.send(report);
        }
    };
    // Losing the socket ends the wait as well, so this process does not linger when the parent
    // goes away. The hour is only a last limit.
    waitUntil([&] { return quit || socket.state() != QLocalSocket::ConnectedState; }, 3600000);
    bool closed = false;
    auto closing = closePeer(host.peer.get(), &closed);
    waitUntil([&] { return closed; }, 10000);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets the bench run without a display; Qt reads the variable when the
    // application object is built, so it is set before.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    webrtc::initialize({.zeroPlayoutDelay = true});
    webrtc::setLocalAddresses({QStringLiteral("127.0.0.1")});
    // The same executable plays both roles: the parent starts it again with "--host" and the
    // server name. The WebRTC set-up above therefore applies to both processes.
    if (argc > 2 && QByteArray(argv[1]) == "--host")
        return runHost(QString::fromLocal8Bit(argv[2]));

    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const int runs = argc > 2 ? QByteArray(argv[2]).toInt() : 1;
    const qint64 size = mib * 1048576;

    QTemporaryDir source;
    const QString path = source.path() + "/source.bin";
    // One file and one hash serve all the runs; 200 MiB is 209715200 bytes.
    const QByteArray hash = test::writeRandomFile(path, size);
    std::printf("file: %lld MiB, %d run(s), two processes\n", static_cast<long long>(mib), runs);

    int failures = 0;
    for (int run = 0; run < runs; ++run) {
        QLocalServer server;
        const QString name =
            QStringLiteral("velmora-bench-files-%1-%2").arg(QCoreApplication::applicationPid()).arg(run);
        // Clears a socket file left under this name by a process that crashed, which would make
        // listen fail.
        QLocalServer::removeServer(name);
        if (!server.listen(name))
            return 2;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The child's standard output is discarded so that only the parent's results appear, while
        // its errors still reach the terminal.
        child.setStandardOutputFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--host"), name});
        if (!waitUntil([&] { return server.hasPendingConnections(); }, 15000)) {
            std::printf("run %d: the receiving process did not connect\n", run + 1);
            child.kill(); // ended by its own handle, which knows its id
            child.waitForFinished(3000);
            return 2;
        }
        // The server owns this socket, so it isn't deleted here.
        QLocalSocket* socket = server.nextPendingConnection();
        Pipe pipe(socket);
        Side viewer;
        viewer.build(false, pipe);
        auto previous = pipe.onLine;
        std::optional<Json> report;
        pipe.onLine = [&](const Json& line) {
            if (line.contains("saved"))
                report = line;
            else
                previous(line);
        };
        bool started = false;
        auto starting = startPeer(viewer.peer.get(), &started);
        // Waiting for the files channel before the clock starts keeps connection set-up out of the
        // measured time.
        if (!waitUntil([&] { return started && viewer.files.peerReady(); }, 10000)) {
            std::printf("run %d: the files channel did not open (connection %s)\n", run + 1,
                        viewer.peer->connection()
                            ? qPrintable(webrtc::stateName(viewer.peer->connection()->connectionState()))
                            : "none");
            child.kill();
            child.waitForFinished(3000);
            return 2;
        }
        QElapsedTimer clock;
        clock.start();
        const double cpu0 = cpuSeconds();
        // The clock stops at the sender's "sent" notice: the file is then in
        // the receiver's Downloads folder. The receiver's check comes after.
        double seconds = 0, cpu = 0;
        viewer.onNotice = [&] {
            // Zero means not measured yet, so only the first notice stops the clock.
            if (seconds == 0) {
                seconds = clock.nsecsElapsed() / 1e9;
                cpu = cpuSeconds() - cpu0;
            }
        };
        double acknowledged = 0; // every byte written by the receiver
        auto watch = QObject::connect(&viewer.files, &FileTransfers::changed, [&] {
            const auto& out = viewer.files.outgoing();
            if (acknowledged == 0 && out && out->transferred == size)
                acknowledged = clock.nsecsElapsed() / 1e9;
        });
        viewer.files.sendAll(outgoingFiles({path}));
        // The sender's notice and the receiver's report travel separately and may come in either
        // order, so both are awaited, for up to ten minutes.
        const bool done = waitUntil([&] { return !viewer.notices.isEmpty() && report; }, 600000);
        // Without a notice in time, the elapsed time stands in, which also keeps the divisions by
        // seconds below away from zero.
        if (seconds == 0) {
            seconds = clock.nsecsElapsed() / 1e9;
            cpu = cpuSeconds() - cpu0;
        }
        const bool intact = done && report && QByteArray::fromStdString((*report)["saved"].get<std::string>()) == hash;
        // The handler refers to locals that are destroyed before viewer, so it must not run during
        // the shutdown.
        QObject::disconnect(watch);
        const double hostCpu = report ? (*report)["cpu"].get<double>() : 0.0;
        // For example, 200 MiB in 2 s gives 104.9 MB/s or 100.0 MiB/s, and 3 s of CPU over those 2
        // s reads as 1.50 cores.
        std::printf("run %d: %.2f s, %.1f MB/s (%.1f MiB/s); CPU sender %.2f s (%.2f cores), receiver %.2f s "
                    "(%.2f cores); all written after %.2f s; %s\n",
                    run + 1, seconds, size / seconds / 1e6, size / seconds / 1048576.0, cpu, cpu / seconds, hostCpu,
                    hostCpu / seconds, acknowledged, intact ? "SHA-256 identical" : "TRANSFER FAILED");
        if (!intact)
            ++failures;
        // Sent before this side closes, so both peers shut down together; a child that still
        // hasn't ended after ten seconds is killed.
        pipe.send(Json{{"quit", true}});
        bool closed = false;
        auto closing = closePeer(viewer.peer.get(), &closed);
        waitUntil([&] { return closed; }, 10000);
        if (!child.waitForFinished(10000)) {
            child.kill();
            child.waitForFinished(3000);
        }
    }
    return failures ? 1 : 0;
}
