// Nothing on the audio path allocates once the scratch is prepared: marshalling,
// splitting, rebasing (SysEx included), the step's output pushes and the
// output-offset fix-up.
#include <gtest/gtest.h>

#include <vector>

#include "plarn/core/buffer.hpp"
#include "plarn/core/chunked_process.hpp"
#include "plarn/core/tests/chunked_fakes.hpp"
#include "plarn/testing/alloc_counter.hpp"

namespace plarn {
namespace {

using testing::FakeParams;
using testing::kAccurateId;
using testing::kPlainId;

// A step that does what a plug-in does: reads inputs, writes outputs, reads its
// events and SysEx bytes, pushes output events.
struct GainStep {
    // Needs at least as many inputs as outputs, and inputs that are not shared in place, because
    // each output frame is computed from the input slice of the same index.
    ProcessStatus process_chunk(const AudioBuffer& view, const EventList& events, const ChunkContext& context) {
        for (std::size_t ch = 0; ch < view.outputs.size(); ++ch) {
            auto in = view.input(ch);
            auto out = view.output(ch);
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0.5 * in[i];
        }
        for (const Event& e : events) {
            // Reading the payload through the list handed to the step checks that the rebased
            // event still finds its bytes after the copy.
            if (e.kind() == EventKind::SysEx) sysex_bytes += events.sysex_payload(e)->size();
        }
        // Pushed once per call, so the number of output events equals the number of sub-blocks in
        // the block.
        context.output_events.push(Event::note_off(NoteData{0, 0, 60, 0}, 1));
        ++calls;
        return 0;
    }
    int calls = 0;
    std::size_t sysex_bytes = 0;
};

// The events cut each block at 64, 200 and 400, giving sub-blocks of 64, 136, 200 and 112 frames.
// The plain change at 100 and the SysEx messages cause no cut.
TEST(ChunkedAllocation, APreparedBlockAllocatesNothing) {
    constexpr std::size_t kFrames = 512;
    FakeParams params;
    // Fetched up front, since param_infos returns a new vector and would otherwise be counted.
    const std::vector<ParamInfo> infos = params.param_infos();
    EventList events{64};
    EventList scratch_events{64};
    EventList outputs{64};
    ScratchBuffers scratch = buffer::new_scratch();
    buffer::prepare_scratch(scratch, 2, 2, kFrames);

    std::vector<float> in_l(kFrames, 0.25f), in_r(kFrames, -0.25f), out_l(kFrames), out_r(kFrames);
    const float* ins[] = {in_l.data(), in_r.data()};
    float* outs[] = {out_l.data(), out_r.data()};
    const std::vector<std::uint8_t> sysex(300, 0x11);
    TransportInfo transport;
    transport.set_tempo(120.0);
    transport.set_playing(true);
    GainStep step;

    // Repeating the block shows that reused lists and scratch do not grow on later passes either.
    for (int block = 0; block < 3; ++block) {
        events.clear();
        outputs.clear();
        events.push(Event::note_on(NoteData{0, 0, 60, 100}, 0));
        events.push(Event::param_change(ParamChangeData{10.0, kAccurateId}, 64));
        events.push_sysex(70, sysex);
        events.push(Event::param_change(ParamChangeData{1.0, kPlainId}, 100));
        events.push(Event::transport(transport, 200));
        events.push_sysex(300, sysex);
        events.push(Event::param_mod(ParamModData{0.5, kAccurateId, ParamModData::kAllNotes}, 400));

        // Opened after the input events are pushed, so only marshalling and the chunked run are
        // counted, including building the view and the context.
        plarn::testing::AllocationScope scope;
        AudioBuffer view;
        buffer::marshal_f32_block(view, scratch, ins, outs, 2, 2, kFrames, false);
        ProcessContext context{events, scratch_events, transport, outputs, infos, 48000.0, nullptr, nullptr, 32,
                               ProcessMode::Realtime};
        chunked_process::run_chunked(step, params, view, context);
        EXPECT_EQ(scope.count(), 0u) << "block " << block;
    }
    // Three blocks of four sub-blocks each make 12 calls.
    EXPECT_EQ(step.calls, 3 * 4);
    // Both messages arrive once per block: 3 * 2 * 300 = 1800 bytes. A lost or repeated copy would
    // change the sum.
    EXPECT_EQ(step.sysex_bytes, 3 * 2 * sysex.size());
    // The list is cleared at the start of each block, so only the last block's four notes remain.
    EXPECT_EQ(outputs.size(), 4u);
}

TEST(ChunkedAllocation, MarshallingGrowsScratchPreparedTooSmall) {
    // The counter does see allocations: an unprepared scratch must grow.
    ScratchBuffers scratch = buffer::new_scratch();
    std::vector<float> in(256, 1.0f);
    const float* ins[] = {in.data()};
    AudioBuffer view;
    plarn::testing::AllocationScope scope;
    // A null output array goes with an output count of 0; the one input channel of 256 frames is
    // enough to force growth.
    buffer::marshal_f32_block(view, scratch, ins, nullptr, 1, 0, 256, false);
    EXPECT_GT(scope.count(), 0u);
}

}  // namespace
}  // namespace plarn
