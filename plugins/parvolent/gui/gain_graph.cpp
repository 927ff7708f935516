/*
 * Turns one module's settings and meter readings into the display list of its transfer-curve
 * graph. read_inputs gathers the values, cached_curve supplies the static curve's screen points,
 * and graph_shapes paints these with the grid and the two live dots. Curve and dots pass through
 * the same shaped() and the same -67..+7 dB scale, so they can be compared on screen. The only
 * state kept between calls is the per-module cache in the context's temporary memory.
 */
#include "plugins/parvolent/gui/gain_graph.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "plugins/parvolent/dsp/gain_computer.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace parvolent::gui::gain_graph {

namespace {

using tolvane::gui::Colour;

// ln(10) / 20, so exp(d * kLn10Over20) equals 10^(d / 20): 20 dB gives 10.
constexpr double kLn10Over20 = 0.11512925464970229;
constexpr std::uint32_t kMeterBase = 0x01000000u;

float clamp01(float t) { return std::clamp(t, 0.0f, 1.0f); }

// Unlike ==, this holds for a NaN compared with the same NaN bits, and it tells 0.0 from -0.0.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// These two scale by kPlotSize, not by the rectangle's own size, so they fit only a rectangle of
// that size, as plot_rect builds. Screen y grows downwards, hence the subtraction from max.y.
float x_of(const Rect& r, double v) { return r.min.x + level_fraction(v) * kPlotSize; }
float y_of(const Rect& r, double v) { return r.max.y - level_fraction(v) * kPlotSize; }

}  // namespace

// Levels up to 0 dB come back unchanged apart from rounding. 6 dB gives m = 1.995, which becomes 1
// + tanh(0.995) = 1.760, or about 4.9 dB.
double shaped(double d) noexcept {
    double m = std::exp(d * kLn10Over20);
    if (std::fabs(m) > 1.0) m = 1.0 + std::tanh(std::fabs(m) - 1.0);
    return 20.0 * std::log10(m);
}

double effective_ratio(double ratio) noexcept {
    if (ratio == 0.0 || !std::isfinite(ratio)) return 1.0;
    return ratio;
}

void curve_points_into(std::vector<Point>& out, const Rect& rect, bool downward, bool compress, double threshold,
                       double ratio, double knee, double gain) {
    out.clear();
    out.reserve(kCurvePoints);
    const double slope = effective_ratio(ratio);
    const float w = rect.max.x - rect.min.x;
    const float h = rect.max.y - rect.min.y;
    for (std::size_t i = 0; i < kCurvePoints; ++i) {
        // Spreads the samples evenly with both ends included: i = 0 gives -67 dB and i = 299 gives
        // +7 dB.
        const double in = static_cast<double>(i) / 299.0 * 74.0 - 67.0;
        // Downward compression and upward expansion act above the threshold; the other two
        // pairings act below it, so the distance is taken the other way round.
        const double over = downward == compress ? in - threshold : threshold - in;
        const double excess = engine::knee_curve(over, knee);
        // With an excess of 12 dB and a ratio of 4 the change is 12 - 3 = 9 dB, taken off when
        // downward and added when upward. A ratio of 1 gives no change.
        const double change = excess - excess / slope;
        const double out_db = shaped((downward ? in - change : in + change) + gain);
        // The negated comparison also drops NaN, which `out_db > 7.0` would let through. Outputs
        // below -67 dB stay and are clamped to the bottom edge.
        if (!(out_db <= 7.0)) continue;
        const float tx = clamp01(static_cast<float>((in + 67.0) / 74.0));
        const float ty = clamp01(static_cast<float>((out_db + 67.0) / 74.0));
        out.push_back(Point{rect.min.x + tx * w, rect.max.y - ty * h});
    }
}

std::vector<Point> curve_points(const Rect& rect, bool downward, bool compress, double threshold, double ratio,
                                double knee, double gain) {
    std::vector<Point> out;
    curve_points_into(out, rect, downward, compress, threshold, ratio, knee, gain);
    return out;
}

