#pragma once

// Copies of Velmora as child processes of this test executable, each in a
// network namespace of the lab (or on loopback), driven over a local socket
// like the end-to-end tests' copies, against the real velmora-serveur.

#include "runner/linux/demo/instance.h"
#include "runner/linux/demo/x_recorder.h"
#include "runner/linux/speakers_channel.h"
#include "session/input_event.h"
#include "tests/support/netns.h"
#include "tests/support/processes.h"
#include "tests/support/task.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iostream>
#include <sstream>

namespace velmora::test {

struct LabCopyOptions {
    std::string role;      // for logs and socket names
    std::string name;      // device name
    std::string serverUrl; // as this copy reaches the server
    std::string display;
    const NetworkNamespace* netns = nullptr; // none: this test's own network (loopback)
    std::string iceAddress = "127.0.0.1";
    bool autoAccept = false;
};

class LabCopy {
public:
    explicit LabCopy(const LabCopyOptions& o)
        // A full path: the copy's TMPDIR is not this process's.
        : _role(o.role), link(QDir::tempPath() +
                              QStringLiteral("/velmora-lab-%1-%2").arg(QString::fromStdString(o.role)).arg(getpid())) {
        Process::Options options;
        const std::string home = _home.path().toStdString();
        QDir(_home.path()).mkpath(QStringLiteral("tmp"));
        options.env = {{"HOME", home},
                       {"XDG_DATA_HOME", home + "/.local/share"},
                       {"XDG_CONFIG_HOME", home + "/.config"},
                       {"XDG_CACHE_HOME", home + "/.cache"},
                       {"TMPDIR", home + "/tmp"},
                       {"DISPLAY", o.display},
                       {"QT_QPA_PLATFORM", "offscreen"},
                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus"}};
        options.logFile = home + "/copy.log";
        _log = options.logFile;
        std::vector<std::string> argv{selfExecutable(),          "--velmora-child", "velmora_lab_copy",
                                      link.name().toStdString(), o.serverUrl,       o.name,
                                      o.autoAccept ? "1" : "0",  o.iceAddress};
        _process = Process::start(o.netns ? o.netns->wrap(argv) : argv, options);
    }
    ~LabCopy() {
        if (_process.running()) {
            _process.signal(SIGCONT);
            link.command(QStringLiteral("quit"));
            if (_process.wait(std::chrono::seconds(10)) < 0)
                _process.stop();
        }
        if (::testing::Test::HasFailure()) {
            std::ifstream in(_log);
            std::stringstream text;
            text << in.rdbuf();
            std::string tail = text.str();
            if (tail.size() > 5000)
                tail = tail.substr(tail.size() - 5000);
            std::cout << "---- " << _role << " log ----\n" << tail << "\n";
        }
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
    // The copy's temporary folder (TMPDIR): partial received files live here.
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

// The host's code, typed on the viewer, accepted on the host; answers when video arrives.
inline bool startCodeSession(LabCopy& host, LabCopy& viewer) {
    host.command(QStringLiteral("createCode"));
    if (!eventually([&] { return !host.text("code").isEmpty(); }))
        return false;
    Json fields = Json::object();
    fields["code"] = host.text("code").toStdString();
    viewer.command(QStringLiteral("connectWithCode"), fields);
    if (!eventually([&] { return host.state()["incoming"].is_object(); }))
        return false;
    host.command(QStringLiteral("accept"));
    return eventually([&] { return viewer.frames() > 0; }, std::chrono::seconds(60));
}

inline bool streaming(const LabCopy& viewer, qint64 more = 3,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const qint64 before = viewer.frames();
    return eventually([&] { return viewer.frames() >= before + more; }, timeout);
}

// Everything a host holds for a session is given back, and no partial file stays behind.
inline void expectReleased(const LabCopy& copy, bool host) {
    if (host) {
        EXPECT_TRUE(eventually([&] { return copy.state()["screenId"].is_null(); })) << "capture still held";
        EXPECT_TRUE(eventually([&] { return !copy.state().value("mutedByApp", true); })) << "speakers still muted";
        EXPECT_EQ(speakersSilenced(), std::optional<bool>(false));
    }
    EXPECT_TRUE(eventually([&] {
        return !copy.texts("inhibitors").contains(QStringLiteral("idle")) &&
               !copy.texts("inhibitors").contains(QStringLiteral("screensaver"));
    })) << copy.texts("inhibitors").join(',').toStdString();
    const auto leftovers = [&] {
        QStringList out;
        for (QDirIterator it(copy.temporary(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            out << it.next();
        return out;
    };
    EXPECT_TRUE(eventually([&] { return leftovers().isEmpty(); })) << leftovers().join(',').toStdString();
}

// A file of pseudo-random bytes; answers its SHA-256.
inline QByteArray writeRandomFile(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the file to send");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (qint64 done = 0; done < size;) {
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (size_t i = 0; i < size_t(block.size()) / 8; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[i] = x;
        }
        const qint64 n = std::min<qint64>(block.size(), size - done);
        file.write(block.constData(), n);
        hash.addData(QByteArrayView(block.constData(), n));
        done += n;
    }
    return hash.result();
}

// The received file once it stands whole under its name (its name is reserved empty first).
inline bool arrived(const LabCopy& copy, const QString& name, qint64 size) {
    return QFileInfo(copy.downloads() + QLatin1Char('/') + name).size() == size;
}

inline QByteArray sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Y, U, V of an sRGB colour as the I420 conversion gives it (BT.601, limited range).
inline std::array<int, 3> yuvOf(int r, int g, int b) {
    return {int(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256),
            int(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256),
            int(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256)};
}

// Glass to glass: the host's screen changes colour and the viewer notes the
// wall-clock time of the first frame that shows it. Answers the median in ms.
inline qint64 glassToGlassMs(LabCopy& viewer, demo::XRecorder& screen, int samples = 7) {
    const std::array<std::pair<unsigned long, std::array<int, 3>>, 2> colours{
        {{0xF0F0F0, yuvOf(0xF0, 0xF0, 0xF0)}, {0x103080, yuvOf(0x10, 0x30, 0x80)}}};
    std::vector<qint64> taken;
    for (int i = 0; i < samples; ++i) {
        const auto& [pixel, yuv] = colours[size_t(i % 2)];
        Json watch = Json::object();
        watch["yuv"] = Json::array({yuv[0], yuv[1], yuv[2]});
        viewer.command(QStringLiteral("watchColour"), watch);
        spinFor(std::chrono::milliseconds(300));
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
