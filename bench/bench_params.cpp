// Cost of the parameter operations the audio thread runs for every parameter
// event: an id lookup over the 132 ids and the store or read behind it. The
// first and the last declared ids bound the scan.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace {

using parvolent::ParvolentParams;

std::uint32_t id_at(std::size_t position) { return parvolent::kParamIds[position]; }

void BM_SetPlain(benchmark::State& state) {
    auto params = std::make_shared<ParvolentParams>();
    const std::uint32_t id = id_at(static_cast<std::size_t>(state.range(0)));
    double v = 0.0;
    for (auto _ : state) {
        params->set_plain(id, v);
        v = v > 0.5 ? 0.1 : 0.9;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SetPlain)->Arg(0)->Arg(82)->Arg(131);

void BM_GetNormalized(benchmark::State& state) {
    auto params = std::make_shared<ParvolentParams>();
    const std::uint32_t id = id_at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(params->get_normalized(id));
}
BENCHMARK(BM_GetNormalized)->Arg(0)->Arg(82)->Arg(131);

void BM_SetNormalizedUnknownId(benchmark::State& state) {
    auto params = std::make_shared<ParvolentParams>();
    for (auto _ : state) {
        params->set_normalized(0x01000000u, 0.5);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SetNormalizedUnknownId);

void BM_CollectValues(benchmark::State& state) {
    auto params = std::make_shared<ParvolentParams>();
    for (auto _ : state) benchmark::DoNotOptimize(params->collect_values());
}
BENCHMARK(BM_CollectValues);

}  // namespace
