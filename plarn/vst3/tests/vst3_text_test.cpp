// Texts into the host's fixed arrays.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "plarn/vst3/vst3_text.hpp"

namespace plarn::vst3 {
namespace {

// Checks the text helpers at the edges of their buffers and on malformed input. The conversion
// cases run from a table of these rows, where capacity counts UTF-16 units including the
// terminator and what labels a failure. The other tests call the byte copy and the number
// functions directly, with buffers sized to force a cut or a refusal.
struct Utf16Row {
    const char* what;
    std::string text;
    std::size_t capacity;
    std::u16string expected;
};

TEST(Vst3Text, Utf8ToUtf16) {
    // A surrogate pair is written whole or not at all: with capacity 4, "ab" leaves one unit
    // before the terminator, so the text ends there and the c is dropped too.
    const Utf16Row rows[] = {
        {"ascii", "Parvolent", 128, u"Parvolent"},
        {"two and three bytes", "\xC2\xB0 \xE2\x82\xAC", 128, u"\u00B0 \u20AC"},
        {"four bytes: a pair", "\xF0\x9F\x8E\xB5!", 128, u"\U0001F3B5!"},
        {"a lone continuation", "a\x80z", 128, u"a\uFFFDz"},
        {"a lead without its continuations", "\xE2\x82", 128, u"\uFFFD\uFFFD"},
        {"an invalid lead", "\xF8x", 128, u"\uFFFDx"},
        {"cut at capacity - 1", "abcdef", 4, u"abc"},
        {"a pair that no longer fits ends the text", "ab\xF0\x9F\x8E\xB5" "c", 4, u"ab"},
        {"empty", "", 8, u""},
    };
    for (const Utf16Row& row : rows) {
        // Two units beyond the capacity hold a marker. For "abcdef" at capacity 4, units 0 to 2
        // are abc, unit 3 is the terminator and unit 4 must still be the marker.
        std::vector<char16_t> out(row.capacity + 2, u'#');
        const std::size_t n = utf8_to_utf16(row.text.c_str(), out.data(), row.capacity);
        EXPECT_EQ(std::u16string(out.data(), n), row.expected) << row.what;
        EXPECT_EQ(out[n], 0) << row.what;
        EXPECT_EQ(out[row.capacity], u'#') << row.what;  // nothing written past the capacity
    }
    char16_t one[1] = {u'#'};
    EXPECT_EQ(utf8_to_utf16("abc", one, 1), 0u);
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(utf8_to_utf16("abc", nullptr, 8), 0u);
    char16_t from_null[4] = {u'#', u'#', u'#', u'#'};
    EXPECT_EQ(utf8_to_utf16(nullptr, from_null, 4), 0u);
    EXPECT_EQ(from_null[0], 0);
}

TEST(Vst3Text, CopyTextCutsOnCharacterBoundaries) {
    // Room for five bytes and the terminator.
    char out[6];
    copy_text(out, sizeof out, "Tolvane");
    EXPECT_STREQ(out, "Tolva");
    copy_text(out, sizeof out, "abcd\xE2\x82\xAC");  // the euro sign would be split
    EXPECT_STREQ(out, "abcd");
    copy_text(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");
    // A zero size or a null target must simply be tolerated; there is nothing to compare.
    copy_text(out, 0, "x");
    copy_text(nullptr, 4, "x");
}

TEST(Vst3Text, NumbersAreTheSameInEveryLocale) {
    // Whatever the environment names; the texts must not follow it.
    (void)std::setlocale(LC_ALL, "");
    char out[32];
    EXPECT_EQ(format_fixed(0.5, 2, out, sizeof out), 4u);
    EXPECT_STREQ(out, "0.50");
    format_fixed(120.0, 2, out, sizeof out);
    EXPECT_STREQ(out, "120.00");
    format_fixed(-0.05, 1, out, sizeof out);
    EXPECT_STREQ(out, "-0.1");
    // "123456.00" needs nine characters, so the result is empty rather than a shortened, wrong
    // number.
    EXPECT_EQ(format_fixed(123456.0, 2, out, 5), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(parse_decimal(" 1.5 dB"), 1.5);
    EXPECT_EQ(parse_decimal("-120"), -120.0);
    EXPECT_EQ(parse_decimal("+3"), 3.0);
    // Words that strtod would accept as numbers are refused here.
    EXPECT_FALSE(parse_decimal("nan"));
    EXPECT_FALSE(parse_decimal("inf"));
    EXPECT_FALSE(parse_decimal("dB"));
    EXPECT_FALSE(parse_decimal(nullptr));
    (void)std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace plarn::vst3
