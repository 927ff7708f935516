/*
 * Checks the rules for texts that cross a C interface, with TextParams as the parameter set: a
 * test sets its text, calls the function, then looks at both the answer and the memory it handed
 * over. The format tests cover cuts at small capacities and the cases that leave the buffer alone.
 * The others cover the parser's refusals, texts holding a NUL byte and the unit suffixes.
 */
#include "plarn/wrapper/value_text.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "plarn/wrapper/tests/wrapper_fakes.hpp"

namespace {

using namespace plarn;
using namespace plarn::wrapper;
using namespace plarn::wrapper::testing;

// capacity counts the NUL but answer does not, so "-30.0 dB" needs 9 bytes for an answer of 8.
struct FormatCase {
    const char* text;
    std::uint32_t capacity;
    std::uint32_t answer;
    const char* written;
};

TEST(FormatValueInto, CutsOnCharacterBoundaries) {
    TextParams params;
    const FormatCase cases[] = {
        {"-30.0 dB", 128, 8, "-30.0 dB"},
        {"-30.0 dB", 9, 8, "-30.0 dB"},
        {"-30.0 dB", 4, 3, "-30"},
        {"-30.0 dB", 1, 0, ""},
        // "90°" is 4 bytes; a cut after the degree sign's first byte drops it whole.
        {"90\xC2\xB0", 4, 2, "90"},
        {"90\xC2\xB0", 5, 4, "90\xC2\xB0"},
        // A three-byte character cut anywhere inside.
        {"a\xE2\x82\xAC", 3, 1, "a"},
        {"a\xE2\x82\xAC", 4, 1, "a"},
    };
    for (const FormatCase& c : cases) {
        params.text = c.text;
        char buffer[128];
        // With filler instead of zeros, the string comparison fails if the NUL is not written
        // right after the text.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(format_value_into(params, kGainId, 0.0, buffer, c.capacity), c.answer) << c.text << " " << c.capacity;
        EXPECT_STREQ(buffer, c.written) << c.text << " " << c.capacity;
    }
}

TEST(FormatValueInto, NothingWithoutBufferCapacityOrText) {
    TextParams params;
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(format_value_into(params, kGainId, 0.0, nullptr, 128), 0u);
    EXPECT_EQ(format_value_into(params, kGainId, 0.0, buffer, 0), 0u);
    EXPECT_EQ(buffer[0], 'x');
    // TextParams has a text for kGainId alone, so this id produces the no-text case.
    EXPECT_EQ(format_value_into(params, kModeId, 0.0, buffer, 4), 0u);
    EXPECT_EQ(buffer[0], 'x');
}

TEST(ParseValueInto, DefaultParserAnswersFalseAndLeavesOut) {
    TextParams params;
    double out = 5.0;
    EXPECT_FALSE(parse_value_into(params, kGainId, "-3 dB", &out));
    EXPECT_FALSE(parse_value_into(params, kGainId, nullptr, &out));
    EXPECT_FALSE(parse_value_into(params, kGainId, "1", nullptr));
    // The byte 0xFF occurs in no valid UTF-8 sequence.
    EXPECT_FALSE(parse_value_into(params, kGainId, "\xFF", &out));
    EXPECT_EQ(out, 5.0);
}

TEST(RegistrationTexts, NulRuleAndUnitSuffixes) {
    EXPECT_EQ(nul_free("Gain"), "Gain");
    // The length is given because a view built from the pointer alone would end at "Ga".
    EXPECT_EQ(nul_free(std::string_view("Ga\0in", 5)), "");
    const std::pair<ParamUnit, const char*> units[] = {
        {ParamUnit::None, ""},          {ParamUnit::Decibels, "dB"},  {ParamUnit::Hertz, "Hz"},
        {ParamUnit::Milliseconds, "ms"}, {ParamUnit::Seconds, "s"},    {ParamUnit::Percent, "%"},
        {ParamUnit::Semitones, "st"},   {ParamUnit::Pan, ""},         {ParamUnit::Degrees, "\xC2\xB0"},
    };
    for (const auto& [unit, text] : units) EXPECT_STREQ(unit_text(unit), text);
}

}  // namespace
