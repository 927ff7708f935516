/*
 * Pins the preset file format from both sides: writer output is compared with hand-built bytes or
 * header text, and the reader is fed bytes from ByteBuilder, so a mistake shared by writer and
 * reader cannot hide in the round trip. The layout under test is "PLPS", version 1, header length
 * (u32), header text, state length (u64), state bytes. The last test checks extension validation,
 * which involves no file bytes.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "plarn/utils/preset_file.hpp"
#include "plarn/utils/tests/byte_builder.hpp"

namespace {

using plarn::PresetMeta;
using plarn::testing::ByteBuilder;
namespace preset = plarn::preset;

// Both length fields come from the arguments, so the structure is sound and a refusal can only be
// due to the header text.
std::vector<std::uint8_t> file_with_header(std::string_view header, std::vector<std::uint8_t> state = {1, 2}) {
    ByteBuilder b;
    b.text("PLPS").u32(1).u32(static_cast<std::uint32_t>(header.size())).text(header).u64(state.size()).raw(state);
    return b.build();
}

std::string header_of(const std::vector<std::uint8_t>& file) {
    // The length sits at offset 8, after magic and version, and the text starts at 12. The top
    // byte is widened to unsigned first, because a uint8_t promotes to int and a shift by 24 could
    // reach the sign bit.
    const std::uint32_t h = file[8] | (file[9] << 8) | (file[10] << 16) | (static_cast<std::uint32_t>(file[11]) << 24);
    return std::string(file.begin() + 12, file.begin() + 12 + h);
}

TEST(PresetFileWriter, EmptyMetaIsTwentyBytes) {
    const auto file = preset::write_preset_file(PresetMeta{}, {});
    EXPECT_EQ(file, ByteBuilder().text("PLPS").u32(1).u32(0).u64(0).build());
}

TEST(PresetFileWriter, HeaderLines) {
    struct Case {
        const char* label;
        PresetMeta meta;
        const char* header;
    };
    // A comma separates tags, so it is stripped from inside one: "a,b" becomes "ab". The tags
    // {",", ""} become two empty pieces joined by one comma, which is still written, while {""}
    // joins to nothing and gives no line. A comment of line breaks alone is not empty beforehand,
    // so its key is written with an empty value.
    const Case cases[] = {
        {"lead", {.name = "Lead", .tags = {"a,b", "c"}, .is_default = true}, "name=Lead\ntags=ab,c\ndefault=1\n"},
        {"all fields in order",
         {"u", "n", "c", "a", "x=y", {"t"}, false},
         "uuid=u\nname=n\ncategory=c\nauthor=a\ncomment=x=y\ntags=t\n"},
        {"line breaks removed", {.name = "Le\r\nad"}, "name=Lead\n"},
        {"only line breaks still writes", {.comment = "\r\n"}, "comment=\n"},
        {"tags of commas only", {.tags = {",", ""}}, "tags=,\n"},
        {"no tags at all", {.tags = {",", ""}, .is_default = false}, "tags=,\n"},
        {"single empty tag writes nothing", {.tags = {""}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(header_of(preset::write_preset_file(c.meta, {})), c.header);
    }
}

TEST(PresetFileReader, HeaderRules) {
    struct Case {
        const char* label;
        std::string header;
        PresetMeta meta;
    };
    // Empty tag pieces are dropped but blanks are kept: ",a,, b," splits into "", "a", "", " b",
    // "" and yields "a" and " b". A repeated key replaces the earlier value as a whole, so
    // tags=b,c does not add to tags=a.
    const Case cases[] = {
        {"first = only", "name=a=b\n", {.name = "a=b"}},
        {"keys compared exactly", "Name=x\n name=y\nname =z\n", {}},
        {"CR only before LF", "name=a\r\ncomment=b\rc\n", {.name = "a", .comment = "b\rc"}},
        {"last line without LF counts", "author=me", {.author = "me"}},
        {"lone CR at the end stays", "author=me\r", {.author = "me\r"}},
        {"later line replaces", "name=one\nname=two\ntags=a\ntags=b,c\n", {.name = "two", .tags = {"b", "c"}}},
        {"tag pieces", "tags=,a,, b,\n", {.tags = {"a", " b"}}},
        {"commas only read as no tags", "tags=,\n", {}},
        {"default 1 then 0", "default=1\ndefault=0\n", {}},
        {"default true is false", "default=true\n", {}},
        {"default 1", "default=1\n", {.is_default = true}},
        {"blank and bare lines skipped, unknown keys ignored", "\n\nnoequals\nx=1\nuuid=u\n", {.uuid = "u"}},
        {"empty value", "category=\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Held in a variable because the state that is read back is a view into these bytes.
        const auto bytes = file_with_header(c.header);
        const auto file = preset::read_preset_file(bytes);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->meta, c.meta);
        EXPECT_EQ(std::vector<std::uint8_t>(file->state.begin(), file->state.end()), (std::vector<std::uint8_t>{1, 2}));
    }
}

TEST(PresetFileReader, StructureRefusals) {
    const std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
        bool readable;
    };
    // The header length 4 over "a=b" takes in the first zero of the next field and leaves 7 bytes
    // for the 8-byte state length. The two maximum lengths catch sums that wrap: 12 + (2^32-1) is
    // 11 in 32 bits, and 20 + (2^64-1) is 19 in 64 bits. C3 28 lacks a continuation byte, and ED
    // A0 80 encodes the surrogate U+D800.
    const Case cases[] = {
        {"11 bytes", ByteBuilder().text("PLPS").u32(1).zeros(3).build(), false},
        {"wrong magic", ByteBuilder().text("PLPX").u32(1).u32(0).u64(0).build(), false},
        {"version 2", ByteBuilder().text("PLPS").u32(2).u32(0).u64(0).build(), false},
        {"header longer than the data", ByteBuilder().text("PLPS").u32(1).u32(4).text("a=b").u64(0).build(), false},
        {"header length 2^32-1", ByteBuilder().text("PLPS").u32(1).u32(0xFFFFFFFF).u64(0).build(), false},
        {"state length field missing", ByteBuilder().text("PLPS").u32(1).u32(0).zeros(7).build(), false},
        {"state past the end", ByteBuilder().text("PLPS").u32(1).u32(0).u64(3).zeros(2).build(), false},
        {"state length 2^64-1", ByteBuilder().text("PLPS").u32(1).u32(0).u64(max64).zeros(2).build(), false},
        {"header not UTF-8", file_with_header("name=\xC3\x28\n"), false},
        {"surrogate in header", file_with_header("name=\xED\xA0\x80\n"), false},
        {"extra bytes after state", ByteBuilder().raw(file_with_header("name=x\n")).zeros(5).build(), true},
        {"minimal", ByteBuilder().text("PLPS").u32(1).u32(0).u64(0).build(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(preset::read_preset_file(c.bytes).has_value(), c.readable);
    }
}

TEST(PresetFile, RoundTrip) {
    const PresetMeta meta{"0b1c2d3e-0000-4000-8000-000000000000", "Br\xC3\xBCt = loud", "Bass", "Me", "Say \"hi\"",
                          {"warm", " wide"}, true};
    // 10, 13 and 61 are LF, CR and "=", which have a meaning in the header but must pass through
    // the state untouched.
    const std::vector<std::uint8_t> state = {0, 255, 10, 13, 61};
    const auto bytes = preset::write_preset_file(meta, state);
    const auto file = preset::read_preset_file(bytes);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->meta, meta);
    EXPECT_EQ(std::vector<std::uint8_t>(file->state.begin(), file->state.end()), state);
    EXPECT_EQ(file->state.data(), bytes.data() + bytes.size() - state.size());  // a view, not a copy
}

TEST(PresetExtension, Validation) {
    struct Case {
        std::string in;
        bool ok;
        std::string out;  // extension or error text
    };
    const std::string long65(65, 'a');
    // Blanks, here including the em space E2 80 83, go before the leading dots. Reserved names
    // match in any letter case but as a whole, so "zipx" passes. Length is counted in bytes and
    // judged before the characters: 63 letters plus a two-byte letter make 65, reported as too
    // long.
    const Case cases[] = {
        {" \t..tolvanepreset\xE2\x80\x83 ", true, "tolvanepreset"},
        {"TolvanePreset", true, "TolvanePreset"},
        {"zipx", true, "zipx"},
        {"a-b_c9", true, "a-b_c9"},
        {"9x", true, "9x"},
        {"...", false, "preset extension must not be empty"},
        {"  ", false, "preset extension must not be empty"},
        {"ZIP", false, "preset extension \".ZIP\" is reserved by another preset/archive format"},
        {"..vstPreset", false, "preset extension \".vstPreset\" is reserved by another preset/archive format"},
        {" aupreset", false, "preset extension \".aupreset\" is reserved by another preset/archive format"},
        {"-x", false, "preset extension \"-x\" may only contain ASCII letters, digits, `-`, or `_`"},
        {"_x", false, "preset extension \"_x\" may only contain ASCII letters, digits, `-`, or `_`"},
        {".a.b", false, "preset extension \".a.b\" may only contain ASCII letters, digits, `-`, or `_`"},
        {"caf\xC3\xA9", false, "preset extension \"caf\xC3\xA9\" may only contain ASCII letters, digits, `-`, or `_`"},
        {long65, false, "preset extension \"" + long65 + "\" is too long (max 64 chars)"},
        {std::string(64, 'b'), true, std::string(64, 'b')},
        {std::string(63, 'c') + "\xC3\xA9", false,
         "preset extension \"" + std::string(63, 'c') + "\xC3\xA9\" is too long (max 64 chars)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const auto r = preset::validate_preset_ext(c.in);
        ASSERT_EQ(r.ok(), c.ok);
        EXPECT_EQ(c.ok ? r.value() : r.error(), c.out);
    }
}

}  // namespace
