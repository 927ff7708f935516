#pragma once
// The stereo level meter's geometry and colours: one meter is a 56.5 x (h + 50)
// point cell with a title, a dB scale of 61 ticks, two bars of four readings each
// and the channel letters. These functions turn readings into a display list; the
// widget only allocates the cell, reads the meters and paints the list clipped to
// the cell. All arithmetic is in 32-bit floats, so a reading lands on the same side
// of a zone edge in the colour choice and in the bar geometry.
#include <array>
#include <string>
#include <string_view>

#include "tolvane/gui/geometry.hpp"
#include "tolvane/gui/shapes.hpp"

namespace tolvane::gui::meter {

inline constexpr float kCellWidth = 56.5f;
inline constexpr float kCellExtraHeight = 50.0f;
inline constexpr float kBarWidth = 12.0f;

// Background of the bars and the scale line.
inline constexpr Colour kBarBackground{26, 26, 26, 255};

enum class Zone { Low, Middle, High };

// [any-thread] clamp(20 log10 m, -60, 0) above 1e-4, else -60 (0, negatives and NaN
// included).
float reading_db(float m) noexcept;

// [any-thread] Below -12 dB Low, below -6 Middle, from -6 up High.
Zone zone_of(float db) noexcept;

// [any-thread] Zone colours of the centre column and centre hold.
Colour centre_colour(Zone z) noexcept;
// [any-thread] Zone colours of the edge lines, edge hold and top readout.
Colour edge_colour(Zone z) noexcept;

// [any-thread] bottom - clamp((db + 60) / 60, 0, 1) x h.
float level_y(float db, float bottom, float h) noexcept;

// [any-thread] "{} " (the trailing space belongs to the text) of -60 when db <= -59.5,
// else of db rounded half away from zero: -59.4 gives "-59 ".
std::string readout_text(float db);

struct Readings {
    float edge_level = 0.0f;
    float edge_hold = 0.0f;
    float centre_level = 0.0f;
    float centre_hold = 0.0f;
};

// [any-thread] Fills x .. x + width from level_y down to bottom in up to three
// square rectangles: low from max(level_y, y12) to bottom (when not empty), middle
// from max(level_y, y6) to y12 while level_y is above y12, high from level_y to y6
// while it is above y6.
void segmented_rect(ShapeList& out, float x, float width, float level_y, float bottom, float y12, float y6, Colour low,
                    Colour middle, Colour high);

// [any-thread] One bar from x to x + 12 (painting order: top readout, background,
// centre column, edge lines, edge hold, centre hold, bottom readout). `text` is the
// theme's text colour.
void meter_bar(ShapeList& out, const Readings& readings, float x, float top, float bottom, float h, float y12, float y6,
               Colour text, bool enabled);

struct MeterColours {
    Colour text;        // the theme's text colour
    Colour foreground;  // the theme's non-interactive foreground colour (ticks, numbers)
};

// [any-thread] The whole meter in the cell at (x0, y0): title, scale, scale line, left
// bar (readings 0, 2, 4, 6 of the meter's eight), right bar (1, 3, 5, 7), channel
// letters. Title and letters take the text colour while enabled, the foreground
// colour otherwise; minor ticks the foreground scaled by 0.4.
ShapeList level_meter(float x0, float y0, float h, const std::array<float, 8>& readings, std::string_view title,
                      std::string_view left_label, std::string_view right_label, const MeterColours& colours,
                      bool enabled);

}  // namespace tolvane::gui::meter
