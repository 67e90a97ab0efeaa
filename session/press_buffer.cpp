#include "session/press_buffer.h"

#include <QLineF>

namespace velmora {

PressBuffer::PressBuffer(Send sendEvent, std::chrono::milliseconds hold) : send(std::move(sendEvent)) {
    _timer.setSingleShot(true);
    _timer.setInterval(hold);
    QObject::connect(&_timer, &QTimer::timeout, [this] { flush(); });
}

PressBuffer::~PressBuffer() {
    cancel();
}

void PressBuffer::down(const PointerInput& event, QPointF position) {
    flush();
    _pending = event;
    _pressAt = position;
    _timer.start();
}

void PressBuffer::move(const PointerInput& event, QPointF position) {
    if (!_pending) {
        send(event);
        return;
    }
    if (QLineF(_pressAt, position).length() < slop)
        return;
    flush();
    send(event);
}

void PressBuffer::up(const PointerInput& event) {
    std::optional<PointerInput> held = _pending;
    flush();
    if (!held) {
        send(event);
        return;
    }
    PointerInput release = event;
    release.x = held->x;
    release.y = held->y;
    send(release);
}

void PressBuffer::flush() {
    std::optional<PointerInput> taken = std::move(_pending);
    cancel();
    if (taken)
        send(*taken);
}

void PressBuffer::cancel() {
    _timer.stop();
    _pending.reset();
}

} // namespace velmora
