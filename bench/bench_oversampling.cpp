// Cost of the oversampling cascades per host sample, at every factor and quality, on
// the scalar and the AVX2 path. One benchmark iteration is one host sample, so the time
// per iteration is the cost per host sample.
#include <benchmark/benchmark.h>

#include <cmath>

#include "tolvane/dsp/halfband.hpp"

namespace {

using tolvane::dsp::HalfbandCascade;
using tolvane::dsp::HalfbandDownsampler;
using tolvane::dsp::HalfbandUpsampler;
using tolvane::dsp::kMaxOversampling;
using tolvane::dsp::SimdPath;

// A host-rate tone keeps the states busy (and away from denormals).
constexpr int kToneLength = 1024;
struct Tone {
    double v[kToneLength];
    Tone() {
        for (int i = 0; i < kToneLength; ++i) v[i] = 0.5 * std::sin(0.0123 * i);
    }
};
const Tone kTone;

bool take_path(benchmark::State& state, SimdPath want, SimdPath got) {
    if (want != got) {
        state.SkipWithError("AVX2 not available on this CPU");
        return false;
    }
    return true;
}

// Args: stages (0..6 for 1x..64x), quality (0..2), path (0 scalar, 1 AVX2).
void BM_Upsampler4(benchmark::State& state) {
    const auto stages = static_cast<unsigned>(state.range(0));
    const SimdPath want = state.range(2) == 0 ? SimdPath::Scalar : SimdPath::Avx2;
    HalfbandUpsampler up;
    up.set_quality(static_cast<std::uint32_t>(state.range(1)));
    if (!take_path(state, want, up.select_path(want))) return;
    alignas(32) double out[kMaxOversampling][4];
    int i = 0;
    for (auto _ : state) {
        const double x = kTone.v[i];
        const double in[4] = {x, -x, 0.5 * x, 0.25 * x};
        up.process(in, stages, out);
        benchmark::DoNotOptimize(out);
        i = (i + 1) & (kToneLength - 1);
    }
}

void BM_Downsampler2(benchmark::State& state) {
    const auto stages = static_cast<unsigned>(state.range(0));
    const SimdPath want = state.range(2) == 0 ? SimdPath::Scalar : SimdPath::Avx2;
    HalfbandDownsampler down;
    down.set_quality(static_cast<std::uint32_t>(state.range(1)));
    if (!take_path(state, want, down.select_path(want))) return;
    const std::size_t n = std::size_t{1} << stages;
    alignas(32) double io[kMaxOversampling][2];
    double out[2];
    int i = 0;
    for (auto _ : state) {
        const double x = kTone.v[i];
        for (std::size_t t = 0; t < n; ++t) {
            io[t][0] = x;
            io[t][1] = -x;
        }
        down.process(io, stages, out);
        benchmark::DoNotOptimize(out);
        i = (i + 1) & (kToneLength - 1);
    }
}

// The single-stream reference, up and down, for comparison with the banks.
void BM_SingleCascadeRoundTrip(benchmark::State& state) {
    const auto stages = static_cast<unsigned>(state.range(0));
    HalfbandCascade up;
    HalfbandCascade down;
    up.set_quality(static_cast<std::uint32_t>(state.range(1)));
    down.set_quality(static_cast<std::uint32_t>(state.range(1)));
    double buf[kMaxOversampling];
    int i = 0;
    for (auto _ : state) {
        up.upsample(kTone.v[i], stages, buf);
        benchmark::DoNotOptimize(down.downsample(buf, stages));
        i = (i + 1) & (kToneLength - 1);
    }
}

void bank_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"stages", "quality", "avx2"});
    for (int path = 0; path < 2; ++path)
        for (int q = 0; q < 3; ++q)
            for (int k = 0; k <= 6; ++k) b->Args({k, q, path});
}

void single_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"stages", "quality"});
    for (int q = 0; q < 3; ++q)
        for (int k = 0; k <= 6; ++k) b->Args({k, q});
}

BENCHMARK(BM_Upsampler4)->Apply(bank_args);
BENCHMARK(BM_Downsampler2)->Apply(bank_args);
BENCHMARK(BM_SingleCascadeRoundTrip)->Apply(single_args);

}  // namespace
