/*
 * Runs tables of input and expected result through the channel parser, the lower-casing helper and
 * the source picker. A channel text from 1 to 16 becomes a zero-based cell, so "+16" gives 15,
 * while the omni words give 255 and rejected text gives no value. Source picking tries an exact
 * name first, then the first name that contains the text in any case. The tests share no state.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "plarn/standalone/midi_input.hpp"

namespace plarn::standalone {
namespace {

struct ChannelCase {
    std::string text;
    std::optional<std::uint8_t> cell;  // none: rejected
};

TEST(MidiChannelParse, AcceptsOmniAndOneToSixteenOnly) {
    const ChannelCase cases[] = {
        {"omni", 255},
        {"  OmNi \t", 255},
        {"ALL", 255},
        {"\u00a0all\u3000", 255},  // Unicode blanks count as blanks
        {"1", 0},
        {"+16", 15},
        {"016", 15},
        {"0003", 2},
        {" 10\n", 9},
        {"0", std::nullopt},
        {"17", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1.0", std::nullopt},
        {"++1", std::nullopt},
        {"1 2", std::nullopt},
        {"256", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"omni1", std::nullopt},
        {"\xef\xbc\x91", std::nullopt},  // a full-width digit is no digit
    };
    for (const ChannelCase& c : cases) {
        const std::optional<MidiChannel> parsed = MidiChannel::parse(c.text);
        // A mismatch here leaves the test, so in the branch below both optionals hold a value and
        // c.cell can be dereferenced.
        ASSERT_EQ(parsed.has_value(), c.cell.has_value()) << '"' << c.text << '"';
        if (parsed) {
            EXPECT_EQ(parsed->cell_value(), *c.cell) << c.text;
        }
    }
}

TEST(MidiNameMatching, LowerCasesBeyondAscii) {
    EXPECT_EQ(midi::lower_case("IAC Driver Bus 1"), "iac driver bus 1");
    EXPECT_EQ(midi::lower_case("\xc3\x84RGER"), "\xc3\xa4rger");                  // Ä
    EXPECT_EQ(midi::lower_case("\xd0\x9c\xd0\x98\xd0\x94\xd0\x98"), "\xd0\xbc\xd0\xb8\xd0\xb4\xd0\xb8");  // МИДИ
    // The literal is split because a hex escape takes in every hex digit that follows, so the B
    // would otherwise become part of it.
    EXPECT_EQ(midi::lower_case("a\xff" "B"), "a\xff" "b");  // stray bytes kept
}

TEST(MidiNameMatching, ExactNameWinsOverAnEarlierSubstringMatch) {
    // Source 0 has no name, so index 1 is the lowest that can be picked.
    const std::vector<midi::MidiSource> sources = {
        {0, std::nullopt},
        {1, "Keys Pro"},
        {2, "Keys"},
        {3, "keys"},
    };
    struct Case {
        std::string wanted;
        std::optional<std::size_t> index;
    };
    const Case cases[] = {
        {"Keys", 2},    // exact beats the earlier "Keys Pro"
        {"keys", 3},
        {"KEYS", 1},    // no exact match: the first containing it in any case
        {"pro", 1},
        {"", 1},        // empty text: the first named source
        {"Pads", std::nullopt},
    };
    for (const Case& c : cases) {
        const midi::MidiSource* picked = midi::pick_source(sources, c.wanted);
        ASSERT_EQ(picked != nullptr, c.index.has_value()) << c.wanted;
        if (picked) {
            EXPECT_EQ(picked->index, *c.index) << c.wanted;
        }
    }
    // With no named source at all, even the empty text finds nothing and the result is null.
    EXPECT_EQ(midi::pick_source({{0, std::nullopt}}, ""), nullptr);
}

}  // namespace
}  // namespace plarn::standalone
