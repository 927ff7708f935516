// Engine cost per host sample: 48 kHz, stereo with sidechain (layout 0), 512-frame
// blocks (32 in the _b32 runs) through the chunked driver as a host calls it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "plugins/parvolent/dsp/tests/engine_host.hpp"

namespace {

using parvolent::ParvolentParams;
using parvolent::testing::EngineHost;

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 512;
constexpr double kPi = 3.14159265358979323846;

// Every costly feature on: Warm, lookahead, a telemetry-modulated and gliding
// feedback delay, cutoff modulation, auto knee and crest-dependent times, the
// steepest oversampling filters, sum/difference routing and the difference mix.
void all_features(ParvolentParams& p) {
    for (std::size_t s = 0; s < 2; ++s) {
        p.warm_mode[s].set_index(0);
        p.feedback_delay_mode[s].set_index(4);  // RMS
        p.feedback_auto_mod_pct[s].clamp_plain(50.0);
        p.filter_freq_mod_mode[s].set_index(5);  // Envelope
        p.filter_freq_mod_pct[s].clamp_plain(50.0);
        p.filter_function[s].set_index(0);       // Multiband
        p.filter_response[s].set_index(1);       // Bandpass
        p.filter_freq_hz[s].clamp_plain(1000.0);
        p.knee_mode[s].set_index(2);             // Auto
        p.auto_attack_pct[s].clamp_plain(0.5);
        p.auto_release_pct[s].clamp_plain(0.5);
        p.gain_computer_input[s].set_index(2);   // Rms
        p.diff_mix_mode[s].set_index(1);         // Mix
        p.feed_mix_pct[s].clamp_plain(0.5);
    }
    p.lookahead.set_index(6);
    p.oversampling_quality.set_index(2);
    p.routing_mode.set_index(1);
}

// The timed work, kept out of line so that a profiler can count its calls and
// instructions alone: callgrind --toggle-collect='*timed_block*' gives the Ir of the
// timed blocks only, without the set-up, the warm-up and the benchmark library.
[[gnu::noinline]] void timed_block(EngineHost& host, std::size_t frames) { host.run(frames); }

struct Run {
    std::uint32_t oversampling = 0;  // index: 0 = 1x, 4 = 16x, 6 = 64x
    bool all = false;                // all_features()
    bool committed = true;
    std::size_t block = kBlock;
    bool automated = false;
};

// Threshold and Input Gain of both modules moved by a parameter event every 64 frames,
// to new values each time: the driver splits each block into 64-frame calls and the
// smoothers never come to rest.
void queue_automation(EngineHost& host, std::size_t frames, std::uint64_t& step) {
    ParvolentParams& p = host.params();
    for (std::uint32_t at = 0; at < frames; at += 64, ++step) {
        const double phase = static_cast<double>(step);
        for (std::size_t s = 0; s < 2; ++s) {
            host.change(p.threshold_db[s].info().id, -30.0 + 6.0 * std::sin(0.37 * phase + static_cast<double>(s)), at);
            host.change(p.input_gain_db[s].info().id, 3.0 * std::sin(0.23 * phase + static_cast<double>(s)), at);
        }
    }
}

// committed: the delay lines' pages backed again before timing. The plug-in's reset
// backs them already, so the _fresh runs (which skip this) show what a host gets
// without calling it.
void run_engine(benchmark::State& state, const Run& run) {
    EngineHost host;
    ParvolentParams& p = host.params();
    p.oversampling.set_index(run.oversampling);
    if (run.all) all_features(p);
    p.snap_smoothers();
    const std::size_t block = run.block;
    host.prepare_layout(kRate, 0, block);

    std::uint64_t n = 0;
    std::uint64_t step = 0;
    auto fill = [&] {
        for (std::size_t i = 0; i < block; ++i, ++n) {
            const double t = static_cast<double>(n) / kRate;
            host.inputs()[0][i] = static_cast<float>(0.3 * std::sin(2.0 * kPi * 220.0 * t));
            host.inputs()[1][i] = static_cast<float>(0.25 * std::sin(2.0 * kPi * 330.0 * t));
            host.inputs()[2][i] = static_cast<float>(0.2 * std::sin(2.0 * kPi * 110.0 * t));
            host.inputs()[3][i] = static_cast<float>(0.2 * std::sin(2.0 * kPi * 165.0 * t));
        }
    };
    fill();
    // Settle the buffers and caches (as many frames whatever the block).
    for (std::size_t i = 0; i < 20 * kBlock / block; ++i) {
        if (run.automated) queue_automation(host, block, step);
        host.run(block);
    }
    if (run.committed && !host.dsp().commit_delay_memory()) state.SkipWithError("delay memory not committed");

    double elapsed_ns = 0.0;
    for (auto _ : state) {
        if (run.automated) queue_automation(host, block, step);
        const auto start = std::chrono::steady_clock::now();
        timed_block(host, block);
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        elapsed_ns += elapsed.count();
        benchmark::DoNotOptimize(host.outputs()[0][block - 1]);
    }
    state.counters["ns_per_host_sample"] =
        elapsed_ns / (static_cast<double>(state.iterations()) * static_cast<double>(block));
}

void engine_1x(benchmark::State& s) { run_engine(s, {0}); }
void engine_4x(benchmark::State& s) { run_engine(s, {2}); }
void engine_16x(benchmark::State& s) { run_engine(s, {4}); }
void engine_64x(benchmark::State& s) { run_engine(s, {6}); }
void engine_16x_all(benchmark::State& s) { run_engine(s, {4, true}); }
void engine_64x_all(benchmark::State& s) { run_engine(s, {6, true}); }
void engine_16x_fresh(benchmark::State& s) { run_engine(s, {4, false, false}); }
void engine_64x_fresh(benchmark::State& s) { run_engine(s, {6, false, false}); }
void engine_1x_b32(benchmark::State& s) { run_engine(s, {0, false, true, 32}); }
void engine_16x_b32(benchmark::State& s) { run_engine(s, {4, false, true, 32}); }
void engine_1x_automated(benchmark::State& s) { run_engine(s, {0, false, true, kBlock, true}); }
void engine_16x_automated(benchmark::State& s) { run_engine(s, {4, false, true, kBlock, true}); }

}  // namespace

BENCHMARK(engine_1x)->Name("engine/1x");
BENCHMARK(engine_4x)->Name("engine/4x");
BENCHMARK(engine_16x)->Name("engine/16x");
BENCHMARK(engine_64x)->Name("engine/64x");
BENCHMARK(engine_16x_all)->Name("engine/16x_all");
BENCHMARK(engine_64x_all)->Name("engine/64x_all");
BENCHMARK(engine_1x_b32)->Name("engine/1x_b32");
BENCHMARK(engine_16x_b32)->Name("engine/16x_b32");
BENCHMARK(engine_1x_automated)->Name("engine/1x_automated");
BENCHMARK(engine_16x_automated)->Name("engine/16x_automated");
BENCHMARK(engine_16x_fresh)->Name("engine/16x_fresh");
BENCHMARK(engine_64x_fresh)->Name("engine/64x_fresh");
