#pragma once

// Holds a pointer press back for a moment before it goes to a remote phone,
// so that a tap stays a tap: a press and a release at one point.

#include "session/input_event.h"

#include <QPointF>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace velmora {

class PressBuffer {
public:
    static constexpr std::chrono::milliseconds holdTime{250};
    static constexpr double slop = 18.0; // logical pixels of the video area

    using Send = std::function<void(const InputEvent&)>;

    explicit PressBuffer(Send send, std::chrono::milliseconds hold = holdTime);
    ~PressBuffer();
    PressBuffer(const PressBuffer&) = delete;
    PressBuffer& operator=(const PressBuffer&) = delete;

    void down(const PointerInput& event, QPointF position);
    void move(const PointerInput& event, QPointF position);
    void up(const PointerInput& event);
    // Sends the held press, if any, and returns to idle.
    void flush();
    // Drops the held press without sending it.
    void cancel();

    bool holding() const { return _pending.has_value(); }

private:
    Send send;
    std::optional<PointerInput> _pending;
    QPointF _pressAt;
    QTimer _timer;
};

} // namespace velmora
