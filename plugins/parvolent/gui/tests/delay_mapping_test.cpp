/*
 * Checks the arithmetic behind the delay controls: how a 0..1 parameter value becomes a list
 * index, how that index becomes milliseconds, and how a metered time in milliseconds goes back to
 * a position on the same list. Divisions are spaced 1/148 apart and notes 1/144, so most expected
 * positions are written as index over last index. The knob test then feeds those conversions from
 * a recording bridge, where parameter values, plain values and meter readings are stored by id
 * before the knob is built. The last test covers the captions, ids and widths of the row beneath.
 */
#include "plugins/parvolent/gui/delay_mapping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plarn/testing/recording_bridge.hpp"
#include "tolvane/dsp/division.hpp"
#include "tolvane/gui/number_format.hpp"

namespace parvolent::gui::delay {
namespace {

using tolvane::gui::knob::format_ms;

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// One input is read against two lists of different length: the value is scaled by the last index
// (5 for modes, 2 for sync) and rounded, halves going up. So 0.25 gives 1.25, mode 1, but 0.5 on
// the sync scale, which rounds to Host. An index past the end falls back to entry 0 instead of the
// last one: 1.2 x 5 = 6 gives mode 0, while 1.2 x 2 = 2.4 is still Pitch. Negative and NaN inputs
// also give entry 0.
TEST(DelayMapping, ModeAndSyncIndices) {
    struct Case {
        double normalized;
        std::uint32_t mode;
        Sync sync;
    };
    const Case cases[] = {
        {0.0, 0, Sync::Free},   {0.2, 1, Sync::Free},  {0.25, 1, Sync::Host}, {0.5, 3, Sync::Host},
        {0.99, 5, Sync::Pitch}, {1.0, 5, Sync::Pitch}, {1.2, 0, Sync::Pitch}, {1.3, 0, Sync::Free},  {-0.3, 0, Sync::Free},
        {0.09, 0, Sync::Free},  {0.1, 1, Sync::Free},  {std::nan(""), 0, Sync::Free},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mode_index(c.normalized), c.mode) << c.normalized;
        EXPECT_EQ(sync_index(c.normalized), c.sync) << c.normalized;
    }
}

TEST(DelayMapping, HostShowsTheDivisionAt120BpmAndMetersTheClosest) {
    // "1/4" is division 24.
    ASSERT_EQ(tolvane::dsp::BeatDivision::name(24), "1/4");
    EXPECT_EQ(format_ms(host_shown_ms(24.0 / 148.0)), "500.0 ms");
    // A position above 1 is held at the last division. The factor is in whole notes, and one whole
    // note at 120 BPM lasts 2000 ms.
    EXPECT_EQ(host_shown_ms(2.0), tolvane::dsp::BeatDivision::factor(148) * 2000.0);
    // A reading of 1000 ms is half a whole note: "1/2", division 41.
    EXPECT_EQ(host_meter_position(1000.0f), 41.0f / 148.0f);
    // Too short a time and NaN give an empty optional, so no position is shown, whereas an
    // overlong time pins to the end of the list.
    EXPECT_FALSE(host_meter_position(0.001f));
    EXPECT_FALSE(host_meter_position(kNaNf));
    EXPECT_EQ(host_meter_position(1e9f), 1.0f);
    // Ties keep the lower index: halfway between "1/256" and "1/128T".
    const double mid = (tolvane::dsp::BeatDivision::factor(0) + tolvane::dsp::BeatDivision::factor(1)) / 2.0;
    EXPECT_EQ(closest_division(mid), 0u);
    // The next representable double above the midpoint must already pick the upper neighbour, so
    // the comparison has no tolerance.
    EXPECT_EQ(closest_division(std::nextafter(mid, 1.0)), 1u);
}

TEST(DelayMapping, PitchShowsOnePeriodAndMetersTheNote) {
    EXPECT_EQ(format_ms(pitch_shown_ms(39.0 / 144.0, 440.0f)), "2.3 ms");
    EXPECT_EQ(format_ms(pitch_shown_ms(39.0 / 144.0, 400.0f)), "2.5 ms");
    EXPECT_NEAR(pitch_shown_ms(39.0 / 144.0, 440.0f), 1000.0 / 440.0, 1e-12);
    // A tuning of 0 Hz has no period, so a fixed 20 ms is shown instead of a division by zero.
    EXPECT_EQ(pitch_shown_ms(39.0 / 144.0, 0.0f), 20.0);
    // The note list runs from high to low: entry 0 lies 39 semitones above entry 39, about 4186
    // Hz, or 0.24 ms.
    EXPECT_NEAR(pitch_shown_ms(0.0, 440.0f), 1000.0 / (440.0 * std::pow(2.0, 39.0 / 12.0)), 1e-12);
    // A4's period metered at 440 Hz lands on note 39; readings are limited to 0.2..2000.
    EXPECT_EQ(pitch_meter_position(1000.0f / 440.0f, 440.0f), 39.0f / 144.0f);
    EXPECT_EQ(pitch_meter_position(1e6f, 440.0f), pitch_meter_position(2000.0f, 440.0f));
    // 0.01 ms is raised to 0.2 ms, which is 5000 Hz and above the highest note, so it lands on
    // entry 0.
    EXPECT_EQ(pitch_meter_position(0.01f, 440.0f), 0.0f);
    EXPECT_FALSE(pitch_meter_position(0.0f, 440.0f));
    // A tuning that makes no sense still lands inside the list.
    const auto odd = pitch_meter_position(5.0f, 0.0f);
    ASSERT_TRUE(odd);
    EXPECT_GE(*odd, 0.0f);
    EXPECT_LE(*odd, 1.0f);
}

TEST(DelayMapping, TheKnobPerSyncMode) {
    plarn::testing::RecordingBridge bridge;
    bridge.plain[kMasterTuningId] = 442.0;
    EXPECT_EQ(read_tuning(bridge), 442.0f);
    bridge.values[kDivisionId[0]] = 24.0 / 148.0;
    bridge.values[kPitchNoteId[1]] = 39.0 / 144.0;
    bridge.meters[kDelayTimeMeter[0]] = 1000.0f;

    // Free binds the knob to the plain time parameter and gives no override, even though a left
    // meter reading is stored.
    DelayKnob k = delay_time_knob(bridge, Side::Left, 1, Sync::Free, 440.0f);
    EXPECT_EQ(k.param, kDelayTimeId[0]);
    EXPECT_FALSE(k.shown_ms);
    EXPECT_FALSE(k.meter_position);
    EXPECT_EQ(k.label, "Time L");
    EXPECT_TRUE(k.enabled);

    k = delay_time_knob(bridge, Side::Left, 0, Sync::Host, 440.0f);
    EXPECT_EQ(k.param, kDivisionId[0]);
    EXPECT_EQ(k.meter, 0x01000058u);
    EXPECT_EQ(k.shown_ms, 500.0);
    EXPECT_EQ(k.meter_position, 41.0f / 148.0f);
    EXPECT_FALSE(k.enabled);  // "Off" fades and blocks this knob only

    k = delay_time_knob(bridge, Side::Right, 2, Sync::Pitch, 400.0f);
    EXPECT_EQ(k.param, kPitchNoteId[1]);
    EXPECT_EQ(k.meter, 0x01000059u);
    EXPECT_EQ(k.label, "Time R");
    EXPECT_DOUBLE_EQ(*k.shown_ms, 2.5);
    // Only the left meter was given a reading, so the right knob has no position to show.
    EXPECT_FALSE(k.meter_position);
    EXPECT_TRUE(k.enabled);
}

TEST(DelayMapping, StepRowCaptionsCellsAndProminence) {
    EXPECT_FALSE(step_row_caption(Sync::Free, Sync::Free));
    EXPECT_EQ(step_row_caption(Sync::Host, Sync::Free), "Div");
    EXPECT_EQ(step_row_caption(Sync::Free, Sync::Host), "Div");
    // The two sides share one caption: Pitch on either side wins over Host, and Host wins over
    // Free.
    EXPECT_EQ(step_row_caption(Sync::Pitch, Sync::Host), "Pitch Note");
    EXPECT_EQ(step_row_caption(Sync::Free, Sync::Pitch), "Pitch Note");
    EXPECT_EQ(step_cell(Sync::Free), StepCell::Weak);
    EXPECT_EQ(step_cell(Sync::Host), StepCell::Division);
    EXPECT_EQ(step_cell(Sync::Pitch), StepCell::PitchNote);
    EXPECT_EQ(step_combo_id(Side::Left, Sync::Host), "fdbk_div_l_combo");
    EXPECT_EQ(step_combo_id(Side::Right, Sync::Pitch), "fdbk_pitch_r_combo");
    EXPECT_EQ(step_combo_id(Side::Right, Sync::Free), "");

    const auto index_of = [](std::string_view name) {
        for (std::uint32_t i = 0; i < 149; ++i) {
            if (tolvane::dsp::BeatDivision::name(i) == name) return i;
        }
        // 999 lies outside the 149 divisions and marks a name that was not found.
        return 999u;
    };
    for (const char* strong : {"1/128T", "3/32", "1/4", "1/256", "1/128", "1/64", "1T", "4/1"}) {
        EXPECT_TRUE(division_prominent(index_of(strong))) << strong;
    }
    for (const char* plain : {"3/256", "3/64", "5/64", "127/64"}) {
        EXPECT_FALSE(division_prominent(index_of(plain))) << plain;
    }

    const RowCells wide = row_cells(300.0f);
    EXPECT_EQ(wide.side, 62.0f);
    EXPECT_EQ(wide.centre, 176.0f);
    // Two full sides of 62 would leave nothing for the centre at 120, so the centre keeps its
    // minimum of 46 and each side gets (120 - 46) / 2 = 37.
    const RowCells narrow = row_cells(120.0f);
    EXPECT_EQ(narrow.side, 37.0f);
    EXPECT_EQ(narrow.centre, 46.0f);
    EXPECT_EQ(row_cells(100.0f).centre, 46.0f);
    EXPECT_EQ(row_cells(60.0f).centre, 46.0f);
    EXPECT_EQ(knob_gap(200.01f), 130.0f);
    EXPECT_EQ(knob_gap(50.0f), 0.0f);
}

}  // namespace
}  // namespace parvolent::gui::delay
