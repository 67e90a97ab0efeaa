#pragma once

// An RTCDataChannel over webrtcbin's SCTP channels. Events come on the Qt
// event loop; sending completes when the channel has taken the data and
// waits while too much is still buffered, so a sender cannot flood memory.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace velmora::webrtc {

struct DataChannelInit {
    bool ordered = true;
    std::optional<int> maxPacketLifeTime; // ms; none = reliable
    std::optional<int> maxRetransmits;    // none = reliable
    QString protocol;
    bool negotiated = false;
    std::optional<int> id; // only with negotiated
};

enum class DataChannelState { connecting, open, closing, closed };
QString stateName(DataChannelState state); // "connecting", "open", …

struct DataChannelMessage {
    bool binary = false;
    QByteArray data; // UTF-8 for text messages
    QString text() const { return QString::fromUtf8(data); }
};

class ChannelRelay;

class DataChannel : public QObject {
    Q_OBJECT
public:
    ~DataChannel() override;

    QString label() const { return _label; }
    QString protocol() const { return _protocol; }
    bool ordered() const { return _ordered; }
    DataChannelState readyState() const { return _state; }
    // Bytes handed to the channel and not yet passed to the transport.
    quint64 bufferedAmount() const;
    quint64 bufferedAmountLowThreshold() const { return _lowThreshold; }
    void setBufferedAmountLowThreshold(quint64 bytes);

    // Events on the Qt loop; any may be left empty.
    std::function<void(DataChannelState)> onStateChange;
    std::function<void(const DataChannelMessage&)> onMessage;
    std::function<void()> onBufferedAmountLow;

    // Complete when the channel has taken the message; they first wait while
    // bufferedAmount() is above maxBuffered (then until it falls under the
    // low threshold). StateError when the channel is not open or closes meanwhile.
    QCoro::Task<> sendText(QString text);
    QCoro::Task<> sendBinary(QByteArray bytes);

    // Closes the channel; completes when it is closed.
    QCoro::Task<> close();

    // Above this many buffered bytes a send waits.
    static constexpr quint64 maxBuffered = 4 * 1024 * 1024;

signals:
    void stateChanged(velmora::webrtc::DataChannelState state);
    void bufferedAmountLow();

private:
    friend class PeerConnection;
    friend class ChannelRelay;
    DataChannel(GstWebRTCDataChannel* channel, std::shared_ptr<ChannelRelay> relay);
    QCoro::Task<> _send(QByteArray data, bool binary);
    void _setState(DataChannelState state);
    void _handleMessage(DataChannelMessage message);

    GstWebRTCDataChannel* _channel;
    std::shared_ptr<ChannelRelay> _relay;
    QString _label;
    QString _protocol;
    bool _ordered = true;
    DataChannelState _state = DataChannelState::connecting;
    quint64 _lowThreshold = 1024 * 1024;
};

using ChannelPtr = std::shared_ptr<DataChannel>;

} // namespace velmora::webrtc
