/*
 * These tests check the tables and shapes behind one module half without drawing anything. Pot and
 * toggle placements are compared with the stereo link table, which says which parameter belongs to
 * which side. The arrow and gain reduction functions append to a shape list, and the tests read
 * that list by index, so the order in which shapes are appended is part of what is pinned.
 */
#include "plugins/parvolent/gui/module_half.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <variant>

#include "plugins/parvolent/gui/link_table.hpp"

namespace parvolent::gui::module_half {
namespace {

using tolvane::gui::Colour;
using tolvane::gui::FilledRect;
using tolvane::gui::FilledTriangle;
using tolvane::gui::LineSegment;
using tolvane::gui::ShapeList;

TEST(ModuleHalf, EachSideBindsOnlyItsOwnParametersAndSlots) {
    std::set<std::uint32_t> lefts, rights;
    for (const StereoLinkRow& r : STEREO_LINK_ROWS) {
        lefts.insert(r.left);
        rights.insert(r.right);
    }
    for (std::uint32_t side : {0u, 1u}) {
        const auto& own = side == 1 ? lefts : rights;
        for (const PotPlacement& p : pots(side, {0, 0}, false, 0, 0)) {
            EXPECT_TRUE(own.count(p.param)) << side << " " << p.param;
            if (p.meter) {
                // Meter ids come in pairs, the even one for the left side and the next odd one for
                // the right: 0x01000040 and 0x01000041 for Ratio.
                EXPECT_EQ(*p.meter % 2, side == 1 ? 0u : 1u);
            }
        }
        for (const TogglePlacement& t : toggles(side, {0, 0})) EXPECT_TRUE(own.count(t.param));
    }
    const auto left = pots(1, {0, 0}, false, 0, 0);
    EXPECT_EQ(left[0].param, 0x2D31A9u);  // Input Gain L
    EXPECT_EQ(left[5].meter, 0x01000040u);
    EXPECT_EQ(left[15].meter, 0x01000056u);
    const auto right = pots(0, {kHalfWidth, 0}, false, 0, 0);
    EXPECT_EQ(right[5].param, 0xFE1F11u);  // Ratio R
    EXPECT_EQ(right[5].meter, 0x01000041u);
    EXPECT_EQ(right[0].centre, (Point{kHalfWidth + 78.25f, 95.0f}));
    EXPECT_FALSE(right[0].meter);
    const auto ts = toggles(0, {0, 0});
    EXPECT_EQ(ts[3].param, 0x7EC55Cu);  // Ratio Polarity R
    EXPECT_EQ(ts[3].positions, 2u);
    EXPECT_EQ(ts[13].centre, (Point{474.5f, 530.0f}));
    // 80 is 0x50, added to the base 0x01000000; side 0 adds one more.
    EXPECT_EQ(meter_id(80, 1), 0x01000050u);
    EXPECT_EQ(meter_id(80, 0), 0x01000051u);
}

TEST(ModuleHalf, PitchTrackSwapsPotTwoAndModesHideArcs) {
    EXPECT_EQ(pots(1, {0, 0}, false, 0, 0)[1].param, 0xB35706u);  // Filter Freq L
    EXPECT_EQ(pots(1, {0, 0}, true, 0, 0)[1].param, 0xB468C7u);   // Filter Note L
    EXPECT_EQ(pots(0, {0, 0}, true, 0, 0)[1].param, 0xB43FD9u);   // Filter Note R
    for (std::uint32_t mode : {0u, 1u, 2u}) {
        // The two mode arguments run in opposite directions to tell them apart. Mode 0 passes 0
        // and 2 and hides the arc at index 9, mode 1 passes 1 and 1 and shows both, mode 2 passes
        // 2 and 0 and hides the one at index 8.
        const auto p = pots(1, {0, 0}, false, mode, 2 - mode);
        EXPECT_EQ(p[8].arc, mode != 2);
        EXPECT_EQ(p[9].arc, mode != 0);
        EXPECT_TRUE(p[8].meter);  // the meter and its text stay
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (i != 8 && i != 9) {
                EXPECT_FALSE(p[i].arc) << i;
            }
        }
    }
}

TEST(ModuleHalf, LedArrows) {
    const LedArrow& a = kLedArrows[0];
    ShapeList out;
    // An intensity of 0.02 is too faint to draw, and NaN must give no shapes either, rather than
    // broken colours.
    led_arrow(out, a.direction, a.base, a.apex, 0.02f);
    EXPECT_TRUE(out.empty());
    led_arrow(out, a.direction, a.base, a.apex, std::nanf(""));
    EXPECT_TRUE(out.empty());
    led_arrow(out, a.direction, a.base, a.apex, 0.4f);
    ASSERT_EQ(out.size(), 2u);
    const auto& tri = std::get<FilledTriangle>(out[0]);
    EXPECT_EQ(tri.colour, (Colour{255, 173, 0, 255}));
    EXPECT_EQ(tri.a, (Point{17.38f, 72.63f}));
    EXPECT_EQ(tri.c, a.apex);
    const auto& glow = std::get<FilledTriangle>(out[1]);
    EXPECT_EQ(glow.colour, tolvane::gui::premultiply(255, 173, 0, 70));
    // The glow is 1.5 times as wide as the arrow: its half-width of 5 (22.38 - 17.38) becomes 7.5.
    EXPECT_FLOAT_EQ(glow.a.x, 22.38f - 7.5f);
    EXPECT_FLOAT_EQ(glow.a.y, 72.63f - 2.5f / 1.5f);
    EXPECT_FLOAT_EQ(glow.c.y, 85.12f + 3.75f);  // past the apex, downwards
    out.clear();
    const LedArrow& up = kLedArrows[1];
    led_arrow(out, up.direction, up.base, up.apex, 0.2f);  // half intensity
    ASSERT_EQ(out.size(), 2u);
    // 0.2 is half of the 0.4 that gave full colour, so alpha is 127.5, cut to 127. The glow's
    // reach past the apex halves too, from 3.75 to 1.875.
    EXPECT_EQ(std::get<FilledTriangle>(out[0]).colour, tolvane::gui::premultiply(255, 173, 0, 127));
    EXPECT_FLOAT_EQ(std::get<FilledTriangle>(out[1]).c.y, 98.12f - 1.875f);  // upwards
}

TEST(ModuleHalf, GainReductionBar) {
    struct Case {
        float db;
        std::size_t blue, orange;
    };
    // One segment lights per full 2 dB: 5.9 gives two and -1.99 none. Blue stops at 20 segments,
    // orange at 10, and NaN lights nothing.
    const Case cases[] = {{-3.0f, 1, 0},   {-40.0f, 20, 0}, {-100.0f, 20, 0}, {20.0f, 0, 10},
                          {0.0f, 0, 0},    {5.9f, 0, 2},    {-2.0f, 1, 0},    {std::nanf(""), 0, 0},
                          {-1.99f, 0, 0},  {1e9f, 0, 10}};
    for (const Case& c : cases) {
        ShapeList out;
        gain_reduction_bar(out, {10.0f, 20.0f}, c.db);
        std::size_t blue = 0, orange = 0;
        for (const auto& s : out) {
            // Full alpha picks out the segments and leaves out their translucent glows; the blue
            // channel then tells the two colours apart.
            if (const auto* r = std::get_if<FilledRect>(&s); r && r->colour.a == 255) {
                (r->colour.b == 255 ? blue : orange)++;
            }
        }
        EXPECT_EQ(blue, c.blue) << c.db;
        EXPECT_EQ(orange, c.orange) << c.db;
        // The centre mark comes last.
        const auto& mark = std::get<LineSegment>(out.back());
        EXPECT_EQ(mark.colour, (Colour{150, 150, 150, 150}));
        EXPECT_FLOAT_EQ(mark.from.x, 357.7f);
        EXPECT_FLOAT_EQ(mark.from.y, 20.0f + 318.06f - 2.0f);
    }
    ShapeList out;
    gain_reduction_bar(out, {0.0f, 0.0f}, -3.0f);
    // One lit segment makes three shapes: its glow, the segment itself, and the centre mark.
    ASSERT_EQ(out.size(), 3u);
    const auto& glow = std::get<FilledRect>(out[0]);
    const auto& seg = std::get<FilledRect>(out[1]);
    EXPECT_EQ(seg.rect.min, (Point{334.05f, 318.06f}));
    EXPECT_FLOAT_EQ(seg.rect.max.x, 334.05f + 8.9f);
    EXPECT_EQ(seg.corner_radius, 0.0f);
    EXPECT_FLOAT_EQ(glow.rect.min.x, 334.05f - 1.8f);
    EXPECT_EQ(glow.corner_radius, 1.0f);
    EXPECT_EQ(glow.colour, tolvane::gui::premultiply(0, 160, 255, 38));
    out.clear();
    gain_reduction_bar(out, {0.0f, 0.0f}, 4.0f);
    // With glow and segment alternating, index 3 is the second orange segment, one step of 12.7 to
    // the right of the first.
    EXPECT_FLOAT_EQ(std::get<FilledRect>(out[3]).rect.min.x, 352.45f + 12.7f);
}

}  // namespace
}  // namespace parvolent::gui::module_half
