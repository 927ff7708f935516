/*
 * Classifies one control's presses with a four-state machine advanced once per frame. A press
 * leaves Idle for Pressed or NoDrag, only Pressed can become Dragging, and a release leads back to
 * Idle. press_ anchors the distance test, while last_y_ carries the position from which the next
 * drag travel is measured.
 */
#include "tolvane/gui/press_tracker.hpp"

#include <cmath>

namespace tolvane::gui {

PressStep PressTracker::step(const PressInput& in) noexcept {
    switch (state_) {
        case State::Idle:
            if (!in.pressed_here) return {};
            press_ = in.pointer.value_or(Point{});
            last_y_ = press_.y;
            // Pressed and released within one frame is a click at once.
            if (!in.down) return {in.double_click, PressEvent::Click, 0.0f};
            state_ = in.double_click ? State::NoDrag : State::Pressed;
            return {in.double_click, PressEvent::Pressed, 0.0f};
        case State::Pressed:
            if (!in.down) {
                state_ = State::Idle;
                return {false, PressEvent::Click, 0.0f};
            }
            if (in.pointer) {
                const float dx = in.pointer->x - press_.x;
                const float dy = in.pointer->y - press_.y;
                // Distance counts both axes but dy only the vertical one: an offset of (3, 4) is 5
                // points and stays a press, while (7, 0) starts a drag with dy 0.
                if (std::sqrt(dx * dx + dy * dy) > kDragStartDistance) {
                    state_ = State::Dragging;
                    // Moves the reference to the current position, so the next frame does not
                    // count the starting travel twice.
                    last_y_ = in.pointer->y;
                    return {false, PressEvent::DragStart, dy};
                }
            }
            return {};
        case State::NoDrag:
            if (in.down) return {};
            state_ = State::Idle;
            return {false, PressEvent::Click, 0.0f};
        case State::Dragging:
            if (!in.down) {
                state_ = State::Idle;
                return {false, PressEvent::DragStop, 0.0f};
            }
            if (in.pointer) {
                const float dy = in.pointer->y - last_y_;
                last_y_ = in.pointer->y;
                return {false, PressEvent::Drag, dy};
            }
            // last_y_ stays put while the pointer is lost, so the frame in which it returns
            // reports the whole travel in between.
            return {false, PressEvent::Drag, 0.0f};
    }
    return {};
}

}  // namespace tolvane::gui
