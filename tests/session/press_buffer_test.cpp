#include "session/press_buffer.h"

#include "tests/support/task.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

PointerInput at(PointerAction action, double x, double y) {
    return PointerInput{action, x, y, PointerButton::left};
}

struct Sent {
    std::vector<InputEvent> events;
    PressBuffer::Send sink() {
        return [this](const InputEvent& e) { events.push_back(e); };
    }
};

} // namespace

TEST(PressBuffer, TapWithSmallMovesIsPressAndReleaseAtThePressPoint) {
    Sent sent;
    // A long hold so that the timer cannot fire in the middle of the tap.
    PressBuffer buffer(sent.sink(), 1h);
    buffer.down(at(PointerAction::down, 0.40, 0.50), {100, 100});
    buffer.move(at(PointerAction::move, 0.41, 0.50), {105, 100});
    buffer.move(at(PointerAction::move, 0.42, 0.51), {100, 112});
    EXPECT_TRUE(sent.events.empty());
    buffer.up(at(PointerAction::up, 0.43, 0.52));
    ASSERT_EQ(sent.events.size(), 2u);
    EXPECT_EQ(sent.events[0], InputEvent(at(PointerAction::down, 0.40, 0.50)));
    EXPECT_EQ(sent.events[1], InputEvent(at(PointerAction::up, 0.40, 0.50)));
    EXPECT_FALSE(buffer.holding());
}

TEST(PressBuffer, MoveLeavingTheCircleSendsPressThenMove) {
    Sent sent;
    PressBuffer buffer(sent.sink(), 1h);
    buffer.down(at(PointerAction::down, 0.4, 0.5), {100, 100});
    buffer.move(at(PointerAction::move, 0.45, 0.5), {117.9, 100}); // just inside
    buffer.move(at(PointerAction::move, 0.5, 0.5), {120, 100});
    buffer.move(at(PointerAction::move, 0.6, 0.5), {121, 100});
    buffer.up(at(PointerAction::up, 0.6, 0.5));
    std::vector<InputEvent> expected{at(PointerAction::down, 0.4, 0.5), at(PointerAction::move, 0.5, 0.5),
                                     at(PointerAction::move, 0.6, 0.5), at(PointerAction::up, 0.6, 0.5)};
    EXPECT_EQ(sent.events, expected);

    // Exactly 18 pixels (diagonally) is far enough.
    sent.events.clear();
    buffer.down(at(PointerAction::down, 0.1, 0.1), {0, 0});
    buffer.move(at(PointerAction::move, 0.2, 0.2), {10.8, 14.4});
    EXPECT_EQ(sent.events.size(), 2u);
}

TEST(PressBuffer, HeldPressIsSentWhenTheTimerFires) {
    Sent sent;
    PressBuffer buffer(sent.sink(), 20ms);
    EXPECT_EQ(PressBuffer::holdTime, 250ms);
    buffer.down(at(PointerAction::down, 0.3, 0.3), {50, 50});
    ASSERT_TRUE(velmora::test::waitUntil([&] { return !sent.events.empty(); }, 5s));
    EXPECT_EQ(sent.events[0], InputEvent(at(PointerAction::down, 0.3, 0.3)));
    EXPECT_FALSE(buffer.holding());

    // Afterwards moves and the release pass straight through, at their own positions.
    buffer.move(at(PointerAction::move, 0.31, 0.3), {51, 50});
    buffer.up(at(PointerAction::up, 0.32, 0.3));
    std::vector<InputEvent> expected{at(PointerAction::down, 0.3, 0.3), at(PointerAction::move, 0.31, 0.3),
                                     at(PointerAction::up, 0.32, 0.3)};
    EXPECT_EQ(sent.events, expected);
}

TEST(PressBuffer, NextDownFlushesAndCancelDropsWithoutLateTimer) {
    Sent sent;
    {
        PressBuffer buffer(sent.sink(), 20ms);
        buffer.down(at(PointerAction::down, 0.1, 0.1), {0, 0});
        buffer.down(at(PointerAction::down, 0.2, 0.2), {300, 300});
        ASSERT_EQ(sent.events.size(), 1u);
        EXPECT_EQ(sent.events[0], InputEvent(at(PointerAction::down, 0.1, 0.1)));
        buffer.cancel();
        buffer.down(at(PointerAction::down, 0.3, 0.3), {0, 0});
        // Disposed while holding: nothing is sent, then or later.
    }
    velmora::test::spinFor(80ms);
    EXPECT_EQ(sent.events.size(), 1u);
}
