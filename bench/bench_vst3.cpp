// The VST3 wrapper core's cost per host sample against the engine driven directly:
// 48 kHz, stereo with sidechain (layout 0), default settings, 512-frame blocks.
// vst3/direct runs the engine through the chunked driver as bench_engine does;
// vst3/core_f32 runs the same through process slot 3 with 32-bit channels and no
// events. The goal: core_f32 at most 2 % above direct.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "plarn/vst3/bundle/parvolent_vst3_export.hpp"
#include "plarn/vst3/vst3_slots.hpp"
#include "plugins/parvolent/dsp/tests/engine_host.hpp"

namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 512;
constexpr double kPi = 3.14159265358979323846;

float tone(std::size_t channel, std::uint64_t n) {
    static constexpr double kFreq[4] = {220.0, 330.0, 110.0, 165.0};
    static constexpr double kAmp[4] = {0.3, 0.25, 0.2, 0.2};
    return static_cast<float>(kAmp[channel] * std::sin(2.0 * kPi * kFreq[channel] * static_cast<double>(n) / kRate));
}

template <class Run>
void timed(benchmark::State& state, Run&& run) {
    for (int i = 0; i < 20; ++i) run();  // settle the buffers and caches
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) run();
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["ns_per_host_sample"] =
        elapsed.count() / (static_cast<double>(state.iterations()) * static_cast<double>(kBlock));
}

void vst3_direct(benchmark::State& state) {
    parvolent::testing::EngineHost host;
    host.prepare_layout(kRate, 0, kBlock);
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t i = 0; i < kBlock; ++i) host.inputs()[c][i] = tone(c, i);
    }
    timed(state, [&] {
        host.run(kBlock);
        benchmark::DoNotOptimize(host.outputs()[0][kBlock - 1]);
    });
}

void vst3_core_f32(benchmark::State& state) {
    const plarn::vst3::Vst3Callbacks t = plarn::vst3::make_callbacks<parvolent::Parvolent>();
    void* instance = t.create();
    t.reset(instance, kBlock, 0, kRate);
    t.set_active(instance, true);
    std::vector<std::vector<float>> in(4, std::vector<float>(kBlock));
    std::vector<std::vector<float>> out(2, std::vector<float>(kBlock));
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t i = 0; i < kBlock; ++i) in[c][i] = tone(c, i);
    }
    const float* inputs[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
    float* outputs[2] = {out[0].data(), out[1].data()};
    timed(state, [&] {
        (void)t.process_f32(instance, inputs, outputs, 4, 2, kBlock, nullptr, 0, nullptr, nullptr, 0, 0);
        benchmark::DoNotOptimize(out[0][kBlock - 1]);
    });
    t.destroy(instance);
}

}  // namespace

BENCHMARK(vst3_direct)->Name("vst3/direct");
BENCHMARK(vst3_core_f32)->Name("vst3/core_f32");
