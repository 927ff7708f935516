// The editor's drawing cost at the product's editor size (1521 × 975 points) on
// llvmpipe: a whole off-screen render (context, GPU set-up, pass, draw, readback), and
// one steady frame with the GL context and GUI context kept (pass, tessellation,
// drawing and glFinish). And the cost of the frame timer's tick when nothing changed:
// an open editor over the product's 132 parameters that polls them all and paints
// nothing.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/ui_bench_body.hpp"
#include "paneweld/window.hpp"
#include "plarn/gui/x_scale.hpp"
#include "plarn/testing/alloc_counter.hpp"
#include "plarn/ui/font.hpp"
#include "plarn/ui/offscreen_target.hpp"
#include "plarn/ui/screenshot.hpp"
#include "plarn/ui/ui_editor.hpp"
#include "plarn/ui/ui_window_handler.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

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

// A window that is always visible and never exposed, and a renderer that draws nothing:
// the tick's own work is what is measured.
class QuietBackend final : public paneweld::Backend {
public:
    void resize(paneweld::Size, const paneweld::WindowInfo&) override {}
    void close() override {}
};

class QuietRenderer final : public plarn::ui::WindowRenderer {
public:
    void begin_frame() override {}
    void end_frame() noexcept override {}
    void render(const plarn::ui::PassOutput&) override {}
    void resize(std::uint32_t, std::uint32_t) override {}
    std::uint32_t width() const noexcept override { return 1; }
    std::uint32_t height() const noexcept override { return 1; }
    std::chrono::nanoseconds last_acquire() const noexcept override { return {}; }
};

void BM_IdleTick(benchmark::State& state) {
    plarn::gui::set_display_scale_source([] { return std::optional<double>(1.0); });
    auto params = std::make_shared<parvolent::ParvolentParams>();
    plarn::ui::EditorEnvironment env;
    env.open_window = [](plarn::NativeParentView, const paneweld::WindowOpenOptions& options,
                         const paneweld::BuildHandler& build) {
        return paneweld::WindowHandle::open_with_backend(
            options, [](paneweld::WindowState&) { return std::make_unique<QuietBackend>(); }, build);
    };
    env.make_renderer = [](paneweld::Window&, std::uint32_t, std::uint32_t, plarn::ui::DeviceLostFlag) {
        return std::make_unique<QuietRenderer>();
    };
    auto editor = plarn::ui::UiEditor<parvolent::ParvolentParams>(
                      params, kWidth, kHeight, std::make_unique<plarn::bench::KnobBody>())
                      .with_environment(env);
    editor.open(plarn::NativeParentView{1}, plarn::editor::for_test_params(params));
    paneweld::WindowState& window = editor.core().window()->state();
    window.frame_tick();  // the first tick paints
    window.frame_tick();
    const std::size_t allocations_before = plarn::testing::thread_allocation_count();
    for (auto _ : state) window.frame_tick();
    const std::size_t allocations = plarn::testing::thread_allocation_count() - allocations_before;
    state.counters["allocations"] = static_cast<double>(allocations);
    if (allocations != 0) state.SkipWithError("an idle tick allocated");
    editor.close();
    plarn::gui::set_display_scale_source({});
}
BENCHMARK(BM_IdleTick)->Name("ui/idle_tick")->Unit(benchmark::kMicrosecond);

}  // namespace
