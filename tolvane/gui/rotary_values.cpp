/*
 * Turns a scroll notch or a dragged frame into a new normalized value and keeps no state between
 * calls. Both paths clamp first, snap to the step grid second and then compare with the current
 * value. The drag path also hands back the position before snapping, so that slow movement adds up
 * across frames instead of being rounded away.
 */
#include "tolvane/gui/rotary_values.hpp"

#include <algorithm>
#include <cmath>

#include "plarn/params/rounding.hpp"

namespace tolvane::gui {

namespace {
// NaN stays NaN through std::clamp's comparisons; a control never writes it.
float clamp01(float v) noexcept { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }
}  // namespace

float quantise_to_steps(float v, std::uint32_t steps) noexcept {
    if (steps == 0) return v;
    const double s = static_cast<double>(steps);
    return static_cast<float>(plarn::round_half_away(static_cast<double>(v) * s) / s);
}

float scroll_amount(float delta_x, float delta_y) noexcept {
    if (std::fabs(delta_y) > 1e-4f) return delta_y;
    if (std::fabs(delta_x) > 1e-4f) return delta_x;
    return 0.0f;
}

std::optional<float> scroll_value(float v, float s, std::uint32_t steps, bool fine, float threshold) noexcept {
    // The negated comparison also turns a NaN amount into no change.
    if (!(std::fabs(s) > 1e-4f)) return std::nullopt;
    const float sign = s > 0.0f ? 1.0f : -1.0f;
    float next;
    if (steps > 0) {
        next = quantise_to_steps(clamp01(v + sign / static_cast<float>(steps)), steps);
    } else {
        next = clamp01(v + sign * (fine ? 0.0002f : 0.002f));
    }
    if (!(std::fabs(next - v) > threshold)) return std::nullopt;
    return next;
}

DragUpdate drag_value(float v, std::optional<float> accumulator, float dy, float drag_range, std::uint32_t steps,
                      float threshold) noexcept {
    const float acc = accumulator.value_or(v);
    // Upward travel is negative and raises the value: from 0, dy -50 over 200 points gives 0.25,
    // which three steps snap to 1/3.
    const float raw = clamp01(acc - dy / drag_range);
    const float next = quantise_to_steps(raw, steps);
    DragUpdate out{raw, std::nullopt};
    if (std::fabs(next - v) > threshold) out.value = next;
    return out;
}

}  // namespace tolvane::gui
