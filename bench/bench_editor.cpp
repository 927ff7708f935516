// The processor editor's costs. Drawing-free logic: the gain graph's curve (what a
// frame pays when one of its inputs changed), the stereo-link synchroniser on a frame
// in which nothing moved (what every frame pays) and the CPU side of one pot's
// dynamic layer rebuild. On llvmpipe, default state, strip shown and every meter at a
// mid reading: one pot's dynamic layer rebuilt and uploaded into its texture (and the
// frame around it alone), a new GUI context to its first frame (fonts, atlas, texture
// decoding and upload), a steady UI pass with its tessellation and no GL, and steady
// frames drawn and finished off-screen at 1x and 2x (no read-back).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <imgui.h>

#include "plarn/core/editor.hpp"
#include "plarn/ui/font.hpp"
#include "plarn/ui/gui_context.hpp"
#include "plarn/ui/offscreen_target.hpp"
#include "plugins/parvolent/gui/editor_shell.hpp"
#include "plugins/parvolent/gui/gain_graph.hpp"
#include "plugins/parvolent/gui/stereo_link.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"
#include "tolvane/gui/controls.hpp"
#include "tolvane/gui/fonts.hpp"
#include "tolvane/gui/masked_layer.hpp"
#include "tolvane/gui/temp_memory.hpp"
#include "tolvane/gui/texture_cache.hpp"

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

// The layer of one pot rebuilt for a new angle every time and uploaded by the
// renderer before it draws the (otherwise empty) frame; with `turn` false the angle
// stays, so the frame around it is measured alone and the difference is the rebuild
// and upload.
void BM_MaskedTexture(benchmark::State& state, bool turn) {
    auto target = plarn::ui::OffscreenTarget::create();
    if (!target) {
        state.SkipWithError("no off-screen GL context");
        return;
    }
    plarn::ui::GuiContext ctx;
    plarn::ui::RawInput input;
    input.width = 64;
    input.height = 64;
    std::shared_ptr<const tolvane::gui::textures::SharedTextures> shared;
    float angle = 0.0f;
    double t = 1.0;
    auto frame = [&] {
        input.time = t;
        t += 1.0 / 60.0;
        target->frame(ctx, input, 64, 64, [&](plarn::ui::GuiContext& c) {
            if (!shared) shared = tolvane::gui::textures::SharedTextures::get(c);
            benchmark::DoNotOptimize(tolvane::gui::layered_pot::get_or_update_masked_pot_texture(
                c, 0x2D31A9, *shared->mask_a, *shared->mask_b, angle));
        });
        target->finish();
        if (turn) angle = angle > 2.0f ? -2.0f : angle + 0.01f;
    };
    frame();
    for (auto _ : state) frame();
}
BENCHMARK_CAPTURE(BM_MaskedTexture, turning, true)
    ->Name("pot/masked_texture")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_MaskedTexture, still, false)
    ->Name("pot/masked_texture_cached")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

constexpr std::uint32_t kWidth = 1521;
constexpr std::uint32_t kHeight = 975;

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
        return plain ? params->format_value(id, *plain).value_or(std::string()) : std::string();
    };
    cb.get_meter = [](std::uint32_t) { return 0.5f; };
    cb.get_state = [] { return std::vector<std::uint8_t>(); };
    cb.set_state = [](std::vector<std::uint8_t>) {};
    cb.transport = [] { return std::optional<plarn::TransportInfo>(); };
    return plarn::PluginContext::from_closures(std::move(cb), params);
}

struct Editor {
    std::shared_ptr<parvolent::ParvolentParams> params = std::make_shared<parvolent::ParvolentParams>();
    plarn::PluginContext plugin = bench_context(params);
    std::unique_ptr<plarn::ui::EditorUi> body = parvolent::gui::make_editor_body();
    std::unique_ptr<plarn::ui::GuiContext> ctx;
    double time = 1.0;

    void new_context() {
        ctx = std::make_unique<plarn::ui::GuiContext>();
        ctx->set_theme(parvolent::gui::editor_theme());
        plarn::ui::apply_font(*ctx, tolvane::gui::fonts::editor_font_bytes());
    }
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
    Editor e;
    for (auto _ : state) {
        e.new_context();
        e.frame(*target, 1.0f);
        target->finish();
    }
}
BENCHMARK(BM_FirstFrame)->Name("editor/first_frame")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pass(benchmark::State& state) {
    Editor e;
    e.new_context();
    for (int i = 0; i < 3; ++i) (void)e.ctx->run(e.input(1.0f), [&](plarn::ui::GuiContext& c) { e.body->ui(c, e.plugin); });
    for (auto _ : state) {
        auto out = e.ctx->run(e.input(1.0f), [&](plarn::ui::GuiContext& c) { e.body->ui(c, e.plugin); });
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