bool same_inputs(const CurveInputs& a, const CurveInputs& b) noexcept {
    return same_bits(a.threshold, b.threshold) && same_bits(a.ratio, b.ratio) && same_bits(a.knee, b.knee) &&
           same_bits(a.gain, b.gain) && same_bits(a.rect.min.x, b.rect.min.x) &&
           same_bits(a.rect.min.y, b.rect.min.y) && same_bits(a.rect.max.x, b.rect.max.x) &&
           same_bits(a.rect.max.y, b.rect.max.y) && a.downward == b.downward && a.compress == b.compress;
}

tolvane::gui::MemoryKey cache_key(std::uint32_t module) noexcept {
    return tolvane::gui::memory_key("parvolent:gain_curve_cache", module);
}

const GainCurveCache& cached_curve(tolvane::gui::TempMemory& memory, std::uint32_t module,
                                   const CurveInputs& inputs) {
    GainCurveCache& cache = memory.get_or_insert<GainCurveCache>(cache_key(module));
    // A new entry holds default inputs and no points; without the counter test, a request equal to
    // those defaults would get an empty curve.
    if (cache.computations > 0 && same_inputs(cache.inputs, inputs)) return cache;
    cache.inputs = inputs;
    // Refills the cached vector in place, so a recomputation can use the memory it already has.
    curve_points_into(cache.points, inputs.rect, inputs.downward, inputs.compress, inputs.threshold, inputs.ratio,
                      inputs.knee, inputs.gain);
    ++cache.computations;
    return cache;
}

Readings read_inputs(plarn::EditorBridge& bridge, const ParvolentParams& params, std::uint32_t module) {
    // Any module number other than 0 reads the second side.
    const std::size_t m = module == 0 ? 0 : 1;
    // The two modules' slots lie side by side: the ratio is in slot 64 for module 0 and in 65 for
    // module 1.
    const auto meter = [&](std::uint32_t slot) {
        return static_cast<double>(bridge.get_meter(kMeterBase + slot + static_cast<std::uint32_t>(m)));
    };
    Readings r;
    r.threshold = params.threshold_db[m].value();
    r.downward = params.upward_downward[m].index() == 1;
    r.compress = params.expand_compress[m].index() == 1;
    r.ratio = meter(64);
    r.knee = meter(66);
    r.gain = meter(78);
    r.input_level = meter(60);
    r.gain_change = meter(80);
    r.static_gain = meter(68);
    return r;
}

std::string_view title(std::uint32_t module, bool mono, std::uint32_t routing_index) noexcept {
    const bool sum_diff = !mono && routing_index == 1;
    if (module == 0) return sum_diff ? "Module A (Sum)" : "Module A (Left)";
    return sum_diff ? "Module B (Diff)" : "Module B (Right)";
}

// Cells up to 270 points wide get no gap, which includes kCellWidth; a 300-point cell gets 15.
float pad_for_cell(float cell_width) noexcept { return std::max((cell_width - 270.0f) * 0.5f, 0.0f); }

Rect plot_rect(Point origin, float pad) noexcept {
    const Point min{origin.x + pad + 18.0f, origin.y + 23.0f};
    return Rect{min, Point{min.x + kPlotSize, min.y + kPlotSize}};
}

// -30 dB lies in the middle, at 37 / 74 = 0.5. Infinite levels end at 0 or 1.
float level_fraction(double v) noexcept {
    const float t = static_cast<float>((v + 67.0) / 74.0);
    return std::isnan(t) ? t : clamp01(t);
}

// Infinite levels are already clamped to the plot's edge by level_fraction, so in a finite
// rectangle only a NaN level leaves the dot out.
std::optional<Point> dot_position(const Rect& rect, double in_db, double out_db) noexcept {
    const Point p{x_of(rect, in_db), y_of(rect, out_db)};
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    return p;
}

