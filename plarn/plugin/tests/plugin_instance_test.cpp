/*
 * Checks PluginInstance by driving a fake product through run_chunked and then reading what the
 * fake recorded about each call. A parameter change in the event list cuts the block into
 * sub-blocks, so the recorded entries show what the product saw before and after it. The checks
 * cover creation, reset, parameter changes, meters, snapshots and the floating-point control word,
 * and end with the default answers of a product.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "plarn/core/chunked_process.hpp"
#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/plugin/tests/plugin_fakes.hpp"

namespace plarn {
namespace {

using testing::FakeLogic;
using testing::FakeParams;
using testing::kAccurateId;
using testing::kMeterBase;

using Instance = PluginInstance<FakeLogic>;

// A product missing operations is not a plug-in.
struct NotAPlugin : PluginLogicDefaults {
    using ParamSet = FakeParams;
    static std::vector<BusLayout> bus_layouts() { return {}; }
};
static_assert(!PluginLogic64<NotAPlugin>);
static_assert(chunked_process::ChunkProcessor<Instance>);

// Members initialise in declaration order, so params has to stand before instance and infos, which
// are both built from it.
class PluginInstanceTest : public ::testing::Test {
protected:
    // The block carries only a frame count. Its context says 48000 Hz while a fresh instance holds
    // 44100, so a test can tell which of the two rates reached the product.
    ProcessStatus run_block(std::uint64_t frames, ProcessMode mode = ProcessMode::Offline) {
        AudioBuffer block;
        block.num_frames = frames;
        ProcessContext context{events, scratch, transport, outputs, infos, 48000.0, nullptr, nullptr, 0, mode};
        return chunked_process::run_chunked(instance, *instance.params, block, context);
    }

    std::shared_ptr<FakeParams> params = std::make_shared<FakeParams>();
    Instance instance = Instance::create(params);
    std::vector<ParamInfo> infos = params->param_infos();
    EventList events{16};
    EventList scratch{16};
    EventList outputs{16};
    TransportInfo transport;
};

TEST_F(PluginInstanceTest, CreateBuildsAnInstanceAroundTheSharedSet) {
    EXPECT_EQ(instance.params, params);
    EXPECT_EQ(instance.sample_rate, 44100.0);
    ASSERT_NE(instance.meters, nullptr);
    EXPECT_EQ(instance.meters->read(kMeterBase), 0.0f);
    ASSERT_NE(instance.snapshot_slot, nullptr);
    EXPECT_EQ(instance.extensions, nullptr);
    EXPECT_FALSE(instance.publishing.marker.has_value());
    // A product that writes no snapshot is asked once, at construction, and
    // then no more.
    EXPECT_EQ(instance.logic.snapshot_attempts, 1);
    EXPECT_FALSE(instance.publishing.on);
    // Two more blocks would raise the count to 3 if a step asked again while publishing is off.
    run_block(64);
    run_block(64);
    EXPECT_EQ(instance.logic.snapshot_attempts, 1);
    EXPECT_FALSE(instance.snapshot_slot->read_offthread().has_value());
}

TEST(PluginInstanceCreate, ProductThatWritesSnapshotsKeepsPublishing) {
    // The first attempt runs inside create(), before a test can set the product
    // up, so publishing is switched back on the way a host would see it stay on.
    auto instance = PluginInstance<FakeLogic>::create(std::make_shared<FakeParams>());
    instance.logic.snapshot = {1, 2, 3};
    instance.publishing.on = true;
    // A marker has to be present beforehand, or finding it empty after the block would prove
    // nothing.
    instance.publishing.marker = 99;
    EventList events{4}, scratch{4}, outputs{4};
    std::vector<ParamInfo> infos;
    AudioBuffer block;
    block.num_frames = 16;
    ProcessContext context{events, scratch, TransportInfo{}, outputs, infos, 48000.0, nullptr, nullptr, 0,
                           ProcessMode::Realtime};
    chunked_process::run_chunked(instance, *instance.params, block, context);
    EXPECT_TRUE(instance.publishing.on);
    EXPECT_FALSE(instance.publishing.marker.has_value());
    EXPECT_EQ(instance.snapshot_slot->read_offthread(), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(PluginInstanceCreate, RefusesAMissingParameterSet) {
    EXPECT_THROW(PluginInstance<FakeLogic>::create(nullptr), Fatal);
}

TEST_F(PluginInstanceTest, ResetSetsRateAndSnapsBeforeTheProductResets) {
    instance.reset(ResetInfo{96000.0, 1024, ProcessMode::Prefetch});
    EXPECT_EQ(instance.sample_rate, 96000.0);
    ASSERT_EQ(instance.logic.resets.size(), 1u);
    EXPECT_EQ(instance.logic.resets[0].max_block_size, 1024u);
    EXPECT_EQ(instance.logic.resets[0].process_mode, ProcessMode::Prefetch);
    // The fake notes these two from inside its own reset, so they pin the order: new rate and one
    // snap first, product second.
    EXPECT_EQ(instance.logic.rate_seen_at_reset, 96000.0);
    EXPECT_EQ(instance.logic.snaps_seen_at_reset, 1);
}

TEST_F(PluginInstanceTest, StepHandsTheProductItsSubBlockContext) {
    transport.set_tempo(100.0);
    transport.set_playing(true);
    events.push(Event::param_change(ParamChangeData{42.0, kAccurateId}, 100));
    // Counted as a difference because building the instance may already have set parameters.
    const int calls_before = params->set_plain_calls;

    EXPECT_EQ(run_block(256, ProcessMode::Offline), 7);

    // The change at frame 100 cuts 256 frames into 0 to 99 and 100 to 255, hence lengths of 100
    // and 156.
    ASSERT_EQ(instance.logic.processed.size(), 2u);
    const auto& first = instance.logic.processed[0];
    const auto& second = instance.logic.processed[1];
    EXPECT_EQ(first.frames, 100u);
    EXPECT_EQ(second.frames, 156u);
    EXPECT_EQ(second.offset, 100u);
    EXPECT_EQ(second.sample_rate, 48000.0);
    EXPECT_EQ(second.mode, ProcessMode::Offline);
    // The transport moves on with the sub-block: from position 0 at the block's start to 100 where
    // the second part begins.
    EXPECT_EQ(second.transport.position_samples(), 100);
    EXPECT_EQ(first.read_accurate, 0.0);
    EXPECT_EQ(second.read_accurate, 42.0);
    EXPECT_EQ(second.read_unknown, 0.0);
    EXPECT_FALSE(second.had_extensions);
    // The driver applies the change before the sub-block; the step does not
    // apply it a second time.
    EXPECT_EQ(params->set_plain_calls - calls_before, 1);
}

TEST_F(PluginInstanceTest, ChangesOutOfOrderEndAtTheLastOneInListOrder) {
    // The earlier offset comes second: the driver applies both before the second
    // sub-block, in list order, so the product sees the later entry's value. A step
    // that applied its own sub-block's changes again would bring back the first.
    events.push(Event::param_change(ParamChangeData{42.0, kAccurateId}, 100));
    events.push(Event::param_change(ParamChangeData{7.0, kAccurateId}, 50));
    const int calls_before = params->set_plain_calls;

    run_block(256);

    // Two parts, not three: the first runs up to frame 100, and the entry for frame 50 then lies
    // behind that point, so it makes no cut of its own.
    ASSERT_EQ(instance.logic.processed.size(), 2u);
    EXPECT_EQ(instance.logic.processed[0].read_accurate, 0.0);
    EXPECT_EQ(instance.logic.processed[1].read_accurate, 7.0);
    EXPECT_EQ(params->set_plain_calls - calls_before, 2);
}

TEST_F(PluginInstanceTest, MeterWriterFillsOnlyTheStoresSlots) {
    // The first two writes hit the lowest and highest slot of the 256 that start at kMeterBase.
    // The other three fall one past the end, on an unrelated id and one below the start, and have
    // to be dropped.
    instance.logic.meter_writes = {{kMeterBase, 0.5f},     {kMeterBase + 255, -3.0f},
                                   {kMeterBase + 256, 9.0f}, {5, 9.0f},
                                   {kMeterBase - 1, 9.0f}};
    run_block(32);
    EXPECT_EQ(instance.meters->read(kMeterBase), 0.5f);
    EXPECT_EQ(instance.meters->read(kMeterBase + 255), -3.0f);
    EXPECT_EQ(instance.meters->read(kMeterBase + 256), 0.0f);
    EXPECT_EQ(instance.meters->read(5), 0.0f);
    // Slots 1 to 254 were never written, so a nonzero value here would mean a rejected id had
    // landed inside the store.
    for (std::uint32_t slot = 1; slot < 255; ++slot) EXPECT_EQ(instance.meters->read(kMeterBase + slot), 0.0f);
}

#if PLARN_HAS_MXCSR
TEST_F(PluginInstanceTest, ProcessRunsWithFtzDazAndRestoresTheCallersModes) {
    const std::uint32_t original = FtzScope::read_control();
    // Round-toward-zero plus everything masked: a state the step must keep.
    // The low six bits are sticky exception flags; only the modes are compared.
    constexpr std::uint32_t kFlags = 0x3Fu;
    // Bits 0x6000 select the rounding mode, and both set means toward zero. From the usual 0x1F80,
    // for example, this gives 0x7F80.
    const std::uint32_t callers = (original & ~(FtzScope::kFtzDazBits | 0x6000u | kFlags)) | 0x6000u;
    FtzScope::write_control(callers);

    run_block(16);
    const std::uint32_t after_block = FtzScope::read_control();

    instance.logic.throw_in_process = true;
    EXPECT_THROW(run_block(16), std::runtime_error);
    const std::uint32_t after_throw = FtzScope::read_control();
    // The original word goes back before the first ASSERT, since a failing one leaves the test at
    // once and would carry these modes into later tests.
    FtzScope::write_control(original);

    ASSERT_EQ(instance.logic.processed.size(), 2u);
    EXPECT_EQ(instance.logic.processed[0].control_word & ~kFlags, callers | FtzScope::kFtzDazBits);
    EXPECT_EQ(after_block & ~kFlags, callers);
    EXPECT_EQ(after_throw & ~kFlags, callers);
}
#endif

TEST(PluginDefaults, AnswerTheNeutralValues) {
    // The fake is used directly here, with no instance around it, so the answers come straight
    // from the product type.
    FakeLogic logic;
    const auto loaded = logic.load_state(std::vector<std::uint8_t>{1, 2});
    EXPECT_TRUE(loaded.ok());
    EXPECT_TRUE(loaded.message().empty());
    EXPECT_TRUE(logic.save_state().empty());
    EXPECT_EQ(logic.latency(), 0u);
    EXPECT_EQ(logic.tail(), 0u);
    EXPECT_EQ(logic.snapshot_version(), 0u);
    EXPECT_TRUE(logic.preserve_dsp_state());
    EXPECT_EQ(FakeLogic::editor(std::make_shared<FakeParams>()), nullptr);
    const auto failed = LoadStateResult::failure("bad custom state");
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.message(), "bad custom state");
}

}  // namespace
}  // namespace plarn
