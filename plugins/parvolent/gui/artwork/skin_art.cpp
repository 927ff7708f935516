// The module skin: one module half at two pixels per point. It carries every label,
// scale and position name of the half (the editor draws no text there), the wells the
// pots sit in, the unlit LED housings and the unlit gain-reduction cells. Every
// position comes from module_layout.hpp and every name from the parameter table, and
// nothing says which module the half is, since both halves show this one image.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "plugins/parvolent/gui/artwork/artwork.hpp"
#include "plugins/parvolent/gui/artwork/text.hpp"
#include "plugins/parvolent/gui/module_layout.hpp"
#include "plugins/parvolent/gui/skin.hpp"
#include "plugins/parvolent/lib/param_table.hpp"

namespace parvolent::artwork {
namespace {

namespace layout = parvolent::gui::layout;

// Layout values are in points and canvas coordinates in pixels, so each position is multiplied by
// this once on its way to the canvas. Text sizes and stroke widths are given in pixels already and
// must not be scaled again.
constexpr float kPx = 2.0f;  // pixels per point

// The L entry speaks for both sides: an R parameter with other names or value names would not show
// on the skin.
const ParamSpec& left_spec(Pair pair) { return kParamTable[pair_position(pair, Side::L)]; }

// The pair's name without its side: "Input Gain L" gives "Input Gain".
std::string_view pair_name(Pair pair) {
    std::string_view name = left_spec(pair).name.view();
    // The suffix is cut only when something stands before it, so the label can't become empty.
    // "Input Gain L" goes from 12 characters to 10; a name without the suffix passes unchanged.
    if (name.size() > 2 && name.substr(name.size() - 2) == " L") name.remove_suffix(2);
    return name;
}

// Constructing this loads both faces and throws if either is not embedded, so draw_skin fails
// before it paints anything.
struct Fonts {
    Font label{"Roboto Condensed Regular"};
    Font title{"Roboto Condensed Medium"};
};

// Notes what is drawn when the caller asked for it.
struct Recorder {
    SkinNotes* notes = nullptr;

