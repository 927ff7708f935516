/*
 * Pins the arithmetic of ParamRange with tables of named cases: plain value to the 0 to 1 scale,
 * back again, and the bounds, step counts, kinds and equality around them. The tables share the
 * constant ranges below and cover ordinary points as well as NaN, out-of-range input, equal bounds
 * and nested reversal. Because the forward and backward tables use many of the same points, a
 * change to a curve has to be made in both directions to pass. A separate round-trip test sweeps
 * factors and centres for the symmetrical skew, the curve with a join in the middle.
 */
#include "plarn/params/param_range.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace plarn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using R = ParamRange;

// Used by both conversion tests, so the meaning of the numbers swaps: for Normalize the input is
// plain and the expected value lies in 0 to 1, for Denormalize it is the other way round.
struct Case {
    std::string what;
    ParamRange range;
    double input;
    double expected;
};

const ParamRange kLin{R::Linear{0.0, 10.0}};
const ParamRange kLog{R::Logarithmic{20.0, 20000.0}};
// The factor is an exponent on the linear position: 5 in 0 to 10 is 0.5, and 0.5 squared gives
// 0.25.
const ParamRange kSkew{R::Skewed{0.0, 10.0, 2.0}};
// Bounds, factor, then centre. Each side is skewed by its distance from the centre and takes half
// the scale. For 6, (6 - 2) / (10 - 2) = 0.5, squared 0.25, giving 0.5 + 0.125 = 0.625. For 1, (2
// - 1) / 2 = 0.5, giving 0.5 - 0.125 = 0.375.
const ParamRange kSym{R::SymmetricalSkewed{0.0, 10.0, 2.0, 2.0}};
const ParamRange kInt{R::Integer{0, 4}};
const ParamRange kEnum3{R::Enum{3}};
// Must follow kLin, since namespace-scope objects in one source file are initialised in order of
// definition.
const ParamRange kRevLin = R::reversed(kLin);

