/*
 * These tests pin the header's text formatting, its parsing of typed zoom and tuning, and its
 * window and layout sizes. They then run the zoom edit and the strip toggle against a recording
 * bridge. The pure helpers are checked by value. The two actions must update the parameters, the
 * frame copy and the settle counter together and request one resize, and each take() empties the
 * log for the next step.
 */
#include "plugins/parvolent/gui/header_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plarn/testing/recording_bridge.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace parvolent::gui {
namespace {

TEST(HeaderFormat, ZoomAndTuningTexts) {
    struct Case {
        double value;
        const char* text;
    };
    // Halves round away from zero (-0.5 gives -1), -0.4 must not print as "-0%", NaN reads as 0,
    // and huge values stop at the 32-bit integer limits.
    const Case zoom[] = {{149.5, "150%"}, {std::nan(""), "0%"}, {-0.5, "-1%"}, {100.0, "100%"},
                         {-0.4, "0%"},    {1e12, "2147483647%"}, {-1e12, "-2147483648%"}, {50.49, "50%"}};
    for (const Case& c : zoom) EXPECT_EQ(format_zoom_percent(c.value), c.text) << c.value;
    // 440.125 is exact in binary, so this is a true tie, and it has to round up to .13 rather than
    // to the even .12.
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
    // 2 Hz above 440 adds 0.025 to 0.5, which on a linear scale makes the range 400 to 480 Hz.
    EXPECT_DOUBLE_EQ(*tuning_from_text("A=442.00Hz"), 0.525);
    EXPECT_EQ(tuning_from_text("500"), 1.0);
    EXPECT_EQ(tuning_from_text("300"), 0.0);
    EXPECT_FALSE(tuning_from_text("A=Hz"));
    EXPECT_EQ(tuning_normalized(440.0), 0.5);
    EXPECT_EQ(tuning_normalized(std::nan("")), 0.0);
}

TEST(HeaderFormat, SizesAndGaps) {
    // 1521 x 975 at 1.5 is 2281.5 x 1462.5, and both halves round up. Collapsing takes 300
    // unscaled units off the height.
    EXPECT_EQ(window_size(1.5f, true), (plarn::EditorSize{2282, 1463}));
    EXPECT_EQ(window_size(1.5f, false), (plarn::EditorSize{2282, 1013}));
    EXPECT_EQ(window_size(1.0f, true), (plarn::EditorSize{1521, 975}));
    EXPECT_EQ(window_size(0.5f, false), (plarn::EditorSize{761, 338}));
    EXPECT_EQ(header_right_gap(1500.0f, std::nullopt), 670.0f);
    EXPECT_EQ(header_right_gap(1500.0f, 700.01f), 790.0f);
    // The gap is 1500 - 700.02 - 10 = 789.98, rounded to the nearest 1/32. The 789.99 of the case
    // above lands on 790 instead.
    EXPECT_EQ(header_right_gap(1500.0f, 700.02f), 789.96875f);
    EXPECT_EQ(header_right_gap(500.0f, std::nullopt), 0.0f);
    EXPECT_EQ(pitch_track_click_value(1.0), 0.0);
    EXPECT_EQ(pitch_track_click_value(0.0), 1.0);
    EXPECT_EQ(tuning_field_width(55.2f, 4.0f), 68.0f);
    EXPECT_EQ(strip_toggle_text(true), "v METERS & UTILITIES");
    EXPECT_EQ(strip_toggle_text(false), "^ METERS & UTILITIES");
}

TEST(HeaderActions, ZoomEditAndStripToggle) {
    ParvolentParams params;
    plarn::testing::RecordingBridge bridge;
    HeaderFrame frame;
    std::uint32_t settle = 0;
    using plarn::testing::Call;

    EXPECT_EQ(apply_zoom_edit(params, bridge, frame, settle, *zoom_from_text("150 %")), 150u);
    EXPECT_EQ(params.ui_zoom_percent.load(), 150u);
    EXPECT_EQ(frame.zoom_percent, 150u);
    EXPECT_EQ(frame.zoom, 1.5f);
    EXPECT_EQ(settle, 30u);
    EXPECT_EQ(bridge.take(), (std::vector<Call>{Call{Call::Resize, 2282, 1463.0}}));

    // Collapsing at 150 %, then expanding again.
    settle = 3;
    // The toggle sets the counter back to 30 even though a countdown was already at 3.
    apply_strip_toggle(params, bridge, frame, settle);
    EXPECT_EQ(params.utilities_collapsed.load(), 1u);
    EXPECT_FALSE(frame.expanded);
    EXPECT_EQ(settle, 30u);
    EXPECT_EQ(bridge.take(), (std::vector<Call>{Call{Call::Resize, 2282, 1013.0}}));
    apply_strip_toggle(params, bridge, frame, settle);
    EXPECT_EQ(params.utilities_collapsed.load(), 0u);
    EXPECT_TRUE(frame.expanded);
    EXPECT_EQ(bridge.take(), (std::vector<Call>{Call{Call::Resize, 2282, 1463.0}}));

    // "500" clamps to 200; a text without a number changes nothing (no call made).
    EXPECT_EQ(apply_zoom_edit(params, bridge, frame, settle, *zoom_from_text("500")), 200u);
    EXPECT_EQ(bridge.take(), (std::vector<Call>{Call{Call::Resize, 3042, 1950.0}}));
    EXPECT_FALSE(zoom_from_text("abc"));
}

}  // namespace
}  // namespace parvolent::gui
