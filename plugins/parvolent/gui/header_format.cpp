/*
 * Holds the header's text formatting, its value conversions and the two edits that change the
 * window's size. The conversions depend only on their arguments, while apply_zoom_edit and
 * apply_strip_toggle change the stored parameters, the caller's HeaderFrame and its settle
 * counter, then ask the host for a new size. They update the frame first, because window_size is
 * computed from it.
 */
#include "plugins/parvolent/gui/header_format.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "plarn/params/rounding.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"
#include "tolvane/dsp/number_entry.hpp"
#include "tolvane/gui/geometry.hpp"
#include "tolvane/gui/number_format.hpp"

namespace parvolent::gui {

std::string format_zoom_percent(double value) {
    // NaN is shown as 0%, and the clamp keeps huge values within the 32-bit integer range before
    // formatting.
    double r = std::isnan(value) ? 0.0 : plarn::round_half_away(value);
    r = std::clamp(r, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                   static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return tolvane::gui::format_integral(r) + "%";
}

std::string format_tuning(double hz) { return "A=" + tolvane::gui::format_fixed(hz, 2) + "Hz"; }

std::uint32_t zoom_from_value(double value) noexcept {
    // Out-of-range values move to the nearest limit instead of being refused: 250 gives 200.
    return std::clamp(plarn::round_to_u32(value), kZoomMin, kZoomMax);
}

// Only text that doesn't parse gives none; a number outside the range is clamped, as in a drag.
std::optional<std::uint32_t> zoom_from_text(std::string_view text) noexcept {
    const std::optional<double> v = tolvane::dsp::math::parse_numeric_input(text);
    if (!v) return std::nullopt;
    return zoom_from_value(*v);
}

double tuning_normalized(double hz) noexcept {
    // NaN would pass std::clamp untouched; it leaves the tuning at its lower end.
    if (std::isnan(hz)) hz = 400.0;
    // 440 Hz gives 40 / 80 = 0.5.
    return std::clamp((std::clamp(hz, 400.0, 480.0) - 400.0) / 80.0, 0.0, 1.0);
}

std::optional<double> tuning_from_text(std::string_view text) noexcept {
    const std::optional<double> v = tolvane::dsp::math::parse_numeric_input(text);
    if (!v) return std::nullopt;
    return tuning_normalized(*v);
}

plarn::EditorSize window_size(float zoom, bool expanded) noexcept {
    const double z = static_cast<double>(zoom);
    const double h = expanded ? kExpandedHeight : kCollapsedHeight;
    return plarn::EditorSize{plarn::round_to_u32(kBaseWidth * z), plarn::round_to_u32(h * z)};
}

float header_right_gap(float available, std::optional<float> measured_width) noexcept {
    const float w = measured_width.value_or(kDefaultHeaderControlsWidth);
    // With 1000 points available and a group 700 wide the gap is 290. When the group doesn't fit,
    // the gap is 0 and the controls follow the zoom value directly.
    return tolvane::gui::snap_to_32nd(std::max(available - w - 10.0f, 0.0f));
}

// Exactly 0.5 counts as off, matching the header's own test, so a click then turns tracking on.
double pitch_track_click_value(double normalized) noexcept { return normalized > 0.5 ? 0.0 : 1.0; }

float tuning_field_width(float sample_text_width, float button_padding_x) noexcept {
    // A 60.2-point sample with padding of 4 gives 72.2, rounded up to 73 so that the text isn't
    // cut short.
    return std::ceil(sample_text_width + 2.0f * button_padding_x + 4.0f);
}

std::string_view strip_toggle_text(bool expanded) noexcept {
    return expanded ? "v METERS & UTILITIES" : "^ METERS & UTILITIES";
}

std::uint32_t apply_zoom_edit(ParvolentParams& params, plarn::EditorBridge& bridge, HeaderFrame& frame,
                              std::uint32_t& settle_frames, double value) {
    const std::uint32_t p = zoom_from_value(value);
    // Relaxed order is enough for a single value that publishes no other data.
    params.ui_zoom_percent.store(p, std::memory_order_relaxed);
    frame.zoom_percent = p;
    frame.zoom = static_cast<float>(p) / 100.0f;
    settle_frames = kZoomSettleFrames;
    const plarn::EditorSize size = window_size(frame.zoom, frame.expanded);
    bridge.request_resize(size.width, size.height);
    return p;
}

void apply_strip_toggle(ParvolentParams& params, plarn::EditorBridge& bridge, HeaderFrame& frame,
                        std::uint32_t& settle_frames) {
    // The old expanded state is the new collapsed flag, so this store must come before the flip,
    // and the size must be computed after it.
    params.utilities_collapsed.store(frame.expanded ? 1 : 0, std::memory_order_relaxed);
    frame.expanded = !frame.expanded;
    settle_frames = kZoomSettleFrames;
    const plarn::EditorSize size = window_size(frame.zoom, frame.expanded);
    bridge.request_resize(size.width, size.height);
}

}  // namespace parvolent::gui
