// Render-thread cost of building and sorting a block's event list and of the
// MIDI conversions the wrappers run per event.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "plarn/core/event_list.hpp"
#include "plarn/core/midi_convert.hpp"
#include "plarn/core/ump.hpp"

namespace {

// Wrappers append their sources one after another (MIDI, then parameter changes),
// so a block's list is a few sorted runs.
void fill_runs(plarn::EventList& list, std::size_t count, std::size_t runs) {
    list.clear();
    const std::size_t per_run = count / runs;
    for (std::size_t r = 0; r < runs; ++r) {
        for (std::size_t i = 0; i < per_run; ++i) {
            const auto offset = static_cast<std::uint32_t>((i * 512) / per_run + r);
            list.push(plarn::Event::param_change({0.5, static_cast<std::uint32_t>(r)}, offset));
        }
    }
}

void BM_SortByOffset(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto runs = static_cast<std::size_t>(state.range(1));
    plarn::EventList list(count);
    for (auto _ : state) {
        state.PauseTiming();
        fill_runs(list, count, runs);
        state.ResumeTiming();
        list.sort_by_offset();
        benchmark::DoNotOptimize(list.begin());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_SortByOffset)->Args({64, 1})->Args({256, 2})->Args({768, 3});

void BM_Midi1InToUmpOut(benchmark::State& state) {
    plarn::EventList list(256);
    for (auto _ : state) {
        list.clear();
        for (std::uint32_t i = 0; i < 256; ++i) {
            plarn::push_midi1_message(list, i, static_cast<std::uint8_t>(0x90 | (i & 0xF)),
                                      static_cast<std::uint8_t>(i & 0x7F), 100);
        }
        std::uint32_t sink = 0;
        for (const plarn::Event& e : list) {
            if (auto p = plarn::event_to_ump(e, plarn::MidiProtocol::Midi2)) sink ^= p->words[1];
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_Midi1InToUmpOut);

}  // namespace
