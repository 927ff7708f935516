// The standalone's editor bridge against a live instance, with the real output
// callback applying what the bridge queues.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "editor_bridge_rig.hpp"
#include "plarn/core/editor.hpp"

namespace plarn::standalone {
namespace {

using testing::LiveRig;
using testing::StatefulPlugin;
using parvolent::Parvolent;

// An id the parameter set does not hold.
std::uint32_t unknown_id(const Params& params) {
    // Counts down from a high number until the set has no value for the id, so the result is
    // unknown whatever ids the product uses.
    std::uint32_t id = 0x00FFFFFF;
    while (params.get_plain(id)) --id;
    return id;
}

TEST(StandaloneEditorBridge, ContextSharesTheInstancesParameterSetAndExtensions) {
    LiveRig<Parvolent> rig;
    const PluginContext context = rig.context();
    ASSERT_TRUE(context.bridge);
    EXPECT_NE(dynamic_cast<ClosureBridge*>(context.bridge.get()), nullptr);
    // The same object and not a copy, which is why edits need no transfer to reach the engine.
    EXPECT_EQ(context.params.get(), rig.shares.params.get());
    EXPECT_EQ(context.extensions, nullptr);
}

TEST(StandaloneEditorBridge, MissingHandlesAreADeclarationFailure) {
    LiveRig<Parvolent> rig;
    // The queue for pending states is the missing handle. The failure comes when the context is
    // built, not when a first state is sent.
    EXPECT_THROW(standalone_editor_context<Parvolent>(rig.shares.plugin, nullptr, rig.shares.transport,
                                                      rig.pending_resize),
                 Fatal);
}

TEST(StandaloneEditorBridge, ParameterOperationsGoStraightToTheSharedSet) {
    LiveRig<Parvolent> rig;
    const PluginContext context = rig.context();
    EditorBridge& bridge = *context.bridge;
    const Params& params = *rig.shares.params;
    const std::vector<ParamInfo> infos = params.param_infos();
    ASSERT_FALSE(infos.empty());

    std::size_t checked = 0;
    for (const ParamInfo& info : infos) {
        const std::uint32_t id = info.id;
        bridge.begin_edit(id);
        bridge.set_param(id, 0.25);
        bridge.end_edit(id);
        // No audio block has run: the editor's write is visible at once.
        EXPECT_EQ(bridge.get_param(id), params.get_normalized(id).value()) << id;
        EXPECT_EQ(bridge.get_param_plain(id), params.get_plain(id).value()) << id;
        const std::string text = params.format_value(id, params.get_plain(id).value()).value_or("");
        EXPECT_EQ(bridge.format_param(id), text) << id;
        // The old text shows that the call replaces the string's content and does not append to
        // it.
        std::string into = "left over";
        bridge.format_param_into(id, into);
        EXPECT_EQ(into, text) << id;
        ++checked;
    }
    // Ensures that the loop covered the whole set and that no parameter is missing from the list.
    EXPECT_EQ(checked, params.param_count());

    // Writing to an unknown id has no effect and raises no error. Reading gives 0.0, and its text
    // is whatever the set makes of 0.0, or empty.
    const std::uint32_t none = unknown_id(params);
    bridge.set_param(none, 0.75);
    EXPECT_EQ(bridge.get_param(none), 0.0);
    EXPECT_EQ(bridge.get_param_plain(none), 0.0);
    EXPECT_EQ(bridge.format_param(none), params.format_value(none, 0.0).value_or(""));
}

TEST(StandaloneEditorBridge, ResizeRequestsNeedBothSidesAndTheLastOneWins) {
    LiveRig<Parvolent> rig;
    const PluginContext context = rig.context();
    EditorBridge& bridge = *context.bridge;
    struct Case {
        std::uint32_t width, height;
        bool granted;
        // The expected content after the request. A refused request leaves the value of the row
        // before, so the order of the rows matters.
        std::uint64_t cell;
    };
    // Width takes the upper 32 bits and height the lower 32, so one atomic store carries both and
    // a reader cannot see a mixed pair. Zero on either side is refused; the largest values fill
    // both halves without running into each other.
    const Case cases[] = {
        {0, 600, false, 0},
        {800, 0, false, 0},
        {800, 600, true, (std::uint64_t{800} << 32) | 600},
        {1200, 900, true, (std::uint64_t{1200} << 32) | 900},
        {0, 0, false, (std::uint64_t{1200} << 32) | 900},
        {0xFFFFFFFF, 0xFFFFFFFF, true, 0xFFFFFFFFFFFFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bridge.request_resize(c.width, c.height), c.granted) << c.width << 'x' << c.height;
        EXPECT_EQ(rig.pending_resize->load(), c.cell) << c.width << 'x' << c.height;
    }
}

TEST(StandaloneEditorBridge, MetersReadTheInstancesStore) {
    LiveRig<Parvolent> rig;
    const PluginContext context = rig.context();
    EditorBridge& bridge = *context.bridge;
    // The guard ends with this statement while the store lives on in the instance, so run_block
    // below can take the plug-in mutex.
    MeterStore& meters = *rig.shares.plugin->lock()->meters;
    meters.write(MeterStore::kMeterIdBase, 0.5f);
    // The store holds 256 ids from its base, so an offset of 255 is the last valid one. The next
    // id, and one far below the base, read as 0.
    meters.write(MeterStore::kMeterIdBase + 255, -3.25f);
    EXPECT_EQ(bridge.get_meter(MeterStore::kMeterIdBase), 0.5f);
    EXPECT_EQ(bridge.get_meter(MeterStore::kMeterIdBase + 255), -3.25f);
    EXPECT_EQ(bridge.get_meter(MeterStore::kMeterIdBase + 256), 0.0f);
    EXPECT_EQ(bridge.get_meter(5), 0.0f);

    // What the engine publishes while audio runs reaches the editor.
    for (int i = 0; i < 4; ++i) rig.run_block();
    for (std::uint32_t id : rig.shares.params->meter_ids()) EXPECT_EQ(bridge.get_meter(id), meters.read(id)) << id;
}

struct TransportCase {
    // Tempo is in thousandths of a BPM, position in millionths of a beat and rate in Hz. The
    // fields after these inputs are the values expected from the bridge.
    std::uint64_t tempo, position, rate;
    bool playing;
    double bpm, beats, seconds;
    std::int64_t samples;
};

TEST(StandaloneEditorBridge, TransportIsASnapshotOfTheStandaloneTransport) {
    LiveRig<Parvolent> rig;
    const PluginContext context = rig.context();
    EditorBridge& bridge = *context.bridge;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // In the first row 2000000 is 2 beats, which at 120 BPM last 1 second, or 48000 samples. With
    // tempo 0 the beats remain, but seconds and samples are 0 instead of a division by zero. In
    // the last row the sample count would exceed the signed 64-bit range and stops at its maximum.
    const TransportCase cases[] = {
        {120000, 2000000, 48000, false, 120.0, 2.0, 1.0, 48000},
        {120000, 2000000, 48000, true, 120.0, 2.0, 1.0, 48000},
        {0, 5000000, 48000, true, 0.0, 5.0, 0.0, 0},
        {90500, 1500000, 44100, false, 90.5, 1.5, 1.5 * 60.0 / 90.5, static_cast<std::int64_t>(1.5 * 60.0 / 90.5 * 44100.0)},
        {1, kMax, 48000, true, 0.001, static_cast<double>(kMax) / 1e6, static_cast<double>(kMax) / 1e6 * 60.0 / 0.001,
         std::numeric_limits<std::int64_t>::max()},
    };
    for (const TransportCase& c : cases) {
        rig.shares.transport->tempo.store(c.tempo);
        rig.shares.transport->position.store(c.position);
        rig.shares.transport->sample_rate.store(c.rate);
        rig.shares.transport->playing.store(c.playing);
        // The same bridge serves all rows, so each call has to read the transport afresh.
        const std::optional<TransportInfo> t = bridge.transport();
        ASSERT_TRUE(t);
        EXPECT_EQ(t->tempo(), c.bpm) << c.tempo;
        EXPECT_EQ(t->position_beats(), c.beats) << c.tempo;
        EXPECT_EQ(t->position_seconds(), c.seconds) << c.tempo;
        EXPECT_EQ(t->position_samples(), c.samples) << c.tempo;
        EXPECT_EQ(t->time_sig_numerator(), 4);
        EXPECT_EQ(t->time_sig_denominator(), 4);
        EXPECT_EQ(t->playing(), c.playing);
        EXPECT_FALSE(t->recording());
        EXPECT_FALSE(t->loop_active());
        EXPECT_EQ(t->bar_start_beats(), 0.0);
        EXPECT_EQ(t->loop_start_beats(), 0.0);
        EXPECT_EQ(t->loop_end_beats(), 0.0);
    }
}

TEST(StandaloneEditorBridge, OnlyTheLastOfTwoStatesSentBetweenBlocksIsLoaded) {
    LiveRig<StatefulPlugin> rig;
    const PluginContext context = rig.context();
    EditorBridge& bridge = *context.bridge;
    rig.run_block();
    EXPECT_TRUE(bridge.get_state().empty());  // published, but nothing loaded yet

    bridge.set_state({1, 1, 1});
    // The queue has one slot, so this state replaces the one before it, which is never loaded.
    bridge.set_state({2, 2});
    {
        // The inner block releases the mutex before run_block; the callback only try-locks it and
        // could not load the state while it is held.
        auto instance = rig.shares.plugin->lock();
        EXPECT_TRUE(instance->logic.loaded.empty()) << "the bridge must not load states itself";
    }
    rig.run_block();
    {
        auto instance = rig.shares.plugin->lock();
        ASSERT_EQ(instance->logic.loaded.size(), 1u);
        EXPECT_EQ(instance->logic.loaded[0], (std::vector<std::uint8_t>{2, 2}));
        // The replaced state causes no notification either.
        EXPECT_EQ(instance->logic.state_changes, 1);
    }
    // The block published the loaded state; the editor reads it back.
    EXPECT_EQ(bridge.get_state(), (std::vector<std::uint8_t>{2, 2}));
}

TEST(StandaloneEditorBridge, ThisProductPublishesNoStateAndAcceptsQueuedOnes) {
    LiveRig<Parvolent> rig;
    const PluginContext context = rig.context();
    EditorBridge& bridge = *context.bridge;
    bridge.set_state({9, 9, 9});
    // The state waits in the queue until a block runs, even for a product that publishes none.
    EXPECT_EQ(rig.shares.pending_state->size(), 1u);
    rig.run_block();
    EXPECT_TRUE(rig.shares.pending_state->empty());
    EXPECT_TRUE(bridge.get_state().empty());
}

TEST(StandaloneEditorBridge, GetStateOnAFailedPluginMutexIsEmpty) {
    LiveRig<StatefulPlugin> rig;
    const PluginContext context = rig.context();
    EditorBridge& bridge = *context.bridge;
    bridge.set_state({4, 5});
    rig.run_block();
    // A state must be readable first; otherwise the empty result at the end could simply mean that
    // nothing was ever loaded.
    ASSERT_EQ(bridge.get_state(), (std::vector<std::uint8_t>{4, 5}));
    try {
        // The guard is destroyed while the exception unwinds, and that marks the mutex as
        // poisoned.
        auto guard = rig.shares.plugin->lock();
        throw std::runtime_error("fails while holding the plug-in");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(rig.shares.plugin->is_poisoned());
    // The instance still holds {4, 5}, but a poisoned mutex gives the editor an empty state and no
    // exception.
    EXPECT_TRUE(bridge.get_state().empty());
}

}  // namespace
}  // namespace plarn::standalone
