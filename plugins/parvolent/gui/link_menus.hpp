#pragma once
// The product's side of the stereo links on screen: ParvolentLinkHost answers the
// kit's controls over the link table and draws the body of their link context menu;
// link_menu_grid is the grid of every link in the strip's linking section.
//
// The menu's "Group: ..." line is drawn in the regular face and sheared after it was
// laid out (the product has no italic face), so it reads as italics.
//
// Every function is [main-thread], inside a pass of the GUI context.
#include <cstdint>
#include <optional>
#include <span>

#include "plarn/core/editor.hpp"
#include "plarn/ui/gui_context.hpp"
#include "plugins/parvolent/gui/link_table.hpp"
#include "tolvane/gui/stereo_link_host.hpp"

namespace parvolent::gui {

class ParvolentLinkHost final : public tolvane::gui::StereoLinkHost {
public:
    bool is_linked(plarn::ui::GuiContext& ui, const plarn::PluginContext& plugin, std::uint32_t id) override;
    std::optional<std::uint32_t> linked_partner(plarn::ui::GuiContext& ui, const plarn::PluginContext& plugin,
                                                std::uint32_t id) override;
    void show_link_menu(plarn::ui::GuiContext& ui, const plarn::PluginContext& plugin, std::uint32_t id) override;
};

// The editor's one host (it keeps no state of its own).
ParvolentLinkHost& link_host() noexcept;

// How far the "Group: ..." line leans: x moves by this times the height above the
// text's bottom.
inline constexpr float kLinkMenuGroupShear = 0.2f;

// The menu body for the control editing `id`: nothing for an id in no row.
void link_menu_contents(std::span<const StereoLinkRow> rows, std::uint32_t stereo_link_id, plarn::ui::GuiContext& ui,
                        plarn::EditorBridge& bridge, std::uint32_t id);

// The grid of all rows: headers at each section, "L" and "R" boxes per row.
void link_menu_grid(std::span<const StereoLinkRow> rows, std::uint32_t stereo_link_id, plarn::ui::GuiContext& ui,
                    plarn::EditorBridge& bridge);

}  // namespace parvolent::gui
