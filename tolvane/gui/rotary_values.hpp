#pragma once
// The value arithmetic of the rotary controls (layered pot and knob), apart from
// input handling and painting: what one scroll notch or one dragged frame does to
// the normalized value. Values are 32-bit floats as the controls keep them; every
// result is clamped to 0..1 and, for a stepped parameter, quantised to k / steps.
#include <cstdint>
#include <optional>

namespace tolvane::gui {

// Thresholds below which a control sends nothing: a change must exceed them.
inline constexpr float kPotScrollThreshold = 1e-6f;
inline constexpr float kPotDragThreshold = 1e-5f;
inline constexpr float kKnobScrollThreshold = 1e-5f;
inline constexpr float kKnobDragThreshold = 1e-5f;

// Points of vertical travel that cover the whole range.
inline constexpr float kPotDragRange = 200.0f;
inline constexpr float kPotFineDragRange = 2000.0f;
inline constexpr float kKnobDragRange = 150.0f;
inline constexpr float kKnobFineDragRange = 1500.0f;

// [any-thread] The pot's drag range: 2000 points with Shift, 200 without.
constexpr float pot_drag_range(bool fine) noexcept { return fine ? kPotFineDragRange : kPotDragRange; }
// [any-thread] The knob's: 1500 with Shift, 150 without.
constexpr float knob_drag_range(bool fine) noexcept { return fine ? kKnobFineDragRange : kKnobDragRange; }

// [any-thread] round_half_away(v x steps) / steps for steps > 0; v itself for 0.
float quantise_to_steps(float v, std::uint32_t steps) noexcept;

// [any-thread] The scroll amount a control reacts to: the vertical delta when its
// magnitude exceeds 1e-4, else the horizontal one when that does, else 0.
float scroll_amount(float delta_x, float delta_y) noexcept;

// [any-thread] One scroll notch on value v: none when |s| <= 1e-4 or the change is
// not above `threshold`; otherwise the new value. Stepped: one step in the sign of
// s, quantised; continuous: 0.002 (0.0002 with Shift).
std::optional<float> scroll_value(float v, float s, std::uint32_t steps, bool fine, float threshold) noexcept;

struct DragUpdate {
    float accumulator;           // unquantised; store it for the next frame
    std::optional<float> value;  // to send when the change exceeds the threshold
};

// [any-thread] One dragged frame: dy is the frame's vertical travel in points (down
// positive, already divided by any layer scaling); `accumulator` the stored value
// (none: the drag starts from v).
DragUpdate drag_value(float v, std::optional<float> accumulator, float dy, float drag_range, std::uint32_t steps,
                      float threshold) noexcept;

}  // namespace tolvane::gui
