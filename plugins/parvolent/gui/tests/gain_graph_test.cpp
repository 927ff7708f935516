#include "plugins/parvolent/gui/gain_graph.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "plarn/testing/recording_bridge.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace parvolent::gui::gain_graph {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const Rect kRect{{0.0f, 0.0f}, {220.0f, 220.0f}};

// The output level a screen y stands for in kRect.
double out_db_at(float y) { return (220.0 - y) / 220.0 * 74.0 - 67.0; }
// The curve's output for input `in` dB, read back from its point.
double curve_at(const std::vector<Point>& pts, double in) {
    const float x = static_cast<float>((in + 67.0) / 74.0 * 220.0);
    for (const Point& p : pts) {
        if (std::fabs(p.x - x) < 0.37f) return out_db_at(p.y);
    }
    return kNaN;
}

TEST(GainGraph, DownwardCompressorTable) {
    const auto pts = curve_points(kRect, true, true, -20.0, 4.0, 0.0, 0.0);
    ASSERT_EQ(pts.size(), 300u);
    EXPECT_EQ(pts.front(), (Point{0.0f, 220.0f}));
    EXPECT_FLOAT_EQ(pts.back().x, 220.0f);
    EXPECT_NEAR(pts.back().y, 60.2027f, 1e-4f);
    // -10 dB in: 10 over the threshold, 2.5 of it left.
    const double in = -10.0;
    const double over = in + 20.0;
    EXPECT_DOUBLE_EQ(shaped(in - (over - over / 4.0)), -17.5);
    EXPECT_NEAR(shaped(7.0), 5.3204, 1e-4);
    EXPECT_NEAR(shaped(100.0), 20.0 * std::log10(2.0), 1e-9);
    EXPECT_TRUE(std::isnan(shaped(kNaN)));
    EXPECT_NEAR(curve_at(pts, -30.0), -30.0, 0.2);  // below the threshold: unchanged
}

TEST(GainGraph, TheFourModesKneeAndGain) {
    struct Case {
        bool downward, compress;
        double in, expected;
    };
    // T = -30, ratio 2, hard knee: the side of the threshold each mode acts on.
    const Case cases[] = {
        {true, true, -10.0, -20.0},   // downward compress: above T, lowered
        {true, true, -50.0, -50.0},
        {true, false, -50.0, -60.0},  // downward expand: below T, lowered
        {true, false, -10.0, -10.0},
        {false, false, -20.0, -15.0},  // upward expand: above T, raised
        {false, false, -50.0, -50.0},
        {false, true, -50.0, -40.0},  // upward compress: below T, raised
        {false, true, -20.0, -20.0},
    };
    for (const Case& c : cases) {
        const auto pts = curve_points(kRect, c.downward, c.compress, -30.0, 2.0, 0.0, 0.0);
        EXPECT_NEAR(curve_at(pts, c.in), c.expected, 0.2) << c.downward << c.compress << " " << c.in;
    }
    // Knee 10 around T = -20, ratio 4: at T the quadratic gives 10/8 x 0.75 of reduction.
    const auto soft = curve_points(kRect, true, true, -20.0, 4.0, 10.0, 0.0);
    EXPECT_NEAR(curve_at(soft, -20.0), -20.0 - 0.9375, 0.2);
    EXPECT_NEAR(curve_at(soft, -30.0), -30.0, 0.2);
    EXPECT_NEAR(curve_at(soft, -10.0), -17.5, 0.2);
    // Ratio 1: the unity line moved by the make-up gain, then shaped.
    const auto unity = curve_points(kRect, true, true, -20.0, 1.0, 0.0, 6.0);
    EXPECT_NEAR(curve_at(unity, -40.0), -34.0, 0.2);
    // The clipper bends a steep upward curve toward +6.02 dB: every point stays in the plot.
    const auto loud = curve_points(kRect, false, false, -60.0, 8.0, 0.0, 20.0);
    ASSERT_EQ(loud.size(), 300u);
    for (const Point& p : loud) EXPECT_LE(out_db_at(p.y), 6.03);
}

