// The processor editor's frame costs on llvmpipe, default state, strip shown and every
// meter at a mid reading: a new GUI context to its first frame (fonts, atlas, texture
// decoding and upload), a steady UI pass with its tessellation and no GL, and steady
// frames drawn and finished off-screen at 1x and 2x (no read-back).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <imgui.h>

#include "plarn/core/editor.hpp"
#include "plarn/ui/font.hpp"
#include "plarn/ui/gui_context.hpp"
#include "plarn/ui/offscreen_target.hpp"
#include "plugins/parvolent/gui/editor_shell.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"
#include "tolvane/gui/fonts.hpp"

namespace {

constexpr std::uint32_t kWidth = 1521;
constexpr std::uint32_t kHeight = 975;

// Stands in for a host by routing the editor's reads and writes straight to params. The closures
// hold the shared pointer by value, so the parameters live as long as the callbacks do. Edit
// gestures do nothing and resize requests are refused.
plarn::PluginContext bench_context(const std::shared_ptr<parvolent::ParvolentParams>& params) {
    plarn::ClosureCallbacks cb;
    cb.begin_edit = [](std::uint32_t) {};
    cb.set_param = [params](std::uint32_t id, double v) { params->set_normalized(id, v); };
    cb.end_edit = [](std::uint32_t) {};
    cb.request_resize = [](std::uint32_t, std::uint32_t) { return false; };
    cb.get_param = [params](std::uint32_t id) { return params->get_normalized(id).value_or(0.0); };
    cb.get_param_plain = [params](std::uint32_t id) { return params->get_plain(id).value_or(0.0); };
    cb.format_param = [params](std::uint32_t id) {
        const auto plain = params->get_plain(id);
        // Two lookups can come back empty, the plain value and its text; either way the editor
        // gets an empty string.
        return plain ? params->format_value(id, *plain).value_or(std::string()) : std::string();
    };
    cb.get_meter = [](std::uint32_t) { return 0.5f; };
    cb.get_state = [] { return std::vector<std::uint8_t>(); };
    cb.set_state = [](std::vector<std::uint8_t>) {};
    cb.transport = [] { return std::optional<plarn::TransportInfo>(); };
    return plarn::PluginContext::from_closures(std::move(cb), params);
}

// Member order matters: plugin is initialised from params, so params must be declared first. ctx
// starts null, and new_context() has to run before frame() or any direct use of ctx.
struct Editor {
    std::shared_ptr<parvolent::ParvolentParams> params = std::make_shared<parvolent::ParvolentParams>();
    plarn::PluginContext plugin = bench_context(params);
    std::unique_ptr<plarn::ui::EditorUi> body = parvolent::gui::make_editor_body();
    std::unique_ptr<plarn::ui::GuiContext> ctx;
    double time = 1.0;

    void new_context() {
        // The new context is built before the assignment destroys the old one, so from the second
        // iteration of BM_FirstFrame the timing also includes tearing down the previous context.
        ctx = std::make_unique<plarn::ui::GuiContext>();
        ctx->set_theme(parvolent::gui::editor_theme());
        plarn::ui::apply_font(*ctx, tolvane::gui::fonts::editor_font_bytes());
    }
    // Each call moves the GUI clock on by 1/60 s, so call it once per frame. The GUI sees a steady
    // 60 frames per second however long a frame really takes.
    plarn::ui::RawInput input(float scale) {
        plarn::ui::RawInput in;
        in.width = kWidth;
        in.height = kHeight;
        in.pixels_per_point = scale;
        in.time = time;
        time += 1.0 / 60.0;
        return in;
    }
    bool frame(plarn::ui::OffscreenTarget& target, float scale) {
        // The layout size stays in points at any scale; only the target's pixel size follows the
        // scale.
        return target.frame(*ctx, input(scale), plarn::ui::offscreen_side(scale, kWidth),
                            plarn::ui::offscreen_side(scale, kHeight),
                            [&](plarn::ui::GuiContext& c) { body->ui(c, plugin); });
    }
};

void BM_FirstFrame(benchmark::State& state) {
    auto target = plarn::ui::OffscreenTarget::create();
    if (!target) {
        state.SkipWithError("no off-screen GL context");
        return;
    }
    // Declared after the target, so the GUI context is destroyed while the target still exists.
    // The parameters and the editor body are kept across iterations; only the context is new each
    // time.
    Editor e;
    for (auto _ : state) {
        e.new_context();
        e.frame(*target, 1.0f);
        // GL calls may return before the drawing is done; without this wait the timing could miss
        // part of it.
        target->finish();
    }
}
// Wall-clock time is used because llvmpipe rasterises on worker threads, whose work the main
// thread's CPU time would leave out.
BENCHMARK(BM_FirstFrame)->Name("editor/first_frame")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pass(benchmark::State& state) {
    Editor e;
    e.new_context();
    // Three untimed passes take the one-off work of a new context, so the loop sees settled
    // frames.
    for (int i = 0; i < 3; ++i) (void)e.ctx->run(e.input(1.0f), [&](plarn::ui::GuiContext& c) { e.body->ui(c, e.plugin); });
    for (auto _ : state) {
        auto out = e.ctx->run(e.input(1.0f), [&](plarn::ui::GuiContext& c) { e.body->ui(c, e.plugin); });
        // Using the vertex count keeps the compiler from treating the pass result as unused.
        benchmark::DoNotOptimize(out.draw_data->TotalVtxCount);
    }
}
BENCHMARK(BM_Pass)->Name("editor/pass")->Unit(benchmark::kMicrosecond)->UseRealTime();

void steady(benchmark::State& state, float scale) {
    auto target = plarn::ui::OffscreenTarget::create();
    if (!target) {
        state.SkipWithError("no off-screen GL context");
        return;
    }
    Editor e;
    e.new_context();
    for (int i = 0; i < 3; ++i) e.frame(*target, scale);
    // Drains the warm-up frames, so that their pending drawing is not charged to the first timed
    // one.
    target->finish();
    for (auto _ : state) {
        e.frame(*target, scale);
        target->finish();
    }
}
void BM_Frame1x(benchmark::State& state) { steady(state, 1.0f); }
void BM_Frame2x(benchmark::State& state) { steady(state, 2.0f); }
BENCHMARK(BM_Frame1x)->Name("editor/frame_1x")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame2x)->Name("editor/frame_2x")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
