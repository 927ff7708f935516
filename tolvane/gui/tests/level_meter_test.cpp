#include "tolvane/gui/level_meter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::gui::meter {
namespace {

constexpr Colour kText{230, 230, 235, 255};
constexpr Colour kFg{140, 140, 153, 255};

float reading_for_db(float db) { return std::pow(10.0f, db / 20.0f); }

template <class T>
std::vector<T> all_of(const ShapeList& list) {
    std::vector<T> out;
    for (const Shape& s : list) {
        if (const T* t = std::get_if<T>(&s)) out.push_back(*t);
    }
    return out;
}

// The rectangles a centre column fills, by colour, for a level in dB.
std::vector<FilledRect> column(float db) {
    const float bottom = 200.0f, h = 100.0f;
    ShapeList out;
    segmented_rect(out, 10.0f, 6.0f, level_y(db, bottom, h), bottom, bottom - 0.8f * h, bottom - 0.9f * h,
                   centre_colour(Zone::Low), centre_colour(Zone::Middle), centre_colour(Zone::High));
    return all_of<FilledRect>(out);
}

TEST(LevelMeter, ReadingsToDecibels) {
    EXPECT_EQ(reading_db(1.0f), 0.0f);
    EXPECT_EQ(reading_db(4.0f), 0.0f);  // above full scale limits to 0 dB
    EXPECT_EQ(reading_db(1e-4f), -60.0f);
    EXPECT_EQ(reading_db(0.0f), -60.0f);
    EXPECT_EQ(reading_db(-0.5f), -60.0f);
    EXPECT_EQ(reading_db(std::numeric_limits<float>::quiet_NaN()), -60.0f);
    EXPECT_EQ(reading_db(2e-4f), -60.0f);  // -73.98 dB clamps
    EXPECT_NEAR(reading_db(0.1f), -20.0f, 1e-5f);
}

TEST(LevelMeter, ZonesAtTheirEdges) {
    struct Case {
        float db;
        std::size_t rects;
        Zone top_zone;
    };
    // Exactly -6 dB: low and middle only; -3 dB adds the high zone; -20 low only.
    const Case cases[] = {{-6.0f, 2, Zone::Middle}, {-3.0f, 3, Zone::High}, {-20.0f, 1, Zone::Low},
                          {-12.0f, 1, Zone::Low},   {0.0f, 3, Zone::High},  {-60.0f, 0, Zone::Low}};
    for (const Case& c : cases) {
        const auto rects = column(c.db);
        ASSERT_EQ(rects.size(), c.rects) << c.db;
        if (!rects.empty()) {
            EXPECT_EQ(rects.back().colour, centre_colour(c.top_zone)) << c.db;
        }
    }
    // Readings at the zone edges land exactly on them in 32-bit arithmetic.
    EXPECT_EQ(reading_db(reading_for_db(-6.0f)), -6.0f);
    EXPECT_EQ(reading_db(reading_for_db(-12.0f)), -12.0f);
    EXPECT_EQ(zone_of(-12.0f), Zone::Middle);
    EXPECT_EQ(zone_of(-12.0001f), Zone::Low);
    EXPECT_EQ(zone_of(-6.0f), Zone::High);
    EXPECT_EQ(zone_of(-6.0001f), Zone::Middle);
    EXPECT_EQ(edge_colour(Zone::Low), (Colour{128, 208, 255, 255}));
    EXPECT_EQ(centre_colour(Zone::Low), (Colour{0, 160, 255, 255}));
}

TEST(LevelMeter, HoldMarkersAndReadouts) {
    EXPECT_EQ(readout_text(-59.4f), "-59 ");
    EXPECT_EQ(readout_text(-59.6f), "-60 ");
    EXPECT_EQ(readout_text(-59.5f), "-60 ");
    EXPECT_EQ(readout_text(-0.4f), "0 ");
    EXPECT_EQ(readout_text(-6.5f), "-7 ");

    const float top = 100.0f, h = 100.0f, bottom = top + h;
    const auto bar = [&](float hold_db, bool enabled) {
        ShapeList out;
        Readings r;
        r.edge_hold = reading_for_db(hold_db);
        meter_bar(out, r, 20.0f, top, bottom, h, bottom - 0.8f * h, bottom - 0.9f * h, kText, enabled);
        return out;
    };
    // -59.4 dB: a marker and "-59 " in the low edge colour; -59.6: "-60 " in the text colour, no marker.
    ShapeList a = bar(-59.4f, true);
    auto texts = all_of<TextItem>(a);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "-59 ");
    EXPECT_EQ(texts[0].colour, edge_colour(Zone::Low));
    EXPECT_EQ(texts[0].anchor_point, (Point{26.0f, 86.0f}));
    EXPECT_EQ(all_of<FilledRect>(a).size(), 3u);  // two background rectangles and the marker
    ShapeList b = bar(-59.6f, true);
    texts = all_of<TextItem>(b);
    EXPECT_EQ(texts[0].text, "-60 ");
    EXPECT_EQ(texts[0].colour, kText);
    EXPECT_EQ(all_of<FilledRect>(b).size(), 2u);
    // Disabled: readouts in the text colour even when a zone would colour them.
    texts = all_of<TextItem>(bar(-3.0f, false));
    EXPECT_EQ(texts[0].colour, kText);
    texts = all_of<TextItem>(bar(-3.0f, true));
    EXPECT_EQ(texts[0].colour, edge_colour(Zone::High));
    // A hold at full scale: the marker is kept inside the bar.
    const auto rects = all_of<FilledRect>(bar(0.0f, true));
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[2].rect, (Rect{{20.0f, top}, {32.0f, top + 1.5f}}));
}

