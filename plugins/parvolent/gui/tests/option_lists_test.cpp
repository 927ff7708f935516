/*
 * These tests cover the drop-down lists: which entry is marked for a parameter's current value,
 * what the entries are called, and what a click sends. Entries map to evenly spaced values from 0
 * to 1, and marking compares within a tolerance that differs by list. Clicks go to a recording
 * bridge, whose log must match the expected gestures exactly and in order.
 */
#include "plugins/parvolent/gui/option_lists.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "plugins/parvolent/gui/delay_mapping.hpp"
#include "plarn/testing/recording_bridge.hpp"

namespace parvolent::gui::options {
namespace {

using plarn::testing::Call;
using plarn::testing::push_gesture;

// Collects every marked index, so a tolerance wide enough to mark two neighbours would show. Six
// entries lie 0.2 apart: 0.42 marks 0.4, while 0.5 lies midway between two entries and marks none.
std::vector<std::size_t> marked_modes(float current) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < 6; ++i) {
        if (is_marked(current, entry_value_f32(i, 6), kModeTolerance)) out.push_back(i);
    }
    return out;
}

TEST(OptionLists, Marking) {
    EXPECT_EQ(marked_modes(0.42f), std::vector<std::size_t>{2});
    EXPECT_EQ(kModeNames[2], "Crest");
    EXPECT_TRUE(marked_modes(0.5f).empty());
    EXPECT_TRUE(marked_modes(std::numeric_limits<float>::quiet_NaN()).empty());
    EXPECT_EQ(marked_modes(1.0f), std::vector<std::size_t>{5});
    // Oversampling at 64x (1.0): only the last entry, compared in 64 bits.
    std::vector<std::size_t> os;
    for (std::size_t i = 0; i < 7; ++i) {
        if (is_marked(1.0, entry_value_f64(i, 7), kHeaderTolerance)) os.push_back(i);
    }
    EXPECT_EQ(os, std::vector<std::size_t>{6});
    EXPECT_EQ(kOversamplingNames[6], "64x");
    // Sync sources by 0.15.
    EXPECT_TRUE(is_marked(0.4f, kSyncValues[1], kSyncTolerance));
    EXPECT_FALSE(is_marked(0.3f, kSyncValues[1], kSyncTolerance));
    // A one-entry list has no spacing to divide by, and its value must still be 0.
    EXPECT_EQ(entry_value_f32(0, 1), 0.0f);
    EXPECT_EQ(entry_value_f64(148, 149), 1.0);
    EXPECT_EQ(on_off_text(0.51, kCouplingNames), "DC");
    // Exactly 0.5 counts as off; on begins above it.
    EXPECT_EQ(on_off_text(0.5, kOnOffNames), "Off");
}

TEST(OptionLists, LongListsAndDivisionStyles) {
    EXPECT_EQ(pitch_note_name(0), "C8");
    EXPECT_EQ(pitch_note_name(kPitchNoteCount - 1), "C-4");
    EXPECT_EQ(division_name(0), "1/256");
    EXPECT_EQ(division_name(kDivisionCount - 1), "4/1");
    // Each fine-step entry only once marked with its neighbours 1/148 apart.
    std::size_t marked = 0;
    // Entry 77 has the value 77/148. Its neighbours are about 0.0068 away, so the fine tolerance
    // must stay below that.
    const float current = entry_value_f32(77, kDivisionCount);
    for (std::size_t i = 0; i < kDivisionCount; ++i) {
        if (is_marked(current, entry_value_f32(i, kDivisionCount), kFineTolerance)) ++marked;
    }
    EXPECT_EQ(marked, 1u);
    // The list's plain entries are the fine steps; the drop-down's prominence rule
    // says the same in other words.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < kDivisionCount; ++i) {
        EXPECT_EQ(division_entry_strong(i), delay::division_prominent(static_cast<std::uint32_t>(i))) << i;
        if (!division_entry_strong(i)) ++plain;
    }
    EXPECT_FALSE(division_entry_strong(4));  // "3/256"
    EXPECT_TRUE(division_entry_strong(5));   // "1/64"
    // The odd numerators 3 to 127 make 63 entries, and 3/256 is the 64th.
    EXPECT_EQ(plain, 64u);  // 3/64 .. 127/64 in odd steps, and 3/256
}

TEST(OptionLists, ClicksSendOneGestureEachAndSyncSourcesTwo) {
    plarn::testing::RecordingBridge bridge;
    send_option(bridge, delay::kDelayModeId[0], static_cast<double>(entry_value_f32(2, 6)));
    std::vector<Call> want;
    push_gesture(want, 0x7B0B87, static_cast<double>(0.4f));
    EXPECT_EQ(bridge.take(), want);

    send_sync_source(bridge, delay::Side::Left, 1);  // "Host"
    want.clear();
    // A source is spread over two parameters, and the second is 1 for Host alone. Pitch and Free
    // send its 0 as well, so an earlier Host choice does not linger.
    push_gesture(want, 0xA75425, 0.5);
    push_gesture(want, 0x8C7FAF, 1.0);
    EXPECT_EQ(bridge.take(), want);
    send_sync_source(bridge, delay::Side::Right, 2);  // "Pitch"
    want.clear();
    push_gesture(want, 0xA7707B, 1.0);
    push_gesture(want, 0x8C6FF1, 0.0);
    EXPECT_EQ(bridge.take(), want);
    send_sync_source(bridge, delay::Side::Right, 0);  // "Free"
    want.clear();
    push_gesture(want, 0xA7707B, 0.0);
    push_gesture(want, 0x8C6FF1, 0.0);
    EXPECT_EQ(bridge.take(), want);
    // Index 3 is past the last source and must send nothing, not even half of the pair.
    send_sync_source(bridge, delay::Side::Right, 3);
    EXPECT_TRUE(bridge.take().empty());
}

}  // namespace
}  // namespace parvolent::gui::options
