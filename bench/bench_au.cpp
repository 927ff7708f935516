// The cost the Audio Unit slot adds to the engine: the same plug-in, defaults at 1x,
// 48 kHz, 4 inputs and 2 outputs, 512-frame blocks, run once through the chunked
// driver on 64-bit buffers and once through libparvolent's process slot from
// 32-bit host buffers (conversion both ways, events, transport and the notifier
// checks included).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "plarn/au/au_records.hpp"
#include "plarn/core/buffer.hpp"
#include "plarn/core/chunked_process.hpp"
#include "plarn/plugin/plugin_instance.hpp"
#include "plugins/parvolent/lib/parvolent.hpp"

namespace {

constexpr std::size_t kFrames = 512;
constexpr double kRate = 48000.0;

std::vector<float> tone() {
    std::vector<float> samples(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        samples[i] = static_cast<float>(0.01 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / kRate));
    }
    return samples;
}

void BM_AuEngine(benchmark::State& state) {
    auto instance = plarn::PluginInstance<parvolent::Parvolent>::create(std::make_shared<parvolent::ParvolentParams>());
    instance.reset(plarn::ResetInfo{kRate, 1024, plarn::ProcessMode::Realtime});
    const std::vector<float> input = tone();
    std::vector<std::vector<double>> in(4, std::vector<double>(kFrames)), out(2, std::vector<double>(kFrames));
    for (std::size_t i = 0; i < kFrames; ++i) in[0][i] = in[1][i] = input[i];
    const std::span<const double> inputs[] = {in[0], in[1], in[2], in[3]};
    const std::span<double> outputs[] = {out[0], out[1]};
    const plarn::AudioBuffer view{inputs, outputs, 0, 0, kFrames};
    plarn::EventList events(1024), scratch(1024), output(1024);
    const auto infos = instance.params->param_infos();
    for (auto _ : state) {
        output.clear();
        plarn::ProcessContext context{events, scratch, plarn::TransportInfo{}, output, infos, kRate,
                                      nullptr, nullptr, 32, plarn::ProcessMode::Realtime};
        benchmark::DoNotOptimize(plarn::chunked_process::run_chunked(instance, *instance.params, view, context));
        benchmark::DoNotOptimize(out[0].data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(BM_AuEngine)->Name("au/engine");

void BM_AuProcessSlot(benchmark::State& state) {
    void* lib = dlopen(PARVOLENT_AU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        state.SkipWithError(dlerror());
        return;
    }
    const auto* const* table = static_cast<const plarn::au::AuCallbacks* const*>(dlsym(lib, "g_callbacks"));
    if (table == nullptr || *table == nullptr) {
        state.SkipWithError("libparvolent registered nothing");
        return;
    }
    const plarn::au::AuCallbacks& t = **table;
    void* instance = t.create();
    t.reset(instance, kFrames, kRate);
    const std::vector<float> input = tone();
    const std::vector<float> silence(kFrames, 0.0f);
    std::vector<float> out_l(kFrames), out_r(kFrames);
    const float* ins[] = {input.data(), input.data(), silence.data(), silence.data()};
    float* outs[] = {out_l.data(), out_r.data()};
    for (auto _ : state) {
        t.process(instance, ins, outs, 4, 2, kFrames, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
        benchmark::DoNotOptimize(out_l.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
    t.destroy(instance);
    // The library stays loaded: a host never unloads a plug-in whose threads may run.
}
BENCHMARK(BM_AuProcessSlot)->Name("au/process_slot");

}  // namespace
