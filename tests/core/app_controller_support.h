#pragma once

// Controllers wired to a real velmora-serveur on loopback for the tests of
// the presence, account, device and update paths. The host facade is the
// recording one (it stands in for the runner and the OS), and the magic
// packets go to a recorder, never onto this machine's networks.

#include "core/app_controller.h"
#include "core/settings.h"
#include "tests/support/processes.h"
#include "tests/support/recording_host.h"
#include "tests/support/rendezvous_server.h"
#include "tests/support/task.h"

#include <QDir>
#include <QTemporaryDir>

#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velmora::test {

// The real velmora-serveur on 127.0.0.1, with its own data folder.
class LocalServer {
public:
    LocalServer() : _server(options()) {}

    void stop() {
        if (_server.running())
            _server.stop();
    }

    QUrl url() const { return QUrl(QString::fromStdString(_server.baseUrl())); }
    QString dataDir() const { return QString::fromStdString(_server.dataDir()); }

    // Runs `velmora-serveur publish` on this server's data folder.
    int publish(const QString& keyFile, const QString& archive, int build, const QString& platform,
                const QString& name = QStringLiteral("Velmora 4"),
                const QString& notes = QStringLiteral("Corrections et « nouveautés »")) const {
        std::string output;
        return runCommand({RendezvousServer::binary(), "publish", "--data", _server.dataDir(), "--key",
                           keyFile.toStdString(), "--archive", archive.toStdString(), "--build", std::to_string(build),
                           "--name", name.toStdString(), "--notes", notes.toStdString(), "--platform",
                           platform.toStdString()},
                          30s, &output);
    }

private:
    static RendezvousServer::Options options() {
        RendezvousServer::Options options;
        options.extraArgs = {"--reconnect-grace", "1"};
        return options;
    }

    RendezvousServer _server;
};

// One installed copy: settings in a fresh folder, the recording facade and
// the controller, with the notices it posted.
struct Copy {
    explicit Copy(const QUrl& server, const QString& name = QStringLiteral("PC de test"), QStringList macs = {},
                  std::function<void(AppControllerOptions&)> adjust = {},
                  std::unique_ptr<RecordingHost> facade = nullptr)
        : _host(facade ? std::move(facade) : std::make_unique<RecordingHost>()), host(*_host) {
        settings = runTask(Settings::load(host));
        runTask(settings->setServer(server));
        runTask(settings->setDeviceName(name));
        AppControllerOptions options;
        options.signaling.backoffUnit = std::chrono::milliseconds(25);
        options.apiTimeout = 3s;
        options.wake = [this](QStringList list) -> QCoro::Task<> {
            wakes << list;
            co_return;
        };
        if (adjust)
            adjust(options);
        controller = std::make_unique<AppController>(*settings, host, std::move(macs), options);
        QObject::connect(controller.get(), &AppController::notice, controller.get(),
                         [this](const QString& text) { notices << text; });
    }
    ~Copy() {
        controller.reset();
        spinFor(20ms); // the old signaling client is deleted on the next turn
    }

    AppController& operator*() { return *controller; }
    AppController* operator->() { return controller.get(); }

    bool waitOnline(bool online = true) {
        return waitUntil([&] { return controller->online() == online; }, 10s);
    }

    // The device as another copy of the account lists it.
    QString id() const { return settings->deviceId(); }

private:
    std::unique_ptr<RecordingHost> _host;

public:
    RecordingHost& host;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<AppController> controller;
    QStringList notices;
    QList<QStringList> wakes;
};

// RFC 6238 code (SHA-1, 6 digits, 30 s) of a base32 secret, `steps` periods from now.
inline QString totp(const QString& base32, int steps = 0) {
    QByteArray key;
    quint64 buffer = 0;
    int bits = 0;
    for (QChar c : base32.toUpper()) {
        int v = -1;
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            v = c.unicode() - 'A';
        else if (c >= QLatin1Char('2') && c <= QLatin1Char('7'))
            v = c.unicode() - '2' + 26;
        if (v < 0)
            continue;
        buffer = (buffer << 5) | quint64(v);
        bits += 5;
        if (bits >= 8) {
            key += char((buffer >> (bits - 8)) & 0xFF);
            bits -= 8;
        }
    }
    quint64 counter = quint64(QDateTime::currentSecsSinceEpoch() / 30 + steps);
    unsigned char message[8];
    for (int i = 7; i >= 0; --i, counter >>= 8)
        message[i] = static_cast<unsigned char>(counter & 0xFF);
    unsigned char digest[20];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.constData(), int(key.size()), message, 8, digest, &length);
    const int offset = digest[19] & 0x0F;
    const quint32 value = (quint32(digest[offset] & 0x7F) << 24) | (quint32(digest[offset + 1]) << 16) |
                          (quint32(digest[offset + 2]) << 8) | quint32(digest[offset + 3]);
    return QStringLiteral("%1").arg(value % 1000000, 6, 10, QLatin1Char('0'));
}

} // namespace velmora::test
