// velmora-demo: runs two copies of Velmora (Linux edition) against a
// rendezvous server through one code session and prints what happened.
// The host copy shows and captures a private Xvfb display, so the session
// never touches this machine's own screen, pointer or keyboard.
//
//   velmora-demo [--server http://127.0.0.1:8787]

#include "runner/linux/demo/instance.h"
#include "runner/linux/demo/x_recorder.h"
#include "session/input_event.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <unistd.h>

using namespace velmora;
using namespace velmora::demo;

// Sanitized builds: GStreamer, GLib and the display and sound client
// libraries keep process-wide caches that LeakSanitizer reports at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libgstreamer-1.0\nleak:libgio-2.0\nleak:libdbus-1\n"
           "leak:libX11\nleak:libxcb\nleak:libpulse\nleak:libnice\nleak:libfontconfig\nleak:libQt6Gui\n"
           "leak:libQt6DBus\n";
}

namespace {

void say(const QString& text) {
    std::cout << text.toStdString() << std::endl;
}

bool waitFor(const std::function<bool()>& done, int seconds, const std::function<void()>& each = {}) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (each)
            each();
    }
    return true;
}

// Asks a helper to end, then ends it.
void endProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

// A private X display for the host copy, ended with the demonstration.
class PrivateDisplay {
public:
    bool start() {
        for (int n = 90 + int(getpid() % 100); n < 300; ++n) {
            if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
                QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            _name = QStringLiteral(":%1").arg(n);
            _process.start(QStringLiteral("Xvfb"),
                           {_name, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("640x360x24"),
                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!_process.waitForStarted(5000))
                return false;
            const bool up = waitFor([&] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); }, 10);
            if (up)
                return true;
            _process.kill();
            _process.waitForFinished(3000);
        }
        return false;
    }
    ~PrivateDisplay() { endProcess(_process); }
    const QString& name() const { return _name; }

private:
    QProcess _process;
    QString _name;
};

// A private sound server with one silent output for a copy, so its sound
// capture and playback work without touching this machine's own sound.
// Without PulseAudio installed the copy simply has no sound.
class PrivateSound {
public:
    // Answers the PULSE_SERVER value, or empty when no server could start.
    QString start(const QString& folder) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString socket = folder + QStringLiteral("/native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), folder);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder);
        env.remove(QStringLiteral("DISPLAY"));
        _process.setProcessEnvironment(env);
        _process.setStandardOutputFile(QProcess::nullDevice());
        _process.setStandardErrorFile(folder + QStringLiteral("/pulse.log"));
        _process.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--disable-shm=yes"), QStringLiteral("--use-pid-file=no"),
                        QStringLiteral("--load=module-native-protocol-unix socket=") + socket +
                            QStringLiteral(" auth-anonymous=1"),
                        QStringLiteral("--load=module-null-sink sink_name=velmora_demo rate=48000 channels=2"),
                        QStringLiteral("--load=module-always-sink")});
        if (!_process.waitForStarted(5000))
            return {};
        if (!waitFor([&] { return QFileInfo::exists(socket) || _process.state() != QProcess::Running; }, 10) ||
            _process.state() != QProcess::Running)
            return {};
        return QStringLiteral("unix:") + socket;
    }
    ~PrivateSound() { endProcess(_process); }

private:
    QProcess _process;
};

