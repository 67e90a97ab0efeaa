#pragma once

// Helpers for coroutines on the one event loop.

#include "base/log.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

namespace velmora {

namespace detail {
template <typename T> QCoro::Task<> runDetached(QCoro::Task<T> task, QString label) {
    try {
        co_await std::move(task);
    } catch (...) {
        logFailure(label, std::current_exception());
    }
}
} // namespace detail

// Starts a coroutine that nobody waits for; an exception escaping it is
// logged under the label instead of vanishing.
template <typename T> void spawn(QCoro::Task<T> task, const QString& label = QStringLiteral("Tâche")) {
    detail::runDetached<T>(std::move(task), label);
}

// Tells, after a co_await, whether the object that started the coroutine
// still exists: `const Alive alive(this); co_await …; if (!alive) co_return;`
class Alive {
public:
    explicit Alive(const QObject* owner) : _owner(owner) {}
    explicit operator bool() const { return !_owner.isNull(); }

private:
    QPointer<const QObject> _owner;
};

// Waits on the event loop.
inline QCoro::Task<> delay(std::chrono::milliseconds duration) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->start(duration);
    co_await qCoro(timer.get(), &QTimer::timeout);
}

} // namespace velmora
