/*
 * Runs one frame of the pot, the knob and the toggle in a fixed order: sense the pointer, look up
 * the stereo link, offer the link menu, turn input into parameter edits, report to the link host,
 * then paint. Input is handled before the visibility check, so an unseen control still completes
 * its gesture but draws nothing. The pot and knob share their set-up and input steps, while the
 * toggle has its own sequence. State that must survive between frames, such as gestures and pot
 * textures, lives in the context's memory, keyed by control or parameter.
 */
#include "tolvane/gui/controls.hpp"

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "tolvane/gui/link_menu.hpp"
#include "tolvane/gui/param_steps.hpp"
#include "tolvane/gui/rotary_edit.hpp"
#include "tolvane/gui/rotary_shapes.hpp"
#include "tolvane/gui/toggle_logic.hpp"

namespace tolvane::gui {
namespace {

// About 30 repaints a second, requested by controls that show a meter, since a meter can change
// without any input.
constexpr auto kMeterRepaint = std::chrono::milliseconds(33);

struct LinkLookup {
    bool linked = false;
    std::optional<std::uint32_t> partner;
};

// Without a host the control counts as unlinked. The partner is asked for only when the parameter
// is linked, and it may still be empty, so callers test partner and linked separately.
LinkLookup look_up_link(plarn::ui::GuiContext& ui, const plarn::PluginContext& plugin, StereoLinkHost* host,
                        std::uint32_t id) {
    LinkLookup out;
    if (host == nullptr) return out;
    out.linked = host->is_linked(ui, plugin, id);
    if (out.linked) out.partner = host->linked_partner(ui, plugin, id);
    return out;
}

// What the pot and the knob work out before their gesture: what the pointer does over
// the control, its link (and the link menu), its parameter and the gesture's set-up.
struct RotaryStart {
    ControlSense sense;
    LinkLookup link;
    ControlResponse out;
    const std::vector<plarn::ParamInfo>* infos = nullptr;
    const plarn::ParamInfo* info = nullptr;
    RotaryConfig config;
    float v0 = 0.0f;
};

// Gathers everything run_rotary needs. Dragging stays false in the response until the caller
// copies it from the gesture result.
RotaryStart start_rotary(plarn::ui::GuiContext& ui, const plarn::PluginContext& plugin, StereoLinkHost* host,
                         std::uint32_t id, const Rect& rect, RotaryKind kind) {
    RotaryStart st;
    st.sense = sense_control(ui, rect, id);
    const ControlSense& s = st.sense;
    st.link = look_up_link(ui, plugin, host, id);
    st.out = ControlResponse{s.widget_id, s.rect, s.hovered, s.press.pressed_here, false, false};
    if (host != nullptr) st.out.menu_open = stereo_link::link_context_menu(ui, s, plugin, *host, id);

    // The value at the start of the frame, in normalized form. The gesture works from it, and
    // painting uses the value the gesture returns.
    st.v0 = static_cast<float>(plugin.bridge->get_param(id));
    st.infos = &context_param_infos(ui, plugin.params.get());
    st.info = find_param_info(*st.infos, id);
    st.config.kind = kind;
    st.config.id = id;
    st.config.partner = st.link.partner;
    // A parameter with no info counts as continuous, with zero steps, and the config keeps its
    // built-in default value.
    st.config.steps = st.info != nullptr ? param_steps(st.info->range) : 0;
    if (st.info != nullptr) st.config.default_value = normalized_default(*st.info);
    return st;
}

// The masks as the layer builder reads them: mask A straight, mask B reduced to
// intensities; worked out once per context and mask pair, with the scratch image a
// rebuild writes into.
struct MaskSources {
    const textures::RgbaImage* a_source = nullptr;
    const textures::RgbaImage* b_source = nullptr;
    RgbaImage a;
    MaskIntensity b;
    RgbaImage scratch;
};

RgbaImage straight_image(const textures::RgbaImage& image) {
    return RgbaImage{image.width, image.height, textures::straight_rgba(image)};
}

MaskSources& mask_sources(plarn::ui::GuiContext& ui, const textures::RgbaImage& a, const textures::RgbaImage& b) {
    MaskSources& src = ui.temp<MaskSources>("tolvane:pot_mask_sources");
    // The cache is keyed by the addresses of the images, not their contents. A mask changed in
    // place would keep the old conversion.
    if (src.a_source != &a || src.b_source != &b) {
        src.a_source = &a;
        src.b_source = &b;
        src.a = straight_image(a);
        src.b = mask_intensity(straight_image(b));
    }
    return src;
}

// Order matters here: a drag is cleared when no button is held, then set if one is running, and a
// drag that stopped this frame is cleared last so that it wins.
void report_rotary(plarn::ui::GuiContext& ui, StereoLinkHost* host, std::uint32_t id, const ControlSense& s,
                   const RotaryResult& r) {
    if (host == nullptr) return;
    if (s.hovered) host->set_hovered(ui, id);
    if (r.pressed || s.secondary_clicked) host->set_pressed(ui, id);
    if (!any_button_held()) host->clear_dragged(ui);
    if (r.dragging) host->set_dragged(ui, id);
    if (r.drag_stopped) host->clear_dragged(ui);
}

// One frame of a pot's or knob's input: the sensed pointer and wheel become gestures,
// and the halos learn what the control is doing.
RotaryResult run_rotary(plarn::ui::GuiContext& ui, plarn::EditorBridge& bridge, StereoLinkHost* host,
                        const ControlSense& s, const RotaryConfig& config, float v0) {
    RotaryFrame frame;
    frame.press = s.press;
    frame.hovered = s.hovered;
    frame.fine = shift_held();
    frame.scroll_x = ui.scroll_delta_x();
    frame.scroll_y = ui.scroll_delta_y();
    const RotaryResult r = rotary_frame(context_memory(ui), s.region_id, bridge, config, frame, v0);
    report_rotary(ui, host, config.id, s, r);
    finish_control(s);
    return r;
}

}  // namespace

namespace layered_pot {

MemoryKey masked_texture_key(std::uint32_t param_id) noexcept { return memory_key("tolvane:pot_dyn_l6", param_id); }

std::uintptr_t get_or_update_masked_pot_texture(plarn::ui::GuiContext& ui, std::uint32_t param_id,
                                                const textures::RgbaImage& mask_a,
                                                const textures::RgbaImage& mask_b, float angle) {
    TempMemory& memory = context_memory(ui);
    // The record remembers the texture handle and the angle it was built for.
    const MemoryKey key = masked_texture_key(param_id);
    MaskedPotTexture* record = memory.get_mut<MaskedPotTexture>(key);
    // The comparison is with the angle last built, not last requested, so slow movement adds up:
    // with a limit of 0.005 rad, steps of 0.002 reach 0.006 on the third frame and trigger a
    // rebuild.
    if (record != nullptr && !masked_layer_stale(record->angle, angle)) return record->texture;
    MaskSources& src = mask_sources(ui, mask_a, mask_b);
    // The layer is built in the shared scratch image, which the next pot to rebuild overwrites, so
    // it is uploaded straight away.
    build_masked_layer(src.a, src.b, angle, src.scratch, LayerForm::Straight);
    // Setting the same name again replaces the pixels of the pot's one texture.
    const std::uintptr_t texture =
        ui.set_texture(masked_layer_name(param_id), src.scratch.width, src.scratch.height, src.scratch.pixels);
    memory.put(key, MaskedPotTexture{texture, angle});
    return texture;
}

ControlResponse layered_pot(plarn::ui::GuiContext& ui, const plarn::PluginContext& plugin,
                            const textures::UiTextures& tex, std::uint32_t id, std::optional<std::uint32_t> meter,
                            Point centre, bool show_meter_arc, StereoLinkHost* host, LayerBatch* batch) {
    plarn::EditorBridge& bridge = *plugin.bridge;
    RotaryStart st = start_rotary(ui, plugin, host, id, pot_rect(centre), RotaryKind::Pot);
    const ControlSense& s = st.sense;
    const LinkLookup& link = st.link;
    ControlResponse& out = st.out;
    const plarn::ParamInfo* info = st.info;
    RotaryConfig& config = st.config;
    if (link.partner) {
        if (const plarn::ParamInfo* pi = find_param_info(*st.infos, *link.partner)) {
            // The partner's default comes from its own parameter info, which may differ from this
            // one's.
            config.partner_default = normalized_default(*pi);
        }
    }
    const RotaryResult r = run_rotary(ui, bridge, host, s, config, st.v0);
    out.dragging = r.dragging;
    // Requested before the visibility check, so a metered pot keeps asking for repaints even while
    // it is not visible.
    if (meter) ui.request_repaint_after(kMeterRepaint);
    if (!s.visible) return out;

    const float v = r.value;
    const float angle = pot_angle(v);
    const std::uintptr_t dynamic = get_or_update_masked_pot_texture(ui, id, *tex.mask_a, *tex.mask_b, angle);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (host != nullptr) {
        stereo_link::HaloCircle halo;
        halo.partner = link.partner;
        // The slot is taken before this pot paints anything of its own into the draw list.
        halo.shape_slot = stereo_link::reserve_halo_slot(*dl);
        halo.center_x = centre.x;
        halo.center_y = centre.y;
        halo.stroke = stereo_link::kPotHaloStroke;
        halo.param_id = id;
        halo.radius = stereo_link::kPotHaloRadius;
        halo.linked = link.linked;
        host->register_halo(ui, halo);
    }
    LayerBatch local;
    // With a caller's batch the quads and shapes are only collected here, and the caller has to
    // flush it. Otherwise the local batch is flushed at the end of this function.
    LayerBatch& b = batch != nullptr ? *batch : local;
    b.quad(kPotLayerStage + 0, tex.pot_l1, centre, 88.2f, 88.2f);
    b.quad(kPotLayerStage + 1, tex.pot_l2, centre, 88.2f, 88.2f);
    b.quad(kPotLayerStage + 2, tex.pot_l3, centre, 62.5f, 62.5f);
    b.quad(kPotLayerStage + 3, tex.pot_l4, centre, 57.5f, 57.5f);
    b.quad(kPotLayerStage + 4, tex.pot_l5, centre, 45.2f, 45.2f);
    // This layer already has the angle worked into its pixels, so it is drawn unrotated; the next
    // one is a fixed texture turned by the same angle.
    b.quad(kPotLayerStage + 5, dynamic, centre, 88.2f, 88.2f);
    b.quad(kPotLayerStage + 6, tex.pot_l8, centre, 88.2f, 88.2f, angle);

    const bool percent = info != nullptr && info->unit == plarn::ParamUnit::Percent;
    std::string text;
    std::optional<float> mn;
    if (meter) {
        const float m = bridge.get_meter(*meter);
        // The reading is a plain value and is normalized through the parameter's range to share
        // the pot's scale. Without info it falls back to the pot's own value.
        mn = info != nullptr ? static_cast<float>(info->range.normalize(static_cast<double>(m))) : v;
        text = value_text(m, percent, config.steps, 0.0, {});
    } else {
        const double plain = bridge.get_param_plain(id);
        // Formatted text is requested from the bridge only for stepped parameters; a continuous
        // one is shown from its plain value.
        text = value_text(std::nullopt, percent, config.steps, plain,
                          config.steps > 0 ? bridge.format_param(id) : std::string());
    }
    ShapeList shapes;
    TextItem item{std::move(text), text_centre(centre), Anchor::CentreCentre, kValueTextSize, kValueText};
    // The background is measured from the item, so it has to be added before the item is moved
    // into the list. It is drawn even when the text is empty.
    shapes.emplace_back(text_background(text_rect(ui, item), centre));
    if (!item.text.empty()) shapes.emplace_back(std::move(item));
    if (meter && show_meter_arc) {
        // mn is set whenever there is a meter, so it holds a value here.
        if (auto arc = meter_arc(v, *mn, centre)) shapes.emplace_back(std::move(*arc));
    }
    b.shapes(std::move(shapes));
    if (batch == nullptr) local.flush(ui, *dl);
    return out;
}

}  // namespace layered_pot

namespace knob {

ControlResponse knob(plarn::ui::GuiContext& ui, const plarn::PluginContext& plugin, std::uint32_t id,
                     std::optional<std::uint32_t> meter, std::optional<double> shown_ms,
                     std::optional<float> meter_position_given, std::string_view label, StereoLinkHost* host) {
    plarn::EditorBridge& bridge = *plugin.bridge;
    // The cell starts at the layout cursor, unlike the pot and toggle, which are placed by a given
    // centre.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const Point cell{at.x, at.y};
    RotaryStart st =
        start_rotary(ui, plugin, host, id, Rect{cell, {cell.x + kCellWidth, cell.y + kCellHeight}}, RotaryKind::Knob);
    const ControlSense& s = st.sense;
    const LinkLookup& link = st.link;
    ControlResponse& out = st.out;
    const plarn::ParamInfo* info = st.info;
    const RotaryConfig& config = st.config;
    const RotaryResult r = run_rotary(ui, bridge, host, s, config, st.v0);
    out.dragging = r.dragging;
    if (meter) ui.request_repaint_after(kMeterRepaint);
    if (!s.visible) return out;

    const float v = r.value;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The last argument intersects the cell with the clip already in force. The early return for
    // an unseen knob comes before this push, which keeps push and pop balanced.
    dl->PushClipRect(ImVec2(s.rect.min.x, s.rect.min.y), ImVec2(s.rect.max.x, s.rect.max.y), true);
    if (host != nullptr) {
        const Point c = centre_of(cell);
        stereo_link::HaloCircle halo;
        halo.partner = link.partner;
        halo.shape_slot = stereo_link::reserve_halo_slot(*dl);
        halo.center_x = c.x;
        halo.center_y = c.y;
        halo.stroke = stereo_link::kKnobHaloStroke;
        halo.param_id = id;
        halo.radius = stereo_link::kKnobHaloRadius;
        halo.linked = link.linked;
        host->register_halo(ui, halo);
    }
    std::optional<float> reading;
    std::optional<float> mn;
    if (meter) {
        reading = bridge.get_meter(*meter);
        mn = meter_position(meter_position_given, *reading, info, v);
    }
    // The parameter is formatted only when there is neither a given time nor a meter reading to
    // show.
    const std::string value =
        value_text(shown_ms, reading, (shown_ms || reading) ? std::string() : bridge.format_param(id));
    // Dragging counts as hovered, so the highlight stays when the pointer leaves the cell in the
    // middle of a drag.
    paint_shapes(ui, *dl, shapes(cell, v, s.hovered || r.dragging, mn, value, label, KnobColours{}));
    dl->PopClipRect();
    return out;
}

}  // namespace knob

namespace toggle {

ControlResponse layered_toggle(plarn::ui::GuiContext& ui, const plarn::PluginContext& plugin,
                               const textures::UiTextures& tex, std::uint32_t id, std::uint32_t positions,
                               Point centre, StereoLinkHost& host, LayerBatch* batch) {
    plarn::EditorBridge& bridge = *plugin.bridge;
    const ControlSense s = sense_control(ui, toggle_rect(centre), id);
    const LinkLookup link = look_up_link(ui, plugin, &host, id);
    ControlResponse out{s.widget_id, s.rect, s.hovered, s.press.pressed_here, false, false};
    out.menu_open = stereo_link::link_context_menu(ui, s, plugin, host, id);

    const float v = static_cast<float>(bridge.get_param(id));
    ToggleConfig config{id, link.partner, positions, centre};
    const ToggleResult r = toggle_frame(context_memory(ui), s.region_id, bridge, config, s.press, v);
    if (s.hovered) host.set_hovered(ui, id);
    if (r.pressed || s.secondary_clicked) host.set_pressed(ui, id);
    // Clearing comes before setting, so a drag still running this frame ends up recorded.
    if (!any_button_held() || r.drag_stopped) host.clear_dragged(ui);
    if (r.dragging) host.set_dragged(ui, id);
    finish_control(s);
    out.dragging = r.dragging;
    if (!s.visible) return out;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    stereo_link::HaloCircle halo;
    halo.partner = link.partner;
    halo.shape_slot = stereo_link::reserve_halo_slot(*dl);
    halo.center_x = centre.x;
    halo.center_y = centre.y;
    halo.stroke = stereo_link::kToggleHaloStroke;
    halo.param_id = id;
    halo.radius = stereo_link::kToggleHaloRadius;
    halo.linked = link.linked;
    host.register_halo(ui, halo);
    // Any image other than top or middle falls to the bottom texture.
    const std::uintptr_t image = r.image == Image::Top      ? tex.toggle_top
                                 : r.image == Image::Middle ? tex.toggle_middle
                                                            : tex.toggle_bottom;
    LayerBatch local;
    LayerBatch& b = batch != nullptr ? *batch : local;
    b.quad(kToggleStage, image, centre, kImageSize, kImageSize);
    if (batch == nullptr) local.flush(ui, *dl);
    return out;
}

}  // namespace toggle

}  // namespace tolvane::gui
