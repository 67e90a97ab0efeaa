#include "runner/linux/demo/instance.h"

#include "base/async.h"
#include "base/log.h"
#include "core/app_controller.h"
#include "core/settings.h"
#include "platform/linux/linux_capture.h"
#include "platform/linux/linux_host.h"
#include "platform/local_files.h"
#include "platform/runner_channels.h"
#include "runner/linux/notifier_channel.h"
#include "runner/linux/speakers_channel.h"
#include "runner/linux/system_channel.h"
#include "session/file_transfer.h"
#include "session/input_event.h"
#include "session/media_setup.h"
#include "session/session_controls.h"
#include "webrtc/media_stream.h"
#include "webrtc/video_renderer.h"
#include "webrtc/webrtc.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <QVideoFrame>
#include <QWindow>

#include <array>
#include <cstdlib>

namespace velmora::demo {

namespace {

class HeldInhibition : public Logind::Inhibition {
public:
    HeldInhibition(QStringList& list, QString what) : _list(list), _what(std::move(what)) { _list << _what; }
    ~HeldInhibition() override { _list.removeOne(_what); }

private:
    QStringList& _list;
    QString _what;
};

// The Linux facade with two driver seams: the files "picked" are the ones
// the driver names (the native picker needs a person), and injected events
// are counted on their way to the display.
class DriverHost : public LinuxHost {
public:
    using LinuxHost::LinuxHost;
    QStringList picked;
    int injected = 0;

    QCoro::Task<QList<OutgoingFile>> pickFiles() override { co_return outgoingFiles(std::exchange(picked, {})); }
    void inject(const InputEvent& event) override {
        ++injected;
        LinuxHost::inject(event);
    }
};

Json optText(const std::optional<QString>& text) {
    return text ? Json(json::toStd(*text)) : Json(nullptr);
}

Json textList(const QStringList& list) {
    Json out = Json::array();
    for (const QString& s : list)
        out.push_back(json::toStd(s));
    return out;
}

// Y, U and V of an I420 frame at three quarters across and a quarter down,
// away from the middle where a resting pointer is drawn; empty when unreadable.
Json probeColour(QVideoFrame frame) {
    if (!frame.isValid() || !frame.map(QVideoFrame::ReadOnly))
        return Json::array();
    Json out = Json::array();
    const int x = frame.width() * 3 / 4, y = frame.height() / 4;
    if (frame.planeCount() >= 3) {
        out.push_back(int(frame.bits(0)[y * frame.bytesPerLine(0) + x]));
        out.push_back(int(frame.bits(1)[(y / 2) * frame.bytesPerLine(1) + x / 2]));
        out.push_back(int(frame.bits(2)[(y / 2) * frame.bytesPerLine(2) + x / 2]));
    }
    frame.unmap();
    return out;
}

class Instance : public QObject {
public:
    explicit Instance(const InstanceConfig& config) : _config(config) {}

    QCoro::Task<bool> start() {
        webrtc::setLocalAddresses(_config.iceAddresses);
        prepareMedia();
        installLinuxCaptureSource();

        LinuxSystemChannel::Options system;
        system.autostartFolder = QDir::home().filePath(QStringLiteral(".config/autostart"));
        std::shared_ptr<Logind> logind;
        if (_config.lockSeam) {
            _seam = std::make_shared<LockSeamLogind>();
            logind = _seam;
        } else {
            logind = systemLogind();
        }
        system.logind = logind;
        _system = std::make_unique<LinuxSystemChannel>(_messenger, system);
        _speakers = std::make_unique<LinuxSpeakersChannel>(_messenger);
        _notifier = std::make_unique<LinuxNotifierChannel>(_messenger, &_window);
        // Record what the controller asks the notification area, then let the real channel answer.
        _messenger.setSyncHandler(std::string(channels::notifier::channel), [this](const orvane::MethodCall& call) {
            _notifierCalls << QString::fromStdString(call.method);
            return _notifier->handle(call);
        });
        _host = std::make_unique<DriverHost>(_messenger, LinuxHost::Parts{logind});

        _settings = co_await Settings::load(*_host);
        co_await _settings->setServer(_config.server);
        co_await _settings->setDeviceName(_config.name);
        co_await _settings->setAutoAccept(_config.autoAccept);
        co_await _renderer.initialize();
        connect(&_renderer, &webrtc::VideoRenderer::frameRendered, this, [this](const QVideoFrame& frame) {
            if (_frames++ == 0 && _connectClock.isValid())
                _firstFrameMs = _connectClock.elapsed();
            _lastFrame = frame;
            _checkWatch(frame);
        });

        AppControllerOptions options;
        options.signaling.backoffUnit = std::chrono::milliseconds(100);
        _controller = std::make_unique<AppController>(*_settings, *_host, co_await _host->macs(), options);
        connect(_controller.get(), &AppController::notice, this, [this](const QString& text) { _notices << text; });
        connect(_controller.get(), &AppController::changed, this, [this] { _follow(); });

        connect(&_socket, &QLocalSocket::readyRead, this, [this] { _read(); });
        connect(&_socket, &QLocalSocket::disconnected, this, [] { QCoreApplication::exit(0); });
        _socket.connectToServer(_config.socketName);
        if (!_socket.waitForConnected(5000))
            co_return false;
        connect(&_tick, &QTimer::timeout, this, [this] { _report(); });
        _tick.start(100);
        co_return true;
    }

