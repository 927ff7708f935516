#pragma once
// Text helpers of the header and strip drawing code (internal).
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "plarn/core/editor.hpp"
#include "plarn/ui/gui_context.hpp"
#include "plarn/ui/theme.hpp"

namespace parvolent {
class ParvolentParams;
}

namespace parvolent::gui {

// The shared parameter set of a plug-in context, when it is the product's
// (editor_shell.hpp, whose size constants differ in type from the header's).
ParvolentParams* parvolent_params_of(const plarn::PluginContext& plugin) noexcept;

inline ImU32 im_col(plarn::ui::Color32 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// The toolkit's text at `size` points while it lives: the font of that size (the
// nearest baked one scaled until it is baked) for everything the window lays out.
class FontScope {
public:
    FontScope(ImFont* font, float size) : font_(font) {
        ImGuiWindow* w = ImGui::GetCurrentWindow();
        old_scale_ = w->FontWindowScale;
        if (font_ != nullptr) {
            ImGui::PushFont(font_);
            ImGui::SetWindowFontScale(size / font_->FontSize / ImGui::GetIO().FontGlobalScale);
        }
    }
    FontScope(plarn::ui::GuiContext& ctx, plarn::ui::FontFamily family, float size)
        : FontScope(ctx.font(family, size), size) {}
    ~FontScope() {
        if (font_ != nullptr) {
            ImGui::SetWindowFontScale(old_scale_);
            ImGui::PopFont();
        }
    }
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;

private:
    ImFont* font_;
    float old_scale_ = 1.0f;
};

inline ImVec2 text_extent(ImFont* font, float size, std::string_view text) {
    if (font == nullptr) return ImVec2(0.0f, size);
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

}  // namespace parvolent::gui
