#pragma once
// The editor body the UI benchmarks draw: 200 knobs in a 20 × 10 grid, each a filled
// circle, a ring and a value text, about what the product's editor puts on screen.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include <imgui.h>

#include "plarn/ui/editor_ui.hpp"
#include "plarn/ui/gui_context.hpp"

namespace plarn::bench {

inline void draw_knobs(ui::GuiContext& ctx) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImFont* font = ctx.font(ui::FontFamily::Proportional, 14.0f);
    const char* text = "-12.0 dB";
    const ImVec2 extent = font->CalcTextSizeA(14.0f, 1e9f, 0.0f, text);
    for (int i = 0; i < 200; ++i) {
        const ImVec2 c(20.0f + static_cast<float>(i % 20) * 70.0f, 20.0f + static_cast<float>(i / 20) * 70.0f);
        dl->AddCircleFilled(c, 25.0f, IM_COL32(64, 64, 77, 255), 48);
        dl->AddCircle(c, 25.0f, IM_COL32(230, 230, 235, 255), 48, 1.5f);
        dl->AddText(font, 14.0f, ImVec2(c.x - extent.x * 0.5f, c.y - extent.y * 0.5f), IM_COL32(230, 230, 235, 255),
                    text);
    }
}

class KnobBody final : public ui::EditorUi {
public:
    void ui(ui::GuiContext& ctx, const PluginContext&) override { draw_knobs(ctx); }
};

inline std::vector<std::uint8_t> bench_font() {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace plarn::bench
