#include "runner/linux/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {
// A request is one line: the executable path in UTF-8. The answer is one
// byte: '1' shown, '0' another installation.
constexpr qint64 kMaxRequest = 8192;
} // namespace

SingleInstance::SingleInstance(QString folder, QString executable)
    : _folder(std::move(folder)), _executable(std::move(executable)) {}

SingleInstance::~SingleInstance() {
    _server.close();
    if (_lock >= 0)
        ::close(_lock);
}

QString SingleInstance::defaultFolder() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime + QStringLiteral("/velmora");
}

QString SingleInstance::lockPath() const {
    return _folder + QStringLiteral("/instance.lock");
}

QString SingleInstance::socketPath() const {
    return _folder + QStringLiteral("/instance");
}

bool SingleInstance::claim() {
    if (_lock >= 0)
        return true;
    const QByteArray folder = QFile::encodeName(_folder);
    ::mkdir(folder.constData(), 0700);
    // The lock file is never unlinked: removing it would let two copies lock two files.
    const int fd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    _lock = fd;
    // Whatever socket is there belongs to a copy that is gone.
    QLocalServer::removeServer(socketPath());
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    _server.setMaxPendingConnections(8);
    connect(&_server, &QLocalServer::newConnection, this, [this] { _serve(); });
    _server.listen(socketPath());
    return true;
}

void SingleInstance::_serve() {
    while (QLocalSocket* socket = _server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequest)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxRequest).chopped(1);
            const bool same = QString::fromUtf8(line) == _executable;
            socket->write(same ? "1" : "0");
            socket->flush();
            socket->disconnectFromServer();
            if (same && _activate)
                _activate();
        });
    }
}

std::optional<bool> SingleInstance::askFirstCopy(std::chrono::milliseconds patience) const {
    QElapsedTimer clock;
    clock.start();
    // The first copy may hold the lock a moment before it listens.
    while (clock.elapsed() < patience.count()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (!socket.waitForConnected(int(patience.count() - clock.elapsed()))) {
            QThread::msleep(50);
            continue;
        }
        socket.write(_executable.toUtf8() + '\n');
        socket.flush();
        while (socket.bytesAvailable() < 1 && clock.elapsed() < patience.count())
            if (!socket.waitForReadyRead(int(patience.count() - clock.elapsed())))
                break;
        const QByteArray answer = socket.read(1);
        if (answer.isEmpty())
            return std::nullopt;
        return answer == "1";
    }
    return std::nullopt;
}

} // namespace velmora