class Copy {
public:
    Copy(const QString& role, const QString& deviceName, const QUrl& server, const QString& display,
         const QString& home)
        : link(QStringLiteral("velmora-demo-%1-%2").arg(role).arg(getpid())), _home(home) {
        QDir().mkpath(home);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        const QString runtime = home + QStringLiteral("/run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        sound = _sound.start(home + QStringLiteral("/son"));
        if (!sound.isEmpty())
            env.insert(QStringLiteral("PULSE_SERVER"), sound);
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.setStandardOutputFile(QProcess::nullDevice());
        _process.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--instance"), link.name(), server.toString(), deviceName, QStringLiteral("0")});
    }
    ~Copy() {
        link.command(QStringLiteral("quit"));
        if (!_process.waitForFinished(10000)) {
            _process.kill();
            _process.waitForFinished(3000);
        }
    }
    const Json& state() const { return link.state(); }
    QString downloads() const { return _home + QStringLiteral("/Downloads"); }
    bool running() const { return _process.state() == QProcess::Running; }

    InstanceLink link;
    QString sound; // this copy's PULSE_SERVER, empty without sound

private:
    QString _home;
    PrivateSound _sound; // ended after the copy's own process
    QProcess _process;
};

// Plays a 440 Hz tone into the host's output while recording the viewer's
// output; answers the recorded level (RMS of 16-bit samples), or -1.
double toneLevel(const QString& hostSound, const QString& viewerSound) {
    if (hostSound.isEmpty() || viewerSound.isEmpty())
        return -1;
    const QStringList format{QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                             QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=20")};
    auto withServer = [](QProcess& p, const QString& server) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), server);
        p.setProcessEnvironment(env);
    };
    QProcess record;
    withServer(record, viewerSound);
    record.start(QStringLiteral("parec"), QStringList(format) << QStringLiteral("--device=velmora_demo.monitor"));
    QProcess play;
    withServer(play, hostSound);
    play.start(QStringLiteral("pacat"), format); // to the default output, as an application plays
    if (!record.waitForStarted(3000) || !play.waitForStarted(3000))
        return -1;
    QByteArray tone(48000 * 2 * 2 * 2, Qt::Uninitialized); // 2 s
    auto* samples = reinterpret_cast<qint16*>(tone.data());
    for (int i = 0; i < 48000 * 2; ++i)
        samples[2 * i] = samples[2 * i + 1] = qint16(8000 * std::sin(2 * M_PI * 440 * i / 48000.0));
    play.write(tone);
    play.closeWriteChannel();
    QByteArray heard;
    waitFor(
        [&] {
            heard += record.readAllStandardOutput();
            return play.state() == QProcess::NotRunning;
        },
        10);
    waitFor(
        [&] {
            heard += record.readAllStandardOutput();
            return false;
        },
        1);
    record.kill();
    record.waitForFinished(3000);
    const auto* got = reinterpret_cast<const qint16*>(heard.constData());
    const qsizetype n = heard.size() / 2;
    // The loudest 100 ms: the tone is there only once the stream has carried it.
    double best = 0;
    for (qsizetype start = 0; start + 9600 <= n; start += 4800) {
        double sum = 0;
        for (qsizetype i = start; i < start + 9600; ++i)
            sum += double(got[i]) * got[i];
        best = std::max(best, std::sqrt(sum / 9600));
    }
    return best;
}

