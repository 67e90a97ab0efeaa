#pragma once

// Copies of Velmora, each a child process of this test executable with its
// own home (settings, Downloads), driven over a local socket, against the
// real velmora-serveur. A copy may run wrapped, in a network namespace.

#include "runner/linux/demo/instance.h"
#include "runner/linux/demo/x_recorder.h"
#include "session/input_event.h"
#include "tests/support/processes.h"
#include "tests/support/rendezvous_server.h"
#include "tests/support/task.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

namespace velmora::test {

struct CopyOptions {
    std::string role;      // for logs and socket names
    std::string name;      // device name
    std::string serverUrl; // as this copy reaches the server
    std::string display;
    bool autoAccept = false;
    std::string entry = "velmora_copy"; // the registered child that runs it (runCopy)
    // Turns the copy's command line into the one to start (a network namespace's `wrap`); none: as it is.
    std::function<std::vector<std::string>(const std::vector<std::string>&)> wrap;
    bool ownTemporary = false; // TMPDIR in its home: the partial files it receives stay apart
    std::string iceAddress = "127.0.0.1";
};

// The child side: one headless Velmora; its arguments are those Copy gives.
inline int runCopy(const std::vector<std::string>& args) {
    demo::InstanceConfig config;
    config.socketName = QString::fromStdString(args.at(0));
    config.server = QUrl(QString::fromStdString(args.at(1)));
    config.name = QString::fromStdString(args.at(2));
    config.autoAccept = args.at(3) == "1";
    if (args.size() > 4)
        config.iceAddresses = {QString::fromStdString(args.at(4))};
    config.lockSeam = true;
    return demo::runInstance(config);
}

class Copy {
public:
    explicit Copy(const CopyOptions& o)
        // A full path: the copy's TMPDIR may not be this process's.
        : _role(o.role), link(QDir::tempPath() +
                              QStringLiteral("/velmora-test-%1-%2").arg(QString::fromStdString(o.role)).arg(getpid())) {
        Process::Options options;
        const std::string home = _home.path().toStdString();
        options.env = homeEnvironment(home);
        options.env["DISPLAY"] = o.display;
        options.env["QT_QPA_PLATFORM"] = "offscreen";
        // No session bus here: notifications and keyrings answer "absent" at once.
        options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + home + "/no-bus";
        if (o.ownTemporary) {
            QDir(_home.path()).mkpath(QStringLiteral("tmp"));
            options.env["TMPDIR"] = home + "/tmp";
        }
        options.logFile = home + "/copy.log";
        _log = options.logFile;
        const std::vector<std::string> argv{selfExecutable(),          "--velmora-child", o.entry,
                                            link.name().toStdString(), o.serverUrl,       o.name,
                                            o.autoAccept ? "1" : "0",  o.iceAddress};
        _process = Process::start(o.wrap ? o.wrap(argv) : argv, options);
    }
    Copy(const std::string& role, const std::string& deviceName, const RendezvousServer& server,
         const std::string& display, bool autoAccept = false)
        : Copy(CopyOptions{.role = role,
                           .name = deviceName,
                           .serverUrl = server.baseUrl(),
                           .display = display,
                           .autoAccept = autoAccept}) {}
    ~Copy() {
        if (_process.pid() > 0 && _process.running()) {
            _process.signal(SIGCONT); // a test may have stopped it
            link.command(QStringLiteral("quit"));
            if (_process.wait(std::chrono::seconds(10)) < 0)
                _process.stop();
        }
        if (::testing::Test::HasFailure())
            printLogTail(_role + " log", _log);
    }

    const Json& state() const { return link.state(); }
    const Json& session() const { return link.state()["session"]; }
    bool inSession() const { return link.state().contains("session") && link.state()["session"].is_object(); }
    bool idle() const { return link.state().contains("session") && link.state()["session"].is_null(); }
    bool online() const { return link.state().value("online", false); }
    qint64 frames() const { return link.state().value("frames", qint64(0)); }
    QStringList texts(const char* key) const {
        QStringList out;
        if (link.state().contains(key))
            for (const Json& t : link.state()[key])
                out << QString::fromStdString(t.get<std::string>());
        return out;
    }
    QString text(const char* key) const {
        const auto it = link.state().find(key);
        return it != link.state().end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    }
    QString downloads() const { return _home.filePath(QStringLiteral("Downloads")); }
    QString home() const { return _home.path(); }
    // Its TMPDIR with ownTemporary: partial received files live here.
    QString temporary() const { return _home.filePath(QStringLiteral("tmp")); }
    Process& process() { return _process; }

    void command(const QString& op, Json fields = Json::object()) { link.command(op, std::move(fields)); }
    void input(const QList<InputEvent>& events) {
        Json fields = Json::object();
        fields["events"] = Json::array();
        for (const InputEvent& e : events)
            fields["events"].push_back(encode(e).toStdString());
        command(QStringLiteral("input"), fields);
    }
    void sendFiles(const QStringList& paths) {
        Json fields = Json::object();
        fields["paths"] = Json::array();
        for (const QString& p : paths)
            fields["paths"].push_back(p.toStdString());
        command(QStringLiteral("sendFiles"), fields);
    }

private:
    std::string _role;
    QTemporaryDir _home;
    std::string _log;

public:
    demo::InstanceLink link;

private:
    Process _process;
};

// Runs the loop until the condition holds; the X recorder, when given, reads its events meanwhile.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30),
                       demo::XRecorder* recorder = nullptr) {
    return waitUntil(
        [&] {
            if (recorder)
                recorder->poll();
            return done();
        },
        timeout);
}

// Y, U, V of an sRGB colour as the I420 conversion gives it (BT.601, limited range).
inline std::array<int, 3> yuvOf(int r, int g, int b) {
    return {int(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256),
            int(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256),
            int(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256)};
}

// Glass to glass: the host's screen changes colour and the viewer notes the
// wall-clock time of the first frame that shows it. Answers the median in ms.
// `settle` lets the viewer's watch reach it first (longer on a slow path).
inline qint64 glassToGlassMs(Copy& viewer, demo::XRecorder& screen, int samples = 9,
                             std::chrono::milliseconds settle = std::chrono::milliseconds(150)) {
    const std::array<std::pair<unsigned long, std::array<int, 3>>, 2> colours{
        {{0xF0F0F0, yuvOf(0xF0, 0xF0, 0xF0)}, {0x103080, yuvOf(0x10, 0x30, 0x80)}}};
    std::vector<qint64> taken;
    for (int i = 0; i < samples; ++i) {
        const auto& [pixel, yuv] = colours[size_t(i % 2)];
        Json watch = Json::object();
        watch["yuv"] = Json::array({yuv[0], yuv[1], yuv[2]});
        viewer.command(QStringLiteral("watchColour"), watch);
        spinFor(settle);
        const qint64 painted = QDateTime::currentMSecsSinceEpoch();
        screen.fill(pixel);
        if (!waitUntil([&] { return viewer.state()["watchSeenAt"].is_number(); }, std::chrono::seconds(5)))
            continue;
        taken.push_back(viewer.state()["watchSeenAt"].get<qint64>() - painted);
    }
    if (taken.empty())
        return -1;
    std::sort(taken.begin(), taken.end());
    return taken[taken.size() / 2];
}

} // namespace velmora::test
