/*
 * Checks how numbers become text on the controls: knob values lose decimals as they grow, while
 * fixed and millisecond texts keep a set number of them. Rounding ties, minus zero, NaN and
 * infinity are pinned as exact strings. The last two tests change process-wide locales and set
 * them back at their end, so that other tests don't see a decimal comma.
 */
#include "tolvane/gui/number_format.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <string>

namespace tolvane::gui {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
    double value;
    const char* text;
};

// Two decimals below 10, one below 100, none above, then trailing zeros go: 1.10 gives "1.1".
// Rounding may carry over, as 9.996 gives 10.00 and so "10". Zeros before the point must stay,
// hence 50.
TEST(FormatKnobValue, Table) {
    const Case cases[] = {
        {3.0, "3"},        {2.5, "2.5"},       {1.234, "1.23"},   {12.34, "12.3"},    {123.4, "123"},
        {9.996, "10"},     {0.0000005, "0"},   {kNaN, "---"},     {kInf, "---"},      {-kInf, "---"},
        {99.95, "100"},    {9.994, "9.99"},    {1.10, "1.1"},     {-2.5, "-2.5"},     {-0.004, "0"},
        {-0.0, "0"},       {-0.00001, "0"},    {0.005, "0.01"},   {-0.005, "-0.01"},  {0.125, "0.13"},
        {-0.125, "-0.13"}, {9.995, "10"},      {10.05, "10.1"},   {-10.05, "-10.1"},  {19.96, "20"},
        {99.94, "99.9"},   {-99.95, "-100"},   {1e19, "10000000000000000000"},        {-1e19, "-10000000000000000000"},
        {0.99995, "1"},    {2.00004, "2"},     {50.0, "50"},      {0.1, "0.1"},       {-0.45, "-0.45"},
    };
    for (const Case& c : cases) EXPECT_EQ(layered_pot::format_knob_value(c.value), c.text) << c.value;
}

TEST(FormatFixed, RoundsHalfAwayFromZeroAndNeverPrintsMinusZero) {
    // 0.25 and 440.125 are exact in binary, so these are true ties. Rounding to even would give
    // 0.2 and 440.12.
    EXPECT_EQ(format_fixed(0.25, 1), "0.3");
    EXPECT_EQ(format_fixed(-0.25, 1), "-0.3");
    EXPECT_EQ(format_fixed(440.125, 2), "440.13");
    EXPECT_EQ(format_fixed(-0.04, 1), "0.0");
    EXPECT_EQ(format_fixed(2.0, 2), "2.00");
    // Just the leading digits are compared, because the double nearest to 1e300 has other digits
    // further on.
    EXPECT_EQ(format_fixed(1e300, 1).substr(0, 3), "100");
    EXPECT_EQ(format_fixed(kNaN, 1), "NaN");
    EXPECT_EQ(format_fixed(-kInf, 1), "-inf");
    EXPECT_EQ(knob::format_ms(0.25), "0.3 ms");
    EXPECT_EQ(knob::format_ms(12.345), "12.3 ms");
    EXPECT_EQ(knob::format_ms(500.0), "500.0 ms");
    EXPECT_EQ(format_integral(-0.0), "0");
    EXPECT_EQ(format_integral(-60.0), "-60");
}

// A decimal comma in the C++ global locale: a formatter built on streams would pick it up.
struct CommaPunct final : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(FormatFixed, IgnoresTheGlobalStreamLocale) {
    // The locale owns the facet and deletes it, so there is no delete here.
    const std::locale old = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    EXPECT_EQ(layered_pot::format_knob_value(2.5), "2.5");
    EXPECT_EQ(format_fixed(440.125, 2), "440.13");
    EXPECT_EQ(knob::format_ms(0.25), "0.3 ms");
    std::locale::global(old);
}

TEST(FormatFixed, IgnoresTheProcessLocale) {
    // A comma locale must not turn "2.5" into "2,5"; skipped where none is installed.
    const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (set == nullptr) set = std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    // A failed setlocale changes nothing, so leaving here needs no reset.
    if (set == nullptr) GTEST_SKIP() << "no comma-decimal locale installed";
    EXPECT_EQ(layered_pot::format_knob_value(2.5), "2.5");
    EXPECT_EQ(format_fixed(440.125, 2), "440.13");
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
}  // namespace tolvane::gui