QString fileOf(const Json& state, const char* key) {
    const auto it = state.find(key);
    return it != state.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

int demonstrate(const QUrl& server) {
    PrivateDisplay display;
    if (!display.start()) {
        say(QStringLiteral("Impossible de démarrer Xvfb : installez le paquet xvfb."));
        return 1;
    }
    XRecorder screen(display.name().toStdString());
    screen.fill(0x0B7A75);

    QTemporaryDir work;
    say(QStringLiteral("Serveur : ") + server.toString());
    Copy host(QStringLiteral("hote"), QStringLiteral("PC de démonstration"), server, display.name(),
              work.filePath(QStringLiteral("hote")));
    Copy viewer(QStringLiteral("client"), QStringLiteral("Portable de démonstration"), server, display.name(),
                work.filePath(QStringLiteral("client")));
    auto fail = [&](const QString& what) {
        say(QStringLiteral("Échec : ") + what);
        return 1;
    };

    if (!waitFor([&] { return host.state().value("online", false) && viewer.state().value("online", false); }, 20))
        return fail(QStringLiteral("les deux copies ne se sont pas connectées au serveur (est-il démarré ?)"));
    say(QStringLiteral("Deux copies en ligne : « PC de démonstration » (hôte) et « Portable de démonstration »."));

    host.link.command(QStringLiteral("createCode"));
    if (!waitFor([&] { return !fileOf(host.state(), "code").isEmpty(); }, 10))
        return fail(QStringLiteral("aucun code reçu"));
    const QString code = fileOf(host.state(), "code");
    say(QStringLiteral("L’hôte partage un code à usage unique."));

    Json fields = Json::object();
    fields["code"] = code.toStdString();
    viewer.link.command(QStringLiteral("connectWithCode"), fields);
    if (!waitFor([&] { return host.state().contains("incoming") && !host.state()["incoming"].is_null(); }, 10))
        return fail(QStringLiteral("la demande n’est pas arrivée"));
    say(QStringLiteral("Demande reçue par l’hôte de : ") +
        QString::fromStdString(host.state()["incoming"]["from"].get<std::string>()));
    host.link.command(QStringLiteral("accept"));

    if (!waitFor([&] { return viewer.state().value("frames", 0) > 5; }, 30))
        return fail(QStringLiteral("aucune image de l’écran de l’hôte"));
    const Json& v = viewer.state();
    say(QStringLiteral("Images reçues : %1 (%2×%3), première image %4 ms après la demande.")
            .arg(v.value("frames", 0))
            .arg(v["frameSize"][0].get<int>())
            .arg(v["frameSize"][1].get<int>())
            .arg(v["firstFrameMs"].is_number() ? v["firstFrameMs"].get<qint64>() : -1));

    // Glass to glass: the host's screen changes colour; the viewer notes when a frame shows it.
    {
        QList<qint64> taken;
        const unsigned long pixels[2] = {0xF0F0F0, 0x103080};
        const int yuv[2][3] = {{222, 127, 128}, {56, 167, 108}};
        for (int i = 0; i < 9; ++i) {
            Json watch = Json::object();
            watch["yuv"] = Json::array({yuv[i % 2][0], yuv[i % 2][1], yuv[i % 2][2]});
            viewer.link.command(QStringLiteral("watchColour"), watch);
            QDeadlineTimer settle(150);
            while (!settle.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const qint64 painted = QDateTime::currentMSecsSinceEpoch();
            screen.fill(pixels[i % 2]);
            if (waitFor([&] { return viewer.state()["watchSeenAt"].is_number(); }, 5))
                taken << viewer.state()["watchSeenAt"].get<qint64>() - painted;
        }
        std::sort(taken.begin(), taken.end());
        if (!taken.isEmpty())
            say(QStringLiteral("Latence écran à écran (médiane de %1 mesures) : %2 ms.")
                    .arg(taken.size())
                    .arg(taken[taken.size() / 2]));
    }

    const double level = toneLevel(host.sound, viewer.sound);
    if (level >= 0)
        say(level > 500 ? QStringLiteral("Son : un la à 440 Hz joué sur l’hôte est entendu chez le client (niveau %1).")
                              .arg(qRound(level))
                        : QStringLiteral("Son : rien n’est arrivé chez le client (niveau %1).").arg(qRound(level)));

    QStringList events;
    for (int i = 1; i <= 10; ++i)
        events << encode(PointerInput{PointerAction::move, i / 11.0, 0.5, PointerButton::left});
    events << encode(PointerInput{PointerAction::down, 0.5, 0.5, PointerButton::left})
           << encode(PointerInput{PointerAction::up, 0.5, 0.5, PointerButton::left})
           << encode(KeyInput{QStringLiteral("v"), {}}) << encode(KeyInput{QStringLiteral("m"), {}});
    Json input = Json::object();
    input["events"] = Json::array();
    for (const QString& e : events)
        input["events"].push_back(e.toStdString());
    viewer.link.command(QStringLiteral("input"), input);
    const bool delivered =
        waitFor([&] { return screen.keys.size() >= 4 && screen.buttons.size() >= 2; }, 10, [&] { screen.poll(); });
    say(QStringLiteral("Entrées vues sur l’écran de l’hôte : %1 mouvements, %2 boutons, %3 touches%4.")
            .arg(screen.motions.size())
            .arg(screen.buttons.size())
            .arg(screen.keys.size())
            .arg(delivered ? QString() : QStringLiteral(" (incomplet)")));

    const QString outgoing = work.filePath(QStringLiteral("bonjour.txt"));
    {
        QFile file(outgoing);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray("Bonjour depuis le portable !\n").repeated(2000));
    }
    waitFor(
        [&] {
            return viewer.state().contains("session") && viewer.state()["session"].is_object() &&
                   viewer.state()["session"]["transfers"].is_object() &&
                   viewer.state()["session"]["transfers"].value("peerReady", false);
        },
        10);
    Json send = Json::object();
    send["paths"] = Json::array({outgoing.toStdString()});
    viewer.link.command(QStringLiteral("sendFiles"), send);
    const bool received =
        waitFor([&] { return QFileInfo::exists(host.downloads() + QStringLiteral("/bonjour.txt")); }, 20);
    say(received
            ? QStringLiteral("Fichier envoyé : bonjour.txt (%1 octets) est arrivé dans les Téléchargements de l’hôte.")
                  .arg(QFileInfo(outgoing).size())
            : QStringLiteral("Le fichier n’est pas arrivé."));

    viewer.link.command(QStringLiteral("end"));
    const bool idle = waitFor(
        [&] {
            return host.state()["session"].is_null() && viewer.state()["session"].is_null() &&
                   host.state()["screenId"].is_null();
        },
        15);
    say(idle ? QStringLiteral("Session terminée : les deux copies sont revenues au repos, capture libérée.")
             : QStringLiteral("La session ne s’est pas terminée proprement."));
    return delivered && received && idle ? 0 : 1;
}

} // namespace

// Saves what the X display ($DISPLAY) shows as a PNG file.
int screenshot(int argc, char** argv, const char* file) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !screen->grabWindow(0).save(QString::fromLocal8Bit(file), "PNG")) {
        std::fprintf(stderr, "Capture d’écran impossible : %s\n", file);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--screenshot") == 0)
        return screenshot(argc, argv, argv[2]);
    if (argc >= 6 && std::strcmp(argv[1], "--instance") == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        QGuiApplication app(argc, argv);
        InstanceConfig config;
        config.socketName = QString::fromLocal8Bit(argv[2]);
        config.server = QUrl(QString::fromLocal8Bit(argv[3]));
        config.name = QString::fromLocal8Bit(argv[4]);
        config.autoAccept = std::strcmp(argv[5], "1") == 0;
        return runInstance(config);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    QUrl server(QStringLiteral("http://127.0.0.1:8787"));
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--server") == 0)
            server = QUrl(QString::fromLocal8Bit(argv[i + 1]));
    return demonstrate(server);
}
