#pragma once
// How the kit's pots, knobs and toggles ask about stereo links, and the halos: a
// thin ring beneath the control under the pointer (or the one pressed or dragged) and
// beneath its linked partner.
//
// The kit does not know the product's link table; it asks a StereoLinkHost. A
// control that is painted reserves a ring slot in its painter before drawing itself
// (reserve_halo_slot), then registers a HaloCircle and reports hover, press and drag.
// After every control of the main panel, paint_registered_halos decides the target
// and fills the slots of the halos shown, so each ring lies beneath its control.
//
// The per-frame state lives in the GUI context's temporary memory under the four
// fixed keys below. Every function is [main-thread], inside a pass.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "plarn/core/editor.hpp"
#include "plarn/ui/gui_context.hpp"
#include "plarn/ui/shape_slot.hpp"
#include "plarn/ui/theme.hpp"
#include "tolvane/gui/kit_images.hpp"

struct ImDrawList;

namespace tolvane::gui {

namespace stereo_link {

struct HaloCircle {
    std::optional<std::uint32_t> partner;  // as linked_partner answered
    plarn::ui::ShapeSlot shape_slot;        // reserved in the main panel's painter
    float center_x = 0.0f;                  // points
    float center_y = 0.0f;
    plarn::ui::Stroke stroke;  // straight colour
    std::uint32_t param_id = 0;
    float radius = 0.0f;
    bool linked = false;  // is_linked was true when the control registered
};

// The rings each widget draws (no fill).
// The images keep these rings visible (kit_images.hpp).
inline constexpr float kPotHaloRadius = ::tolvane::gui::kPotHaloRadius;
inline constexpr float kToggleHaloRadius = ::tolvane::gui::kToggleHaloRadius;
inline constexpr float kKnobHaloRadius = 31.0f;
inline constexpr plarn::ui::Stroke kPotHaloStroke{1.5f, {140, 140, 140, 255}};
inline constexpr plarn::ui::Stroke kToggleHaloStroke{1.5f, {140, 140, 140, 255}};
inline constexpr plarn::ui::Stroke kKnobHaloStroke{1.5f, {0, 220, 255, 255}};

// Temporary-memory keys.
inline constexpr std::string_view kHaloListKey = "tolvane:halo_list";
inline constexpr std::string_view kHoveredKey = "tolvane:halo_hovered";
inline constexpr std::string_view kPressedKey = "tolvane:halo_pressed";
inline constexpr std::string_view kDraggedKey = "tolvane:halo_dragged";

// A shown halo asks for another frame within this delay.
inline constexpr auto kHaloRepaint = std::chrono::milliseconds(33);

// The state every StereoLinkHost keeps (operations 4-8 of the interface).
void register_halo(plarn::ui::GuiContext& ctx, const HaloCircle& halo);
void set_hovered(plarn::ui::GuiContext& ctx, std::uint32_t id);
void set_pressed(plarn::ui::GuiContext& ctx, std::uint32_t id);
void set_dragged(plarn::ui::GuiContext& ctx, std::uint32_t id);
void clear_dragged(plarn::ui::GuiContext& ctx);

// Removes the halo list, the hovered and the pressed control (the dragged one stays
// until a widget clears it). The main panel calls it before the two halves.
void clear_halo_frame_state(plarn::ui::GuiContext& ctx);

// A control's placeholder for its ring, in the painter it is about to draw into.
plarn::ui::ShapeSlot reserve_halo_slot(ImDrawList& painter);

// [any-thread] The marked control: while a button is held the dragged one, else the
// pressed one; with no button held the hovered one.
std::optional<std::uint32_t> halo_target(std::optional<std::uint32_t> hovered, std::optional<std::uint32_t> pressed,
                                         std::optional<std::uint32_t> dragged, bool button_held) noexcept;

// [any-thread] The halo rings the target itself, or is linked and its partner is the
// target.
bool halo_shown(const HaloCircle& halo, std::uint32_t target) noexcept;

// Takes the halo list (leaving it empty) and fills the slots of the halos shown in
// `painter`, the painter the controls reserved them in; each shown halo asks for a
// frame within 33 ms. Nothing without halos or without a target. Answers how many
// rings it painted.
std::size_t paint_registered_halos(plarn::ui::GuiContext& ctx, ImDrawList& painter);

}  // namespace stereo_link

// What pots, knobs and toggles ask about links; the product implements it over its
// link table.
class StereoLinkHost {
public:
    virtual ~StereoLinkHost() = default;
    // The parameter belongs to a link row whose switch is on.
    virtual bool is_linked(plarn::ui::GuiContext& ui, const plarn::PluginContext& plugin, std::uint32_t id) = 0;
    // The other side of the row while linked; none otherwise.
    virtual std::optional<std::uint32_t> linked_partner(plarn::ui::GuiContext& ui, const plarn::PluginContext& plugin,
                                                        std::uint32_t id) = 0;
    // Draws the body of the control's link context menu.
    virtual void show_link_menu(plarn::ui::GuiContext& ui, const plarn::PluginContext& plugin, std::uint32_t id) = 0;
    virtual void register_halo(plarn::ui::GuiContext& ui, const stereo_link::HaloCircle& halo) {
        stereo_link::register_halo(ui, halo);
    }
    virtual void set_hovered(plarn::ui::GuiContext& ui, std::uint32_t id) { stereo_link::set_hovered(ui, id); }
    virtual void set_pressed(plarn::ui::GuiContext& ui, std::uint32_t id) { stereo_link::set_pressed(ui, id); }
    virtual void set_dragged(plarn::ui::GuiContext& ui, std::uint32_t id) { stereo_link::set_dragged(ui, id); }
    virtual void clear_dragged(plarn::ui::GuiContext& ui) { stereo_link::clear_dragged(ui); }
};

}  // namespace tolvane::gui
