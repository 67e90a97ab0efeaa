/*
 * Bridges a GStreamer data channel to Qt in two halves. The relay half receives the native signals
 * on their own threads, copies what they carry and posts it to the loop, where the Qt object is
 * found through a target pointer. The Qt half keeps the state, passes events on through signals
 * and callbacks, and sends on the native channel in coroutines that wait for buffer room. The
 * relay must exist first: the Qt object attaches to it when built and detaches when destroyed.
 */
#include "webrtc/data_channel.h"

#include "base/async.h"
#include "webrtc/channel_relay.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>

namespace velmora::webrtc {

using namespace std::chrono_literals;

QString stateName(DataChannelState state) {
    switch (state) {
    case DataChannelState::connecting:
        return QStringLiteral("connecting");
    case DataChannelState::open:
        return QStringLiteral("open");
    case DataChannelState::closing:
        return QStringLiteral("closing");
    case DataChannelState::closed:
        return QStringLiteral("closed");
    }
    // Reached only by a value outside the enum.
    return {};
}

namespace {
DataChannelState fromGst(GstWebRTCDataChannelState state) {
    switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
        return DataChannelState::open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
        return DataChannelState::closing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
        return DataChannelState::closed;
    // Any other native value counts as connecting, which _setState() ignores, so it cannot disturb
    // a running channel.
    default:
        return DataChannelState::connecting;
    }
}
} // namespace

// ---- GStreamer side ----

ChannelRelay::ChannelRelay(GstWebRTCDataChannel* channel) : _channel(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel))) {
    // Every handler gets this relay as its data, which lets detach() remove them all in one call.
    g_signal_connect(_channel, "on-open", G_CALLBACK(onOpen), this);
    g_signal_connect(_channel, "on-close", G_CALLBACK(onClose), this);
    g_signal_connect(_channel, "on-error", G_CALLBACK(onError), this);
    g_signal_connect(_channel, "on-message-string", G_CALLBACK(onString), this);
    g_signal_connect(_channel, "on-message-data", G_CALLBACK(onData), this);
    g_signal_connect(_channel, "on-buffered-amount-low", G_CALLBACK(onLow), this);
    g_signal_connect(_channel, "notify::ready-state", G_CALLBACK(onStateNotify), this);
    _connected = true;
}

ChannelRelay::~ChannelRelay() {
    detach();
    gst_object_unref(_channel);
}

void ChannelRelay::attach(DataChannel* t) {
    // Target first: whatever the relay runs once attached already finds it.
    target = t;
    relay.attach(t);
}

void ChannelRelay::detach() {
    // Runs again from the destructor after the Qt side has detached; the exchange lets only the
    // first call disconnect.
    if (_connected.exchange(false))
        g_signal_handlers_disconnect_by_data(_channel, this);
    relay.detach();
    target = nullptr;
}

void ChannelRelay::postState(DataChannelState state) {
    // The target is looked up when the function runs, not when it is posted, as the Qt object may
    // have detached in between.
    relay.post([this, state] {
        if (target)
            target->_setState(state);
    });
}

void ChannelRelay::onOpen(GstWebRTCDataChannel*, gpointer self) {
    static_cast<ChannelRelay*>(self)->postState(DataChannelState::open);
}

void ChannelRelay::onClose(GstWebRTCDataChannel*, gpointer self) {
    static_cast<ChannelRelay*>(self)->postState(DataChannelState::closed);
}

void ChannelRelay::onError(GstWebRTCDataChannel*, GError* error, gpointer self) {
    auto* me = static_cast<ChannelRelay*>(self);
    // The error belongs to the signal's emission, so its text is copied before posting.
    QString message = detail::fromGChar(error ? error->message : nullptr);
    me->relay.post([me, message] {
        // Stopping the transport errs every channel still open: only errors of a live channel say something.
        if (me->target && me->target->readyState() == DataChannelState::open)
            qCDebug(velmoraLog).noquote() << QStringLiteral("Canal : ") + message;
    });
}

void ChannelRelay::onStateNotify(GObject* object, GParamSpec*, gpointer self) {
    GstWebRTCDataChannelState state;
    g_object_get(object, "ready-state", &state, nullptr);
    static_cast<ChannelRelay*>(self)->postState(fromGst(state));
}

void ChannelRelay::onString(GstWebRTCDataChannel*, gchar* text, gpointer self) {
    auto* me = static_cast<ChannelRelay*>(self);
    // Copied for the same reason; false marks the message as text, and a null pointer becomes an
    // empty one.
    DataChannelMessage message{false, text ? QByteArray(text) : QByteArray()};
    me->relay.post([me, message = std::move(message)]() mutable {
        if (me->target)
            me->target->_handleMessage(std::move(message));
    });
}

void ChannelRelay::onData(GstWebRTCDataChannel*, GBytes* data, gpointer self) {
    auto* me = static_cast<ChannelRelay*>(self);
    gsize size = 0;
    const char* bytes = data ? static_cast<const char*>(g_bytes_get_data(data, &size)) : nullptr;
    // QByteArray makes its own copy, so the payload outlives the GBytes. Null data leaves size at
    // 0 and gives an empty message.
    DataChannelMessage message{true, QByteArray(bytes, qsizetype(size))};
    me->relay.post([me, message = std::move(message)]() mutable {
        if (me->target)
            me->target->_handleMessage(std::move(message));
    });
}

