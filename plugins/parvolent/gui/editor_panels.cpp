#include "plugins/parvolent/gui/editor_panels.hpp"

// The panels' contents are not drawn yet: the shell's regions, fills and skin are
// what the editor shows so far.
namespace parvolent::gui {

void draw_brand_and_zoom(plarn::ui::GuiContext&, std::uint32_t, const plarn::PluginContext&, float, bool, float, float,
                         std::string_view) {}

void draw_module_half(plarn::ui::GuiContext&, const plarn::PluginContext&, const tolvane::gui::textures::UiTextures&,
                      std::uint32_t, float, float) {}

void draw_meters_and_utilities(plarn::ui::GuiContext&, const plarn::PluginContext&, float, float, float, float) {}

}  // namespace parvolent::gui
