/*
 * Checks the strip's layout helpers with plain calls and no GUI context. One test reads the
 * labels, ids and disabled flags of the meter cells in stereo and mono. The other reads the gap
 * before the columns and the flags that say which routing buttons are lit, blocked or shown.
 */
#include "plugins/parvolent/gui/strip_layout.hpp"

#include <gtest/gtest.h>

namespace parvolent::gui::strip {
namespace {

TEST(Strip, MeterLabelsAndMono) {
    auto cells = meter_cells(false, 1);  // stereo, Sum/Diff
    EXPECT_EQ(cells[0].left_label, "L");
    EXPECT_EQ(cells[2].left_label, "S");
    EXPECT_EQ(cells[3].right_label, "D");
    EXPECT_EQ(cells[4].left_label, "S");
    EXPECT_EQ(cells[6].right_label, "R");
    EXPECT_FALSE(cells[1].disabled);
    cells = meter_cells(true, 1);  // mono wins over Sum/Diff
    EXPECT_EQ(cells[2].left_label, "L");
    EXPECT_TRUE(cells[1].disabled);
    EXPECT_TRUE(cells[5].disabled);
    EXPECT_FALSE(cells[4].disabled);
    EXPECT_EQ(cells[1].left_label, "S");  // the Sum/Diff meters keep their letters
    EXPECT_EQ(cells[5].first_id, 0x01000028u);
    EXPECT_EQ(cells[6].title, "Output");
    EXPECT_EQ(meter_cells(false, 0)[3].left_label, "L");
}

TEST(Strip, ColumnGapAndRouting) {
    EXPECT_EQ(column_gap(1000.0f), 422.0f);
    EXPECT_EQ(column_gap(500.0f), 2.0f);  // narrower than the columns: still 2
    // The columns take 578 points: 1000 - 578 leaves 422, and 600.01 - 578 = 22.01 comes back
    // rounded to 22.
    EXPECT_EQ(column_gap(600.01f), 22.0f);
    const RoutingButtons mono = routing_buttons(true, 1, 0);
    EXPECT_FALSE(mono.stereo_selected);
    EXPECT_FALSE(mono.sum_diff_selected);
    EXPECT_TRUE(mono.row_disabled);
    EXPECT_TRUE(mono.show_mono);
    EXPECT_TRUE(mono.wet_feed_selected);
    const RoutingButtons sd = routing_buttons(false, 1, 1);
    EXPECT_TRUE(sd.sum_diff_selected);
    EXPECT_FALSE(sd.stereo_selected);
    EXPECT_FALSE(sd.show_mono);
    EXPECT_TRUE(sd.external_selected);
    // A routing value of 7 is neither 0 nor 1 and falls back to Stereo.
    EXPECT_TRUE(routing_buttons(false, 7, 0).stereo_selected);
}

}  // namespace
}  // namespace parvolent::gui::strip
