#pragma once
// What the shell hands its panels: the header's brand and zoom controls, the module
// halves and the meters and utilities strip. They are drawn into the regions the
// shell opens (editor_shell.hpp); their contents are the header, module-half and
// strip code.
#include <cstdint>
#include <string_view>

#include "plarn/core/editor.hpp"
#include "plarn/ui/gui_context.hpp"
#include "tolvane/gui/texture_cache.hpp"

namespace parvolent::gui {

// [main-thread] The header's left-to-right row. `zoom_percent` is already held in
// 50..200; the heights are the editor's logical heights at 100 %.
void draw_brand_and_zoom(plarn::ui::GuiContext& ctx, std::uint32_t zoom_percent, const plarn::PluginContext& plugin,
                         float zoom, bool expanded, float expanded_height, float collapsed_height,
                         std::string_view settle_key);

// [main-thread] One module half at (origin_x, origin_y): side 1 the L parameters and
// even meter slots, side 0 the R ones.
void draw_module_half(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin,
                      const tolvane::gui::textures::UiTextures& textures, std::uint32_t side, float origin_x,
                      float origin_y);

// [main-thread] The strip's row inside its 8-point margin.
void draw_meters_and_utilities(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, float left, float top,
                               float right, float bottom);

}  // namespace parvolent::gui
