/*
 * Drives the press tracker and the rotary controls frame by frame, as a GUI loop would, and
 * compares the calls that reach a recording bridge. The tracker turns pointer states into clicks
 * and drags. The rotary tests feed the value returned by one frame into the next, with state kept
 * in a shared memory between frames. Because take() empties the recording, a check sees just the
 * calls made since the one before it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "plarn/testing/recording_bridge.hpp"
#include "tolvane/gui/press_tracker.hpp"
#include "tolvane/gui/rotary_edit.hpp"

namespace tolvane::gui {
namespace {

using plarn::testing::begin;
using plarn::testing::Call;
using plarn::testing::end;
using plarn::testing::push_gesture;
using plarn::testing::RecordingBridge;
using plarn::testing::set;

// The first flag is set in the frame of the press alone, the third as long as the button is down.
// The helpers must be used in the order press, held, released to make a whole gesture.
PressInput press_at(float x, float y, bool dbl = false) { return PressInput{true, dbl, true, Point{x, y}}; }
PressInput held_at(float x, float y) { return PressInput{false, false, true, Point{x, y}}; }
PressInput released_at(float x, float y) { return PressInput{false, false, false, Point{x, y}}; }

TEST(PressTracker, JitterIsAClickAndDragsCountFromThePressPoint) {
    PressTracker t;
    EXPECT_EQ(t.step(press_at(10, 10)).event, PressEvent::Pressed);
    EXPECT_EQ(t.step(held_at(14, 14)).event, PressEvent::None);  // 5.66 points: not yet
    EXPECT_EQ(t.step(released_at(14, 14)).event, PressEvent::Click);
    EXPECT_FALSE(t.active());

    t.step(press_at(10, 10));
    // The first drag step reports the whole way from the press point, 17 - 10 = 7, so the travel
    // made before the threshold is not lost.
    PressStep s = t.step(held_at(10, 17));  // 7 points: a drag, dy from the press point
    EXPECT_EQ(s.event, PressEvent::DragStart);
    EXPECT_EQ(s.dy, 7.0f);
    // Later steps count from the frame before: 12 - 17 = -5. The steps add up to the full
    // distance.
    s = t.step(held_at(10, 12));
    EXPECT_EQ(s.event, PressEvent::Drag);
    EXPECT_EQ(s.dy, -5.0f);
    s = t.step(PressInput{false, false, true, std::nullopt});  // pointer lost: no travel
    EXPECT_EQ(s.event, PressEvent::Drag);
    EXPECT_EQ(s.dy, 0.0f);
    EXPECT_EQ(t.step(released_at(0, 0)).event, PressEvent::DragStop);

    // Pressed and released in one frame; a double-click never drags but still clicks.
    EXPECT_EQ(t.step(PressInput{true, false, false, Point{1, 1}}).event, PressEvent::Click);
    s = t.step(press_at(10, 10, true));
    EXPECT_TRUE(s.double_click);
    // 90 points of travel would be a drag after a single press.
    EXPECT_EQ(t.step(held_at(10, 100)).event, PressEvent::None);
    EXPECT_EQ(t.step(released_at(10, 100)).event, PressEvent::Click);
    // Nothing happens without a press on the control.
    EXPECT_EQ(t.step(held_at(10, 100)).event, PressEvent::None);
}

// googletest builds a new object for each test, so memory, bridge, config and value start fresh.
class Rotary : public ::testing::Test {
protected:
    MapTempMemory memory;
    RecordingBridge bridge;
    RotaryConfig config;
    float v = 0.0f;

    // The id 7 has to match the one in the rotary_accumulator_key lookups below. Storing the
    // result in v stands for the host handing the new value back.
    void frame(RotaryFrame f) {
        const RotaryResult r = rotary_frame(memory, 7, bridge, config, f, v);
        v = r.value;
    }
    // One press frame, one held frame per entry, then a release at the last position, so the
    // release adds no travel of its own.
    void drag(float from_y, std::initializer_list<float> ys, bool fine = false) {
        frame(RotaryFrame{press_at(0, from_y), true, fine});
        float last = from_y;
        for (float y : ys) {
            frame(RotaryFrame{held_at(0, y), true, fine});
            last = y;
        }
        frame(RotaryFrame{released_at(0, last), true, fine});
    }
};

TEST_F(Rotary, SteppedScrollAndDragWithTheAccumulator) {
    config.id = 0x10;
    config.steps = 3;
    frame(RotaryFrame{{}, true, false, 0.0f, 1.0f});
    EXPECT_EQ(v, static_cast<float>(1.0 / 3.0));
    std::vector<Call> want;
    // The value is a float widened to double, so the expected number has to pass through float
    // too. A plain 1.0 / 3.0 would not compare equal.
    push_gesture(want, 0x10, static_cast<double>(static_cast<float>(1.0 / 3.0)));
    EXPECT_EQ(bridge.take(), want);

    // Not hovered: the wheel belongs to someone else.
    frame(RotaryFrame{{}, false, false, 0.0f, 1.0f});
    EXPECT_TRUE(bridge.take().empty());
    EXPECT_EQ(memory.size(), 0u);  // an idle control keeps nothing

    // 100 points up from 0: 2/3, while the accumulator keeps 0.5.
    v = 0.0f;
    // 200 points cover the full range. 50 points up give 0.25, which snaps to 1/3, and 100 give
    // 0.5, a tie between steps that goes up to 2/3. Keeping the unsnapped sum is what lets small
    // movements reach the next step.
    frame(RotaryFrame{press_at(0, 200), true});
    frame(RotaryFrame{held_at(0, 150), true});
    const float* acc = memory.get_mut<float>(rotary_accumulator_key(RotaryKind::Pot, 7, 0x10));
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(*acc, 0.25f);
    frame(RotaryFrame{held_at(0, 100), true});
    EXPECT_EQ(*memory.get_mut<float>(rotary_accumulator_key(RotaryKind::Pot, 7, 0x10)), 0.5f);
    frame(RotaryFrame{released_at(0, 100), true});
    EXPECT_EQ(v, static_cast<float>(2.0 / 3.0));
    EXPECT_EQ(memory.get_mut<float>(rotary_accumulator_key(RotaryKind::Pot, 7, 0x10)), nullptr);
    EXPECT_EQ(memory.size(), 0u);
    // The drag is a single gesture: one begin, a set for each new step, one end.
    want = {begin(0x10), set(0x10, static_cast<double>(static_cast<float>(1.0 / 3.0))),
            set(0x10, static_cast<double>(static_cast<float>(2.0 / 3.0))), end(0x10)};
    EXPECT_EQ(bridge.take(), want);
}

TEST_F(Rotary, ContinuousLimitsClicksAndShift) {
    config.id = 0x20;
    v = 1.0f;
    frame(RotaryFrame{{}, true, false, 0.0f, 1.0f});
    EXPECT_TRUE(bridge.take().empty());  // at the top, nothing to send

    drag(100, {103, 101, 99});  // within 6 points: a click, and a click sends nothing
    EXPECT_TRUE(bridge.take().empty());

    // A 200-point Shift drag moves exactly 0.1, however the motion is split.
    v = 0.5f;
    // The pieces of 10, 52.5, 77.5 and 60 points add up to 200. Shift divides the travel by ten.
    drag(300, {290, 237.5f, 160, 100}, true);
    EXPECT_NEAR(v, 0.6f, 1e-6f);
    const auto calls = bridge.take();
    EXPECT_EQ(calls.front(), begin(0x20));
    EXPECT_EQ(calls.back(), end(0x20));
}

TEST_F(Rotary, LinkedOrderAndDefaults) {
    config.id = 0xA;
    config.partner = 0xB;
    config.default_value = 0.25f;
    config.partner_default = 0.75f;
    v = 0.5f;
    drag(100, {90, 80});
    // Two additions of 0.05, in the order the frames make them. Adding 0.1 at once could round
    // differently, and the calls are compared exactly.
    const double v1 = static_cast<double>(0.5f + 10.0f / 200.0f);
    const double v2 = static_cast<double>(0.5f + 10.0f / 200.0f + 10.0f / 200.0f);
    // Both gestures open before a value is sent. In each frame the control's own parameter goes
    // first and the partner follows with the same value.
    std::vector<Call> want{begin(0xA), begin(0xB), set(0xA, v1), set(0xB, v1),
                           set(0xA, v2), set(0xB, v2), end(0xA), end(0xB)};
    EXPECT_EQ(bridge.take(), want);

    // Double-click: each its own default on the pot; the knob's own on the knob.
    frame(RotaryFrame{press_at(0, 0, true), true});
    frame(RotaryFrame{released_at(0, 0), true});
    want.clear();
    push_gesture(want, 0xA, 0.25);
    push_gesture(want, 0xB, 0.75);
    EXPECT_EQ(bridge.take(), want);
    config.kind = RotaryKind::Knob;
    frame(RotaryFrame{press_at(0, 0, true), true});
    frame(RotaryFrame{released_at(0, 0), true});
    want.clear();
    push_gesture(want, 0xA, 0.25);
    push_gesture(want, 0xB, 0.25);
    EXPECT_EQ(bridge.take(), want);
    // Without a descriptor there is no reset.
    config.default_value.reset();
    frame(RotaryFrame{press_at(0, 0, true), true});
    EXPECT_TRUE(bridge.take().empty());
    frame(RotaryFrame{released_at(0, 0), true});

    // The partner a drag began with gets its end even when the link goes off mid-drag.
    config.kind = RotaryKind::Pot;
    v = 0.5f;
    frame(RotaryFrame{press_at(0, 100), true});
    frame(RotaryFrame{held_at(0, 90), true});
    config.partner.reset();
    frame(RotaryFrame{held_at(0, 80), true});
    frame(RotaryFrame{released_at(0, 80), true});
    const auto calls = bridge.take();
    EXPECT_EQ(calls.back(), end(0xB));
    // The partner also got the value of the frame after the link went off. Counted from the end:
    // its set, end(0xA), end(0xB).
    EXPECT_EQ(calls[calls.size() - 3], set(0xB, v2));
}

TEST_F(Rotary, KnobRangesAndScroll) {
    config.kind = RotaryKind::Knob;
    config.id = 0x30;
    // The knob needs 150 points for its full range where the pot needs 200: 100 / 150 = 0.6667.
    drag(200, {100});
    EXPECT_NEAR(v, 0.6667f, 1e-4f);
    v = 0.0f;
    drag(200, {100}, true);
    EXPECT_NEAR(v, 0.0667f, 1e-4f);
    // Throws away the calls of the two drags, so the count below covers the wheel alone.
    bridge.take();
    v = 0.5f;
    frame(RotaryFrame{{}, true, true, 0.0f, 1.0f});
    EXPECT_NEAR(v, 0.5002f, 1e-6f);
    EXPECT_EQ(bridge.take().size(), 3u);
}

}  // namespace
}  // namespace tolvane::gui