void ChannelRelay::onLow(GstWebRTCDataChannel*, gpointer self) {
    auto* me = static_cast<ChannelRelay*>(self);
    me->relay.post([me] {
        if (!me->target)
            return;
        emit me->target->bufferedAmountLow();
        if (me->target->onBufferedAmountLow)
            me->target->onBufferedAmountLow();
    });
}

// ---- Qt side ----

DataChannel::DataChannel(GstWebRTCDataChannel* channel, std::shared_ptr<ChannelRelay> relay)
    : _channel(channel), _relay(std::move(relay)) {
    gchar* label = nullptr;
    gchar* protocol = nullptr;
    gboolean ordered = TRUE;
    GstWebRTCDataChannelState state;
    // g_object_get hands out copies of the strings, hence the g_free calls once they are
    // converted.
    g_object_get(_channel, "label", &label, "protocol", &protocol, "ordered", &ordered, "ready-state", &state, nullptr);
    _label = detail::fromGChar(label);
    _protocol = detail::fromGChar(protocol);
    _ordered = ordered;
    g_free(label);
    g_free(protocol);
    // The channel may have opened before this object existed, so the state starts from the
    // property rather than from connecting.
    _state = fromGst(state);
    g_object_set(_channel, "buffered-amount-low-threshold", guint64(_lowThreshold), nullptr);
    // Last, so that events find the label, the state and the threshold already set.
    _relay->attach(this);
}

DataChannel::~DataChannel() {
    // The relay is shared and may outlive this object; detaching clears its pointer to it.
    _relay->detach();
}

quint64 DataChannel::bufferedAmount() const {
    guint64 amount = 0;
    // Read live rather than cached, so the loop in _send() sees the present amount.
    g_object_get(_channel, "buffered-amount", &amount, nullptr);
    return amount;
}

void DataChannel::setBufferedAmountLowThreshold(quint64 bytes) {
    _lowThreshold = bytes;
    g_object_set(_channel, "buffered-amount-low-threshold", guint64(bytes), nullptr);
}

void DataChannel::_setState(DataChannelState state) {
    // Events may come twice (signal and property); only changes count, and
    // a channel never goes back from closed.
    if (state == _state || _state == DataChannelState::closed)
        return;
    // Only the constructor may set connecting; an open channel does not fall back to it.
    if (state == DataChannelState::connecting)
        return;
    // Stored before the signal, so that close(), woken by it, sees the new state.
    _state = state;
    emit stateChanged(state);
    if (onStateChange)
        onStateChange(state);
}

void DataChannel::_handleMessage(DataChannelMessage message) {
    if (onMessage)
        onMessage(message);
}

QCoro::Task<> DataChannel::sendText(QString text) {
    // _send() takes its bytes by value, so its frame owns them after this function has returned.
    return _send(text.toUtf8(), false);
}

QCoro::Task<> DataChannel::sendBinary(QByteArray bytes) {
    return _send(std::move(bytes), true);
}

QCoro::Task<> DataChannel::_send(QByteArray data, bool binary) {
    // Back-pressure: wait while the transport has not taken what was sent.
    const Alive alive(this);
    // Everything is checked again after each wait, with alive first because the other tests read
    // members. The 20 ms limit means a missed low signal delays the next look but cannot hang the
    // send.
    while (alive && _state == DataChannelState::open && bufferedAmount() > maxBuffered) {
        co_await detail::signalOrTimeout(this, &DataChannel::bufferedAmountLow, 20ms);
    }
    // The wait may have ended because the channel closed or the object went; the label is read
    // only if it still exists.
    if (!alive || _state != DataChannelState::open)
        throw StateError(QStringLiteral("canal ") + (alive ? _label : QString()) + QStringLiteral(" non ouvert"));
    GError* error = nullptr;
    gboolean ok;
    if (binary) {
        GBytes* bytes = g_bytes_new(data.constData(), gsize(data.size()));
        ok = gst_webrtc_data_channel_send_data_full(_channel, bytes, &error);
        // The send does not take over this reference, so it is dropped on success and failure
        // alike.
        g_bytes_unref(bytes);
    } else {
        ok = gst_webrtc_data_channel_send_string_full(_channel, data.constData(), &error);
    }
    if (!ok)
        detail::raise(QStringLiteral("envoi sur ") + _label, error);
}

QCoro::Task<> DataChannel::close() {
    if (_state == DataChannelState::closed)
        co_return;
    const Alive alive(this);
    g_signal_emit_by_name(_channel, "close");
    // The peer's acknowledgement closes it; a transport that is gone never
    // answers, so give up waiting after a while and call it closed.
    for (int i = 0; i < 100 && alive && _state != DataChannelState::closed; ++i)
        co_await detail::signalOrTimeout(this, &DataChannel::stateChanged, 20ms);
    // Does nothing if the acknowledgement came; after a timeout it still emits stateChanged, and
    // later native events are ignored because closed is final.
    if (alive)
        _setState(DataChannelState::closed);
}

} // namespace velmora::webrtc
