/*
 * Speaks just enough HTTP/1.1 and WebSocket over raw TCP sockets for a test to decide each answer.
 * _accept() gives each socket a Connection, _readHttp() gathers bytes there until a request is
 * whole and records it, then passes it to _answer() or, for a WebSocket request on /ws, to
 * _upgrade(). After an upgrade a Peer owns the reading of that socket and parses frames.
 * Everything is driven by socket signals, so nothing moves unless the event loop runs.
 */
#include "tests/support/scripted_server.h"

#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace velmora::test {

namespace {

// The phrase is for readability only: an unlisted status such as 503 goes out as "503 Status".
QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

struct ScriptedServer::Connection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool upgraded = false;
};

ScriptedServer::ScriptedServer(QObject* parent) : QObject(parent), _server(new QTcpServer(this)) {
    // Port 0 lets the system choose a free port, which port() reads back from the listener.
    if (!_server->listen(QHostAddress::LocalHost, 0))
        qFatal("scripted server: cannot listen on 127.0.0.1");
    connect(_server, &QTcpServer::newConnection, this, &ScriptedServer::_accept);
}

ScriptedServer::~ScriptedServer() {
    dropAll();
}

quint16 ScriptedServer::port() const {
    return _server->serverPort();
}

QUrl ScriptedServer::url() const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    return url;
}

void ScriptedServer::route(const QByteArray& method, const QByteArray& path, Reply reply) {
    // The key is method, space, path, for example "GET /api/update"; setting the same key again
    // replaces the earlier reply.
    _routes.insert(method + ' ' + path, std::move(reply));
}

// Texts are grouped by connection in order of acceptance, not by arrival time across connections.
QList<QByteArray> ScriptedServer::allTexts() const {
    QList<QByteArray> texts;
    for (const Peer* peer : peers)
        texts += peer->texts;
    return texts;
}

// The readyRead handlers hold raw pointers to these Connections, so the sockets are aborted before
// the list lets go of them. Peers stay in the peers list, with their texts still readable.
void ScriptedServer::dropAll() {
    for (auto& connection : _connections)
        if (connection->socket)
            connection->socket->abort();
    _connections.clear();
}

void ScriptedServer::stopListening() {
    // A closed listener reports port 0, so port() and url() must be read before this.
    _server->close();
}

void ScriptedServer::_accept() {
    // One newConnection signal may stand for several waiting sockets, so the queue is drained.
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        _connections.append(connection);
        Connection* raw = connection.get();
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { _readHttp(raw); });
        // The socket deletes itself after disconnecting; the QPointers to it then turn null, which
        // is why they are tested before use.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void ScriptedServer::_readHttp(Connection* connection) {
    if (connection->upgraded || !connection->socket)
        return;
    // TCP may split a request anywhere, so bytes pile up here and parsing starts afresh on each
    // arrival until the request is whole.
    connection->buffer += connection->socket->readAll();
    const qsizetype end = connection->buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    Request request;
    const QList<QByteArray> lines = connection->buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing header reads as 0, meaning no body. With the blank line found at 100 and a length
    // of 20, the request is whole at 124 bytes.
    const qsizetype length = request.header("content-length").toLongLong();
    if (connection->buffer.size() < end + 4 + length)
        return;
    request.body = connection->buffer.mid(end + 4, length);
    connection->buffer.remove(0, end + 4 + length);
    requests.append(request);

    // Routes match without the query: "/api/update?a=1" looks up "/api/update", while the recorded
    // request keeps the full path.
    const QByteArray path =
        request.path.left(request.path.indexOf('?') < 0 ? request.path.size() : request.path.indexOf('?'));
    if (path == "/ws" && request.header("upgrade").toLower() == "websocket") {
        _upgrade(connection->socket, connection, request);
        return;
    }
    _answer(connection->socket, request);
}

void ScriptedServer::_answer(QTcpSocket* socket, const Request& request) {
    const QByteArray path =
        request.path.left(request.path.indexOf('?') < 0 ? request.path.size() : request.path.indexOf('?'));
    _send(socket, _routes.value(request.method + ' ' + path, fallback));
}

