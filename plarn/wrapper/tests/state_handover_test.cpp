/*
 * Follows a saved state through parsing, queueing and application to a plug-in instance, and back
 * out through saving. Envelopes are built with the real serializer and then damaged byte by byte
 * where a refusal is wanted. The fake logic records its load_state calls, so the tests can tell a
 * state without custom bytes from one whose bytes are empty.
 */
#include "plarn/wrapper/state_handover.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/wrapper/tests/wrapper_fakes.hpp"

namespace {

using namespace plarn;
using namespace plarn::wrapper;
using namespace plarn::wrapper::testing;

constexpr std::uint64_t kId = 0x1234;

// Mode is always 2.0 and only the gain varies. An empty `custom` is stored with length 0, which
// parses back as no custom state at all.
std::vector<std::uint8_t> envelope(double gain, std::vector<std::uint8_t> custom = {}, std::uint64_t id = kId) {
    const std::uint32_t ids[] = {kGainId, kModeId};
    const double values[] = {gain, 2.0};
    return state::serialize_state(id, ids, values, custom, {});
}

// `line` is everything the parse may print, newline included; empty means that the outcome must be
// silent.
struct Outcome {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool accepted;
    const char* line;
};

TEST(ReadStateEnvelope, EachOutcomeAndItsLine) {
    std::vector<std::uint8_t> version2 = envelope(-3.0);
    // Byte 4 belongs to the envelope version, so the parser reports version 2.
    version2[4] = 2;
    std::vector<std::uint8_t> corrupt = envelope(-3.0);
    // The custom-state length (after the 20-byte header and two 12-byte entries)
    // runs past the end.
    corrupt[44] = 0xE8;
    // The length is little-endian: 0xE8 + 0x03 * 256 = 1000 bytes, far more than the blob holds.
    // Its offset is 20 + 2 * 12 = 44.
    corrupt[45] = 0x03;
    const Outcome cases[] = {
        {"own", envelope(-3.0), true, ""},
        {"version 2", version2, false,
         "plarn: state blob carries envelope version 2; this build reads version 1 - load failed\n"},
        {"corrupt", corrupt, false, "plarn: state blob is a corrupt plarn envelope - load failed\n"},
        {"foreign", envelope(-3.0, {}, 0x9999), false, ""},
        {"not an envelope", {1, 2, 3}, false, ""},
    };
    for (const Outcome& c : cases) {
        ::testing::internal::CaptureStderr();
        // The expected identity stays kId, so the blob made with 0x9999 counts as another
        // plug-in's.
        const auto parsed = read_state_envelope(c.bytes, kId);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.what;
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.what;
    }
}

TEST(StateQueue, NewestReplacesTheWaitingState) {
    StateQueue queue;
    queue.push(custom_state_only({1}));
    queue.push(custom_state_only({2}));
    auto first = queue.pop();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->custom_state, std::vector<std::uint8_t>{2});
    // The replaced state {1} must not turn up after the newer one.
    EXPECT_EQ(queue.pop(), nullptr);
}

TEST(ApplyParsedState, CustomBytesOnlyWhenPresent) {
    auto instance = PluginInstance<StateLogic>::create(std::make_shared<TextParams>());
    // An envelope with custom length 0: values applied, load_state never called.
    auto values_only = read_state_envelope(envelope(-30.0), kId);
    ASSERT_TRUE(values_only.has_value());
    EXPECT_FALSE(values_only->custom_state.has_value());
    apply_parsed_state(instance, *values_only);
    EXPECT_EQ(instance.params->gain, -30.0);
    // One application snaps the smoothers once, after both values are set.
    EXPECT_EQ(instance.params->snaps, 1);
    EXPECT_TRUE(instance.logic.loads.empty());
    EXPECT_EQ(instance.logic.changes, 0);

    // The editor's set_state with empty bytes does reach load_state.
    apply_parsed_state(instance, custom_state_only({}));
    // Asserted, since the next line reads the first recorded load.
    ASSERT_EQ(instance.logic.loads.size(), 1u);
    EXPECT_TRUE(instance.logic.loads[0].empty());
    EXPECT_EQ(instance.logic.changes, 1);
    // A state made by custom_state_only has no values, so the gain from the first application
    // remains.
    EXPECT_EQ(instance.params->gain, -30.0);

    // A refused custom state is dropped; the values stay.
    instance.logic.fail_loads = true;
    auto with_custom = read_state_envelope(envelope(-6.0, {9, 9}), kId);
    ASSERT_TRUE(with_custom.has_value());
    apply_parsed_state(instance, *with_custom);
    // Values are applied before load_state runs, so its failure cannot hold them back.
    EXPECT_EQ(instance.params->gain, -6.0);
    // The fake records the bytes even when it refuses them, which shows that the load was
    // attempted.
    EXPECT_EQ(instance.logic.loads.back(), (std::vector<std::uint8_t>{9, 9}));
}

TEST(ApplyPendingState, TwoLoadsBeforeABlockApplyOnlyTheSecond) {
    auto instance = PluginInstance<StateLogic>::create(std::make_shared<TextParams>());
    StateQueue queue;
    for (double gain : {-20.0, -10.0}) {
        // The custom byte is the negated gain, 20 and then 10, so the recorded load tells which
        // state arrived.
        auto parsed = read_state_envelope(envelope(gain, {static_cast<std::uint8_t>(-gain)}), kId);
        // Values must be applied before the push, because the push moves the parsed state away.
        apply_values(*instance.params, *parsed);
        queue.push(std::move(*parsed));
    }
    // The second gain reads back before any pending state has been applied.
    EXPECT_EQ(instance.params->gain, -10.0);
    EXPECT_TRUE(apply_pending_state(queue, instance));
    // The first state was replaced in the queue, so nothing is left after one application.
    EXPECT_FALSE(apply_pending_state(queue, instance));
    ASSERT_EQ(instance.logic.loads.size(), 1u);
    // 10 comes from the gain of -10.0; a 20 here would mean that the older state survived.
    EXPECT_EQ(instance.logic.loads[0], std::vector<std::uint8_t>{10});
}

TEST(SaveStateEnvelope, CarriesValuesAndAnEmptyCustomState) {
    auto instance = PluginInstance<StateLogic>::create(std::make_shared<TextParams>());
    instance.params->gain = -7.5;
    const auto bytes = save_state_envelope(*instance.params, *instance.snapshot_slot, kId);
    const auto parsed = read_state_envelope(bytes, kId);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->values.size(), 2u);
    // The gain comes first in the stored order, and -7.5 returns exactly because values travel as
    // doubles.
    EXPECT_EQ(parsed->values[0], (std::pair<std::uint32_t, double>{kGainId, -7.5}));
    // The slot gave no custom bytes, so the length saved is 0 and the parser reports none.
    EXPECT_FALSE(parsed->custom_state.has_value());
}

}  // namespace