    void text(Canvas& c, const Font& f, std::string_view s, float size_px, float x, float baseline, Align a,
              const Colour& col) const {
        f.draw(c, s, size_px, x, baseline, a, col);
        // The notes keep their own copy of the string, because the view need not outlive the call.
        if (notes != nullptr) notes->texts.push_back({std::string(s), size_px});
    }
    void stroke(float width_px) const {
        // A running minimum: the starting value in the notes has to be at least as large as the
        // widths reported, or it hides them.
        if (notes != nullptr) notes->thinnest_stroke_px = std::min(notes->thinnest_stroke_px, width_px);
    }
};

// Palette.
constexpr Colour kBackdrop = rgb(25, 26, 28);
constexpr Colour kPanelTop = rgb(38, 39, 42);
constexpr Colour kPanelBottom = rgb(31, 32, 35);
constexpr Colour kPanelEdge = rgb(54, 55, 59);
constexpr Colour kWell = rgb(18, 19, 21);
constexpr Colour kTickMajor = rgb(150, 152, 157);
constexpr Colour kTickMinor = rgb(86, 88, 93);
constexpr Colour kPotLabel = rgb(214, 215, 219);
constexpr Colour kToggleLabel = rgb(170, 172, 178);
constexpr Colour kPositionLabel = rgb(148, 151, 157);
constexpr Colour kScaleText = rgb(118, 121, 127);
constexpr Colour kHousing = rgb(13, 13, 14);
constexpr Colour kLedUnlit = rgb(44, 33, 15);
constexpr Colour kCellReductionUnlit = rgb(15, 33, 47);
constexpr Colour kCellGainUnlit = rgb(50, 27, 13);

// Module panel, in points.
constexpr float kPanelX0 = 6.0f, kPanelY0 = 8.0f, kPanelX1 = 754.5f, kPanelY1 = 634.5f;

Box box_pt(float x0, float y0, float x1, float y1) { return Box{x0 * kPx, y0 * kPx, x1 * kPx, y1 * kPx}; }

void backdrop(Canvas& c) {
    const float h = static_cast<float>(c.height());
    // A constant distance far below zero counts as deep inside the shape, so the fill covers the
    // whole canvas and has no edge.
    c.paint(Box{0, 0, static_cast<float>(c.width()), h}, [](float, float) { return -1000.0f; },
            [h](float x, float y) {
                // One grain value goes to all three channels, which varies the brightness and
                // leaves the tint nearly alone.
                const float grain = 0.9f * hash_noise(static_cast<int>(x), static_cast<int>(y), 1);
                // Darkens downwards from 1.0 at the top to 0.92 at the bottom, so a red of 25 ends
                // at 23 before the grain.
                const float v = 1.0f - 0.08f * (y / h);
                return rgb(kBackdrop.r * v + grain, kBackdrop.g * v + grain, kBackdrop.b * v + grain);
            });
    // The module panel: a raised plate with a fine edge, lit from above.
    const float cx = (kPanelX0 + kPanelX1) * 0.5f * kPx, cy = (kPanelY0 + kPanelY1) * 0.5f * kPx;
    // Half sizes in pixels, as the rounded-box distance takes them: 748.5 by 626.5 around the
    // centre (760.5, 642.5).
    const float hw = (kPanelX1 - kPanelX0) * 0.5f * kPx, hh = (kPanelY1 - kPanelY0) * 0.5f * kPx;
    const float radius = 10.0f * kPx;
    // The plate's shadow is the same rounded box moved 2 points down. It must be painted before
    // the plate, which then covers all but the strip that shows below.
    c.paint(box_pt(kPanelX0, kPanelY0 + 1.0f, kPanelX1, kPanelY1 + 2.5f),
            [=](float x, float y) { return sd_round_box(x, y, cx, cy + 2.0f * kPx, hw, hh, radius); },
            [](float, float) { return rgb(0, 0, 0, 0.45f); }, 10.0f);
    c.paint(box_pt(kPanelX0, kPanelY0, kPanelX1, kPanelY1),
            [=](float x, float y) { return sd_round_box(x, y, cx, cy, hw, hh, radius); },
            [=](float x, float y) {
                // Runs from 0 at the plate's top edge (y = 16 pixels) to 1 at its bottom edge (y =
                // 1269).
                const float t = (y - (cy - hh)) / (2.0f * hh);
                Colour col = mix(kPanelTop, kPanelBottom, t);
                const float grain = 0.7f * hash_noise(static_cast<int>(x), static_cast<int>(y), 2);
                col.r += grain;
                col.g += grain;
                col.b += grain;
                // Distances are negative inside a shape, so the sign is turned to get the depth
                // from the edge. The rim colour is full up to half a pixel in and gone at 2.5
                // pixels.
                const float inside = -sd_round_box(x, y, cx, cy, hw, hh, radius);
                const float rim = 1.0f - smoothstep(0.5f, 2.5f, inside);
                // The top 4 points of the rim take a brighter colour, which makes the light seem
                // to come from above.
                const Colour edge = y < cy - hh + 4.0f * kPx ? rgb(66, 67, 72) : kPanelEdge;
                return mix(col, edge, rim);
            });
}

// Four countersunk screws hold the plate.
void screws(Canvas& c, const Recorder& rec) {
    // Centres lie 11 points in from the panel edges: x at 17 and 743.5, y at 19 and 623.5.
    for (const float sx : {kPanelX0 + 11.0f, kPanelX1 - 11.0f})
        for (const float sy : {kPanelY0 + 11.0f, kPanelY1 - 11.0f}) {
            const float x = sx * kPx, y = sy * kPx, r = 4.2f * kPx;
            c.paint(box_pt(sx - 6, sy - 6, sx + 6, sy + 6),
                    [=](float px, float py) { return sd_circle(px, py, x, y, r); },
                    [=](float px, float py) {
                        // Projects the offset from the screw's centre onto a direction of about
                        // unit length that points up and slightly left. The upper rim gives t near
                        // 1 (bright), the lower rim t near 0.
                        const float t = std::clamp(0.5f + 0.5f * (-(px - x) * 0.34f - (py - y) * 0.94f) / r, 0.0f, 1.0f);
                        return mix(rgb(20, 20, 22), rgb(78, 79, 84), t);
                    });
            c.paint(box_pt(sx - 6, sy - 6, sx + 6, sy + 6),
                    [=](float px, float py) { return sd_circle(px, py, x, y, r - 1.6f); },
                    [=](float px, float py) {
                        // The signs are reversed against the outer disc, so the inner one is
                        // bright at the bottom and looks sunken. It is 6.8 pixels in radius but
                        // still divided by r = 8.4, so t peaks near 0.9.
                        const float t = std::clamp(0.5f + 0.5f * ((px - x) * 0.34f + (py - y) * 0.94f) / r, 0.0f, 1.0f);
                        return mix(rgb(30, 31, 34), rgb(64, 65, 70), t);
                    });
            // A cross slot at 45 degrees.
            for (const float a : {0.785398f, 2.356194f}) {
                // This is the full width of the slot; the segment below takes half of it, 1.0.
                // Change both together or the notes report a wrong width.
                rec.stroke(2.0f);
                // Each segment runs through the centre to both sides, so two angles make four
                // arms. They reach 6.2 pixels, just short of the inner disc's edge at 6.8.
                const float dx = std::cos(a) * (r - 2.2f), dy = std::sin(a) * (r - 2.2f);
                c.paint(box_pt(sx - 6, sy - 6, sx + 6, sy + 6),
                        [=](float px, float py) { return sd_segment(px, py, x - dx, y - dy, x + dx, y + dy, 1.0f); },
                        [](float, float) { return rgb(14, 14, 15); });
            }
        }
}

// Takes the pot's centre in points. The well ends at 30.6 points and the ticks start at 35, so the
// two do not overlap.
void pot_scale(Canvas& c, const Recorder& rec, float cx, float cy) {
    const float x = cx * kPx, y = cy * kPx;
    // The well the pot sits in: dark, its lower rim catching a little light.
    c.paint(box_pt(cx - 32, cy - 32, cx + 32, cy + 32),
            [=](float px, float py) { return sd_circle(px, py, x, y, 30.6f * kPx); },
            [=](float px, float py) {
                const float r = std::hypot(px - x, py - y) / kPx;
                // The vertical part of the direction from the centre: -1 at the top, 0 at the
                // sides, 1 at the bottom. The lower limit of 1 pixel on the divisor prevents a
                // division by zero at the centre.
                const float lower = (py - y) / std::max(r * kPx, 1.0f);
                const float rim = smoothstep(29.2f, 30.4f, r);
                // The rim is light below and dark above. Its weight includes the size of `lower`,
                // which is 0 at the sides, so no seam shows where the two colours change over.
                return mix(kWell, lower > 0 ? rgb(60, 61, 66) : rgb(10, 10, 11), rim * std::fabs(lower) * 0.8f);
            },
            2.0f);
    // 300 degrees from 7 to 5 o'clock: a major tick every 30 degrees, three minor ones
    // between; the centre tick of the travel is longer.
    for (int k = 0; k <= 40; ++k) {
        // The angle is measured clockwise from straight up: k = 0 gives -150 degrees, k = 20 gives
        // 0 and k = 40 gives 150.
        const float th = (-150.0f + 7.5f * static_cast<float>(k)) * kPi / 180.0f;
        const bool major = k % 4 == 0;
        const float r0 = 35.0f;
        // The centre tick is tested first, because 20 is also a multiple of 4 and would otherwise
        // get the major length.
        const float r1 = k == 20 ? 39.0f : major ? 37.6f : 36.5f;
        // Half widths in pixels, so the strokes reported are 2.6 for a major tick and 2.0 for a
        // minor one.
        const float half = major ? 1.3f : 1.0f;
        rec.stroke(2.0f * half);
        // Canvas y grows downwards, hence the minus: at -150 degrees this gives (-0.5, 0.87), the
        // lower left.
        const float sx = std::sin(th), sy = -std::cos(th);
        const float ax = x + r0 * kPx * sx, ay = y + r0 * kPx * sy;
        const float bx = x + r1 * kPx * sx, by = y + r1 * kPx * sy;
        // The margin of 3 pixels leaves room for the stroke's half width and keeps the box from
        // having no width at k = 20, where both ends share one x.
        c.paint(Box{std::min(ax, bx) - 3, std::min(ay, by) - 3, std::max(ax, bx) + 3, std::max(ay, by) + 3},
                [=](float px, float py) { return sd_segment(px, py, ax, ay, bx, by, half); },
                [=](float, float) { return major ? kTickMajor : kTickMinor; });
    }
}

// A line of text, vertically centred on `y` (points).
void text_centred_v(Canvas& c, const Recorder& rec, const Font& f, std::string_view s, float size_px, float x, float y, Align a,
                    const Colour& col) {
    // The baseline goes half a capital's height below `y`, so capitals reach equally far above and
    // below it. Descenders are not counted, which keeps rows with and without them aligned.
    rec.text(c, f, s, size_px, x * kPx, y * kPx + f.cap_height(size_px) * 0.5f, a, col);
}

void pots(Canvas& c, const Recorder& rec, const Fonts& fonts) {
    for (const auto& pot : layout::kPots) {
        pot_scale(c, rec, pot.x, pot.y);
        // The label's baseline is 52 points below the pot's centre, clear of the longest tick at
        // 39.
        rec.text(c, fonts.label, pair_name(pot.pair), 23.0f, pot.x * kPx, (pot.y + 52.0f) * kPx, Align::Centre, kPotLabel);
    }
}

// Side on which a toggle's position names stand: left only where the pot to the right
// leaves too little room.
enum class NameSide { Left, Right };

// The side is fixed by pair and not worked out from the layout, so moving a toggle or a pot may
// call for a change here.
NameSide side_for(const layout::TogglePlace& t) { return t.pair == Pair::filter_function ? NameSide::Left : NameSide::Right; }

void toggles(Canvas& c, const Recorder& rec, const Fonts& fonts) {
    for (const auto& t : layout::kToggles) {
        rec.text(c, fonts.title, pair_name(t.pair), 19.0f, t.x * kPx, (t.y - 24.5f) * kPx, Align::Centre, kToggleLabel);
        const ParamSpec& spec = left_spec(t.pair);
        // A count of 3 or more uses the three-row offsets and a lower one the two-row offsets; the
        // loop limit below follows the same flag, so it stays within the array. Position 0 is the
        // top row.
        const bool three = t.positions >= 3;
        const float rows3[3] = {-13.0f, 0.0f, 13.0f};
        const float rows2[2] = {-12.0f, 12.0f};
        const NameSide side = side_for(t);
        for (std::uint32_t p = 0; p < (three ? 3u : 2u); ++p) {
            const float dy = three ? rows3[p] : rows2[p];
            const std::string_view name = spec.value_name(p);
            // The name starts 8.6 points from the toggle's centre and is aligned to grow away from
            // it, so a long name never runs back over the toggle.
            const float x = side == NameSide::Right ? t.x + 8.6f : t.x - 8.6f;
            text_centred_v(c, rec, fonts.label, name, 18.0f, x, t.y + dy, side == NameSide::Right ? Align::Left : Align::Right,
                           kPositionLabel);
        }
    }
}

void leds(Canvas& c) {
    for (const auto& led : layout::kLeds) {
        const float tri[3][2] = {{(layout::kLedX - layout::kLedHalfBase) * kPx, led.base_y * kPx},
                                 {(layout::kLedX + layout::kLedHalfBase) * kPx, led.base_y * kPx},
                                 {layout::kLedX * kPx, led.apex_y * kPx}};
        // The apex may lie above or below the base, so the top and bottom are sorted out before
        // they serve for the box and the gradient.
        const float top = std::min(led.base_y, led.apex_y), bottom = std::max(led.base_y, led.apex_y);
        const Box b = box_pt(layout::kLedX - 8, top - 3, layout::kLedX + 8, bottom + 3);
        // Subtracting 1.6 points from the distance grows the triangle by that much with rounded
        // corners. The box's margin of 3 points above and below has to stay larger than this.
        c.paint(b, [&](float x, float y) { return sd_triangle(x, y, tri) - 1.6f * kPx; },
                [](float, float) { return kHousing; });
        // The unlit face is the triangle itself, painted over the housing so that only a rim of
        // the housing remains.
        c.paint(b, [&](float x, float y) { return sd_triangle(x, y, tri); },
                [&](float, float y) {
                    const float t = (y - top * kPx) / ((bottom - top) * kPx);
                    return mix(kLedUnlit, rgb(31, 24, 12), t);
                });
    }
}

void gain_reduction_bar(Canvas& c, const Recorder& rec, const Fonts& fonts) {
    const float top = layout::kGrTop, bottom = top + layout::kGrCell;
    // Reduction cells run leftwards as their index grows and gain cells rightwards, so the last of
    // each marks an end of the bar. A cell's x is its left edge, so the right end needs one more
    // cell width.
    const float x0 = layout::gr_reduction_cell_x(layout::kGrReductionCells - 1);
    const float x1 = layout::gr_gain_cell_x(layout::kGrGainCells - 1) + layout::kGrCell;
    const float pad = 2.4f;
    const float cx = (x0 + x1) * 0.5f * kPx, cy = (top + bottom) * 0.5f * kPx;
    const float hw = ((x1 - x0) * 0.5f + pad) * kPx, hh = (layout::kGrCell * 0.5f + pad) * kPx;
    c.paint(box_pt(x0 - pad, top - pad, x1 + pad, bottom + pad),
            [=](float x, float y) { return sd_round_box(x, y, cx, cy, hw, hh, 2.5f * kPx); },
            [](float, float) { return kHousing; });
    // Draws one square cell over the housing, darkening to three quarters of its colour at the
    // bottom: a blue of 47 ends at 35.25. It reuses the bar's `cy`, which is right because the
    // padding is equal above and below.
    const auto cell = [&](float left, const Colour& col) {
        const float ccx = (left + layout::kGrCell * 0.5f) * kPx;
        const float half = layout::kGrCell * 0.5f * kPx;
        c.paint(box_pt(left, top, left + layout::kGrCell, bottom),
                [=](float x, float y) { return sd_round_box(x, y, ccx, cy, half, half, 0.0f); },
                [=](float, float y) { return mix(col, rgb(col.r * 0.75f, col.g * 0.75f, col.b * 0.75f), (y - top * kPx) / (layout::kGrCell * kPx)); });
    };
    for (int i = 0; i < layout::kGrReductionCells; ++i) cell(layout::gr_reduction_cell_x(i), kCellReductionUnlit);
    for (int k = 0; k < layout::kGrGainCells; ++k) cell(layout::gr_gain_cell_x(k), kCellGainUnlit);

    // dB marks above the cells: cell i lights at 2 (i + 1) dB, so every fifth cell
    // closes a 10 dB step.
    const float baseline = top - pad - 3.2f;
    const auto mark = [&](float x, std::string_view s) {
        rec.text(c, fonts.label, s, 18.0f, x * kPx, baseline * kPx, Align::Centre, kScaleText);
    };
    const char* reduction[4] = {"-10", "-20", "-30", "-40"};
    // n = 0 picks cell 4, which lights at 2 * 5 = 10 dB, and n = 3 picks cell 19 for 40 dB. The
    // labels are fixed text, so a change to the dB per cell must be made here too.
    for (int n = 0; n < 4; ++n) mark(layout::gr_reduction_cell_x(5 * n + 4) + layout::kGrCell * 0.5f, reduction[n]);
    mark(layout::kGrCentreX, "0");
    mark(layout::gr_gain_cell_x(4) + layout::kGrCell * 0.5f, "+10");
    mark(layout::gr_gain_cell_x(9) + layout::kGrCell * 0.5f, "+20");
    text_centred_v(c, rec, fonts.label, "dB", 18.0f, x1 + pad + 4.0f, (top + bottom) * 0.5f, Align::Left, kScaleText);
}

}  // namespace

// `notes` may be null, and then nothing is recorded; otherwise it is filled while the drawing goes
// on.
Canvas draw_skin(SkinNotes* notes) {
    Canvas c(parvolent::gui::kSkinWidth, parvolent::gui::kSkinHeight);
    const Fonts fonts;
    const Recorder rec{notes};
    // The backdrop comes first because it fills the whole canvas and lays the plate; the later
    // steps paint on top of it.
    backdrop(c);
    screws(c, rec);
    pots(c, rec, fonts);
    toggles(c, rec, fonts);
    leds(c);
    gain_reduction_bar(c, rec, fonts);
    return c;
}

}  // namespace parvolent::artwork
