/*
 * Computes the geometry and texts of the pot and the knob from normalized values, without painting
 * or keeping state. Both build their arcs from arc_points, with arc_segments choosing the segment
 * count for partial arcs so that short ones use fewer points. The pot's parts are separate
 * functions for the caller to combine, whereas the knob's shapes() returns its whole cell as one
 * list in which later items lie on top.
 */
#include "tolvane/gui/rotary_shapes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tolvane/gui/number_format.hpp"

namespace tolvane::gui {

std::vector<Point> arc_points(std::uint32_t n, float start, float sweep, Point centre, float radius) {
    std::vector<Point> out;
    // Zero segments would divide by zero below; one segment still yields both end points.
    if (n == 0) n = 1;
    out.reserve(n + 1);
    for (std::uint32_t i = 0; i <= n; ++i) {
        const float a = start + sweep * static_cast<float>(i) / static_cast<float>(n);
        out.push_back(Point{centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
    }
    return out;
}

std::uint32_t arc_segments(float length, float per_unit) noexcept {
    const float f = std::floor(length * per_unit);
    std::uint32_t k = 0;
    // Converting a float beyond the 32-bit range is undefined, hence the saturation. A NaN fails
    // both comparisons, leaves k at 0 and gives 2 segments. For scale, 0.5 x 48 gives 24, and 0.05
    // x 48 floors to 2.
    if (f >= 4294967295.0f) {
        k = std::numeric_limits<std::uint32_t>::max();
    } else if (f > 0.0f) {
        k = static_cast<std::uint32_t>(f);
    }
    return k < 3 ? 2 : k;
}

namespace layered_pot {

Rect pot_rect(Point centre) noexcept {
    const float h = kPotSize / 2.0f;
    return Rect{{snap_to_32nd(centre.x - h), snap_to_32nd(centre.y - h)},
                {snap_to_32nd(centre.x + h), snap_to_32nd(centre.y + h)}};
}

// v = 0.5 gives 0, the unturned position; 0 and 1 give the two extremes of -2.617994 and
// +2.617994.
float pot_angle(float v) noexcept { return v * 5.235988f - 2.617994f; }

std::optional<Polyline> meter_arc(float v, float mn, Point centre) {
    // A NaN position would give NaN vertices; there is no arc to show.
    if (std::isnan(mn) || std::isnan(v)) return std::nullopt;
    const float lo = std::min(v, mn);
    const float d = std::fabs(mn - v);
    Polyline arc;
    // The start is pot_angle(lo) less a quarter turn, because screen angle 0 points right while
    // the pot's 0 points up. For v = 0.75 and mn = 0.25, lo is 0.25 and d is 0.5: 24 segments from
    // -165 degrees, sweeping 150 degrees.
    arc.points = arc_points(arc_segments(d, 48.0f), lo * 5.235988f - 4.1887903f, d * 5.235988f, centre, 33.75f);
    arc.width = 2.5f;
    arc.colour = mn > v ? kMeterAbove : kMeterBelow;
    return arc;
}

// The cap on the bottom edge keeps the background from reaching below the top of the halo, whose
// radius is also 31.25.
FilledRect text_background(const Rect& text, Point centre) noexcept {
    return FilledRect{Rect{{text.min.x - 2.0f, text.min.y - 1.0f},
                           {text.max.x + 2.0f, std::min(text.max.y + 1.0f, centre.y - 31.25f)}},
                      0.0f, kValueTextBackground};
}

std::string value_text(std::optional<float> meter_reading, bool percent, std::uint32_t steps, double plain,
                       std::string_view param_text) {
    if (meter_reading) {
        const double m = static_cast<double>(*meter_reading);
        return format_knob_value(percent ? m * 100.0 : m);
    }
    // A stepped parameter shows its own text, and `percent` has no effect on it.
    if (steps > 0) return std::string(param_text);
    const double p = static_cast<double>(static_cast<float>(plain));
    return format_knob_value(percent ? p * 100.0 : p);
}

}  // namespace layered_pot

namespace knob {

float meter_position(std::optional<float> given, float reading, const plarn::ParamInfo* info, float v) noexcept {
    if (given) return *given;
    // Needs the reading in the parameter's plain units, as normalize maps it to the 0..1 scale
    // that v uses.
    if (info != nullptr) return static_cast<float>(info->range.normalize(static_cast<double>(reading)));
    return v;
}

std::string value_text(std::optional<double> shown_ms, std::optional<float> meter_reading,
                       std::string_view param_text) {
    if (shown_ms) return format_ms(*shown_ms);
    if (meter_reading) return format_ms(static_cast<double>(*meter_reading));
    return std::string(param_text);
}

ShapeList shapes(Point cell, float v, bool hovered_or_dragged, std::optional<float> mn, std::string_view value,
                 std::string_view label, const KnobColours& colours) {
    ShapeList out;
    const Point c = centre_of(cell);
    if (hovered_or_dragged) {
        out.emplace_back(Polyline{arc_points(64, kArcStart, kArcSweep, c, 31.0f), 1.5f, Colour{115, 115, 115, 255}});
    }
    out.emplace_back(Polyline{arc_points(64, kArcStart, kArcSweep, c, 25.0f), 3.0f, colours.inactive_fill});
    // Skips a practically empty arc, and a NaN v as well. At v = 0.5 the arc has 32 segments and
    // covers 135 degrees.
    if (v > 0.001f) {
        out.emplace_back(
            Polyline{arc_points(arc_segments(v, 64.0f), kArcStart, v * kArcSweep, c, 25.0f), 3.0f, colours.active_fill});
    }
    // Same mapping as the value arc's end, so the pointer always aims at it; its length is 15
    // points.
    const float a = kArcStart + v * kArcSweep;
    const float len = 25.0f * 0.6f;
    out.emplace_back(LineSegment{c, {c.x + len * std::cos(a), c.y + len * std::sin(a)}, 2.0f, colours.active_fg});
    if (mn) {
        // A NaN position starts the arc at v; its length is NaN, so nothing is drawn.
        const float d = std::fabs(*mn - v);
        if (d > 0.001f) {
            const float lo = std::isnan(*mn) ? v : std::min(v, *mn);
            out.emplace_back(Polyline{arc_points(arc_segments(d, 64.0f), kArcStart + lo * kArcSweep, d * kArcSweep, c,
                                                 29.0f),
                                      2.0f, *mn > v ? kMeterAbove : kMeterBelow});
        }
    }
    // With the centre 33 points down the cell, this text starts at 62 and the label at 75, leaving
    // 11 points for the label in the 86-point cell.
    out.emplace_back(TextItem{std::string(value), {c.x, c.y + 29.0f}, Anchor::TopCentre, 10.0f, colours.text});
    out.emplace_back(TextItem{std::string(label), {c.x, c.y + 42.0f}, Anchor::TopCentre, 10.0f, colours.foreground});
    return out;
}

}  // namespace knob

}  // namespace tolvane::gui
