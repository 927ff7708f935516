// The instance's sub-block step adds nothing that allocates to the driver's
// path: parameter changes, the process context, the FTZ scope, meter writes
// and a publishing attempt after every sub-block.
#include <gtest/gtest.h>

#include <vector>

#include "plarn/core/chunked_process.hpp"
#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/plugin/tests/plugin_fakes.hpp"
#include "plarn/testing/alloc_counter.hpp"

namespace plarn {
namespace {

using testing::FakeParams;
using testing::kAccurateId;
using testing::kMeterBase;

// Writes a snapshot into the slot's reserved buffer, so publishing stays on and
// every sub-block makes an attempt.
struct QuietLogic : PluginLogicDefaults {
    using ParamSet = FakeParams;
    static std::vector<BusLayout> bus_layouts() { return {BusLayout::stereo()}; }
    void reset(FakeParams&, const ResetInfo&) {}
    // Scales each input by the parameter's current plain value, so the output reveals which change
    // was in force for a sub-block. It indexes inputs by output channel and thus needs at least as
    // many inputs as outputs, which the two-in, two-out block below meets.
    ProcessStatus process(FakeParams&, const AudioBuffer& buffer, const EventList&,
                          const LogicProcessContext& context) {
        for (std::size_t ch = 0; ch < buffer.outputs.size(); ++ch) {
            auto in = buffer.input(ch);
            auto out = buffer.output(ch);
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = in[i] * context.param_reader(kAccurateId);
        }
        context.meter_writer(kMeterBase + 1, 0.25f);
        // One event per call, so the output list's size counts the sub-blocks.
        context.output_events.push(Event::note_on(NoteData{0, 0, 60, 1}, 0));
        return 0;
    }
    bool snapshot_into(std::vector<std::uint8_t>& buffer) {
        // Sixteen bytes stay within the instance's snapshot capacity of 256, so push_back need not
        // grow the buffer.
        for (std::uint8_t i = 0; i < 16; ++i) buffer.push_back(i);
        return true;
    }
};
static_assert(PluginLogic64<QuietLogic>);

TEST(PluginInstanceAllocation, ProcessedBlocksAllocateNothing) {
    constexpr std::size_t kFrames = 256;
    auto instance = PluginInstance<QuietLogic>::create(std::make_shared<FakeParams>());
    instance.reset(ResetInfo{48000.0, kFrames, ProcessMode::Realtime});
    ASSERT_TRUE(instance.publishing.on);

    // Descriptors, event lists, scratch and sample buffers are built before counting starts, since
    // their setup may allocate.
    const std::vector<ParamInfo> infos = instance.params->param_infos();
    EventList events{32}, scratch_events{32}, outputs{32};
    ScratchBuffers scratch = buffer::new_scratch();
    buffer::prepare_scratch(scratch, 2, 2, kFrames);
    std::vector<float> in(kFrames, 0.5f), out_l(kFrames), out_r(kFrames);
    const float* ins[] = {in.data(), in.data()};
    float* outs[] = {out_l.data(), out_r.data()};

    for (int block = 0; block < 4; ++block) {
        events.clear();
        outputs.clear();
        events.push(Event::param_change(ParamChangeData{2.0, kAccurateId}, 0));
        // The change at frame 128 splits the 256 frames in two: frame 0 gives 0.5 * 2.0 = 1.0 and
        // frame 200 gives 0.5 * 3.0 = 1.5.
        events.push(Event::param_change(ParamChangeData{3.0, kAccurateId}, 128));
        // Opened after the input events are pushed, so the count covers marshalling, building the
        // context and the chunked run.
        plarn::testing::AllocationScope scope;
        AudioBuffer view;
        buffer::marshal_f32_block(view, scratch, ins, outs, 2, 2, kFrames, false);
        ProcessContext context{events, scratch_events, TransportInfo{}, outputs, infos, 48000.0, nullptr, nullptr,
                               32, ProcessMode::Realtime};
        chunked_process::run_chunked(instance, *instance.params, view, context);
        EXPECT_EQ(scope.count(), 0u) << "block " << block;
        EXPECT_EQ(view.outputs[0][0], 1.0);
        EXPECT_EQ(view.outputs[1][200], 1.5);
        EXPECT_EQ(outputs.size(), 2u);
    }
    EXPECT_EQ(instance.meters->read(kMeterBase + 1), 0.25f);
    auto published = instance.snapshot_slot->read_offthread();
    ASSERT_TRUE(published.has_value());
    // The size of one snapshot, not the sum of all attempts, as the buffer is emptied before each
    // one.
    EXPECT_EQ(published->size(), 16u);
}

}  // namespace
}  // namespace plarn
