/*
 * Collects a frame's halo circles and pointer reports in the GUI context, then draws the rings
 * once the target is known. Controls write through register_halo and the setters;
 * paint_registered_halos takes the list, picks the target by button state and fills the reserved
 * slots. Painting leaves the stored ids in place, so clear_halo_frame_state has to run before the
 * next frame's controls, or an old hover would still mark one.
 */
#include "tolvane/gui/stereo_link_host.hpp"

#include <imgui.h>

namespace tolvane::gui::stereo_link {
namespace {

using HaloList = std::vector<HaloCircle>;

std::optional<std::uint32_t> read_id(plarn::ui::GuiContext& ctx, std::string_view key) {
    if (const std::uint32_t* id = ctx.find_temp<std::uint32_t>(key)) return *id;
    return std::nullopt;
}

}  // namespace

void register_halo(plarn::ui::GuiContext& ctx, const HaloCircle& halo) { ctx.temp<HaloList>(kHaloListKey).push_back(halo); }
void set_hovered(plarn::ui::GuiContext& ctx, std::uint32_t id) { ctx.temp<std::uint32_t>(kHoveredKey) = id; }
void set_pressed(plarn::ui::GuiContext& ctx, std::uint32_t id) { ctx.temp<std::uint32_t>(kPressedKey) = id; }
void set_dragged(plarn::ui::GuiContext& ctx, std::uint32_t id) { ctx.temp<std::uint32_t>(kDraggedKey) = id; }
void clear_dragged(plarn::ui::GuiContext& ctx) { ctx.remove_temp<std::uint32_t>(kDraggedKey); }

void clear_halo_frame_state(plarn::ui::GuiContext& ctx) {
    ctx.remove_temp<HaloList>(kHaloListKey);
    ctx.remove_temp<std::uint32_t>(kHoveredKey);
    ctx.remove_temp<std::uint32_t>(kPressedKey);
}

plarn::ui::ShapeSlot reserve_halo_slot(ImDrawList& painter) { return plarn::ui::reserve_shape_slot(painter); }

std::optional<std::uint32_t> halo_target(std::optional<std::uint32_t> hovered, std::optional<std::uint32_t> pressed,
                                         std::optional<std::uint32_t> dragged, bool button_held) noexcept {
    // The hovered id plays no part while a button is held, so a press on empty space marks nothing
    // even when the pointer then crosses a control.
    if (button_held) return dragged ? dragged : pressed;
    return hovered;
}

bool halo_shown(const HaloCircle& halo, std::uint32_t target) noexcept {
    if (halo.param_id == target) return true;
    return halo.partner.has_value() && halo.linked && *halo.partner == target;
}

std::size_t paint_registered_halos(plarn::ui::GuiContext& ctx, ImDrawList& painter) {
    HaloList halos;
    // The swap empties the stored list even when the function returns early below, so circles
    // never carry over into a later call.
    if (HaloList* list = ctx.find_temp<HaloList>(kHaloListKey)) halos.swap(*list);
    const ImGuiIO& io = ImGui::GetIO();
    bool held = false;
    for (const bool down : io.MouseDown) held = held || down;
    const auto target =
        halo_target(read_id(ctx, kHoveredKey), read_id(ctx, kPressedKey), read_id(ctx, kDraggedKey), held);
    if (halos.empty() || !target) return 0;
    // A scale of zero or less counts as 1, which keeps the division below finite; a scale of 2
    // passes 0.5.
    const float pixels_per_point = io.DisplayFramebufferScale.x > 0.0f ? io.DisplayFramebufferScale.x : 1.0f;
    std::size_t painted = 0;
    for (const HaloCircle& halo : halos) {
        if (!halo_shown(halo, *target)) continue;
        ctx.request_repaint_after(kHaloRepaint);
        plarn::ui::fill_shape_slot_ring(painter, halo.shape_slot, halo.center_x, halo.center_y, halo.radius,
                                        halo.stroke.width, halo.stroke.color, 1.0f / pixels_per_point);
        ++painted;
    }
    return painted;
}

}  // namespace tolvane::gui::stereo_link
