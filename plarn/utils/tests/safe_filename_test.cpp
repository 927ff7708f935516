/*
 * Checks how a preset name becomes a file name: a run of unsafe characters turns into one dash,
 * then white space, dots and dashes are trimmed from both ends. A second test covers line break
 * removal, which appends to its target.
 */
#include <gtest/gtest.h>

#include "plarn/utils/safe_filename.hpp"

namespace {

TEST(SafeFilename, CharacterRulesAndTrim) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A typed dash is not merged with the replacement dash, so a-:b keeps two. A name made of
    // nothing but trimmed characters ends up empty.
    const Case cases[] = {
        {"My Preset", "My Preset"},
        {"  A/B  ", "A-B"},
        {"a::b", "a-b"},
        {"a: b", "a- b"},
        {"a-:b", "a--b"},
        {"..hidden.", "hidden"},
        {"-x-", "x"},
        {"???", ""},
        {"", ""},
        {"Caf\xC3\xA9 N\xC2\xBA 5", "Caf\xC3\xA9 N\xC2\xBA 5"},
        {"a\tb", "a-b"},
        {"\ta\t", "a"},
        {"a\"*<>|\\b", "a-b"},
        {"x\x7F\xC2\x80\xC2\x9Fy", "x-y"},          // DEL and the C1 controls
        {"x\xC2\xA0y", "x\xC2\xA0y"},               // no-break space inside stays
        {"\xE3\x80\x80name\xE2\x80\xAF", "name"},   // ideographic / narrow spaces trimmed
        {"a\xFF\xFE" "b", "a-b"},                   // invalid UTF-8 is unsafe
        {"\xE2\x80\x8B", "\xE2\x80\x8B"},           // zero-width space is not White_Space
        {". -", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(plarn::safe_filename(c.in), c.out);
    }
    // The explicit length carries the NUL through, where a plain C string would end after the a.
    EXPECT_EQ(plarn::safe_filename(std::string_view("a\0b", 3)), "a-b");
}

TEST(StripLineBreaks, AppendsWithoutCrAndLf) {
    std::string target = ">";
    plarn::preset::strip_line_breaks(target, "a\r\nb\n\rc");
    EXPECT_EQ(target, ">abc");
}

}  // namespace
