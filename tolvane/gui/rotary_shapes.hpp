#pragma once
// The geometry of the rotary controls as display lists and plain values: arcs, the
// pot's rectangle, angle, meter arc and text background, the knob's whole cell, and
// the value texts. Angles are screen angles (0 to the right, growing clockwise,
// since y grows downwards).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plarn/params/param_info.hpp"
#include "tolvane/gui/geometry.hpp"
#include "tolvane/gui/shapes.hpp"

namespace tolvane::gui {

// [any-thread] n + 1 points: point i is centre + radius x (cos a, sin a) with
// a = start + sweep x i / n.
std::vector<Point> arc_points(std::uint32_t n, float start, float sweep, Point centre, float radius);

// [any-thread] Segments of a partial arc of normalized `length`: k = floor(length x
// per_unit) saturated to 0.. ; 2 when k < 3, else k.
std::uint32_t arc_segments(float length, float per_unit) noexcept;

// Colours of meter arcs: the meter above the value, and at or below it.
inline constexpr Colour kMeterAbove{255, 91, 0, 255};
inline constexpr Colour kMeterBelow{0, 160, 255, 255};

namespace layered_pot {

inline constexpr float kPotSize = 88.2f;
inline constexpr float kHaloRadius = 31.25f;
inline constexpr Colour kHaloColour{140, 140, 140, 255};
inline constexpr Colour kValueText{255, 221, 153, 255};
inline constexpr Colour kValueTextBackground{43, 44, 43, 255};
inline constexpr float kValueTextSize = 10.5f;

// [any-thread] The 88.2-point square centred on `centre`, each edge on the 1/32 grid.
Rect pot_rect(Point centre) noexcept;

// [any-thread] v x 300 degrees - 150 degrees, in radians.
float pot_angle(float v) noexcept;

// [any-thread] The meter arc from the value to the meter position mn (radius 33.75,
// width 2.5, floor(48 d) segments); none when mn is not a number.
std::optional<Polyline> meter_arc(float v, float mn, Point centre);

// [any-thread] The value text background for the laid-out text rectangle: 2 points
// wider on each side, 1 above, bottom at most centre.y - 31.25.
FilledRect text_background(const Rect& text, Point centre) noexcept;

// [any-thread] Where the value text's rectangle is centred.
constexpr Point text_centre(Point centre) noexcept { return Point{centre.x, centre.y - 40.5f}; }

// [any-thread] The pot's number: with a meter, format_knob_value of the reading (x 100
// for percent); without, the parameter's own text for a stepped parameter, else
// format_knob_value of the plain value passed through a float (x 100 for percent).
std::string value_text(std::optional<float> meter_reading, bool percent, std::uint32_t steps, double plain,
                       std::string_view param_text);

}  // namespace layered_pot

namespace knob {

inline constexpr float kCellWidth = 70.0f;
inline constexpr float kCellHeight = 86.0f;
inline constexpr float kArcStart = 2.3561945f;   // 135 degrees
inline constexpr float kArcSweep = 4.712389f;    // 270 degrees
inline constexpr float kHaloRadius = 31.0f;
inline constexpr Colour kHaloColour{0, 220, 255, 255};

struct KnobColours {
    Colour inactive_fill{64, 64, 77, 255};    // track
    Colour active_fill{77, 153, 242, 255};    // value arc
    Colour active_fg{255, 255, 255, 255};     // pointer
    Colour text{230, 230, 235, 255};          // value text
    Colour foreground{140, 140, 153, 255};    // label
};

// [any-thread] The knob's centre in its cell.
constexpr Point centre_of(Point cell) noexcept { return Point{cell.x + 35.0f, cell.y + 33.0f}; }

// [any-thread] The meter arc's end: meter_position when given, else the reading
// normalized in the parameter's range when its descriptor is known, else v.
float meter_position(std::optional<float> given, float reading, const plarn::ParamInfo* info, float v) noexcept;

// [any-thread] "{:.1} ms" of shown_ms; else, with a meter, of the reading; else the
// parameter's own text.
std::string value_text(std::optional<double> shown_ms, std::optional<float> meter_reading,
                       std::string_view param_text);

// [any-thread] The knob in painting order: hover ring (hovered or dragged), track,
// value arc (v > 0.001), pointer, meter arc (a meter, |mn - v| > 0.001), value text,
// label. Everything lies inside the 70 x 86 cell except what the caller clips.
ShapeList shapes(Point cell, float v, bool hovered_or_dragged, std::optional<float> mn, std::string_view value,
                 std::string_view label, const KnobColours& colours);

}  // namespace knob

}  // namespace tolvane::gui
