/*
 * Renders blocks through a real plug-in instance and the chunked driver, to give tests a reference
 * output. The constructor resets the instance and sizes the scratch memory for 1024 frames, so a
 * block must not be longer. The block overloads wrap float or double channels in a buffer view and
 * hand it to run, which builds the process context around the shared event lists and drives the
 * instance.
 */
#pragma once
// The processor driven directly through the chunked driver: the bits a plug-in
// format's render path must give for the same input.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "plarn/core/buffer.hpp"
#include "plarn/core/chunked_process.hpp"
#include "plarn/plugin/plugin_instance.hpp"
#include "plugins/parvolent/lib/parvolent.hpp"

namespace parvolent::testing {

// Four input channels (main and sidechain pairs) and two outputs, up to 1024 frames.
struct DriverReference {
    plarn::PluginInstance<Parvolent> instance =
        plarn::PluginInstance<Parvolent>::create(std::make_shared<ParvolentParams>());
    plarn::ScratchBuffers scratch = plarn::buffer::new_scratch();
    plarn::EventList events{1024}, scratch_events{1024}, output{1024};
    std::vector<plarn::ParamInfo> infos;
    double rate;

    explicit DriverReference(double r) : rate(r) {
        instance.reset(plarn::ResetInfo{rate, 1024, plarn::ProcessMode::Realtime});
        plarn::buffer::prepare_scratch(scratch, 4, 2, 1024);
        // Kept as a member because each run hands the same infos to its context.
        infos = instance.params->param_infos();
    }
    void run(plarn::AudioBuffer& view) {
        // Drops the events of the previous block, so output holds those of the latest run only.
        output.clear();
        plarn::ProcessContext context{events, scratch_events, plarn::TransportInfo{}, output, infos, rate,
                                      nullptr, nullptr, 32, plarn::ProcessMode::Realtime};
        (void)plarn::chunked_process::run_chunked(instance, *instance.params, view, context);
    }
    // 32-bit host channels, through the framework's marshalling.
    void block(const float* const* in, float* const* out, std::uint32_t frames) {
        plarn::AudioBuffer view;
        plarn::buffer::marshal_f32_block(view, scratch, in, out, 4, 2, frames, false);
        run(view);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            // The engine's side of the view is double precision, so the samples are narrowed on
            // the way out.
            for (std::uint32_t i = 0; i < frames; ++i) out[ch][i] = static_cast<float>(view.outputs[ch][i]);
        }
    }
    void block(const std::vector<const float*>& in, std::vector<std::vector<float>>& out, std::uint32_t frames) {
        // Needs four input channels and two outputs that already hold at least frames samples.
        float* const outs[2] = {out[0].data(), out[1].data()};
        block(in.data(), outs, frames);
    }
    void block(const std::vector<const double*>& in, std::vector<std::vector<double>>& out, std::uint32_t frames) {
        std::vector<std::span<const double>> ins;
        for (const double* p : in) ins.emplace_back(p, frames);
        std::vector<std::span<double>> outs{{out[0].data(), frames}, {out[1].data(), frames}};
        plarn::AudioBuffer view;
        // The view refers straight to the caller's memory, with no scratch copy, so the results
        // land in out during the run.
        view.inputs = ins;
        view.outputs = outs;
        view.num_frames = frames;
        run(view);
    }
};

}  // namespace parvolent::testing
