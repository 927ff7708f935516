/*
 * Turns eight linear readings into an ordered display list for a stereo meter. Each reading
 * becomes decibels, then a height and a zone colour; level_meter lays out the title, scale and
 * letters and calls meter_bar once per channel. y grows downwards, so a louder level has a smaller
 * y, and list order is painting order: later shapes cover earlier ones.
 */
#include "tolvane/gui/level_meter.hpp"

#include <algorithm>
#include <cmath>

#include "tolvane/gui/number_format.hpp"

namespace tolvane::gui::meter {

namespace {

// At or below this level a hold counts as silence: its readout shows -60 in the plain text colour
// and no hold marker is drawn.
constexpr float kHoldFloor = -59.5f;

Point pt(float x, float y) { return Point{x, y}; }

void fill(ShapeList& out, float x0, float y0, float x1, float y1, float radius, Colour c) {
    out.emplace_back(FilledRect{Rect{pt(x0, y0), pt(x1, y1)}, radius, c});
}

void line(ShapeList& out, float x0, float y0, float x1, float y1, float width, Colour c) {
    out.emplace_back(LineSegment{pt(x0, y0), pt(x1, y1), width, c});
}

Colour readout_colour(float db, Colour zone_colour, Colour text, bool enabled) {
    return (enabled && db > kHoldFloor) ? zone_colour : text;
}

// Draws one vertical edge line in up to three pieces, split at the zone boundaries like
// segmented_rect, from the bottom up to ye.
void edge_line(ShapeList& out, float lx, float ye, float bottom, float y12, float y6) {
    const float low_top = std::max(ye, y12);
    if (low_top < bottom) line(out, lx, bottom, lx, low_top, 1.5f, edge_colour(Zone::Low));
    if (ye < y12) line(out, lx, y12, lx, std::max(ye, y6), 1.5f, edge_colour(Zone::Middle));
    if (ye < y6) line(out, lx, y6, lx, ye, 1.5f, edge_colour(Zone::High));
}

}  // namespace

float reading_db(float m) noexcept {
    // Written as a negated comparison so that NaN, for which every ordering test is false, also
    // takes this branch and never reaches the logarithm.
    if (!(m > 1e-4f)) return -60.0f;
    // 0.5 gives about -6.02 dB, which is still Middle; readings above 1 stop at 0 dB, and those
    // between 1e-4 and 1e-3 stop at -60.
    return std::clamp(20.0f * std::log10(m), -60.0f, 0.0f);
}

Zone zone_of(float db) noexcept {
    if (db < -12.0f) return Zone::Low;
    if (db < -6.0f) return Zone::Middle;
    return Zone::High;
}

Colour centre_colour(Zone z) noexcept {
    switch (z) {
        case Zone::Low: return Colour{0, 160, 255, 255};
        case Zone::Middle: return Colour{255, 173, 0, 255};
        // High leaves the switch and shares the final return, which also covers any value outside
        // the enum.
        case Zone::High: break;
    }
    return Colour{255, 91, 0, 255};
}

// Only Low differs from the centre column, using a lighter blue.
Colour edge_colour(Zone z) noexcept {
    if (z == Zone::Low) return Colour{128, 208, 255, 255};
    return centre_colour(z);
}

float level_y(float db, float bottom, float h) noexcept {
    return bottom - std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f) * h;
}

std::string readout_text(float db) {
    const double v = db <= kHoldFloor ? -60.0 : std::round(static_cast<double>(db));
    return format_integral(v) + " ";
}

void segmented_rect(ShapeList& out, float x, float width, float ly, float bottom, float y12, float y6, Colour low,
                    Colour middle, Colour high) {
    // With bottom 126, y12 46 and y6 36, a level of -9 dB over a height of 100 lies at y 41: low
    // fills 46 to 126, middle 41 to 46, and high is skipped.
    const float low_top = std::max(ly, y12);
    if (low_top < bottom) fill(out, x, low_top, x + width, bottom, 0.0f, low);
    if (ly < y12) fill(out, x, std::max(ly, y6), x + width, y12, 0.0f, middle);
    if (ly < y6) fill(out, x, ly, x + width, y6, 0.0f, high);
}