    // Ends the session cleanly before the objects go.
    QCoro::Task<> stop() {
        _tick.stop();
        if (_controller)
            co_await _controller->endSession();
        _renderer.dispose();
        _controller.reset();
    }

private:
    void _follow() {
        const auto& session = _controller->session();
        if (session && !session->isHost && session->stream)
            _renderer.setSrcObject(session->stream);
        else if (!session)
            _renderer.setSrcObject(nullptr);
    }

    void _read() {
        _buffer += _socket.readAll();
        for (qsizetype end; (end = _buffer.indexOf('\n')) >= 0;) {
            const QByteArray line = _buffer.left(end);
            _buffer.remove(0, end + 1);
            try {
                _handle(json::parse(line));
            } catch (...) {
                logFailure(QStringLiteral("Démonstration"), std::current_exception());
            }
        }
    }

    // Notes the wall-clock time of the first frame whose probe shows the watched colour
    // (the driver paints it and compares with the time it painted).
    void _checkWatch(const QVideoFrame& frame) {
        if (!_watch)
            return;
        const Json seen = probeColour(frame);
        if (seen.size() != 3)
            return;
        for (size_t i = 0; i < 3; ++i)
            if (std::abs(seen[i].get<int>() - (*_watch)[i]) > 24)
                return;
        _watchSeenAt = QDateTime::currentMSecsSinceEpoch();
        _watch.reset();
    }

    void _restartClock() {
        _connectClock.start();
        _frames = 0;
        _firstFrameMs.reset();
    }

    void _handle(const Json& command) {
        const QString op = json::string(command, "op");
        AppController& c = *_controller;
        if (op == QLatin1String("createCode")) {
            c.createCode(command.value("permanent", false));
        } else if (op == QLatin1String("connectWithCode")) {
            _restartClock();
            c.connectWithCode(json::string(command, "code"));
        } else if (op == QLatin1String("connectToDevice")) {
            _restartClock();
            RemoteDevice device;
            device.id = json::string(command, "id");
            c.connectToDevice(device);
        } else if (op == QLatin1String("signIn")) {
            spawn(c.signIn(json::string(command, "email"), json::string(command, "password"), std::nullopt,
                           command.value("register", false)),
                  QStringLiteral("Compte"));
        } else if (op == QLatin1String("autoAccept")) {
            spawn(_settings->setAutoAccept(command.value("on", false)), QStringLiteral("Réglages"));
        } else if (op == QLatin1String("accept")) {
            spawn(c.acceptIncoming(command.value("viewOnly", false)), QStringLiteral("Session"));
        } else if (op == QLatin1String("refuse")) {
            c.refuseIncoming();
        } else if (op == QLatin1String("end")) {
            spawn(c.endSession(), QStringLiteral("Session"));
        } else if (op == QLatin1String("sendFiles")) {
            _host->picked = json::stringList(command, "paths");
            spawn(c.sendFiles(), QStringLiteral("Envoi"));
        } else if (op == QLatin1String("input")) {
            for (const QString& text : json::stringList(command, "events"))
                if (const auto event = decode(text))
                    c.sendInput(*event);
        } else if (op == QLatin1String("lock")) {
            if (_seam)
                _seam->hint = command.value("locked", false);
        } else if (op == QLatin1String("selectScreen")) {
            if (c.session() && c.session()->controls)
                spawn(c.session()->controls->selectScreen(json::string(command, "id")), QStringLiteral("Session"));
        } else if (op == QLatin1String("setClipboard")) {
            QGuiApplication::clipboard()->setText(json::string(command, "text"));
        } else if (op == QLatin1String("watchColour")) {
            const Json& yuv = command.at("yuv");
            _watch = std::array<int, 3>{yuv.at(0).get<int>(), yuv.at(1).get<int>(), yuv.at(2).get<int>()};
            _watchSeenAt.reset();
        } else if (op == QLatin1String("quit")) {
            QCoreApplication::exit(0);
        }
        _report();
    }

    Json _sessionState(const ActiveSession& session) const {
        Json r = Json::object();
        r["sessionId"] = json::toStd(session.sessionId);
        r["device"] = json::toStd(session.device.name);
        r["isHost"] = session.isHost;
        r["viewOnly"] = session.viewOnly;
        r["accountSession"] = session.accountSession;
        r["locked"] = session.locked;
        r["switching"] = session.switching;
        r["peer"] = session.peer != nullptr;
        r["stream"] = session.stream != nullptr;
        r["audio"] = session.stream && !session.stream->getAudioTracks().empty();
        r["transfers"] = nullptr;
        if (const auto& t = session.transfers) {
            Json f = Json::object();
            f["peerReady"] = t->peerReady();
            f["pending"] = t->pendingCount();
            f["sending"] = t->sending();
            f["receiving"] = t->incoming().has_value();
            r["transfers"] = f;
        }
        if (const auto& k = session.controls) {
            Json ids = Json::array();
            for (const ScreenEntry& e : k->screens())
                ids.push_back(json::toStd(e.id));
            r["screens"] = ids;
            r["screen"] = optText(k->screen());
            r["remoteLocked"] = k->locked();
            r["remoteViewOnly"] = k->viewOnly();
        }
        return r;
    }

