/*
 * Tables of plain values and the exact text format_param_value must give for them. The first table
 * walks the unit codes in both value kinds, the second drives pan past the 32-bit range, and the
 * third pins how decimals are rounded. Each row builds its own descriptor through test::make_info,
 * so rows do not depend on their order.
 */
#include "plarn/params/value_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "plarn/params/tests/param_fixtures.hpp"

namespace plarn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
    ParamUnit unit;
    ValueKind kind;
    double v;
    std::string text;
};

constexpr ValueKind F = ValueKind::Float;
constexpr ValueKind I = ValueKind::Integer;

TEST(FormatParamValue, EveryUnitCode) {
    // Integer rows round halves away from zero and saturate at the 64-bit limits, with NaN giving
    // 0; 0.49999999999999994 must stay 0, though adding 0.5 and flooring would reach 1. Hertz and
    // Seconds pick their unit from the unrounded value, so 999.9 reads 1000 Hz and 0.9999 reads
    // 1000 ms. Hertz, Seconds, Percent and Pan ignore the value kind, which is why 1500 Hz as an
    // integer still shows 1.5 kHz.
    const std::vector<Case> cases = {
        {ParamUnit::None, F, 0.75, "0.75"},
        {ParamUnit::None, F, -3.0, "-3.00"},
        {ParamUnit::None, I, 2.5, "3"},
        {ParamUnit::None, I, -2.5, "-3"},
        {ParamUnit::None, I, 0.49999999999999994, "0"},
        {ParamUnit::None, I, kNaN, "0"},
        {ParamUnit::None, I, 1e30, "9223372036854775807"},
        {ParamUnit::None, I, -kInf, "-9223372036854775808"},
        {ParamUnit::Decibels, F, -30.0, "-30.0 dB"},
        {ParamUnit::Decibels, F, 2.25, "2.2 dB"},
        {ParamUnit::Decibels, I, 2.5, "3 dB"},
        {ParamUnit::Hertz, F, 440.0, "440 Hz"},
        {ParamUnit::Hertz, F, 999.9, "1000 Hz"},
        {ParamUnit::Hertz, F, 1000.0, "1.0 kHz"},
        {ParamUnit::Hertz, F, 12345.0, "12.3 kHz"},
        {ParamUnit::Hertz, I, 440.6, "441 Hz"},
        {ParamUnit::Hertz, I, 1500.0, "1.5 kHz"},
        {ParamUnit::Milliseconds, F, 12.34, "12.3 ms"},
        {ParamUnit::Milliseconds, F, 1500.0, "1500.0 ms"},
        {ParamUnit::Milliseconds, I, 12.5, "13 ms"},
        {ParamUnit::Seconds, F, 0.25, "250 ms"},
        {ParamUnit::Seconds, F, 0.9999, "1000 ms"},
        {ParamUnit::Seconds, F, 1.0, "1.00 s"},
        {ParamUnit::Seconds, F, 2.5, "2.50 s"},
        {ParamUnit::Seconds, I, 0.5, "500 ms"},
        {ParamUnit::Percent, F, 0.5, "50%"},
        {ParamUnit::Percent, F, 1.0, "100%"},
        {ParamUnit::Percent, I, 0.5, "50%"},
        {ParamUnit::Semitones, F, 7.0, "7.0 st"},
        {ParamUnit::Semitones, F, -12.25, "-12.2 st"},
        {ParamUnit::Semitones, I, 6.5, "7 st"},
        {ParamUnit::Degrees, F, 45.0, "45.0\u00B0"},
        {ParamUnit::Degrees, I, 44.5, "45\u00B0"},
        {ParamUnit::Pan, F, 0.0, "C"},
        {ParamUnit::Pan, F, -0.004, "C"},
        {ParamUnit::Pan, F, 0.25, "25R"},
        {ParamUnit::Pan, F, -1.0, "100L"},
        {ParamUnit::Pan, F, 0.005, "1R"},
        {ParamUnit::Pan, F, -0.005, "1L"},
        {ParamUnit::Pan, F, kNaN, "C"},
        {ParamUnit::Pan, I, 0.25, "25R"},
    };
    for (const Case& c : cases) {
        // The 0 to 1 range stays fixed even for rows such as 440 Hz, because only the unit and
        // value kind affect the text and the value is not clamped.
        const ParamInfo info = test::make_info(ParamRange::Linear{0.0, 1.0}, 0.0, "P", c.unit, c.kind);
        EXPECT_EQ(format_param_value(info, c.v), c.text)
            << "unit " << static_cast<int>(c.unit) << " kind " << static_cast<int>(c.kind) << " v " << c.v;
    }
}

