#pragma once

// A scriptable HTTP and WebSocket server on 127.0.0.1 for client tests: it
// answers any status, body, content type, delay or silence, can close at any
// point, and can leave pings unanswered. It runs on the test's event loop.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace velmora::test {

class ScriptedServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;                      // with the query, as sent
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    };

    // Where an answer is cut off: the connection is closed at that point.
    enum class Cut { none, beforeAnswer, afterHeaders, midBody };

    struct Reply {
        int status = 200;
        QByteArray body = "{}";
        std::optional<QByteArray> contentType = QByteArray("application/json"); // none: no header
        std::chrono::milliseconds delay{0};
        bool silent = false; // never answer, keep the connection open
        Cut cut = Cut::none;
        QList<QPair<QByteArray, QByteArray>> headers; // extra response headers
    };

    // One accepted WebSocket connection.
    class Peer : public QObject {
    public:
        explicit Peer(QTcpSocket* socket, ScriptedServer* server);
        void sendText(const QByteArray& utf8);
        void sendBinary(const QByteArray& bytes);
        void sendPing(const QByteArray& payload = {});
        void close(quint16 code = 1000); // a close frame, then the end of the TCP connection
        void drop();                     // the TCP connection ends without a close frame
        bool connected() const;
        QList<QByteArray> texts; // text frames received on this connection
        int pings = 0;           // pings received from the client
        int pongs = 0;           // pongs received from the client

    private:
        friend class ScriptedServer;
        void _frame(quint8 opcode, const QByteArray& payload);
        void _read();
        QPointer<QTcpSocket> _socket;
        ScriptedServer* _server;
        QByteArray _buffer;
        QByteArray _fragments;
        quint8 _fragmentOpcode = 0;
    };

    // How /ws upgrades are handled.
    struct WebSocketScript {
        bool accept = true;           // false: an HTTP 404 answer instead of the upgrade
        bool silentHandshake = false; // the upgrade request is never answered
        bool answerPings = true;
        std::function<void(Peer&)> onOpen;
        std::function<void(Peer&, const QByteArray&)> onText;
    };

    explicit ScriptedServer(QObject* parent = nullptr);
    ~ScriptedServer() override;

    quint16 port() const;
    QUrl url() const; // http://127.0.0.1:<port>

    // Answers for an exact method and path (query left out); others get the fallback.
    void route(const QByteArray& method, const QByteArray& path, Reply reply);
    Reply fallback{404, "{\"error\":\"not_found\"}"};
    QList<Request> requests; // every HTTP request, upgrades included

    WebSocketScript ws;
    QList<Peer*> peers; // every accepted WebSocket connection, in order
    Peer* lastPeer() const { return peers.isEmpty() ? nullptr : peers.last(); }
    int upgradeRequests = 0; // /ws handshakes asked for, answered or not
    QList<QByteArray> allTexts() const;

    // Ends every open connection at once (as a server that goes away).
    void dropAll();
    // Stops accepting; existing connections stay.
    void stopListening();

private:
    struct Connection;
    void _accept();
    void _readHttp(Connection* connection);
    void _answer(QTcpSocket* socket, const Request& request);
    void _send(QTcpSocket* socket, const Reply& reply);
    void _upgrade(QTcpSocket* socket, Connection* connection, const Request& request);

    QTcpServer* _server;
    QMap<QByteArray, Reply> _routes;
    QList<std::shared_ptr<Connection>> _connections;
};

} // namespace velmora::test