    Json _snapshot() {
        const AppController& c = *_controller;
        Json s = Json::object();
        s["deviceId"] = json::toStd(_settings->deviceId());
        s["online"] = c.online();
        s["signedIn"] = c.signedIn();
        s["code"] = optText(c.code());
        s["incoming"] = nullptr;
        if (const auto& in = c.incoming()) {
            Json r = Json::object();
            r["sessionId"] = json::toStd(in->sessionId);
            r["via"] = json::toStd(in->via);
            r["from"] = json::toStd(in->from.name);
            s["incoming"] = r;
        }
        s["session"] = c.session() ? _sessionState(*c.session()) : Json(nullptr);
        s["screenId"] = optText(_host->screenId());
        s["injected"] = _host->injected;
        s["frames"] = _frames;
        s["frameSize"] = Json::array({_renderer.videoWidth(), _renderer.videoHeight()});
        s["firstFrameMs"] = _firstFrameMs ? Json(*_firstFrameMs) : Json(nullptr);
        s["probe"] = probeColour(_lastFrame);
        s["watchSeenAt"] = _watchSeenAt ? Json(*_watchSeenAt) : Json(nullptr);
        s["notices"] = textList(_notices);
        s["notifier"] = textList(_notifierCalls);
        s["mutedByApp"] = _settings->mutedByApp();
        s["clipboard"] = json::toStd(QGuiApplication::clipboard()->text());
        s["inhibitors"] = textList(_seam ? _seam->held : QStringList());
        s["downloads"] = textList(QDir(downloadsFolder()).entryList(QDir::Files, QDir::Name));
        return s;
    }

    void _report() {
        if (_socket.state() != QLocalSocket::ConnectedState)
            return;
        const QByteArray line = json::dump(_snapshot()) + '\n';
        if (line == _lastLine)
            return;
        _lastLine = line;
        _socket.write(line);
        _socket.flush();
    }

    InstanceConfig _config;
    orvane::Messenger _messenger;
    QWindow _window;
    std::shared_ptr<LockSeamLogind> _seam;
    std::unique_ptr<LinuxSystemChannel> _system;
    std::unique_ptr<LinuxSpeakersChannel> _speakers;
    std::unique_ptr<LinuxNotifierChannel> _notifier;
    std::unique_ptr<DriverHost> _host;
    std::unique_ptr<Settings> _settings;
    std::unique_ptr<AppController> _controller;
    webrtc::VideoRenderer _renderer;
    QLocalSocket _socket;
    QByteArray _buffer;
    QByteArray _lastLine;
    QTimer _tick;
    QStringList _notices;
    QStringList _notifierCalls;
    QElapsedTimer _connectClock;
    qint64 _frames = 0;
    std::optional<qint64> _firstFrameMs;
    QVideoFrame _lastFrame;
    std::optional<std::array<int, 3>> _watch;
    std::optional<qint64> _watchSeenAt;
};

} // namespace

std::unique_ptr<Logind::Inhibition> LockSeamLogind::inhibit(const QString& what, const QString&) {
    return std::make_unique<HeldInhibition>(held, what);
}

int runInstance(const InstanceConfig& config) {
    Instance instance(config);
    auto started = instance.start();
    if (!QCoro::waitFor(started))
        return 3;
    const int status = QCoreApplication::exec();
    auto stopped = instance.stop();
    QCoro::waitFor(stopped);
    return status;
}

// ---- The driver's end ----

InstanceLink::InstanceLink(const QString& name, QObject* parent) : QObject(parent), _name(name) {
    QLocalServer::removeServer(name);
    _server.listen(name);
    connect(&_server, &QLocalServer::newConnection, this, [this] {
        if (_socket)
            return;
        _socket = _server.nextPendingConnection();
        connect(_socket, &QLocalSocket::readyRead, this, [this] { _read(); });
    });
}

InstanceLink::~InstanceLink() = default;

void InstanceLink::command(const QString& op, Json fields) {
    if (!_socket)
        return;
    fields["op"] = json::toStd(op);
    _socket->write(json::dump(fields) + '\n');
    _socket->flush();
}

void InstanceLink::_read() {
    _buffer += _socket->readAll();
    for (qsizetype end; (end = _buffer.indexOf('\n')) >= 0;) {
        const QByteArray line = _buffer.left(end);
        _buffer.remove(0, end + 1);
        try {
            _state = json::parse(line);
            ++_snapshots;
        } catch (...) {
        }
    }
    emit updated();
}

} // namespace velmora::demo