// The magnitude of a pan far to the left is taken after widening: the most
// negative 32-bit value has no 32-bit positive counterpart.
TEST(FormatParamValue, PanSaturatesWithoutOverflow) {
    // Pan is scaled by 100 first, so -21474836.48 lands on the lower 32-bit limit itself, while
    // the 1e12 and infinity rows go far beyond a limit.
    const std::vector<Case> cases = {
        {ParamUnit::Pan, F, -kInf, "2147483648L"},
        {ParamUnit::Pan, F, -1e12, "2147483648L"},
        {ParamUnit::Pan, F, -21474836.48, "2147483648L"},
        {ParamUnit::Pan, F, kInf, "2147483647R"},
        {ParamUnit::Pan, F, 1e12, "2147483647R"},
    };
    for (const Case& c : cases) {
        const ParamInfo info = test::make_info(ParamRange::Linear{-1.0, 1.0}, 0.0, "Pan", c.unit, c.kind);
        EXPECT_EQ(format_param_value(info, c.v), c.text) << "v " << c.v;
    }
}

// Decimals come from the exact binary value, and exact ties go to even.
TEST(FormatParamValue, DecimalsAreCorrectlyRounded) {
    // Scaling by 100 or dividing by 1000 is exact for the tie rows: 0.125 becomes 12.5 and 1250
    // becomes 1.25, so the tie survives to the formatter. The float 2.5 Hz gives 2, whereas the
    // integer kind rounds 2.5 to 3. A small negative keeps its sign as -0.00, and NaN still gets
    // the unit suffix.
    const std::vector<Case> cases = {
        {ParamUnit::None, F, 0.125, "0.12"},      // exact tie, to even
        {ParamUnit::None, F, 0.375, "0.38"},      // exact tie, to even
        {ParamUnit::None, F, 2.675, "2.67"},      // 2.67499999... in binary
        {ParamUnit::None, F, 1.005, "1.00"},      // 1.00499999... in binary
        {ParamUnit::Decibels, F, 0.25, "0.2 dB"}, // exact tie, to even
        {ParamUnit::Decibels, F, 0.35, "0.3 dB"}, // 0.34999999... in binary
        {ParamUnit::Percent, F, 0.125, "12%"},    // 12.5 exactly
        {ParamUnit::Percent, F, 0.375, "38%"},    // 37.5 exactly
        {ParamUnit::Hertz, F, 2.5, "2 Hz"},
        {ParamUnit::Hertz, F, 1250.0, "1.2 kHz"},
        {ParamUnit::None, F, -0.001, "-0.00"},
        {ParamUnit::None, F, 1e20, "100000000000000000000.00"},
        {ParamUnit::Decibels, F, kNaN, "NaN dB"},
        {ParamUnit::Decibels, F, -kInf, "-inf dB"},
    };
    for (const Case& c : cases) {
        const ParamInfo info = test::make_info(ParamRange::Linear{0.0, 1.0}, 0.0, "P", c.unit, c.kind);
        EXPECT_EQ(format_param_value(info, c.v), c.text) << "v " << c.v;
    }
}

}  // namespace
}  // namespace plarn
