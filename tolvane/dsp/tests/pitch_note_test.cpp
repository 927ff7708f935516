/*
 * Checks two note tables that run in opposite directions: delay notes descend from C8, filter
 * notes ascend from C0. Names are compared with fixed samples, then with each other for uniqueness
 * and agreement across the tables. Frequencies follow from the index and a tuning value for A4,
 * and out-of-range indices must read as index 0.
 */
#include "tolvane/dsp/pitch_note.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

namespace {

using tolvane::dsp::DelayPitchNote;
using tolvane::dsp::FilterPitchNote;

struct NameCase {
    std::uint32_t index;
    std::string_view name;
};

TEST(DelayPitchNote, NamesDescendFromC8ToCMinus4) {
    // Each index is one semitone down, and the octave number changes between C and B: 48 is C4 and
    // 49 is B3. Below C0 the numbers turn negative.
    const NameCase cases[] = {
        {0, "C8"},   {1, "B7"},    {2, "A#7"}, {39, "A4"},  {47, "C#4"},   {48, "C4"},
        {49, "B3"},  {96, "C0"},   {97, "B-1"}, {100, "G#-1"}, {108, "C-1"}, {109, "B-2"},
        {143, "C#-4"}, {144, "C-4"},
    };
    for (const NameCase& c : cases) EXPECT_EQ(DelayPitchNote::name(c.index), c.name) << c.index;
    EXPECT_EQ(DelayPitchNote::name(DelayPitchNote::kDefaultIndex), "C4");
}

TEST(FilterPitchNote, NamesAscendFromC0ToDSharp10) {
    const NameCase cases[] = {
        {0, "C0"},  {1, "C#0"},  {11, "B0"},  {12, "C1"},   {57, "A4"},
        {60, "C5"}, {119, "B9"}, {120, "C10"}, {123, "D#10"},
    };
    for (const NameCase& c : cases) EXPECT_EQ(FilterPitchNote::name(c.index), c.name) << c.index;
    EXPECT_EQ(FilterPitchNote::name(FilterPitchNote::kDefaultIndex), "A4");
}

TEST(PitchNotes, EveryNameIsDistinctAndWellFormed) {
    // Each name must be a pitch class (sharp optional) and a signed octave number.
    auto well_formed = [](std::string_view n) {
        if (n.empty() || n[0] < 'A' || n[0] > 'G') return false;
        std::size_t p = 1;
        if (p < n.size() && n[p] == '#') ++p;
        if (p < n.size() && n[p] == '-') ++p;
        if (p == n.size()) return false;
        for (; p < n.size(); ++p)
            if (n[p] < '0' || n[p] > '9') return false;
        return true;
    };
    for (std::uint32_t i = 0; i < DelayPitchNote::kCount; ++i) {
        EXPECT_TRUE(well_formed(DelayPitchNote::name(i))) << DelayPitchNote::name(i);
        // Comparing only with earlier indices covers each pair once.
        for (std::uint32_t j = 0; j < i; ++j) EXPECT_NE(DelayPitchNote::name(i), DelayPitchNote::name(j));
    }
    for (std::uint32_t i = 0; i < FilterPitchNote::kCount; ++i) {
        EXPECT_TRUE(well_formed(FilterPitchNote::name(i))) << FilterPitchNote::name(i);
        for (std::uint32_t j = 0; j < i; ++j) EXPECT_NE(FilterPitchNote::name(i), FilterPitchNote::name(j));
        // Both enumerations name one pitch alike: filter index i is delay index 96 - i.
        if (i <= 96) {
            // For example, filter 57 and delay 39 are both A4. Filter indices above 96 lie higher
            // than C8 and have no delay counterpart; the guard also stops 96 - i from wrapping.
            EXPECT_EQ(FilterPitchNote::name(i), DelayPitchNote::name(96 - i));
        }
    }
}

TEST(PitchNotes, FrequenciesAndPeriods) {
    // The A4 index has a semitone offset of zero, so it must return the tuning value exactly.
    EXPECT_EQ(DelayPitchNote::frequency_hz(39, 440.0), 440.0);
    EXPECT_NEAR(DelayPitchNote::period_ms(39, 440.0), 2.2727272727, 1e-9);
    EXPECT_NEAR(DelayPitchNote::period_ms(144, 440.0), 978.5, 0.05);
    EXPECT_NEAR(DelayPitchNote::frequency_hz(0, 440.0), 4186.009, 1e-3);
    EXPECT_DOUBLE_EQ(DelayPitchNote::frequency_hz(51, 432.0), 216.0);

    EXPECT_EQ(FilterPitchNote::frequency_hz(57, 415.0), 415.0);
    EXPECT_NEAR(FilterPitchNote::frequency_hz(0, 440.0), 16.35, 0.005);
    // Twelve indices above 57 is one octave, which doubles the frequency.
    EXPECT_DOUBLE_EQ(FilterPitchNote::frequency_hz(69, 440.0), 880.0);
    // Equal names mean equal pitches in both enumerations.
    EXPECT_DOUBLE_EQ(FilterPitchNote::frequency_hz(48, 440.0), DelayPitchNote::frequency_hz(48, 440.0));
}

TEST(PitchNotes, IndexBeyondTheTableReadsAsTheFirst) {
    // kCount is the first index outside the table, so this catches an off-by-one in the bounds
    // check.
    EXPECT_EQ(DelayPitchNote::name(DelayPitchNote::kCount), "C8");
    EXPECT_EQ(FilterPitchNote::name(0xFFFFFFFFu), "C0");
    EXPECT_EQ(FilterPitchNote::frequency_hz(FilterPitchNote::kCount, 440.0),
              FilterPitchNote::frequency_hz(0, 440.0));
}

}  // namespace
