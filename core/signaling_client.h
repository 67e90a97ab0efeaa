#pragma once

// The one WebSocket connection every running copy keeps to the server:
// `hello` after each connection, reconnection with back-off, JSON messages
// as text frames in both directions.

#include "base/json.h"
#include "core/signaling_messages.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

class QWebSocket;

namespace velmora {

struct SignalingTimings {
    std::chrono::milliseconds openTimeout{10000};
    std::chrono::milliseconds pingInterval{25000};
    // Back-off after the n-th loss is unit × 2^min(n, 5); retrySoon waits unit × 2.
    std::chrono::milliseconds backoffUnit{1000};
};

// ws://host[:port]/ws, or wss:// for an https server.
QUrl signalingAddress(const QUrl& server);

// The fields of `hello`: `token` only when signed in, `macs` only when there is
// at least one, `sessionId` only while a session exists.
Json helloFields(const QString& deviceId, const QString& deviceSecret, const QString& name, const QString& platform,
                 const std::optional<QString>& token, const QStringList& macs, const std::optional<QString>& sessionId);

class SignalingClient : public QObject {
    Q_OBJECT
public:
    SignalingClient(QUrl server, std::function<Json()> hello, std::function<void(const Json&)> onMessage,
                    std::function<void()> onLost, SignalingTimings timings = {}, QObject* parent = nullptr);
    ~SignalingClient() override;

    const QUrl& server() const { return _server; }

    // Opens the connection and sends `hello`; ends when sent or when opening failed.
    QCoro::Task<> start();
    // `type` is one of the names of signaling_messages.h. Drops the message while there is no connection.
    void send(std::string_view type, const Json& fields = Json::object());
    // Ends the client for good: no callback and no retry afterwards.
    void close();
    // Brings a pending reconnection forward; does nothing while connected or opening.
    void retrySoon();

    // For tests and the status line.
    int attempts() const { return _attempts; }
    bool closed() const { return _closed; }
    bool retryPending() const { return _retryTimer.isActive(); }
    std::chrono::milliseconds retryDelay() const { return _lastRetryDelay; }
    bool connected() const;

private:
    QWebSocket* _newChannel();
    void _onText(const QString& text);
    void _onEnded(QWebSocket* channel);
    void _lost();
    void _ping();
    void _dropChannel();
    void _wakeOpener();

    QUrl _server;
    std::function<Json()> _hello;
    std::function<void(const Json&)> _onMessage;
    std::function<void()> _onLost;
    SignalingTimings _timings;

    QWebSocket* _channel = nullptr;
    QTimer _retryTimer;
    QTimer _openTimer;
    QTimer _pingTimer;
    // Wakes a start() waiting for the channel to open; owned by that start(),
    // so that it outlives us when we are destroyed meanwhile.
    QPointer<QTimer> _opener;
    quint64 _generation = 0;
    bool _pingOutstanding = false;
    bool _open = false;
    int _attempts = 0;
    bool _closed = false;
    std::chrono::milliseconds _lastRetryDelay{0};
};

} // namespace velmora
