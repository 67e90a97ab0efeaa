#include "orvane/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <qcoro/qcorosignal.h>

#include <memory>
#include <optional>

namespace orvane {

namespace {

// Carries one reply from the handler back to the awaiting coroutine.
class PendingReply : public QObject {
    Q_OBJECT
public:
    std::optional<MethodReply> reply;
    void answer(MethodReply r) {
        if (reply)
            return;
        reply = std::move(r);
        emit answered();
    }
signals:
    void answered();
};

} // namespace

QCoro::Task<Value> MethodChannel::invokeMethod(std::string method, Value argument) const {
    // Freed with deleteLater: the coroutine resumes inside this object's signal.
    auto* pending = new PendingReply;
    auto release = qScopeGuard([pending] { pending->deleteLater(); });
    QPointer<PendingReply> target = pending;
    const Messenger* messenger = _messenger;
    std::string channel = _name;
    MethodCall call{method, std::move(argument)};
    // Delivered from the loop, like a platform message, never inside the caller's stack.
    QTimer::singleShot(0, pending, [messenger, channel, call, target]() {
        messenger->send(channel, call, [target](MethodReply r) {
            if (target)
                target->answer(std::move(r));
        });
    });
    if (!pending->reply)
        co_await qCoro(pending, &PendingReply::answered);
    MethodReply reply = std::move(*pending->reply);
    switch (reply.kind()) {
    case MethodReply::Kind::Success:
        co_return reply.value();
    case MethodReply::Kind::Error:
        throw ChannelError(reply.errorCode(), reply.errorMessage());
    case MethodReply::Kind::NotImplemented:
        break;
    }
    throw NotImplemented(channel, method);
}

} // namespace orvane

#include "method_channel.moc"