TEST(ParamRange, Normalize) {
    // The geometric mean is halfway on a logarithmic scale: it is the same ratio above 20 as it is
    // below 20000.
    const double log_mid = std::sqrt(20.0 * 20000.0);  // 632.455...
    // Bad input has a fixed answer here: NaN, equal bounds and bounds a logarithm can't take give
    // 0. Descending linear bounds do work: (2.5 - 10) / (0 - 10) = 0.75. A reversed range still
    // gives 0 for NaN, not 1, so the flip must not be applied to the inner range's NaN result.
    const std::vector<Case> cases = {
        {"linear inside", kLin, 2.5, 0.25},
        {"linear below", kLin, -1.0, 0.0},
        {"linear above", kLin, 11.0, 1.0},
        {"linear NaN", kLin, kNaN, 0.0},
        {"linear +inf", kLin, kInf, 1.0},
        {"linear min=max", R::Linear{3.0, 3.0}, 3.0, 0.0},
        {"linear descending bounds", R::Linear{10.0, 0.0}, 2.5, 0.75},
        {"log at min", kLog, 20.0, 0.0},
        {"log at max", kLog, 20000.0, 1.0},
        {"log above max", kLog, 1e9, 1.0},
        {"log geometric midpoint", kLog, log_mid, 0.5},
        {"log zero", kLog, 0.0, 0.0},
        {"log NaN", kLog, kNaN, 0.0},
        {"log min 0", R::Logarithmic{0.0, 100.0}, 50.0, 0.0},
        {"log max negative", R::Logarithmic{1.0, -5.0}, 2.0, 0.0},
        {"log min=max", R::Logarithmic{5.0, 5.0}, 5.0, 0.0},
        {"skewed midpoint", kSkew, 5.0, 0.25},
        {"skewed above", kSkew, 20.0, 1.0},
        {"skewed NaN", kSkew, kNaN, 0.0},
        {"skewed min=max", R::Skewed{1.0, 1.0, 2.0}, 1.0, 0.0},
        {"symmetrical centre", kSym, 2.0, 0.5},
        {"symmetrical above centre", kSym, 6.0, 0.625},
        {"symmetrical below centre", kSym, 1.0, 0.375},
        {"symmetrical min", kSym, 0.0, 0.0},
        {"symmetrical max", kSym, 10.0, 1.0},
        {"symmetrical NaN", kSym, kNaN, 0.0},
        {"symmetrical centre at min is linear", R::SymmetricalSkewed{0.0, 10.0, 3.0, 0.0}, 2.5, 0.25},
        {"symmetrical centre beyond max is linear", R::SymmetricalSkewed{0.0, 10.0, 3.0, 50.0}, 2.5, 0.25},
        {"symmetrical min=max", R::SymmetricalSkewed{4.0, 4.0, 2.0, 4.0}, 4.0, 0.0},
        {"integer inside", kInt, 1.0, 0.25},
        {"integer between steps", kInt, 1.5, 0.375},
        {"integer below", kInt, -3.0, 0.0},
        {"integer min=max", R::Integer{3, 3}, 3.0, 0.0},
        {"integer NaN", kInt, kNaN, 0.0},
        {"enum middle", kEnum3, 1.0, 0.5},
        {"enum last", kEnum3, 2.0, 1.0},
        {"enum beyond", kEnum3, 7.0, 1.0},
        {"enum NaN", kEnum3, kNaN, 0.0},
        {"enum one variant", R::Enum{1}, 0.0, 0.0},
        {"enum no variant", R::Enum{0}, 0.0, 0.0},
        {"reversed at min", kRevLin, 0.0, 1.0},
        {"reversed inside", kRevLin, 2.5, 0.75},
        {"reversed NaN stays 0", kRevLin, kNaN, 0.0},
        {"reversed twice is the inner range", R::reversed(kRevLin), 2.5, 0.25},
        {"reversed twice NaN", R::reversed(kRevLin), kNaN, 0.0},
        {"reversed three times", R::reversed(R::reversed(kRevLin)), 2.5, 0.75},
        {"reversed enum", R::reversed(kEnum3), 2.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(c.range.normalize(c.input), c.expected, 1e-12);
    }
}

TEST(ParamRange, Denormalize) {
    // Stepped ranges scale and then round halves away from zero: 0.625 * 4 = 2.5 becomes 3, and in
    // -4 to 0 the input 0.375 lands on -2.5 and becomes -3. Reversal clamps, flips, then converts,
    // so 4.0 becomes 1, then 0, and yields the minimum. NaN counts as 0 before the flip and so
    // yields the maximum, unlike in Normalize.
    const std::vector<Case> cases = {
        {"linear", kLin, 0.25, 2.5},
        {"linear above 1", kLin, 1.5, 10.0},
        {"linear below 0", kLin, -0.5, 0.0},
        {"linear NaN", kLin, kNaN, 0.0},
        {"log geometric midpoint", kLog, 0.5, std::sqrt(20.0 * 20000.0)},
        {"log top", kLog, 1.0, 20000.0},
        {"log NaN", kLog, kNaN, 20.0},
        {"log min 0 gives min", R::Logarithmic{0.0, 100.0}, 0.7, 0.0},
        {"log min=max gives min", R::Logarithmic{5.0, 5.0}, 0.7, 5.0},
        {"skewed", kSkew, 0.25, 5.0},
        {"skewed min=max", R::Skewed{1.0, 1.0, 2.0}, 0.5, 1.0},
        {"symmetrical half is centre", kSym, 0.5, 2.0},
        {"symmetrical upper", kSym, 0.625, 6.0},
        {"symmetrical lower", kSym, 0.375, 1.0},
        {"symmetrical centre at max is linear", R::SymmetricalSkewed{0.0, 10.0, 3.0, 10.0}, 0.25, 2.5},
        {"symmetrical min=max", R::SymmetricalSkewed{4.0, 4.0, 2.0, 4.0}, 0.3, 4.0},
        {"integer rounds down", kInt, 0.3, 1.0},
        {"integer half away from zero", kInt, 0.625, 3.0},
        {"integer negative half away from zero", R::Integer{-4, 0}, 0.375, -3.0},
        {"integer NaN", kInt, kNaN, 0.0},
        {"enum below half step", kEnum3, 0.74, 1.0},
        {"enum at half step", kEnum3, 0.75, 2.0},
        {"enum above 1", kEnum3, 3.0, 2.0},
        {"enum one variant", R::Enum{1}, 1.0, 0.0},
        {"enum no variant", R::Enum{0}, 1.0, 0.0},
        {"reversed 0", kRevLin, 0.0, 10.0},
        {"reversed inside", kRevLin, 0.25, 7.5},
        {"reversed NaN behaves as 0", kRevLin, kNaN, 10.0},
        {"reversed clamps before flipping", kRevLin, 4.0, 0.0},
        {"reversed twice", R::reversed(kRevLin), 0.25, 2.5},
        {"reversed integer", R::reversed(kInt), 0.3, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Looser than in Normalize because these are plain values: near 20000 neighbouring doubles
        // are already about 3.6e-12 apart, so 1e-12 would demand an exact match.
        EXPECT_NEAR(c.range.denormalize(c.input), c.expected, 1e-9);
    }
}

TEST(ParamRange, SymmetricalSkewedRoundTripsAroundItsCentre) {
    for (const double factor : {0.3, 1.0, 2.0, 5.0}) {
        for (const double centre : {-40.0, -10.0, 0.0, 15.0}) {
            // The centres all lie strictly inside -50 to 20, as centres at or beyond a bound fall
            // back to a linear curve and would not map to 0.5.
            const ParamRange r{R::SymmetricalSkewed{-50.0, 20.0, factor, centre}};
            SCOPED_TRACE("factor " + std::to_string(factor) + " centre " + std::to_string(centre));
            EXPECT_NEAR(r.normalize(centre), 0.5, 1e-12);
            EXPECT_NEAR(r.denormalize(0.5), centre, 1e-9);
            // The worst case is factor 5, centre 0, x = -0.5: the distance 0.5 / 50 = 0.01 to the
            // fifth power is 1e-10, so the result differs from 0.5 by 5e-11 and most of its digits
            // are lost.
            for (const double x : {-50.0, -45.0, -20.0, -0.5, 3.0, 19.0, 20.0}) {
                // A high factor flattens the curve at the centre, so a point close to
                // it keeps only a few digits through the round trip.
                EXPECT_NEAR(r.denormalize(r.normalize(x)), x, 1e-7) << "x " << x;
            }
            // Monotonic through the centre.
            EXPECT_LT(r.normalize(centre - 1.0), 0.5);
            EXPECT_GT(r.normalize(centre + 1.0), 0.5);
        }
    }
}

// A step count is the number of moves between positions, so 3 variants give 2 and -2 to 5 gives 7.
// Continuous ranges and those with a single position or none give 0. Bounds are returned as
// declared, so a descending integer range keeps min above max.
TEST(ParamRange, BoundsAndStepCounts) {
    struct Bounds {
        std::string what;
        ParamRange range;
        double min;
        double max;
        std::uint32_t steps;
    };
    // The distance between these two doesn't fit a signed 64-bit integer, and it exceeds the
    // 32-bit step count too, hence the expected cap of 4294967295.
    constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
    constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
    const std::vector<Bounds> cases = {
        {"linear", kLin, 0.0, 10.0, 0},
        {"log", kLog, 20.0, 20000.0, 0},
        {"skewed", kSkew, 0.0, 10.0, 0},
        {"symmetrical", kSym, 0.0, 10.0, 0},
        {"integer", R::Integer{-2, 5}, -2.0, 5.0, 7},
        {"integer max < min", R::Integer{5, -2}, 5.0, -2.0, 0},
        {"integer full span is capped", R::Integer{i64min, i64max}, -9223372036854775808.0,
         9223372036854775807.0, 4294967295u},
        {"enum 3", kEnum3, 0.0, 2.0, 2},
        {"enum 1", R::Enum{1}, 0.0, 0.0, 0},
        {"enum 0", R::Enum{0}, 0.0, 0.0, 0},
        // The step count only sees the low 32 bits of the count.
        {"enum beyond 32 bits", R::Enum{(std::uint64_t{1} << 32) + 3}, 0.0, 4294967298.0, 2},
        {"reversed linear", kRevLin, 0.0, 10.0, 0},
        {"reversed reversed enum", R::reversed(R::reversed(kEnum3)), 0.0, 2.0, 2},
    };
    for (const Bounds& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.range.min(), c.min);
        EXPECT_EQ(c.range.max(), c.max);
        EXPECT_EQ(c.range.step_count(), c.steps);
    }
}

// Fixes the numbers, so reordering the tags fails here. A reversed range reports 6 and not the
// kind it wraps; innermost() peels off both layers of a double reversal.
TEST(ParamRange, KindNumbersFollowTheTagOrder) {
    EXPECT_EQ(kLin.kind_number(), 0u);
    EXPECT_EQ(kLog.kind_number(), 1u);
    EXPECT_EQ(kSkew.kind_number(), 2u);
    EXPECT_EQ(kSym.kind_number(), 3u);
    EXPECT_EQ(kInt.kind_number(), 4u);
    EXPECT_EQ(kEnum3.kind_number(), 5u);
    EXPECT_EQ(kRevLin.kind_number(), 6u);
    EXPECT_EQ(R::reversed(kRevLin).innermost(), kLin);
}

// The two reversed ranges wrap separately built inner ranges, so equality has to compare what is
// wrapped and not where it is stored. The last check shows that equal bounds don't make different
// kinds equal.
TEST(ParamRange, EqualityLooksThroughReversal) {
    EXPECT_EQ(R::reversed(kLin), R::reversed(ParamRange{R::Linear{0.0, 10.0}}));
    EXPECT_NE(R::reversed(kLin), kLin);
    EXPECT_NE(R::reversed(kLin), R::reversed(ParamRange{R::Linear{0.0, 11.0}}));
    EXPECT_NE((ParamRange{R::Linear{0.0, 1.0}}), (ParamRange{R::Logarithmic{0.0, 1.0}}));
}

TEST(ParamRange, EmptyReversedWrapsTheDefaultRange) {
    // A null inner range is valid input and stands for a default-constructed ParamRange. That
    // default leaves 0.25 where it is, so the flip gives 0.75.
    const ParamRange r{R::Reversed{nullptr}};
    EXPECT_EQ(r.innermost(), ParamRange{});
    EXPECT_DOUBLE_EQ(r.normalize(0.25), 0.75);
}

}  // namespace
}  // namespace plarn
