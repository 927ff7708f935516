#include "plugins/parvolent/gui/editor_panels.hpp"

// The header's and the strip's contents are not drawn yet (the module halves are, in
// module_half_panel.cpp).
namespace parvolent::gui {

void draw_brand_and_zoom(plarn::ui::GuiContext&, std::uint32_t, const plarn::PluginContext&, float, bool, float, float,
                         std::string_view) {}

void draw_meters_and_utilities(plarn::ui::GuiContext&, const plarn::PluginContext&, float, float, float, float) {}

}  // namespace parvolent::gui
