#pragma once

// What a PeerSession hands its data channels to: the control endpoint
// (SessionControls) and the file endpoint (FileTransfers). Kept abstract so
// that the peer connection and the two protocols stand on their own.

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace velmora {

// Sends one message on a data channel; completes when the channel has taken it.
using TextSender = std::function<QCoro::Task<>(QString)>;
using BytesSender = std::function<QCoro::Task<>(QByteArray)>;

class ControlEndpoint {
public:
    virtual ~ControlEndpoint() = default;
    // The function that sends a text message on `control`.
    virtual void setSend(TextSender send) = 0;
    // A text message received on `control`.
    virtual void onText(const QString& text) = 0;
    // The viewer's `control` channel opened.
    virtual void greet() = 0;
    virtual void close() = 0;
};

class TransferEndpoint {
public:
    virtual ~TransferEndpoint() = default;
    virtual void attach(TextSender sendText, BytesSender sendBytes) = 0;
    virtual void onText(const QString& text) = 0;
    virtual void onBytes(const QByteArray& bytes) = 0;
    // The viewer's `files` channel opened.
    virtual void greet() = 0;
    virtual QCoro::Task<> close() = 0;
};

} // namespace velmora
