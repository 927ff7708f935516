/*
 * Pins the byte format of a saved plug-in state from both directions: hand-built bytes go through
 * parse_state, and the output of serialize_state is compared with hand-built bytes or parsed
 * again. The layout is a 20-byte head with magic, version, plug-in id and entry count, then
 * 12-byte entries, then two blobs, each led by a 64-bit length. parse_state answers with a
 * variant, and accepted_state gives a pointer to the parsed values in it.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "plarn/utils/state.hpp"
#include "plarn/utils/tests/byte_builder.hpp"

namespace {

using plarn::state::ParseOutcome;
using plarn::state::ParsedState;
using plarn::testing::ByteBuilder;
namespace state = plarn::state;

constexpr std::uint64_t kId = 0x1122334455667788ULL;

// Fills the 20 fixed bytes: 4 of magic, 4 of version, 8 of id, 4 of count. n is written as given,
// so a test can claim more entries than it appends.
ByteBuilder envelope_head(std::uint32_t n, std::uint64_t id = kId) {
    ByteBuilder b;
    b.text("OAST").u32(1).u64(id).u32(n);
    return b;
}

struct OutcomeCase {
    const char* label;
    std::vector<std::uint8_t> bytes;
    // 0 is a state of this plug-in, 1 is data that does not begin with the magic and a version, 2
    // is UnsupportedVersion, 3 ForeignPlugin and 4 Corrupt. Reordering the variant's alternatives
    // breaks the table.
    std::size_t outcome;   // alternative index of ParseOutcome
    std::size_t entries;   // for accepted outcomes
};

TEST(StateEnvelopeReader, OutcomesOfCraftedBytes) {
    // The largest length catches a bounds check that adds the length to the position, since that
    // sum would wrap around.
    const std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
    // Magic and version must be there before anything counts as corrupt, so OAST alone gives 1
    // while version 1 with 19 bytes in total gives 4. The two blob lengths differ at the end of
    // the data: 7 bytes of the first are corrupt, but 7 bytes where the second would stand mean
    // that there is no second blob.
    const OutcomeCase cases[] = {
        {"empty", {}, 1, 0},
        {"OAS alone", ByteBuilder().text("OAS").build(), 1, 0},
        {"OAST without version", ByteBuilder().text("OAST").build(), 1, 0},
        {"wrong magic", ByteBuilder().text("OASX").u32(1).zeros(20).build(), 1, 0},
        {"version 2", ByteBuilder().text("OAST").u32(2).build(), 2, 0},
        {"version 1, 19 bytes", ByteBuilder().text("OAST").u32(1).zeros(11).build(), 4, 0},
        {"n = 0, nothing after 20", envelope_head(0).build(), 4, 0},
        {"n = 0, custom length cut short", envelope_head(0).zeros(7).build(), 4, 0},
        {"n = 0, zero custom length", envelope_head(0).u64(0).build(), 0, 0},
        {"n = 1000 in 40 bytes", envelope_head(1000).u32(7).f64(0.5).zeros(8).build(), 4, 0},
        {"entry cut in the middle", envelope_head(1).u32(7).zeros(4).build(), 4, 0},
        {"custom length 2^64-1", envelope_head(0).u64(max64).zeros(16).build(), 4, 0},
        {"custom length one past the end", envelope_head(0).u64(4).zeros(3).build(), 4, 0},
        {"second length 2^64-1", envelope_head(0).u64(0).u64(max64).build(), 4, 0},
        {"second length past the end", envelope_head(0).u64(0).u64(2).zeros(1).build(), 4, 0},
        {"second length field incomplete", envelope_head(0).u64(0).zeros(7).build(), 0, 0},
        {"trailing bytes ignored", envelope_head(1).u32(3).f64(1.0).u64(0).u64(0).zeros(9).build(), 0, 1},
        {"foreign id", envelope_head(2, kId + 1).u32(1).f64(1).u32(2).f64(2).u64(0).build(), 3, 2},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const ParseOutcome outcome = state::parse_state(c.bytes, kId);
        ASSERT_EQ(outcome.index(), c.outcome);
        if (const ParsedState* s = state::accepted_state(outcome)) {
            EXPECT_EQ(s->values.size(), c.entries);
            // A custom length of 0 reads back as no custom state, not as an empty one.
            EXPECT_FALSE(s->custom_state.has_value());
            EXPECT_TRUE(s->second_blob.empty());
        }
    }
}

TEST(StateEnvelopeReader, ReportsVersionAndForeignIdFound) {
    const auto v2 = state::parse_state(ByteBuilder().text("OAST").u32(2).build(), kId);
    ASSERT_TRUE(std::holds_alternative<state::UnsupportedVersion>(v2));
    EXPECT_EQ(std::get<state::UnsupportedVersion>(v2).version, 2u);

    const std::vector<std::uint32_t> ids = {10, 20};
    const std::vector<double> values = {0.25, -3.0};
    const auto blob = state::serialize_state(kId, ids, values, {}, {});
    const auto mine = state::parse_state(blob, kId);
    // Flipping the lowest bit gives another id, so the same blob is foreign to this reader. The
    // outcome still carries the parsed state, equal to what the owner gets.
    const auto theirs = state::parse_state(blob, kId ^ 1);
    ASSERT_TRUE(std::holds_alternative<state::ForeignPlugin>(theirs));
    EXPECT_EQ(std::get<state::ForeignPlugin>(theirs).plugin_id, kId);
    ASSERT_NE(state::accepted_state(mine), nullptr);
    EXPECT_EQ(std::get<state::ForeignPlugin>(theirs).state, *state::accepted_state(mine));
}

TEST(StateEnvelopeWriter, ExactLayout) {
    const std::vector<std::uint32_t> ids = {0xABCDEF};
    const std::vector<double> values = {1.5};
    const std::vector<std::uint8_t> custom = {9, 8};
    const std::vector<std::uint8_t> second = {7};
    // 20 bytes of head, 12 for the entry, 8 + 2 for the first blob and 8 + 1 for the second make
    // 51.
    const auto expected = envelope_head(1).u32(0xABCDEF).f64(1.5).u64(2).raw({9, 8}).u64(1).raw({7}).build();
    EXPECT_EQ(state::serialize_state(kId, ids, values, custom, second), expected);
}

TEST(StateEnvelopeWriter, RoundTripsValuesBitForBit) {
    // The repeated 5 shows that entries stay a list in their order, with no merging by id.
    const std::vector<std::uint32_t> ids = {1, 0xFFFFFFFF, 5, 5};
    const std::vector<double> values = {-0.0, std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity(), 1e-310};
    const std::vector<std::uint8_t> custom = {1, 2, 3};
    for (const bool with_custom : {false, true}) {
        SCOPED_TRACE(with_custom);
        const auto blob = state::serialize_state(kId, ids, values,
                                                 with_custom ? std::span<const std::uint8_t>(custom)
                                                             : std::span<const std::uint8_t>(),
                                                 {});
        const ParseOutcome outcome = state::parse_state(blob, kId);
        const ParsedState* s = state::accepted_state(outcome);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->values.size(), ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(s->values[i].first, ids[i]);
            // Compared as bits because NaN differs from itself and -0.0 equals 0.0 under ==.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(s->values[i].second), std::bit_cast<std::uint64_t>(values[i]));
        }
        EXPECT_EQ(s->custom_state.has_value(), with_custom);
        if (with_custom) {
            EXPECT_EQ(*s->custom_state, custom);
        }
        EXPECT_TRUE(s->second_blob.empty());
    }
}

TEST(StateEnvelopeWriter, UnequalListsWriteTheCountTheyWrite) {
    const std::vector<std::uint32_t> ids = {1, 2, 3};
    const std::vector<double> values = {0.1, 0.2};
    const std::vector<std::uint8_t> custom = {42};
    // 3 ids with 2 values make two entries, 1 id with 2 values makes one. The count in the head
    // must agree, or the reader would look for the custom blob at the wrong offset.
    for (const bool more_ids : {true, false}) {
        SCOPED_TRACE(more_ids);
        const std::span<const std::uint32_t> id_span =
            more_ids ? std::span<const std::uint32_t>(ids) : std::span<const std::uint32_t>(ids).first(1);
        const auto blob = state::serialize_state(kId, id_span, values, custom, {});
        const ParseOutcome outcome = state::parse_state(blob, kId);
        const ParsedState* s = state::accepted_state(outcome);
        ASSERT_NE(s, nullptr);
        const std::size_t n = more_ids ? 2 : 1;
        ASSERT_EQ(s->values.size(), n);
        EXPECT_EQ(s->values.back().first, ids[n - 1]);
        ASSERT_TRUE(s->custom_state.has_value());
        EXPECT_EQ(*s->custom_state, custom);
        // The second length is written even for an empty blob: 20 + 24 + 17 = 61 bytes for two
        // entries, 49 for one.
        EXPECT_EQ(blob.size(), state::kHeaderSize + state::kEntrySize * n + 8 + 1 + 8);
    }
}

TEST(StateLoadErrorText, MessageAndMalformed) {
    EXPECT_EQ(state::StateLoadError::message("bad extra bytes").display(), "bad extra bytes");
    EXPECT_EQ(state::StateLoadError::malformed("too short").display(), "malformed state: too short");
}

}  // namespace
