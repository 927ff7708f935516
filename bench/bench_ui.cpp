// The editor's drawing cost at the product's editor size (1521 × 975 points) on
// llvmpipe: a whole off-screen render (context, GPU set-up, pass, draw, readback), and
// one steady frame with the GL context and GUI context kept (pass, tessellation,
// drawing and glFinish).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/ui_bench_body.hpp"
#include "plarn/ui/font.hpp"
#include "plarn/ui/offscreen_target.hpp"
#include "plarn/ui/screenshot.hpp"

namespace {

constexpr std::uint32_t kWidth = 1521;
constexpr std::uint32_t kHeight = 975;

void BM_OffscreenRender(benchmark::State& state) {
    const auto font = plarn::bench::bench_font();
    auto body = std::make_shared<plarn::ui::EditorBody>(std::make_unique<plarn::bench::KnobBody>());
    const plarn::PluginContext plugin{};
    for (auto _ : state) {
        auto image = plarn::ui::render_offscreen(plugin, kWidth, kHeight, font, 1.0f, std::nullopt, body);
        if (!image) {
            state.SkipWithError("no off-screen GL context");
            break;
        }
        benchmark::DoNotOptimize(image->rgba.data());
    }
}
BENCHMARK(BM_OffscreenRender)->Name("ui/offscreen_1521x975")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SteadyFrame(benchmark::State& state) {
    const auto font = plarn::bench::bench_font();
    auto target = plarn::ui::OffscreenTarget::create();
    if (!target) {
        state.SkipWithError("no off-screen GL context");
        return;
    }
    plarn::ui::GuiContext ctx;
    plarn::ui::apply_font(ctx, font);
    plarn::ui::RawInput input;
    input.width = kWidth;
    input.height = kHeight;
    input.pixels_per_point = 1.0f;
    double t = 1.0;
    auto frame = [&] {
        input.time = t;
        t += 1.0 / 60.0;
        target->frame(ctx, input, kWidth, kHeight, [](plarn::ui::GuiContext& c) { plarn::bench::draw_knobs(c); });
        target->finish();
    };
    frame();  // fonts and the atlas upload belong to the first frame only
    for (auto _ : state) frame();
}
BENCHMARK(BM_SteadyFrame)->Name("ui/frame_1521x975")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
