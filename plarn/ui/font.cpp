/*
 * Builds a fresh set of definitions around one face, puts it first in both families and hands the
 * whole set to the context.
 */
#include "plarn/ui/font.hpp"

#include "plarn/ui/gui_context.hpp"

namespace plarn::ui {

void apply_font(GuiContext& ctx, std::span<const std::uint8_t> bytes) {
    FontDefinitions defs;
    defs.font_data.insert_or_assign("plarn_default", FontData{bytes, nullptr, 1.0f, 0.0f});
    defs.insert_front(FontFamily::Proportional, "plarn_default");
    defs.insert_front(FontFamily::Monospace, "plarn_default");
    ctx.set_fonts(std::move(defs));
}

}  // namespace plarn::ui
