#pragma once

// Helpers for coroutines on the one event loop.

#include "base/log.h"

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

// Waits on the event loop.
inline QCoro::Task<> delay(std::chrono::milliseconds duration) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->start(duration);
    co_await qCoro(timer.get(), &QTimer::timeout);
}

} // namespace velmora
