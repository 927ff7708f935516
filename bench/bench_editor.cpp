// Per-frame costs of the editor's drawing-free logic: the gain graph's curve (what a
// frame pays when one of its inputs changed) and the stereo-link synchroniser on a
// frame in which nothing moved (what every frame pays).
#include <benchmark/benchmark.h>

#include <memory>

#include "plarn/core/editor.hpp"
#include "plugins/parvolent/gui/gain_graph.hpp"
#include "plugins/parvolent/gui/stereo_link.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"
#include "tolvane/gui/temp_memory.hpp"

namespace {

namespace gg = parvolent::gui::gain_graph;

void BM_CurvePoints(benchmark::State& state) {
    const gg::Rect rect{{18.0f, 23.0f}, {238.0f, 243.0f}};
    std::vector<gg::Point> points;
    double threshold = -20.0;
    for (auto _ : state) {
        gg::curve_points_into(points, rect, true, true, threshold, 4.0, 6.0, 2.0);
        benchmark::DoNotOptimize(points.data());
        threshold = threshold < -20.5 ? -20.0 : threshold - 0.01;
    }
    state.counters["points"] = static_cast<double>(points.size());
}
BENCHMARK(BM_CurvePoints)->Name("gain_graph/curve_points")->Unit(benchmark::kMicrosecond);

void BM_StereoLinkSync(benchmark::State& state) {
    auto params = std::make_shared<parvolent::ParvolentParams>();
    plarn::PluginContext ctx = plarn::editor::for_test_params(params);
    tolvane::gui::MapTempMemory memory;
    const auto rows = std::span<const parvolent::gui::StereoLinkRow>(parvolent::gui::STEREO_LINK_ROWS);
    parvolent::gui::sync_stereo_links(rows, parvolent::gui::LinkMode::Linked, memory, *ctx.bridge);
    for (auto _ : state) {
        parvolent::gui::sync_stereo_links(rows, parvolent::gui::LinkMode::Linked, memory, *ctx.bridge);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StereoLinkSync)->Name("stereo_link/sync")->Unit(benchmark::kMicrosecond);

}  // namespace