tolvane::gui::ShapeList graph_shapes(const Rect& plot, const std::vector<Point>& curve, const Readings& r,
                                     const Theme& theme, std::string_view title_text) {
    using namespace tolvane::gui;
    ShapeList out;
    // Room for the whole list, which has at most 36 shapes, so it grows without reallocating.
    out.reserve(48);
    const Rect& p = plot;
    out.emplace_back(FilledRect{p, 2.0f, Colour{26, 26, 26, 255}});
    for (int v = -60; v <= 0; v += 10) {
        const float y = y_of(p, v), x = x_of(p, v);
        out.emplace_back(LineSegment{{p.min.x, y}, {p.max.x, y}, 1.0f, theme.outline});
        out.emplace_back(LineSegment{{x, p.min.y}, {x, p.max.y}, 1.0f, theme.outline});
        // Labels go to -60, -40, -20 and 0 only; the lines between them stay bare.
        if (v % 20 == 0) {
            const std::string label = std::to_string(v);
            out.emplace_back(TextItem{label, {p.min.x - 6.0f, y}, Anchor::RightCentre, 10.0f, theme.text});
            out.emplace_back(TextItem{label, {x, p.max.y + 7.0f}, Anchor::TopCentre, 10.0f, theme.text});
        }
    }
    const Colour emphasis = scale_channels(theme.text, 0.3f);
    out.emplace_back(LineSegment{{p.min.x, y_of(p, 0)}, {p.max.x, y_of(p, 0)}, 1.0f, emphasis});
    out.emplace_back(LineSegment{{x_of(p, 0), p.min.y}, {x_of(p, 0), p.max.y}, 1.0f, emphasis});
    out.emplace_back(LineSegment{{p.min.x, y_of(p, -60)}, {p.max.x, y_of(p, -60)}, 1.0f, emphasis});
    out.emplace_back(LineSegment{{x_of(p, -60), p.min.y}, {x_of(p, -60), p.max.y}, 1.0f, emphasis});
    const Colour dim = scale_channels(theme.text, 0.45f);
    // Both axes cover the same range, so output equals input along this diagonal.
    out.emplace_back(LineSegment{{p.min.x, p.max.y}, {p.max.x, p.min.y}, 1.0f, dim});
    out.emplace_back(Polyline{curve, 2.0f, theme.sel_stroke});

    // The dim dot shows the input level with the gain_change reading applied, through the same
    // clipper as the curve.
    if (const auto d = dot_position(p, r.input_level, shaped(r.input_level + r.gain_change))) {
        out.emplace_back(FilledCircle{*d, 5.5f, dim});
        out.emplace_back(CircleOutline{*d, 5.5f, 1.5f, scale_channels(theme.text, 0.75f)});
    }
    // The second dot uses the static gain plus the make-up gain instead, and is painted last so
    // that it covers the first where they meet.
    if (const auto d = dot_position(p, r.input_level, shaped(r.input_level + r.static_gain + r.gain))) {
        out.emplace_back(FilledCircle{*d, 5.5f, theme.sel_fill});
        out.emplace_back(CircleOutline{*d, 5.5f, 1.5f, theme.sel_stroke});
    }

    const float cx = (p.min.x + p.max.x) / 2.0f;
    out.emplace_back(TextItem{"IN dB", {cx, p.min.y - 17.0f}, Anchor::TopCentre, 10.0f, theme.text});
    // The line breaks stack the letters into a vertical axis title.
    out.emplace_back(TextItem{"O\nU\nT\n\nd\nB", {p.max.x + 9.0f, (p.min.y + p.max.y) / 2.0f}, Anchor::CentreCentre,
                              10.0f, theme.text});
    out.emplace_back(TextItem{std::string(title_text), {cx, p.max.y + 21.0f}, Anchor::TopCentre, 10.0f, theme.text});
    return out;
}

}  // namespace parvolent::gui::gain_graph