TEST(GainGraph, MendedRatiosAndBadReadings) {
    const auto unity = curve_points(kRect, true, true, -20.0, 1.0, 0.0, 0.0);
    EXPECT_EQ(unity.size(), 300u);
    // 0 (nothing published yet) and non-finite ratios draw the unity line.
    for (double r : {0.0, -0.0, kNaN, std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(curve_points(kRect, true, true, -20.0, r, 0.0, 0.0), unity) << r;
    }
    // Negative ratios (Negative polarity) are used as they are.
    EXPECT_NE(curve_points(kRect, true, true, -20.0, -2.0, 0.0, 0.0), unity);
    // NaN outputs leave points out rather than emitting NaN vertices.
    const auto none = curve_points(kRect, true, true, -20.0, 4.0, 0.0, kNaN);
    EXPECT_TRUE(none.empty());

    // Dots: clamped to the edges, left out when not finite.
    EXPECT_EQ(dot_position(kRect, -100.0, 50.0), (Point{0.0f, 0.0f}));
    EXPECT_FALSE(dot_position(kRect, kNaN, 0.0));
    EXPECT_FALSE(dot_position(kRect, 0.0, kNaN));
    Readings r;
    r.input_level = kNaN;
    const Theme theme{{230, 230, 235, 255}, {60, 60, 60, 255}, {77, 153, 242, 255}, {40, 80, 120, 100}};
    const auto shapes = graph_shapes(kRect, unity, r, theme, "Module A (Left)");
    for (const auto& s : shapes) {
        EXPECT_FALSE(std::holds_alternative<tolvane::gui::FilledCircle>(s));
        EXPECT_FALSE(std::holds_alternative<tolvane::gui::CircleOutline>(s));
    }
    r.input_level = -10.0;
    EXPECT_EQ(graph_shapes(kRect, unity, r, theme, "x").size(), shapes.size() + 4);
}

TEST(GainGraph, LayoutFromItsOwnCellAndTitles) {
    EXPECT_EQ(pad_for_cell(kCellWidth), 0.0f);
    EXPECT_EQ(pad_for_cell(290.0f), 10.0f);
    const Rect p = plot_rect(Point{100.0f, 50.0f}, pad_for_cell(kCellWidth));
    EXPECT_EQ(p, (Rect{{118.0f, 73.0f}, {338.0f, 293.0f}}));
    EXPECT_EQ(title(0, false, 1), "Module A (Sum)");
    EXPECT_EQ(title(1, false, 1), "Module B (Diff)");
    EXPECT_EQ(title(0, true, 1), "Module A (Left)");
    EXPECT_EQ(title(1, true, 1), "Module B (Right)");
    EXPECT_EQ(title(1, false, 0), "Module B (Right)");
}

TEST(GainGraph, CacheRecomputesOnlyWhenAnInputChanges) {
    tolvane::gui::MapTempMemory memory;
    CurveInputs in{-20.0, 4.0, 0.0, 0.0, kRect, true, true};
    EXPECT_EQ(cached_curve(memory, 0, in).computations, 1u);
    for (int frame = 0; frame < 10; ++frame) EXPECT_EQ(cached_curve(memory, 0, in).computations, 1u);
    EXPECT_EQ(cached_curve(memory, 0, in).points, curve_points(kRect, true, true, -20.0, 4.0, 0.0, 0.0));
    // The other module has its own cache.
    EXPECT_EQ(cached_curve(memory, 1, in).computations, 1u);

    std::uint64_t expected = 1;
    const auto changed = [&](auto change) {
        CurveInputs next = in;
        change(next);
        EXPECT_EQ(cached_curve(memory, 0, next).computations, ++expected);
        EXPECT_EQ(cached_curve(memory, 0, next).computations, expected);
        in = next;
    };
    changed([](CurveInputs& c) { c.threshold = -21.0; });
    changed([](CurveInputs& c) { c.ratio = 2.0; });
    changed([](CurveInputs& c) { c.knee = 3.0; });
    changed([](CurveInputs& c) { c.gain = 1.0; });
    changed([](CurveInputs& c) { c.rect.max.x = 221.0f; });
    changed([](CurveInputs& c) { c.downward = false; });
    changed([](CurveInputs& c) { c.compress = false; });
    // A NaN reading that stays NaN is the same input.
    changed([](CurveInputs& c) { c.knee = kNaN; });
}

TEST(GainGraph, ReadsItsModulesParametersAndMeters) {
    ParvolentParams params;
    params.threshold_db[1].clamp_plain(-12.0);
    params.upward_downward[1].set_index(0);
    params.expand_compress[1].set_index(1);
    plarn::testing::RecordingBridge bridge;
    bridge.meters[0x01000041] = 3.0f;
    bridge.meters[0x01000043] = 6.0f;
    bridge.meters[0x0100004F] = 1.5f;
    bridge.meters[0x0100003D] = -20.0f;
    bridge.meters[0x01000051] = -4.0f;
    bridge.meters[0x01000045] = -2.0f;
    bridge.meters[0x01000040] = 99.0f;  // module A's ratio
    const Readings r = read_inputs(bridge, params, 1);
    EXPECT_EQ(r.threshold, -12.0);
    EXPECT_FALSE(r.downward);
    EXPECT_TRUE(r.compress);
    EXPECT_EQ(r.ratio, 3.0);
    EXPECT_EQ(r.knee, 6.0);
    EXPECT_EQ(r.gain, 1.5);
    EXPECT_EQ(r.input_level, -20.0);
    EXPECT_EQ(r.gain_change, -4.0);
    EXPECT_EQ(r.static_gain, -2.0);
    EXPECT_EQ(read_inputs(bridge, params, 0).ratio, 99.0);
}

}  // namespace
}  // namespace parvolent::gui::gain_graph