void meter_bar(ShapeList& out, const Readings& r, float x, float top, float bottom, float h, float y12, float y6,
               Colour text, bool enabled) {
    const float e = reading_db(r.edge_level);
    const float hold = reading_db(r.edge_hold);
    const float c = reading_db(r.centre_level);
    const float k = reading_db(r.centre_hold);
    const float ye = level_y(e, bottom, h);
    const float yh = level_y(hold, bottom, h);
    const float yc = level_y(c, bottom, h);
    const float yk = level_y(k, bottom, h);

    out.emplace_back(TextItem{readout_text(hold), pt(x + 6.0f, top - 14.0f), Anchor::TopCentre, 9.0f,
                              readout_colour(hold, edge_colour(zone_of(hold)), text, enabled)});

    fill(out, x - 1.0f, top, x + 13.0f, bottom, 1.0f, kBarBackground);
    fill(out, x + 3.0f, top, x + 9.0f, bottom, 0.0f, kBarBackground);
    line(out, x + 0.75f, top, x + 0.75f, bottom, 1.5f, kBarBackground);
    line(out, x + 11.25f, top, x + 11.25f, bottom, 1.5f, kBarBackground);

    // A reading at the floor lands exactly on bottom, so an idle bar shows only its background.
    if (yc < bottom) {
        segmented_rect(out, x + 3.0f, 6.0f, yc, bottom, y12, y6, centre_colour(Zone::Low),
                       centre_colour(Zone::Middle), centre_colour(Zone::High));
    }
    if (ye < bottom) {
        // Centred 0.75 inside each side of the 12-point bar, so the 1.5-wide strokes cover x to x
        // + 1.5 and x + 10.5 to x + 12.
        edge_line(out, x + 0.75f, ye, bottom, y12, y6);
        edge_line(out, x + 11.25f, ye, bottom, y12, y6);
    }
    if (hold > kHoldFloor) {
        // The marker is 1.5 points tall and ends at the hold level. Both limits keep it inside the
        // bar with its height intact: at 0 dB it would lie above top, so it is moved to top .. top
        // + 1.5.
        fill(out, x, std::max(yh - 1.5f, top), x + 12.0f, std::max(yh, top + 1.5f), 0.0f, edge_colour(zone_of(hold)));
    }
    if (k > kHoldFloor) {
        fill(out, x + 3.0f, std::max(yk - 1.5f, top), x + 9.0f, std::max(yk, top + 1.5f), 0.0f,
             centre_colour(zone_of(k)));
    }

    out.emplace_back(TextItem{readout_text(k), pt(x + 6.0f, bottom + 2.0f), Anchor::TopCentre, 9.0f,
                              readout_colour(k, centre_colour(zone_of(k)), text, enabled)});
}

ShapeList level_meter(float x0, float y0, float h, const std::array<float, 8>& readings, std::string_view title,
                      std::string_view left_label, std::string_view right_label, const MeterColours& colours,
                      bool enabled) {
    ShapeList out;
    // The most a meter can hold: 61 ticks, 11 numbers, the scale line, the title, two letters and
    // 17 shapes for each bar.
    out.reserve(110);
    const Colour label_colour = enabled ? colours.text : colours.foreground;
    const Colour minor = scale_channels(colours.foreground, 0.4f);
    out.emplace_back(TextItem{std::string(title), pt(x0 + 36.0f, y0 - 2.0f), Anchor::TopCentre, 10.0f, label_colour});

    const float top = y0 + 26.0f;
    const float bottom = top + h;
    for (int db = -60; db <= 0; ++db) {
        const float y = level_y(static_cast<float>(db), bottom, h);
        // Multiples of 6 from -60 to 0 get a long tick and a number; the remainder is zero for
        // negative multiples as well.
        if (db % 6 == 0) {
            line(out, x0 + 16.0f, y, x0 + 20.0f, y, 1.0f, colours.foreground);
            out.emplace_back(TextItem{format_integral(db), pt(x0 + 15.0f, y), Anchor::RightCentre, 8.0f,
                                      colours.foreground});
        } else {
            line(out, x0 + 18.0f, y, x0 + 20.0f, y, 0.5f, minor);
        }
    }
    line(out, x0 + 20.0f, top, x0 + 20.0f, bottom, 1.0f, kBarBackground);

    // The heights of -12 and -6 dB on the 60 dB scale: 48 / 60 = 0.8 and 54 / 60 = 0.9. They must
    // change together with the limits in zone_of.
    const float y12 = bottom - 0.8f * h;
    const float y6 = bottom - 0.9f * h;
    // Readings alternate left and right, so each bar takes every second one, in the order edge
    // level, edge hold, centre level, centre hold.
    meter_bar(out, Readings{readings[0], readings[2], readings[4], readings[6]}, x0 + 21.5f, top, bottom, h, y12, y6,
              colours.text, enabled);
    meter_bar(out, Readings{readings[1], readings[3], readings[5], readings[7]}, x0 + 38.5f, top, bottom, h, y12, y6,
              colours.text, enabled);

    // The letters are centred under their bars: 21.5 + 6 = 27.5 here and 38.5 + 6 = 44.5 for the
    // right one.
    out.emplace_back(
        TextItem{std::string(left_label), pt(x0 + 27.5f, bottom + 14.0f), Anchor::TopCentre, 9.0f, label_colour});
    out.emplace_back(
        TextItem{std::string(right_label), pt(x0 + 44.5f, bottom + 14.0f), Anchor::TopCentre, 9.0f, label_colour});
    return out;
}

}  // namespace tolvane::gui::meter