TEST(LevelMeter, SmallReadingsDrawNoLevelShapes) {
    ShapeList out;
    Readings r{1e-4f, 0.0f, -1.0f, 5e-5f};
    meter_bar(out, r, 0.0f, 10.0f, 110.0f, 100.0f, 30.0f, 20.0f, kText, true);
    // Readout, 2 background rectangles, 2 background lines, readout: nothing else.
    EXPECT_EQ(out.size(), 6u);
    for (const TextItem& t : all_of<TextItem>(out)) {
        EXPECT_EQ(t.text, "-60 ");
        EXPECT_EQ(t.colour, kText);
    }
}

TEST(LevelMeter, EdgeLinesSplitAtTheZoneLines) {
    ShapeList out;
    Readings r;
    r.edge_level = reading_for_db(-3.0f);
    const float top = 0.0f, h = 100.0f, bottom = 100.0f;
    meter_bar(out, r, 0.0f, top, bottom, h, 20.0f, 10.0f, kText, true);
    const auto lines = all_of<LineSegment>(out);
    // Two background lines, then three segments per edge.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[2].from, (Point{0.75f, 100.0f}));
    EXPECT_EQ(lines[2].to, (Point{0.75f, 20.0f}));
    EXPECT_EQ(lines[2].colour, edge_colour(Zone::Low));
    EXPECT_EQ(lines[3].colour, edge_colour(Zone::Middle));
    EXPECT_EQ(lines[4].from.y, 10.0f);
    EXPECT_NEAR(lines[4].to.y, 5.0f, 1e-4f);
    EXPECT_EQ(lines[5].from.x, 11.25f);
}

TEST(LevelMeter, WholeMeterScaleColoursAndZeroHeight) {
    std::array<float, 8> readings{};
    readings.fill(0.5f);
    ShapeList m = level_meter(0.0f, 0.0f, 0.0f, readings, "Input", "L", "R", MeterColours{kText, kFg}, true);
    const auto texts = all_of<TextItem>(m);
    // Title, 11 numbers, 2 x 2 readouts, 2 letters.
    ASSERT_EQ(texts.size(), 18u);
    EXPECT_EQ(texts[0].text, "Input");
    EXPECT_EQ(texts[0].anchor_point, (Point{36.0f, -2.0f}));
    EXPECT_EQ(texts[1].text, "-60");
    EXPECT_EQ(texts[11].text, "0");
    EXPECT_EQ(texts[16].anchor_point, (Point{27.5f, 40.0f}));
    // h = 0: every tick on the bottom line, no bar content.
    std::size_t ticks = 0;
    for (const LineSegment& l : all_of<LineSegment>(m)) {
        if (l.from.x != l.to.x) {
            ++ticks;
            EXPECT_EQ(l.from.y, 26.0f);
        }
    }
    EXPECT_EQ(ticks, 61u);
    EXPECT_EQ(all_of<FilledRect>(m).size(), 4u + 4u);  // backgrounds plus the hold markers (-6 dB)

    // Minor ticks dimmed with floor(c x 0.4 + 0.5); disabled labels in the foreground.
    ShapeList d = level_meter(0.0f, 0.0f, 120.0f, readings, "Input", "L", "R", MeterColours{kText, kFg}, false);
    const auto lines = all_of<LineSegment>(d);
    EXPECT_EQ(lines[0].colour, kFg);
    EXPECT_EQ(lines[1].colour, (Colour{56, 56, 61, 102}));
    EXPECT_EQ(lines[1].width, 0.5f);
    const auto dt = all_of<TextItem>(d);
    EXPECT_EQ(dt.front().colour, kFg);
    EXPECT_EQ(dt.back().colour, kFg);
}

}  // namespace
}  // namespace tolvane::gui::meter
