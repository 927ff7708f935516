// Engine cost per host sample: 48 kHz, stereo with sidechain (layout 0), 512-frame
// blocks through the chunked driver as a host calls it.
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

// committed: the delay lines' pages backed before timing, as they are once the
// rings have been filled (about 44 s of audio at any factor); otherwise the timed
// blocks include the page faults of a ring filling for the first time after a reset.
void run_engine(benchmark::State& state, std::uint32_t oversampling, bool all, bool committed = true) {
    EngineHost host;
    ParvolentParams& p = host.params();
    p.oversampling.set_index(oversampling);
    if (all) all_features(p);
    p.snap_smoothers();
    host.prepare_layout(kRate, 0, kBlock);

    std::uint64_t n = 0;
    auto fill = [&] {
        for (std::size_t i = 0; i < kBlock; ++i, ++n) {
            const double t = static_cast<double>(n) / kRate;
            host.inputs()[0][i] = static_cast<float>(0.3 * std::sin(2.0 * kPi * 220.0 * t));
            host.inputs()[1][i] = static_cast<float>(0.25 * std::sin(2.0 * kPi * 330.0 * t));
            host.inputs()[2][i] = static_cast<float>(0.2 * std::sin(2.0 * kPi * 110.0 * t));
            host.inputs()[3][i] = static_cast<float>(0.2 * std::sin(2.0 * kPi * 165.0 * t));
        }
    };
    fill();
    for (int i = 0; i < 20; ++i) host.run(kBlock);  // settle the buffers and caches
    if (committed && !host.dsp().commit_delay_memory()) state.SkipWithError("delay memory not committed");

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        timed_block(host, kBlock);
        benchmark::DoNotOptimize(host.outputs()[0][kBlock - 1]);
    }
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["ns_per_host_sample"] =
        elapsed.count() / (static_cast<double>(state.iterations()) * static_cast<double>(kBlock));
}

void engine_1x(benchmark::State& s) { run_engine(s, 0, false); }
void engine_4x(benchmark::State& s) { run_engine(s, 2, false); }
void engine_16x(benchmark::State& s) { run_engine(s, 4, false); }
void engine_64x(benchmark::State& s) { run_engine(s, 6, false); }
void engine_16x_all(benchmark::State& s) { run_engine(s, 4, true); }
void engine_16x_fresh(benchmark::State& s) { run_engine(s, 4, false, false); }
void engine_64x_fresh(benchmark::State& s) { run_engine(s, 6, false, false); }

}  // namespace

BENCHMARK(engine_1x)->Name("engine/1x");
BENCHMARK(engine_4x)->Name("engine/4x");
BENCHMARK(engine_16x)->Name("engine/16x");
BENCHMARK(engine_64x)->Name("engine/64x");
BENCHMARK(engine_16x_all)->Name("engine/16x_all");
BENCHMARK(engine_16x_fresh)->Name("engine/16x_fresh");
BENCHMARK(engine_64x_fresh)->Name("engine/64x_fresh");
