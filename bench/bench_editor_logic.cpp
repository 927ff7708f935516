// Per-frame costs of the editor's drawing-free logic: the gain graph's curve (what a
// frame pays when one of its inputs changed), the stereo-link synchroniser on a
// frame in which nothing moved (what every frame pays) and the CPU side of one pot's
// dynamic layer rebuild (the upload belongs to the toolkit and is not in it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "plarn/core/editor.hpp"
#include "plugins/parvolent/gui/gain_graph.hpp"
#include "plugins/parvolent/gui/stereo_link.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"
#include "tolvane/gui/masked_layer.hpp"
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

// Mask-shaped stand-ins for the 209 x 209 artwork: a disc in A, a radial ramp in B.
tolvane::gui::RgbaImage synthetic_mask(bool ramp) {
    tolvane::gui::RgbaImage img{209, 209, {}};
    img.pixels.resize(209u * 209u * 4u);
    for (std::uint32_t y = 0; y < 209; ++y) {
        for (std::uint32_t x = 0; x < 209; ++x) {
            const float dx = static_cast<float>(x) - 104.0f, dy = static_cast<float>(y) - 104.0f;
            const float r = std::sqrt(dx * dx + dy * dy);
            std::uint8_t* p = &img.pixels[(y * 209u + x) * 4u];
            const auto v = static_cast<std::uint8_t>(ramp ? std::min(255.0f, r * 2.4f) : (r < 100.0f ? 255 : 0));
            p[0] = ramp ? v : 180;
            p[1] = ramp ? v : 170;
            p[2] = ramp ? v : 160;
            p[3] = ramp ? 255 : v;
        }
    }
    return img;
}

void BM_MaskedLayer(benchmark::State& state) {
    const auto a = synthetic_mask(false);
    const auto b = tolvane::gui::mask_intensity(synthetic_mask(true));
    tolvane::gui::RgbaImage out;
    float angle = 0.0f;
    for (auto _ : state) {
        tolvane::gui::build_masked_layer(a, b, angle, out);
        benchmark::DoNotOptimize(out.pixels.data());
        angle += 0.01f;
    }
}
BENCHMARK(BM_MaskedLayer)->Name("pot/masked_layer")->Unit(benchmark::kMicrosecond);

}  // namespace
