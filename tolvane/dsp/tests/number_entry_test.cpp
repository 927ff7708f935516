/*
 * Pins down how typed text becomes a number: parse_numeric_input takes the first run of ASCII
 * digits, with an optional fraction, and ignores what surrounds it. Text without such a digit
 * gives no value, which the tests keep apart from a parsed zero.
 */
#include "tolvane/dsp/number_entry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

using tolvane::dsp::math::parse_numeric_input;

struct Case {
    std::string text;
    std::optional<double> expected;
};

TEST(ParseNumericInput, AcceptedAndRejectedTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    // A sign or a point before the first digit is skipped, so "-5" and ".5" both read as 5. A
    // second point, a comma or an exponent letter ends the number.
    const Case cases[] = {
        {"  150 %  ", 150.0},
        {"440 Hz", 440.0},
        {"Hz 440", 440.0},
        {"0.75x", 0.75},
        {"1.2.3", 1.2},
        {"12,5", 12.0},
        {"2e3", 2.0},
        {"5.", 5.0},
        {"-5", 5.0},
        {".5", 5.0},
        {"+7", 7.0},
        {"0", 0.0},
        {"007.250", 7.25},
        {"0.1", 0.1},
        {"\t\n 42 \r", 42.0},
        {"\xC2\xA0" "42" "\xE3\x80\x80", 42.0},       // U+00A0 and U+3000 around it
        {"\xD9\xA4" "2", 2.0},                          // an Arabic-Indic four is no digit
        {std::string(400, '9'), inf},
        {"0." + std::string(400, '0') + "1", 0.0},     // below the smallest double
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"Hz", std::nullopt},
        {"-.", std::nullopt},
        {"\xD9\xA4\xD9\xA5", std::nullopt},             // digits of another script only
    };
    for (const Case& c : cases) {
        const std::optional<double> got = parse_numeric_input(c.text);
        // Comparing presence first lets the texts that expect no value pass without being
        // dereferenced.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << '"' << c.text << '"';
        if (got) {
            EXPECT_EQ(*got, *c.expected) << '"' << c.text << '"';
        }
    }
}

TEST(ParseNumericInput, ParsesCorrectlyRounded) {
    // The nearest double to the decimal text, not an accumulation of digit steps.
    EXPECT_EQ(parse_numeric_input("0.30000000000000004441"), 0.30000000000000004);
    // This is 2^53 + 1, halfway between two doubles; the tie goes to the even one, 2^53.
    EXPECT_EQ(parse_numeric_input("9007199254740993"), 9007199254740992.0);
    EXPECT_EQ(parse_numeric_input("123456789012345678901234567890"), 1.2345678901234568e29);
}

}  // namespace
