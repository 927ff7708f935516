// Cost of one host block on the audio path: 32-to-64-bit marshalling and the
// chunked driver splitting at sample-accurate changes, with a trivial step.
#include <benchmark/benchmark.h>

#include <vector>

#include "plarn/core/buffer.hpp"
#include "plarn/core/chunked_process.hpp"
#include "plarn/core/tests/chunked_fakes.hpp"

namespace {

using plarn::testing::FakeParams;
using plarn::testing::kAccurateId;

// Copies output by output from the input of the same index, so the view needs at least as many
// inputs as outputs, each input at least as long as its output. It ignores the events and the
// chunk context, which leaves the timing to the driver.
struct CopyStep {
    plarn::ProcessStatus process_chunk(const plarn::AudioBuffer& view, const plarn::EventList&,
                                       const plarn::ChunkContext&) {
        for (std::size_t ch = 0; ch < view.outputs.size(); ++ch) {
            auto in = view.input(ch);
            auto out = view.output(ch);
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = in[i];
        }
        return 0;
    }
};

void BM_MarshalStereoBlock(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    plarn::ScratchBuffers scratch = plarn::buffer::new_scratch();
    // Sized once, before the loop, for the largest call this run makes, so the set-up stays out of
    // the timing.
    plarn::buffer::prepare_scratch(scratch, 4, 2, frames);
    std::vector<float> in(frames, 0.5f), out_l(frames), out_r(frames);
    // Three channels share one buffer and the fourth is null, so the timed call also takes the
    // path for an input without a buffer.
    const float* ins[] = {in.data(), in.data(), in.data(), nullptr};
    float* outs[] = {out_l.data(), out_r.data()};
    plarn::AudioBuffer view;
    for (auto _ : state) {
        plarn::buffer::marshal_f32_block(view, scratch, ins, outs, 4, 2, frames, false);
        benchmark::DoNotOptimize(view.outputs[0].data());
    }
    // Counting frames rather than blocks makes the 64, 512 and 4096 runs comparable as frames per
    // second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames));
}
BENCHMARK(BM_MarshalStereoBlock)->Arg(64)->Arg(512)->Arg(4096);

void BM_RunChunkedWithChanges(benchmark::State& state) {
    constexpr std::size_t kFrames = 512;
    const auto changes = static_cast<std::uint32_t>(state.range(0));
    FakeParams params;
    const std::vector<plarn::ParamInfo> infos = params.param_infos();
    plarn::EventList events{256}, scratch_events{256}, outputs{256};
    for (std::uint32_t i = 0; i < changes; ++i) {
        // Multiplying before dividing spreads the changes evenly from offset 0, in ascending
        // order: 4 changes land at 0, 102, 204 and 307, and 15 land exactly 32 frames apart, the
        // last at 448.
        events.push(plarn::Event::param_change(plarn::ParamChangeData{static_cast<double>(i), kAccurateId},
                                               i * static_cast<std::uint32_t>(kFrames) / (changes + 1)));
    }
    plarn::ScratchBuffers scratch = plarn::buffer::new_scratch();
    plarn::buffer::prepare_scratch(scratch, 2, 2, kFrames);
    std::vector<float> in(kFrames, 0.5f), out(kFrames);
    const float* ins[] = {in.data(), in.data()};
    float* outs[] = {out.data(), out.data()};
    plarn::AudioBuffer view;
    // Marshalled once, only to build the 64-bit view; the loop reuses it, so no conversion is
    // timed here.
    plarn::buffer::marshal_f32_block(view, scratch, ins, outs, 2, 2, kFrames, false);
    CopyStep step;
    for (auto _ : state) {
        // The input events stay queued and are replayed on each iteration; only the output list
        // starts empty again.
        outputs.clear();
        plarn::ProcessContext context{events, scratch_events, plarn::TransportInfo{}, outputs, infos, 48000.0,
                                      nullptr, nullptr, 32, plarn::ProcessMode::Realtime};
        benchmark::DoNotOptimize(plarn::chunked_process::run_chunked(step, params, view, context));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(BM_RunChunkedWithChanges)->Arg(0)->Arg(4)->Arg(15);

}  // namespace
