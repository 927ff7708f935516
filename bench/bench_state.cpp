// Per-call cost of the state envelope and the preset reader for a state the size
// of this product's: 132 parameters, no custom state.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "plarn/utils/preset_file.hpp"
#include "plarn/utils/state.hpp"

namespace {

constexpr std::uint64_t kPluginId = 0x5061727630000001ULL;
constexpr std::size_t kParams = 132;

// Parallel arrays: ids[i] belongs to plain[i], so both must grow together.
struct Values {
    std::vector<std::uint32_t> ids;
    std::vector<double> plain;

    Values() {
        for (std::size_t i = 0; i < kParams; ++i) {
            // Scatters the ids over 24 bits the same way on every run. The multiplier is odd, so
            // the ids stay distinct, but they are not sorted: index 4 gives 14542532 and index 5
            // wraps to 1400949.
            ids.push_back(static_cast<std::uint32_t>((i * 2654435761u) & 0xFFFFFF));
            // Runs from -12.0 at index 0 to 36.47 at index 131.
            plain.push_back(static_cast<double>(i) * 0.37 - 12.0);
        }
    }
};

void BM_SerializeState132(benchmark::State& st) {
    const Values v;
    for (auto _ : st) {
        // The blob is created and freed inside the loop, so its allocation is part of the cost.
        auto blob = plarn::state::serialize_state(kPluginId, v.ids, v.plain, {}, {});
        benchmark::DoNotOptimize(blob.data());
    }
}
BENCHMARK(BM_SerializeState132);

void BM_ParseState132(benchmark::State& st) {
    const Values v;
    // Serialised with the same plug-in id the parser is given below.
    const auto blob = plarn::state::serialize_state(kPluginId, v.ids, v.plain, {}, {});
    for (auto _ : st) {
        auto outcome = plarn::state::parse_state(blob, kPluginId);
        benchmark::DoNotOptimize(&outcome);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * blob.size()));
}
BENCHMARK(BM_ParseState132);

void BM_ReadPresetFile132(benchmark::State& st) {
    const Values v;
    const plarn::PresetMeta meta{"6f1c2a3b-4d5e-4f60-8a7b-8c9d0e1f2a3b", "Glue Bus", "Mix", "Tolvane",
                                 "gentle 2:1 with slow release", {"bus", "glue", "gentle"}, false};
    const auto file = plarn::preset::write_preset_file(
        meta, plarn::state::serialize_state(kPluginId, v.ids, v.plain, {}, {}));
    for (auto _ : st) {
        auto read = plarn::preset::read_preset_file(file);
        benchmark::DoNotOptimize(&read);
    }
    // Counts the whole file, header included, whereas BM_ParseState132 counts the state blob
    // alone.
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * file.size()));
}
BENCHMARK(BM_ReadPresetFile132);

// What a listing pays per preset file once it is in memory: header and envelope.
void BM_ReadPresetAndState132(benchmark::State& st) {
    // The metadata here has only a uuid and a name, so the header differs from the one in
    // BM_ReadPresetFile132; the gap between the two timings is not the parse alone.
    const Values v;
    const auto file = plarn::preset::write_preset_file(
        {.uuid = "6f1c2a3b-4d5e-4f60-8a7b-8c9d0e1f2a3b", .name = "Glue Bus"},
        plarn::state::serialize_state(kPluginId, v.ids, v.plain, {}, {}));
    for (auto _ : st) {
        auto read = plarn::preset::read_preset_file(file);
        auto outcome = plarn::state::parse_state(read->state, kPluginId);
        benchmark::DoNotOptimize(&outcome);
    }
}
BENCHMARK(BM_ReadPresetAndState132);

}  // namespace
