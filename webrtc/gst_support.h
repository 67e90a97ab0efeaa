#pragma once

// GStreamer plumbing shared by the WebRTC layer: posting from media threads
// to the Qt loop, awaiting GstPromise replies, and element construction.

#include "base/errors.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <chrono>

#include <gst/gst.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora::webrtc::detail {

// Carries calls from media threads to one QObject on the Qt loop. Calls
// posted before a target is attached wait (in order) and follow once it is;
// after detach() nothing more arrives, so the target may then be deleted.
class LoopRelay {
public:
    explicit LoopRelay(QObject* target = nullptr) : _target(target) {}

    void post(std::function<void()> call) {
        std::lock_guard lock(_mutex);
        if (_detached)
            return;
        if (!_target) {
            _pending.push_back(std::move(call));
            return;
        }
        QMetaObject::invokeMethod(_target, std::move(call), Qt::QueuedConnection);
    }

    void attach(QObject* target) {
        std::lock_guard lock(_mutex);
        _target = target;
        for (auto& call : _pending)
            QMetaObject::invokeMethod(_target, std::move(call), Qt::QueuedConnection);
        _pending.clear();
    }

    void detach() {
        std::lock_guard lock(_mutex);
        _target = nullptr;
        _detached = true;
        _pending.clear();
    }

private:
    std::mutex _mutex;
    QObject* _target;
    bool _detached = false;
    std::deque<std::function<void()>> _pending;
};

// A wake-up on the Qt loop: signals connected to fire() (queued) resume a
// coroutine awaiting fired(), never from inside the emitting call.
class Wake : public QObject {
    Q_OBJECT
public:
    void fire() { emit fired(); }
signals:
    void fired();
};

// Waits until `sender` emits `signal` or the time runs out.
template <typename T, typename Signal>
QCoro::Task<> signalOrTimeout(T* sender, Signal signal, std::chrono::milliseconds timeout);

struct StructureDeleter {
    void operator()(GstStructure* s) const { gst_structure_free(s); }
};
using Structure = std::unique_ptr<GstStructure, StructureDeleter>;

// Runs `start` with a fresh promise and waits on the Qt loop for its reply
// (a copy, possibly null). VelmoraError when the promise is interrupted,
// expires, or replies with an "error" field.
QCoro::Task<std::shared_ptr<GstStructure>> awaitPromise(std::function<void(GstPromise*)> start, QString what);

// gst_element_factory_make that raises VelmoraError when the plug-in is missing.
GstElement* makeElement(const char* factory, const char* name = nullptr);

// Builds a bin-less chain: adds every element to `bin`, links them in order.
void addAndLink(GstBin* bin, std::initializer_list<GstElement*> elements);

QString fromGChar(const gchar* text);

// Raises VelmoraError(what + ": " + message) and frees the error.
[[noreturn]] void raise(const QString& what, GError* error);

template <typename T, typename Signal>
QCoro::Task<> signalOrTimeout(T* sender, Signal signal, std::chrono::milliseconds timeout) {
    auto wake = std::make_unique<Wake>();
    QObject::connect(sender, signal, wake.get(), &Wake::fire, Qt::QueuedConnection);
    QTimer::singleShot(timeout, wake.get(), &Wake::fire);
    co_await qCoro(wake.get(), &Wake::fired);
}

} // namespace velmora::webrtc::detail
