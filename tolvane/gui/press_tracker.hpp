#pragma once
// When a press on a control is a click and when it is a drag, independent of the GUI
// toolkit: the controls feed it one record per frame and act on what it answers.
//
// A press becomes a drag once the pointer is more than 6 points from the press point;
// that frame's travel counts from the press point, so a drag of n points moves the
// value by n points however the motion was split into frames and although the first
// 6 points only decided that it is a drag. A press released before that is a click,
// so a hand's jitter never turns a click into a drag. A double-click is reported at
// its press, before anything else of that frame, and that press never becomes a
// drag; its release is still a click (a toggle clicked twice quickly moves twice,
// a pot or knob sends nothing for a click).
#include <cstdint>
#include <optional>

#include "tolvane/gui/geometry.hpp"

namespace tolvane::gui {

inline constexpr float kDragStartDistance = 6.0f;

// One frame of the primary button as seen by one control.
struct PressInput {
    bool pressed_here = false;    // went down this frame with the pointer on the control
    bool double_click = false;    // that press is the second of a double-click
    bool down = false;            // held at the end of the frame
    std::optional<Point> pointer; // none: the pointer left the window
};

enum class PressEvent : std::uint8_t {
    None,
    Pressed,      // a press started (nothing to send yet)
    Click,        // released before it became a drag
    DragStart,    // with dy from the press point
    Drag,         // with dy since the previous frame
    DragStop,     // released, or the button went up while the pointer was lost
};

struct PressStep {
    // The frame's press is the second of a double-click: handle it before `event`.
    bool double_click = false;
    PressEvent event = PressEvent::None;
    float dy = 0.0f;  // vertical travel in points, down positive (DragStart and Drag)
};

class PressTracker {
public:
    // [main-thread] One frame. A release and a new press in one frame: the release
    // is answered first, the new press is seen in the next frame's record.
    PressStep step(const PressInput& in) noexcept;

    // [main-thread]
    bool dragging() const noexcept { return state_ == State::Dragging; }
    // [main-thread] A press (click or drag) is under way.
    bool active() const noexcept { return state_ != State::Idle; }

private:
    enum class State : std::uint8_t { Idle, Pressed, NoDrag, Dragging };
    State state_ = State::Idle;
    Point press_{};
    float last_y_ = 0.0f;
};

}  // namespace tolvane::gui
