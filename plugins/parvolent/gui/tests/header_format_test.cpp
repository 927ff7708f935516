#include "plugins/parvolent/gui/header_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace parvolent::gui {
namespace {

TEST(HeaderFormat, ZoomAndTuningTexts) {
    struct Case {
        double value;
        const char* text;
    };
    const Case zoom[] = {{149.5, "150%"}, {std::nan(""), "0%"}, {-0.5, "-1%"}, {100.0, "100%"},
                         {-0.4, "0%"},    {1e12, "2147483647%"}, {-1e12, "-2147483648%"}, {50.49, "50%"}};
    for (const Case& c : zoom) EXPECT_EQ(format_zoom_percent(c.value), c.text) << c.value;
    EXPECT_EQ(format_tuning(440.125), "A=440.13Hz");
    EXPECT_EQ(format_tuning(440.0), "A=440.00Hz");
    EXPECT_EQ(format_tuning(442.0049), "A=442.00Hz");
}

TEST(HeaderFormat, TypedInput) {
    EXPECT_EQ(zoom_from_text("150 %"), 150u);
    EXPECT_EQ(zoom_from_text("500"), 200u);
    EXPECT_EQ(zoom_from_text("-70"), 70u);  // signs are ignored
    EXPECT_EQ(zoom_from_text("10"), 50u);
    EXPECT_EQ(zoom_from_text("149.5"), 150u);
    EXPECT_FALSE(zoom_from_text("abc"));
    EXPECT_FALSE(zoom_from_text(""));
    EXPECT_EQ(zoom_from_value(std::nan("")), 50u);
    EXPECT_DOUBLE_EQ(*tuning_from_text("A=442.00Hz"), 0.525);
    EXPECT_EQ(tuning_from_text("500"), 1.0);
    EXPECT_EQ(tuning_from_text("300"), 0.0);
    EXPECT_FALSE(tuning_from_text("A=Hz"));
    EXPECT_EQ(tuning_normalized(440.0), 0.5);
    EXPECT_EQ(tuning_normalized(std::nan("")), 0.0);
}

TEST(HeaderFormat, SizesAndGaps) {
    EXPECT_EQ(window_size(1.5f, true), (plarn::EditorSize{2282, 1463}));
    EXPECT_EQ(window_size(1.5f, false), (plarn::EditorSize{2282, 1013}));
    EXPECT_EQ(window_size(1.0f, true), (plarn::EditorSize{1521, 975}));
    EXPECT_EQ(window_size(0.5f, false), (plarn::EditorSize{761, 338}));
    EXPECT_EQ(header_right_gap(1500.0f, std::nullopt), 670.0f);
    EXPECT_EQ(header_right_gap(1500.0f, 700.01f), 790.0f);
    EXPECT_EQ(header_right_gap(1500.0f, 700.02f), 789.96875f);
    EXPECT_EQ(header_right_gap(500.0f, std::nullopt), 0.0f);
    EXPECT_EQ(pitch_track_click_value(1.0), 0.0);
    EXPECT_EQ(pitch_track_click_value(0.0), 1.0);
    EXPECT_EQ(tuning_field_width(55.2f, 4.0f), 68.0f);
    EXPECT_EQ(strip_toggle_text(true), "v METERS & UTILITIES");
    EXPECT_EQ(strip_toggle_text(false), "^ METERS & UTILITIES");
}

}  // namespace
}  // namespace parvolent::gui
