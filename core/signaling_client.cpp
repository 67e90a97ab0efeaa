#include "core/signaling_client.h"

#include "base/async.h"
#include "base/errors.h"
#include "base/log.h"
#include "core/signaling_messages.h"

#include <QWebSocket>
#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace velmora {

QUrl signalingAddress(const QUrl& server) {
    QUrl address;
    address.setScheme(server.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    address.setHost(server.host());
    if (server.port() != -1)
        address.setPort(server.port());
    address.setPath(QStringLiteral("/ws"));
    return address;
}

Json helloFields(const QString& deviceId, const QString& deviceSecret, const QString& name, const QString& platform,
                 const std::optional<QString>& token, const QStringList& macs,
                 const std::optional<QString>& sessionId) {
    Json fields = Json::object();
    fields["deviceId"] = json::toStd(deviceId);
    fields["deviceSecret"] = json::toStd(deviceSecret);
    fields["name"] = json::toStd(name);
    fields["platform"] = json::toStd(platform);
    if (token)
        fields["token"] = json::toStd(*token);
    if (!macs.isEmpty()) {
        Json list = Json::array();
        for (const QString& mac : macs)
            list.push_back(json::toStd(mac));
        fields["macs"] = std::move(list);
    }
    if (sessionId)
        fields["sessionId"] = json::toStd(*sessionId);
    return fields;
}

SignalingClient::SignalingClient(QUrl server, std::function<Json()> hello, std::function<void(const Json&)> onMessage,
                                 std::function<void()> onLost, SignalingTimings timings, QObject* parent)
    : QObject(parent), _server(std::move(server)), _hello(std::move(hello)), _onMessage(std::move(onMessage)),
      _onLost(std::move(onLost)), _timings(timings) {
    _retryTimer.setSingleShot(true);
    connect(&_retryTimer, &QTimer::timeout, this, [this] { spawn(start(), QStringLiteral("Signalisation")); });
    _openTimer.setSingleShot(true);
    connect(&_openTimer, &QTimer::timeout, this, [this] {
        if (_channel && !_open)
            _channel->abort();
    });
    connect(&_pingTimer, &QTimer::timeout, this, &SignalingClient::_ping);
}

SignalingClient::~SignalingClient() {
    close();
}

bool SignalingClient::connected() const {
    return _channel && _open;
}

QCoro::Task<> SignalingClient::start() {
    if (_closed)
        co_return;
    _dropChannel();
    const quint64 generation = ++_generation;
    QWebSocket* const raw = _newChannel();
    _channel = raw;
    _open = false;
    _pingOutstanding = false;
    _openTimer.start(_timings.openTimeout);
    raw->open(signalingAddress(_server));

    // The channel may end, or be replaced, while we wait; its pointer may
    // then be reused, so the generation tells.
    const Alive alive(this);
    auto current = [&] { return alive && !_closed && _generation == generation && _channel == raw; };
    auto opener = std::make_unique<QTimer>();
    opener->setSingleShot(true);
    while (current() && !_open) {
        _opener = opener.get();
        co_await qCoro(opener.get(), &QTimer::timeout);
    }
    if (!current() || !_open)
        co_return;
    _opener = nullptr;
    try {
        send(signaling::hello, _hello());
    } catch (...) {
        // A hello that cannot be built is skipped; the server will not welcome us.
    }
}

// A channel wired to us; each of its signals first checks that it is still the current one.
QWebSocket* SignalingClient::_newChannel() {
    auto* channel = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(channel, &QWebSocket::textMessageReceived, this, &SignalingClient::_onText);
    // Binary frames are not part of the protocol: nothing listens to them.
    connect(channel, &QWebSocket::connected, this, [this, channel] {
        if (channel != _channel)
            return;
        _open = true;
        _openTimer.stop();
        _pingTimer.start(_timings.pingInterval);
        _wakeOpener();
    });
    connect(channel, &QWebSocket::pong, this, [this] { _pingOutstanding = false; });
    connect(channel, &QWebSocket::disconnected, this, [this, channel] { _onEnded(channel); });
    connect(channel, &QWebSocket::stateChanged, this, [this, channel](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            _onEnded(channel);
    });
    return channel;
}

void SignalingClient::send(std::string_view type, const Json& fields) {
    if (!_channel)
        return;
    Json message = Json::object();
    message["type"] = std::string(type);
    if (fields.is_object())
        for (auto it = fields.begin(); it != fields.end(); ++it)
            if (it.key() != "type")
                message[it.key()] = it.value();
    _channel->sendTextMessage(QString::fromUtf8(json::dump(message)));
}

void SignalingClient::close() {
    if (_closed)
        return;
    _closed = true;
    _retryTimer.stop();
    _dropChannel();
    _wakeOpener();
}

void SignalingClient::_wakeOpener() {
    if (_opener)
        _opener->start(0);
}

void SignalingClient::retrySoon() {
    if (_closed || !_retryTimer.isActive())
        return;
    _attempts = 0;
    _retryTimer.stop();
    _lastRetryDelay = _timings.backoffUnit * 2;
    _retryTimer.start(_lastRetryDelay);
}

void SignalingClient::_onText(const QString& text) {
    if (_closed)
        return;
    Json message;
    try {
        message = json::parseObject(text.toUtf8());
    } catch (const FormatError&) {
        return; // not a JSON object: dropped, the connection stays
    }
    auto type = message.find("type");
    if (type != message.end() && type->is_string() && type->get_ref<const std::string&>() == signaling::welcome)
        _attempts = 0;
    // A copy: the owner may destroy us, and with us the callback, while it runs.
    auto onMessage = _onMessage;
    if (!onMessage)
        return;
    try {
        onMessage(message);
    } catch (...) {
        // Nothing may escape into the event loop; the connection stays.
        logFailure(QStringLiteral("Signalisation"), std::current_exception());
    }
}

void SignalingClient::_onEnded(QWebSocket* channel) {
    if (channel != _channel)
        return;
    const bool wasOpen = _open;
    _dropChannel();
    if (!wasOpen)
        _wakeOpener();
    _lost();
}

void SignalingClient::_lost() {
    if (_closed)
        return;
    const Alive alive(this);
    if (auto onLost = _onLost) {
        try {
            onLost();
        } catch (...) {
            logFailure(QStringLiteral("Signalisation"), std::current_exception());
        }
    }
    if (!alive || _closed)
        return;
    ++_attempts;
    _retryTimer.stop();
    const int exponent = std::clamp(_attempts, 0, 5);
    _lastRetryDelay = _timings.backoffUnit * (1 << exponent);
    _retryTimer.start(_lastRetryDelay);
}

void SignalingClient::_ping() {
    if (!_channel || !_open)
        return;
    if (_pingOutstanding) {
        _channel->abort(); // silent for a whole interval: counts as a loss
        return;
    }
    _pingOutstanding = true;
    _channel->ping();
}

// Detaches the current channel: no signal of it reaches us any more, and it
// is deleted later, since we may be inside one of its own signals.
void SignalingClient::_dropChannel() {
    _openTimer.stop();
    _pingTimer.stop();
    _open = false;
    _pingOutstanding = false;
    QWebSocket* channel = _channel;
    _channel = nullptr;
    if (!channel)
        return;
    disconnect(channel, nullptr, this, nullptr);
    channel->setParent(nullptr);
    if (channel->state() != QAbstractSocket::UnconnectedState)
        channel->close();
    channel->deleteLater();
}

} // namespace velmora
