#pragma once

// One headless copy of Velmora (Linux edition: LinuxHost with the runner's
// channel handlers served in this process) driven over a local socket, and
// the driver's end of that socket. The demonstration and the end-to-end
// tests run two of these as separate processes against a real server.
//
// The driver sends one JSON object per line ({"op": ...}); the copy answers
// with a snapshot of its state whenever that state changes.

#include "base/json.h"
#include "platform/linux/logind.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace velmora::demo {

// A logind whose lock state the driver sets ("lock" op): logind cannot lock
// a session without a seat. Inhibitors are granted and listed.
class LockSeamLogind : public Logind {
public:
    std::optional<bool> hint = false;
    QStringList held;

    std::optional<bool> lockedHint() override { return hint; }
    bool lockSession() override { return false; }
    bool canPower(Power) override { return false; }
    bool schedulePower(Power, std::chrono::milliseconds) override { return false; }
    std::unique_ptr<Inhibition> inhibit(const QString& what, const QString& why) override;
};

struct InstanceConfig {
    QString socketName; // the driver's local server
    QUrl server;
    QString name;
    bool autoAccept = false;
    // True: the lock state comes from the driver (LockSeamLogind); false: the system's logind.
    bool lockSeam = true;
    // The addresses ICE gathers on (a network namespace's own, in tests).
    QStringList iceAddresses{QStringLiteral("127.0.0.1")};
};

// Runs the copy until the driver says "quit" or goes away; answers the exit status.
int runInstance(const InstanceConfig& config);

// The driver's end: listens, takes the copy's connection, keeps its last state.
class InstanceLink : public QObject {
    Q_OBJECT
public:
    explicit InstanceLink(const QString& name, QObject* parent = nullptr);
    ~InstanceLink() override;

    const QString& name() const { return _name; }
    bool connected() const { return _socket && _socket->state() == QLocalSocket::ConnectedState; }
    void command(const QString& op, Json fields = Json::object());
    // The last snapshot ({} before the first).
    const Json& state() const { return _state; }
    int snapshots() const { return _snapshots; }

signals:
    void updated();

private:
    void _read();

    QString _name;
    QLocalServer _server;
    QLocalSocket* _socket = nullptr;
    QByteArray _buffer;
    Json _state = Json::object();
    int _snapshots = 0;
};

} // namespace velmora::demo
