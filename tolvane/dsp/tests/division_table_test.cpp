/*
 * Checks the beat division table in three ways: its names against a list written out by hand,
 * selected factors against known fractions, and its order and durations through numeric
 * properties. Factors are fractions of a whole note, so "1/1" is 1.0, and a T entry is two thirds
 * of the plain one. The last test fixes how an index outside the table is read.
 */
#include "tolvane/dsp/division.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace {

using tolvane::dsp::BeatDivision;

// The printed order of the 149 labels; the table is generated from its rules, so
// this list is the independent check of that generation.
constexpr std::array<std::string_view, 149> kPrinted = {
    "1/256",  "1/128T", "1/128",  "1/64T",  "3/256",  "1/64",   "1/32T",  "1/32",   "1/16T",
    "3/64",   "1/16",   "5/64",   "1/8T",   "3/32",   "7/64",   "1/8",    "9/64",   "5/32",
    "1/4T",   "11/64",  "3/16",   "13/64",  "7/32",   "15/64",  "1/4",    "17/64",  "9/32",
    "19/64",  "5/16",   "21/64",  "1/2T",   "11/32",  "23/64",  "3/8",    "25/64",  "13/32",
    "27/64",  "7/16",   "29/64",  "15/32",  "31/64",  "1/2",    "33/64",  "17/32",  "35/64",
    "9/16",   "37/64",  "19/32",  "39/64",  "5/8",    "41/64",  "21/32",  "1T",     "43/64",
    "11/16",  "45/64",  "23/32",  "47/64",  "3/4",    "49/64",  "25/32",  "51/64",  "13/16",
    "53/64",  "27/32",  "55/64",  "7/8",    "57/64",  "29/32",  "59/64",  "15/16",  "61/64",
    "31/32",  "63/64",  "1/1",    "65/64",  "33/32",  "67/64",  "17/16",  "69/64",  "35/32",
    "71/64",  "9/8",    "73/64",  "37/32",  "75/64",  "19/16",  "77/64",  "39/32",  "79/64",
    "5/4",    "81/64",  "41/32",  "83/64",  "21/16",  "85/64",  "2T",     "43/32",  "87/64",
    "11/8",   "89/64",  "45/32",  "91/64",  "23/16",  "93/64",  "47/32",  "95/64",  "3/2",
    "97/64",  "49/32",  "99/64",  "25/16",  "101/64", "51/32",  "103/64", "13/8",   "105/64",
    "53/32",  "107/64", "27/16",  "109/64", "55/32",  "111/64", "7/4",    "113/64", "57/32",
    "115/64", "29/16",  "117/64", "59/32",  "119/64", "15/8",   "121/64", "61/32",  "123/64",
    "31/16",  "125/64", "63/32",  "127/64", "2/1",    "9/4",    "5/2",    "4T",     "11/4",
    "3/1",    "13/4",   "7/2",    "15/4",   "4/1",
};

// The loop runs to kCount while kPrinted has a fixed 149 entries, so the list and the count must
// be changed together. name() and as_str() are held to the same text.
TEST(BeatDivision, NamesFollowThePrintedOrder) {
    for (std::uint32_t i = 0; i < BeatDivision::kCount; ++i) {
        EXPECT_EQ(BeatDivision::name(i), kPrinted[i]) << "index " << i;
        EXPECT_EQ(BeatDivision::as_str(i), kPrinted[i]) << "index " << i;
    }
}

TEST(BeatDivision, KnownEntries) {
    struct Case {
        std::uint32_t index;
        std::string_view name;
        double factor;
    };
    // Includes both ends of the table and four T entries, whose factors have no exact binary form.
    const Case cases[] = {
        {0, "1/256", 0.00390625},       {1, "1/128T", 1.0 / 192.0}, {15, "1/8", 0.125},
        {41, "1/2", 0.5},               {52, "1T", 2.0 / 3.0},      {74, "1/1", 1.0},
        {96, "2T", 4.0 / 3.0},          {139, "2/1", 2.0},          {140, "9/4", 2.25},
        {142, "4T", 8.0 / 3.0},         {148, "4/1", 4.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BeatDivision::name(c.index), c.name) << "index " << c.index;
        // Compared exactly, without tolerance: an entry such as 1/192 must round to the same
        // double as the expression in the case list.
        EXPECT_EQ(BeatDivision::factor(c.index), c.factor) << "index " << c.index;
    }
    EXPECT_EQ(BeatDivision::name(BeatDivision::kDefaultIndex), "1/8");
}

// A strict comparison catches duplicates as well as swapped entries. The T values are the
// likeliest to slip: "1T" at 0.6667 has to fall between 21/32 (0.65625) and 43/64 (0.671875).
TEST(BeatDivision, FactorsIncreaseStrictly) {
    for (std::uint32_t i = 1; i < BeatDivision::kCount; ++i)
        EXPECT_LT(BeatDivision::factor(i - 1), BeatDivision::factor(i)) << "index " << i;
}

// At 120 BPM a whole note lasts 2000 ms, so factor 0.125 gives 250 ms and factor 4 gives 8000 ms.
// Index 52 gets an absolute tolerance because two thirds of 2000 is not exact.
TEST(BeatDivision, DurationAtTempo) {
    EXPECT_DOUBLE_EQ(BeatDivision::duration_ms(15, 120.0), 250.0);
    EXPECT_NEAR(BeatDivision::duration_ms(52, 120.0), 1333.3333333333333, 1e-9);
    EXPECT_DOUBLE_EQ(BeatDivision::duration_ms(148, 120.0), 8000.0);
    EXPECT_DOUBLE_EQ(BeatDivision::duration_ms(74, 60.0), 4000.0);
}

// Tries the first index past the end and the largest 32-bit value; both must fall back to entry 0
// and not to the last one.
TEST(BeatDivision, IndexBeyondTheTableReadsAsTheFirst) {
    EXPECT_EQ(BeatDivision::name(BeatDivision::kCount), "1/256");
    EXPECT_EQ(BeatDivision::factor(0xFFFFFFFFu), 0.00390625);
}

}  // namespace
