#pragma once
// The header bar's texts, typed-input rules and sizes, apart from drawing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plarn/core/editor.hpp"

namespace parvolent {
class ParvolentParams;
}

namespace parvolent::gui {

inline constexpr std::uint32_t kZoomMin = 50;
inline constexpr std::uint32_t kZoomMax = 200;
inline constexpr std::uint32_t kBaseWidth = 1521;
inline constexpr std::uint32_t kExpandedHeight = 975;
inline constexpr std::uint32_t kCollapsedHeight = 675;
inline constexpr float kDefaultHeaderControlsWidth = 820.0f;
inline constexpr std::uint32_t kZoomSettleFrames = 30;

// [any-thread] "{}%" of the value rounded half away from zero and limited to the
// signed 32-bit range; NaN gives "0%".
std::string format_zoom_percent(double value);

// [any-thread] "A={:.2}Hz" with half-away rounding: 440.125 gives "A=440.13Hz".
std::string format_tuning(double hz);

// [any-thread] A typed zoom: the number in the text, rounded, limited to 50..200;
// none when the text holds no number ("150 %" gives 150, "500" 200).
std::optional<std::uint32_t> zoom_from_text(std::string_view text) noexcept;

// [any-thread] A dragged zoom value: rounded, saturated, limited to 50..200.
std::uint32_t zoom_from_value(double value) noexcept;

// [any-thread] A typed tuning as the normalized "Master Tuning": Hz limited to
// 400..480, then (Hz - 400) / 80; none without a number ("A=442.00Hz" gives 0.525).
std::optional<double> tuning_from_text(std::string_view text) noexcept;

// [any-thread] A dragged tuning in Hz as the normalized value.
double tuning_normalized(double hz) noexcept;

// [any-thread] The window the editor asks for at zoom factor z: nearest(1521 z) by
// nearest(975 z) expanded or nearest(675 z) collapsed, saturated into 32 bits.
plarn::EditorSize window_size(float zoom, bool expanded) noexcept;

// [any-thread] The advance before the right-aligned group: max(available - measured -
// 10, 0) on the 1/32-point grid, with 820 for a width not measured yet.
float header_right_gap(float available, std::optional<float> measured_width) noexcept;

// [any-thread] "FILTER PITCH TRACK" clicked: 0.0 when on (above 0.5), else 1.0.
double pitch_track_click_value(double normalized) noexcept;

// [any-thread] The tuning field's width: ceil(text width of "A=488.88Hz" at size 11 +
// 2 x button padding + 4).
float tuning_field_width(float sample_text_width, float button_padding_x) noexcept;
inline constexpr std::string_view kTuningSampleText = "A=488.88Hz";

// [any-thread] The strip toggle's button text.
std::string_view strip_toggle_text(bool expanded) noexcept;

// What the per-frame body hands the header and gets back changed.
struct HeaderFrame {
    std::uint32_t zoom_percent = 100;  // already limited to 50..200
    float zoom = 1.0f;                 // zoom_percent / 100
    bool expanded = true;              // the strip is shown
};

// [main-thread] A zoom edit (dragged or typed value): the percent, rounded and limited
// to 50..200, becomes the stored field, the frame's zoom percent and factor at once;
// the settle counter becomes 30 and the host is asked once for the matching window.
// Answers the new percent; the caller sets the toolkit's zoom to percent / 100.
std::uint32_t apply_zoom_edit(ParvolentParams& params, plarn::EditorBridge& bridge, HeaderFrame& frame,
                              std::uint32_t& settle_frames, double value);

// [main-thread] The strip toggle: the collapsed flag takes the expanded state before
// the click, the frame's flag flips, the settle counter becomes 30 and the host is
// asked once for the window at the frame's zoom.
void apply_strip_toggle(ParvolentParams& params, plarn::EditorBridge& bridge, HeaderFrame& frame,
                        std::uint32_t& settle_frames);

}  // namespace parvolent::gui
