// The module half as drawn: LED arrows and the gain-reduction bar, then 16 pots and
// 14 toggles over the skin. The controls reserve their halo slots as they are called
// and their layers are painted together afterwards, layer by layer: the controls
// never overlap, so this gives the pixels of drawing them one by one with far fewer
// texture changes.
#include <cmath>

#include <imgui.h>

#include "plarn/params/params.hpp"
#include "plugins/parvolent/gui/editor_panels.hpp"
#include "plugins/parvolent/gui/link_menus.hpp"
#include "plugins/parvolent/gui/module_half.hpp"
#include "tolvane/gui/controls.hpp"
#include "tolvane/gui/widget_support.hpp"

namespace parvolent::gui {
namespace {

constexpr std::uint32_t kFilterPitchTrackId = 0xF243F2;
constexpr std::uint32_t kAttackModeL = 0x43904E;
constexpr std::uint32_t kAttackModeR = 0x436DAC;
constexpr std::uint32_t kReleaseModeL = 0xF0E46F;
constexpr std::uint32_t kReleaseModeR = 0xF0D4B1;
constexpr std::uint32_t kGainChangeSlot = 80;

double plain_of(const plarn::PluginContext& plugin, std::uint32_t id) {
    if (!plugin.params) return 0.0;
    return plugin.params->get_plain(id).value_or(0.0);
}

std::uint32_t index_of(double plain) {
    if (!(plain > 0.0)) return 0;
    return static_cast<std::uint32_t>(std::lround(plain));
}

}  // namespace

void draw_module_half(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin,
                      const tolvane::gui::textures::UiTextures& textures, std::uint32_t side, float origin_x,
                      float origin_y) {
    namespace mh = module_half;
    plarn::EditorBridge& bridge = *plugin.bridge;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const tolvane::gui::Point origin{origin_x, origin_y};

    tolvane::gui::ShapeList lights;
    for (const mh::LedArrow& arrow : mh::kLedArrows) {
        const float value = bridge.get_meter(mh::meter_id(arrow.even_slot, side));
        mh::led_arrow(lights, arrow.direction, {origin.x + arrow.base.x, origin.y + arrow.base.y},
                      {origin.x + arrow.apex.x, origin.y + arrow.apex.y}, value);
    }
    mh::gain_reduction_bar(lights, origin, bridge.get_meter(mh::meter_id(kGainChangeSlot, side)));
    tolvane::gui::paint_shapes(ctx, *dl, lights);

    // The global switch, so both halves swap pot 2 in the same frame.
    const bool pitch_track = plain_of(plugin, kFilterPitchTrackId) > 0.5;
    const std::uint32_t attack_mode = index_of(plain_of(plugin, side == 1 ? kAttackModeL : kAttackModeR));
    const std::uint32_t release_mode = index_of(plain_of(plugin, side == 1 ? kReleaseModeL : kReleaseModeR));

    ParvolentLinkHost& host = link_host();
    tolvane::gui::LayerBatch batch;
    for (const mh::PotPlacement& p : mh::pots(side, origin, pitch_track, attack_mode, release_mode)) {
        tolvane::gui::layered_pot::layered_pot(ctx, plugin, textures, p.param, p.meter, p.centre, p.arc, &host,
                                               &batch);
    }
    for (const mh::TogglePlacement& t : mh::toggles(side, origin)) {
        tolvane::gui::toggle::layered_toggle(ctx, plugin, textures, t.param, t.positions, t.centre, host, &batch);
    }
    batch.flush(ctx, *dl);
}

}  // namespace parvolent::gui