void ScriptedServer::_send(QTcpSocket* socket, const Reply& reply) {
    if (reply.silent)
        return;
    // The answer may go out later from a timer, so the lambda holds its own copy of the reply and
    // a pointer that turns null if the socket goes first.
    QPointer<QTcpSocket> target(socket);
    auto send = [target, reply] {
        if (!target)
            return;
        if (reply.cut == Cut::beforeAnswer) {
            target->abort();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
        if (reply.contentType)
            head += "Content-Type: " + *reply.contentType + "\r\n";
        for (const auto& [name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        // The length is that of the full body even when the answer is cut. A 10-byte body cut
        // midway announces 10 and sends 5, so the client can tell it was truncated.
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
        target->write(head);
        if (reply.cut == Cut::afterHeaders) {
            // Unlike abort(), this lets written bytes go out before the connection closes.
            target->disconnectFromHost();
            return;
        }
        if (reply.cut == Cut::midBody) {
            target->write(reply.body.left(reply.body.size() / 2));
            target->disconnectFromHost();
            return;
        }
        target->write(reply.body);
        target->disconnectFromHost();
    };
    if (reply.delay.count() > 0)
        QTimer::singleShot(reply.delay, socket, send);
    else
        send();
}

void ScriptedServer::_upgrade(QTcpSocket* socket, Connection* connection, const Request& request) {
    // Counted before the script is consulted, so refused and unanswered handshakes are included.
    ++upgradeRequests;
    if (ws.silentHandshake)
        return;
    if (!ws.accept) {
        _send(socket, Reply{404, "{\"error\":\"not_found\"}"});
        return;
    }
    // The handshake proof from RFC 6455: the client's key joined to the protocol's fixed GUID,
    // hashed and base64-encoded.
    const QByteArray accept =
        QCryptographicHash::hash(request.header("sec-websocket-key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                 QCryptographicHash::Sha1)
            .toBase64();
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                  accept + "\r\n\r\n");
    connection->upgraded = true;
    // The HTTP reader must let go before the Peer connects its own, or it would go on handling
    // this socket's readyRead.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    auto* peer = new Peer(socket, this);
    // Frames sent right behind the handshake were already read from the socket, so they are handed
    // over here.
    peer->_buffer = connection->buffer;
    connection->buffer.clear();
    peers.append(peer);
    // Runs once the peer is listed, so lastPeer() finds it, and before any early frames are
    // parsed.
    if (ws.onOpen)
        ws.onOpen(*peer);
    if (!peer->_buffer.isEmpty())
        peer->_read();
}

ScriptedServer::Peer::Peer(QTcpSocket* socket, ScriptedServer* server)
    : QObject(server), _socket(socket), _server(server) {
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        if (_socket) {
            _buffer += _socket->readAll();
            _read();
        }
    });
}

bool ScriptedServer::Peer::connected() const {
    return _socket && _socket->state() == QAbstractSocket::ConnectedState;
}

void ScriptedServer::Peer::sendText(const QByteArray& utf8) {
    _frame(0x1, utf8);
}
void ScriptedServer::Peer::sendBinary(const QByteArray& bytes) {
    _frame(0x2, bytes);
}
void ScriptedServer::Peer::sendPing(const QByteArray& payload) {
    _frame(0x9, payload);
}

void ScriptedServer::Peer::close(quint16 code) {
    QByteArray payload;
    // The status code goes high byte first: 1000 becomes 0x03 0xE8.
    payload.append(static_cast<char>(code >> 8));
    payload.append(static_cast<char>(code & 0xff));
    _frame(0x8, payload);
    if (_socket)
        _socket->disconnectFromHost();
}

void ScriptedServer::Peer::drop() {
    if (_socket)
        _socket->abort();
}

void ScriptedServer::Peer::_frame(quint8 opcode, const QByteArray& payload) {
    if (!connected())
        return;
    QByteArray frame;
    // The top bit marks a final frame, so each message goes out in one piece; a text frame starts
    // with 0x81.
    frame.append(static_cast<char>(0x80 | opcode));
    const qsizetype size = payload.size();
    // The length takes the shortest of three forms: 5 is one byte, 300 is 126 followed by 0x01
    // 0x2C, and 65536 or more is 127 followed by eight bytes.
    if (size < 126) {
        frame.append(static_cast<char>(size));
    } else if (size < 65536) {
        frame.append(static_cast<char>(126));
        frame.append(static_cast<char>(size >> 8));
        frame.append(static_cast<char>(size & 0xff));
    } else {
        frame.append(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(static_cast<char>((static_cast<quint64>(size) >> shift) & 0xff));
    }
    frame += payload;
    _socket->write(frame);
}

// Takes one whole frame from the buffer per pass. An incomplete frame leaves the buffer untouched,
// and the next arrival parses it again from its first byte.
void ScriptedServer::Peer::_read() {
    for (;;) {
        if (_buffer.size() < 2)
            return;
        const auto* bytes = reinterpret_cast<const unsigned char*>(_buffer.constData());
        const bool fin = bytes[0] & 0x80;
        const quint8 opcode = bytes[0] & 0x0f;
        const bool masked = bytes[1] & 0x80;
        quint64 length = bytes[1] & 0x7f;
        qsizetype offset = 2;
        if (length == 126) {
            if (_buffer.size() < 4)
                return;
            length = (quint64(bytes[2]) << 8) | bytes[3];
            offset = 4;
        } else if (length == 127) {
            if (_buffer.size() < 10)
                return;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | bytes[2 + i];
            offset = 10;
        }
        const qsizetype maskOffset = offset;
        if (masked)
            offset += 4;
        if (static_cast<quint64>(_buffer.size()) < offset + length)
            return;
        QByteArray payload = _buffer.mid(offset, static_cast<qsizetype>(length));
        if (masked)
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<char>(payload[i] ^ _buffer[maskOffset + (i % 4)]);
        // Removed only after unmasking, which reads the key from the buffer, and before the
        // callbacks run.
        _buffer.remove(0, offset + static_cast<qsizetype>(length));

        switch (opcode) {
        case 0x0: // continuation
        case 0x1:
        case 0x2: {
            // A nonzero opcode opens a message and continuations extend it: "Hel" without the
            // final bit, then a continuation "lo" with it, gives one text "Hello".
            if (opcode != 0x0) {
                _fragmentOpcode = opcode;
                _fragments.clear();
            }
            _fragments += payload;
            if (!fin)
                break;
            if (_fragmentOpcode == 0x1) {
                texts.append(_fragments);
                // The callback may destroy this peer; the loop then returns without touching its
                // members.
                QPointer<Peer> self(this);
                if (_server->ws.onText)
                    _server->ws.onText(*this, _fragments);
                if (!self)
                    return;
            }
            // Binary messages are assembled the same way but dropped here unrecorded.
            _fragments.clear();
            break;
        }
        case 0x8:
            if (connected()) {
                // Echoes just the two-byte status code, without any reason text. Whatever follows
                // a close frame in the buffer is not parsed.
                _frame(0x8, payload.left(2));
                _socket->disconnectFromHost();
            }
            return;
        case 0x9:
            // Counted even when the script leaves pings unanswered; an answer carries the ping's
            // payload back.
            ++pings;
            if (_server->ws.answerPings)
                _frame(0xA, payload);
            break;
        case 0xA:
            ++pongs;
            break;
        default:
            break;
        }
    }
}

} // namespace velmora::test
