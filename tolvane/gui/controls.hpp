#pragma once
// The kit's drawn controls over the GUI context: the layered pot, the knob and the
// layered toggle. Each edits one parameter through the plug-in context's bridge,
// mirrors every edit to a linked partner right after its own, carries the link
// context menu and registers its halo with the link host. Their gesture and value
// rules are the drawing-free logic's (rotary_edit, toggle_logic); what is here is the
// toolkit's side: placement, sensing, textures and painting.
//
// The pot and the toggle paint into `batch` when one is given (the module halves
// pass one, see widget_support.hpp), else at once. Every function is [main-thread],
// inside a pass of `ui`.
#include <cstdint>
#include <optional>
#include <string_view>

#include "plarn/core/editor.hpp"
#include "plarn/ui/gui_context.hpp"
#include "tolvane/gui/geometry.hpp"
#include "tolvane/gui/masked_layer.hpp"
#include "tolvane/gui/stereo_link_host.hpp"
#include "tolvane/gui/texture_cache.hpp"
#include "tolvane/gui/widget_support.hpp"

namespace tolvane::gui {

// What a control answers about its frame.
struct ControlResponse {
    std::uint32_t widget_id = 0;
    Rect rect;
    bool hovered = false;
    bool pressed = false;
    bool dragging = false;
    bool menu_open = false;
};

namespace layered_pot {

ControlResponse layered_pot(plarn::ui::GuiContext& ui, const plarn::PluginContext& plugin,
                            const textures::UiTextures& textures, std::uint32_t param_id,
                            std::optional<std::uint32_t> meter, Point centre, bool show_meter_arc,
                            StereoLinkHost* link_host, LayerBatch* batch = nullptr);

// The dynamic layer's record, one per pot parameter in the context's memory.
struct MaskedPotTexture {
    std::uintptr_t texture = 0;
    float angle = 0.0f;
};

// [any-thread] Its key.
MemoryKey masked_texture_key(std::uint32_t param_id) noexcept;

// The pot's dynamic layer for `angle`: the cached texture while the angle is within
// 0.005 rad of the one it was built for, else rebuilt and uploaded into the same
// named texture ("tolvane:pot_dyn_l6_{id}").
std::uintptr_t get_or_update_masked_pot_texture(plarn::ui::GuiContext& ui, std::uint32_t param_id,
                                                const textures::RgbaImage& mask_a,
                                                const textures::RgbaImage& mask_b, float angle);

}  // namespace layered_pot

namespace knob {

// Takes the next 70 x 86 cell at the layout cursor; everything is clipped to it (the
// meter readout that would stand above the cell is therefore left out).
ControlResponse knob(plarn::ui::GuiContext& ui, const plarn::PluginContext& plugin, std::uint32_t param_id,
                     std::optional<std::uint32_t> meter, std::optional<double> shown_ms,
                     std::optional<float> meter_position, std::string_view label, StereoLinkHost* link_host);

}  // namespace knob

namespace toggle {

ControlResponse layered_toggle(plarn::ui::GuiContext& ui, const plarn::PluginContext& plugin,
                               const textures::UiTextures& textures, std::uint32_t param_id, std::uint32_t positions,
                               Point centre, StereoLinkHost& link_host, LayerBatch* batch = nullptr);

}  // namespace toggle

}  // namespace tolvane::gui
