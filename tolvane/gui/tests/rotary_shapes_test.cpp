/*
 * Checks the geometry, colours and texts that the pot and the knob hand to the painter, without
 * drawing anything. Both build their arcs from a segment count and a point list, so the helper
 * functions are tested first. Angles grow clockwise because y grows downwards. Shapes are picked
 * out of the list by type and then by position, which makes the drawing order part of what is
 * checked.
 */
#include "tolvane/gui/rotary_shapes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

namespace tolvane::gui {
namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

TEST(Arcs, PointsAndSegments) {
    // Four segments need five points, since both ends are included.
    const auto pts = arc_points(4, 0.0f, 3.14159265f, Point{10.0f, 10.0f}, 2.0f);
    ASSERT_EQ(pts.size(), 5u);
    EXPECT_FLOAT_EQ(pts[0].x, 12.0f);
    EXPECT_NEAR(pts[2].y, 12.0f, 1e-5f);  // a quarter turn clockwise on screen is down
    EXPECT_NEAR(pts[4].x, 8.0f, 1e-5f);
    EXPECT_EQ(arc_segments(1.0f, 64.0f), 64u);
    // The count is the fraction of a turn range times the full count, cut to a whole number but at
    // least 2: 0.03 × 64 = 1.92 gives 2, and 0.05 × 64 = 3.2 gives 3. Zero, negative and NaN input
    // fall back to 2, and a huge product stops at the largest 32-bit value.
    EXPECT_EQ(arc_segments(0.03f, 64.0f), 2u);
    EXPECT_EQ(arc_segments(0.05f, 64.0f), 3u);
    EXPECT_EQ(arc_segments(0.0f, 48.0f), 2u);
    EXPECT_EQ(arc_segments(-1.0f, 48.0f), 2u);
    EXPECT_EQ(arc_segments(kNaNf, 48.0f), 2u);
    EXPECT_EQ(arc_segments(1e30f, 48.0f), 4294967295u);
}

TEST(LayeredPot, RectAngleArcAndTexts) {
    // Half the side is 44.09375. These numbers are exact in binary, so the rectangles can be
    // compared with ==.
    EXPECT_EQ(layered_pot::pot_rect(Point{78.25f, 95.0f}), (Rect{{34.15625f, 50.90625f}, {122.34375f, 139.09375f}}));
    // 150 degrees to the left of straight up; the middle value points straight up.
    EXPECT_FLOAT_EQ(layered_pot::pot_angle(0.0f), -2.617994f);
    EXPECT_FLOAT_EQ(layered_pot::pot_angle(0.5f), 0.0f);

    const Point c{100.0f, 100.0f};
    auto arc = layered_pot::meter_arc(0.5f, 0.75f, c);
    ASSERT_TRUE(arc);
    EXPECT_EQ(arc->points.size(), 13u);  // floor(0.25 x 48) = 12 segments
    EXPECT_EQ(arc->colour, kMeterAbove);
    EXPECT_EQ(arc->width, 2.5f);
    // It starts where the pointer of value 0.5 points: straight up.
    EXPECT_NEAR(arc->points.front().x, 100.0f, 1e-4f);
    EXPECT_NEAR(arc->points.front().y, 100.0f - 33.75f, 1e-4f);
    arc = layered_pot::meter_arc(0.5f, 0.5f, c);
    ASSERT_TRUE(arc);
    EXPECT_EQ(arc->points.size(), 3u);  // a small deviation costs three points
    // A meter equal to the value counts as below, not above.
    EXPECT_EQ(arc->colour, kMeterBelow);
    EXPECT_FALSE(layered_pot::meter_arc(0.5f, kNaNf, c));

    const FilledRect bg = layered_pot::text_background(Rect{{90.0f, 54.0f}, {110.0f, 68.0f}}, c);
    // The background reaches 2 points past the text on the left and right, 1 above and 0.75 below.
    EXPECT_EQ(bg.rect, (Rect{{88.0f, 53.0f}, {112.0f, 68.75f}}));
    EXPECT_EQ(bg.colour, layered_pot::kValueTextBackground);

    using layered_pot::value_text;
    // The optional first value wins over the fourth argument when present. The flag turns 0.5 into
    // a percentage, "50".
    EXPECT_EQ(value_text(0.5f, true, 0, 0.0, "x"), "50");
    EXPECT_EQ(value_text(std::nullopt, true, 0, 0.5, "x"), "50");
    EXPECT_EQ(value_text(std::nullopt, false, 2, 1.0, "Compress"), "Compress");
    EXPECT_EQ(value_text(std::nullopt, false, 0, 12.34, "x"), "12.3");
    EXPECT_EQ(value_text(kNaNf, false, 0, 0.0, "x"), "---");
    EXPECT_EQ(value_text(-0.004f, false, 0, 0.0, "x"), "0");
}

template <class T>
std::vector<T> all_of(const ShapeList& list) {
    std::vector<T> out;
    for (const Shape& s : list) {
        // Keeps the order of the list, which the indices in the tests below rely on.
        if (const T* t = std::get_if<T>(&s)) out.push_back(*t);
    }
    return out;
}

TEST(Knob, ArcsPointerAndTexts) {
    const knob::KnobColours colours;
    const Point cell{0.0f, 0.0f};
    const Point c = knob::centre_of(cell);

    // v = 0: track only, pointer at 135 degrees.
    ShapeList s = knob::shapes(cell, 0.0f, false, std::nullopt, "1.0 ms", "Time L", colours);
    auto arcs = all_of<Polyline>(s);
    ASSERT_EQ(arcs.size(), 1u);
    EXPECT_EQ(arcs[0].points.size(), 65u);
    EXPECT_EQ(arcs[0].colour, colours.inactive_fill);
    const auto pointer = all_of<LineSegment>(s).at(0);
    // 135 degrees clockwise from the right is down and to the left, so x shrinks and y grows by 15
    // × √½.
    EXPECT_NEAR(pointer.to.x, c.x - 15.0f * std::sqrt(0.5f), 1e-4f);
    EXPECT_NEAR(pointer.to.y, c.y + 15.0f * std::sqrt(0.5f), 1e-4f);

    // v = 1: a value arc of 64 segments ending at 45 degrees; hovered adds the ring.
    s = knob::shapes(cell, 1.0f, true, std::nullopt, "", "", colours);
    arcs = all_of<Polyline>(s);
    ASSERT_EQ(arcs.size(), 3u);
    // The hover ring is drawn first, which moves the track to index 1 and the value arc to index
    // 2.
    EXPECT_EQ(arcs[0].width, 1.5f);
    EXPECT_EQ(arcs[2].points.size(), 65u);
    EXPECT_NEAR(arcs[2].points.back().x, c.x + 25.0f * std::sqrt(0.5f), 1e-4f);
    EXPECT_NEAR(arcs[2].points.back().y, c.y + 25.0f * std::sqrt(0.5f), 1e-4f);

    // v = 0.03: 3 points; a meter within 0.001 draws no arc, further away it does.
    s = knob::shapes(cell, 0.03f, false, 0.0305f, "", "", colours);
    arcs = all_of<Polyline>(s);
    ASSERT_EQ(arcs.size(), 2u);
    EXPECT_EQ(arcs[1].points.size(), 3u);
    s = knob::shapes(cell, 0.5f, false, 0.25f, "", "", colours);
    arcs = all_of<Polyline>(s);
    ASSERT_EQ(arcs.size(), 3u);
    EXPECT_EQ(arcs[2].colour, kMeterBelow);
    // From 0.5 down to 0.25 is 0.25 × 64 = 16 segments, so 17 points.
    EXPECT_EQ(arcs[2].points.size(), 17u);
    s = knob::shapes(cell, 0.5f, false, kNaNf, "", "", colours);
    // A NaN meter drops its own arc; track and value arc stay.
    EXPECT_EQ(all_of<Polyline>(s).size(), 2u);

    // Everything inside the cell.
    for (const Polyline& p : all_of<Polyline>(knob::shapes(cell, 1.0f, true, 0.0f, "", "", colours))) {
        for (const Point& q : p.points) {
            EXPECT_GE(q.x, 0.0f);
            EXPECT_LE(q.x, 70.0f);
            EXPECT_GE(q.y, 0.0f);
            EXPECT_LE(q.y, 86.0f);
        }
    }
    const auto texts = all_of<TextItem>(knob::shapes(cell, 0.0f, false, std::nullopt, "v", "Time R", colours));
    EXPECT_EQ(texts[0].anchor_point, (Point{35.0f, 62.0f}));
    EXPECT_EQ(texts[1].text, "Time R");
    EXPECT_EQ(texts[1].colour, colours.foreground);

    // The live value comes first, then the second argument, and the ready-made text is used
    // unchanged when both are absent.
    EXPECT_EQ(knob::value_text(12.345, 3.0f, "p"), "12.3 ms");
    EXPECT_EQ(knob::value_text(std::nullopt, 0.25f, "p"), "0.3 ms");
    EXPECT_EQ(knob::value_text(std::nullopt, std::nullopt, "120 ms"), "120 ms");

    plarn::ParamInfo info;
    info.range = plarn::ParamRange::Linear{0.0, 200.0};
    EXPECT_EQ(knob::meter_position(0.4f, 50.0f, &info, 0.1f), 0.4f);
    // 50 on a range from 0 to 200 is 0.25. Without a parameter description the range is unknown
    // and the last argument is returned.
    EXPECT_EQ(knob::meter_position(std::nullopt, 50.0f, &info, 0.1f), 0.25f);
    EXPECT_EQ(knob::meter_position(std::nullopt, 50.0f, nullptr, 0.1f), 0.1f);
}

}  // namespace
}  // namespace tolvane::gui
