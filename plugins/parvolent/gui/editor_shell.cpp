/*
 * Lays out and paints the editor's frame: a header band, the main panel with its two skinned
 * halves, and the strip below when it is expanded and the window reaches far enough down. Each
 * frame first reconciles the stored zoom with the window's width and only then draws, so the
 * header gets the resulting percentage. The zoom lives in the shared parameters, its settling
 * count and reference width in the context's temp store. Panels are called with clip region and
 * cursor already set.
 */
#include "plugins/parvolent/gui/editor_shell.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "plugins/parvolent/gui/editor_panels.hpp"
#include "plugins/parvolent/gui/skin.hpp"
#include "tolvane/gui/ensure_fonts.hpp"
#include "tolvane/gui/stereo_link_host.hpp"

namespace parvolent::gui {
namespace {

ImU32 col(plarn::ui::Color32 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

float clamp_zoom(float z) noexcept { return std::clamp(z, 0.5f, 2.0f); }

class ParvolentEditorUi final : public plarn::ui::EditorUi {
public:
    void ui(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin) override { editor_ui(ctx, plugin); }
};

}  // namespace

// The negated test sends NaN to 0 along with zero and negatives. As a float the upper bound is
// 2^32, so whatever gets past it fits the cast.
std::uint32_t nearest_size(float x) noexcept {
    if (!(x > 0.0f)) return 0;
    const float r = std::round(x);
    if (r >= 4294967295.0f) return 4294967295u;
    return static_cast<std::uint32_t>(r);
}

// 0 stands for "not set" and gives 100; 30 gives 50 and 500 gives 200.
std::uint32_t zoom_percent(std::uint32_t stored) noexcept {
    if (stored == 0) return 100;
    return std::clamp<std::uint32_t>(stored, 50, 200);
}

plarn::EditorSize editor_size(std::uint32_t stored_zoom, bool collapsed) noexcept {
    const float z = static_cast<float>(zoom_percent(stored_zoom)) / 100.0f;
    return {nearest_size(kEditorWidth * z), nearest_size((collapsed ? kCollapsedHeight : kExpandedHeight) * z)};
}

// Decides whether the window or the stored zoom leads. A width that moved by more than 2 pixels
// from the reference sets a new percentage; otherwise the stored one holds. The result is the
// factor to apply, or none when the toolkit is close enough. The first call takes the current
// width as reference and so never counts as a resize.
std::optional<float> sync_zoom(ZoomSyncState& state, float window_width, float toolkit_zoom) noexcept {
    const std::uint32_t pct = zoom_percent(state.stored_zoom);
    float target = static_cast<float>(pct) / 100.0f;
    const float last = state.synced_window_width.value_or(window_width);
    if (!state.synced_window_width) state.synced_window_width = window_width;
    if (state.settle_frames > 0) {
        --state.settle_frames;
        // While settling, the width is only followed. A resize that comes from a zoom change is
        // thus not read back as one made by hand.
        state.synced_window_width = window_width;
    } else if (std::fabs(window_width - last) > 2.0f) {
        const float z = clamp_zoom(window_width / kEditorWidth);
        const std::uint32_t p = nearest_size(100.0f * z);
        // When the percentage stays the same the reference is left alone, so small steps of a slow
        // resize add up until they reach the next percent.
        if (p != pct) {
            state.stored_zoom = p;
            state.synced_window_width = window_width;
            // The exact ratio is used so the content fits the window. At 1.254 times the editor
            // width, 125 is stored and 1.254 returned; next frame the target is 1.25, and the
            // difference of 0.004 is within the tolerance below, so the zoom does not flicker.
            target = z;
        }
    }
    if (std::fabs(toolkit_zoom - target) > 0.005f) return target;
    return std::nullopt;
}

// Null when the plugin has no parameters or they are of another type; callers then fall back to
// 100 % and an expanded strip.
ParvolentParams* parvolent_params_of(const plarn::PluginContext& plugin) noexcept {
    return dynamic_cast<ParvolentParams*>(plugin.params.get());
}

plarn::ui::Theme editor_theme() { return plarn::ui::default_theme(); }

std::unique_ptr<plarn::ui::EditorUi> make_editor_body() { return std::make_unique<ParvolentEditorUi>(); }

void editor_ui(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin) {
    // Runs before anything is drawn, since the panels' text needs the fonts.
    tolvane::gui::fonts::ensure_fonts(ctx);
    ParvolentParams* params = parvolent_params_of(plugin);
    // The link synchroniser runs here, before any panel, once the link logic is drawn.
    const auto textures = tolvane::gui::textures::UiTextures::get_with_bg(ctx, kSkinTextureKey, skin_png());

    const ImGuiIO& io = ImGui::GetIO();
    ZoomSyncState sync;
    sync.stored_zoom = params != nullptr ? params->ui_zoom_percent.load(std::memory_order_relaxed) : 0;
    if (const auto* settle = ctx.find_temp<std::uint8_t>(kZoomSettleFramesKey)) sync.settle_frames = *settle;
    if (const auto* synced = ctx.find_temp<float>(kSyncedWindowWidthKey)) sync.synced_window_width = *synced;
    const std::uint32_t stored_before = sync.stored_zoom;
    // Taken before sync_zoom counts down. The step from 1 to 0 must be written back too, or the
    // count would stay at 1 and resizing would never be followed again.
    const bool settling = sync.settle_frames > 0;
    // DisplaySize is in points; times the zoom it is the window's width in pixels, which a zoom
    // change alone does not alter.
    const auto new_zoom = sync_zoom(sync, io.DisplaySize.x * ctx.zoom_factor(), ctx.zoom_factor());
    // Written only when a resize chose a new percentage, so a stored 0 is not turned into 100.
    if (params != nullptr && sync.stored_zoom != stored_before) {
        params->ui_zoom_percent.store(sync.stored_zoom, std::memory_order_relaxed);
    }
    if (settling) ctx.temp<std::uint8_t>(kZoomSettleFramesKey) = sync.settle_frames;
    if (sync.synced_window_width) ctx.temp<float>(kSyncedWindowWidthKey) = *sync.synced_window_width;
    if (new_zoom) {
        ctx.set_zoom_factor(*new_zoom);
        ctx.request_repaint();
    }

    const bool expanded = params == nullptr || params->utilities_collapsed.load(std::memory_order_relaxed) == 0;
    const std::uint32_t pct = zoom_percent(sync.stored_zoom);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float width = io.DisplaySize.x;
    const float height = io.DisplaySize.y;

    // Header panel: exact height 32, no margin, no stroke.
    dl->AddRectFilled(ImVec2(0.0f, 0.0f), ImVec2(width, kHeaderHeight), col(kHeaderFill));
    // Centred half a point above the edge, the line fills the header's last point row and does not
    // spill into the panel.
    dl->AddLine(ImVec2(0.0f, kHeaderHeight - 0.5f), ImVec2(width, kHeaderHeight - 0.5f), col(kHeaderSeparator), 1.0f);
    ImGui::PushClipRect(ImVec2(0.0f, 0.0f), ImVec2(width, kHeaderHeight), true);
    ImGui::SetCursorScreenPos(ImVec2(0.0f, 0.0f));
    draw_brand_and_zoom(ctx, pct, plugin, static_cast<float>(pct) / 100.0f, expanded, kExpandedHeight,
                        kCollapsedHeight, kZoomSettleFramesKey);
    ImGui::PopClipRect();

    // Central panel: everything below the header.
    dl->AddRectFilled(ImVec2(0.0f, kHeaderHeight), ImVec2(width, std::max(height, kHeaderHeight)), col(kCentralFill));
    // Read again because the header, drawn in between, can toggle the strip; the panel then
    // follows in the same frame.
    const bool expanded_now = params == nullptr || params->utilities_collapsed.load(std::memory_order_relaxed) == 0;
    draw_central_panel(ctx, plugin, *textures, expanded_now, height);
}

void draw_central_panel(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin,
                        const tolvane::gui::textures::UiTextures& textures, bool expanded, float bottom) {
    ImGui::PushClipRect(ImVec2(0.0f, kHeaderHeight), ImVec2(kEditorWidth, kMainPanelBottom), true);
    ImGui::SetCursorScreenPos(ImVec2(0.0f, kHeaderHeight));
    draw_main_panel(ctx, plugin, textures);
    ImGui::PopClipRect();

    // `bottom` is the window's height in points. Written as a negation, the test also skips the
    // strip for NaN.
    if (!expanded || !(bottom > kStripMinBottom)) return;
    // The strip's region is clipped to the central panel, which may end above it.
    const float width = ImGui::GetIO().DisplaySize.x;
    ImGui::PushClipRect(ImVec2(0.0f, kMainPanelBottom), ImVec2(std::min(kEditorWidth, width), std::min(kStripBottom, bottom)),
                        true);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Filled at the strip's full size; the clip region trims it in a smaller window.
    dl->AddRectFilled(ImVec2(0.0f, kMainPanelBottom), ImVec2(kEditorWidth, kStripBottom), col(kStripFill));
    ImGui::SetCursorScreenPos(ImVec2(kStripMargin, kMainPanelBottom + kStripMargin));
    // The strip's own widgets (pop-ups, knock-outs) take its fill as the panel's.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(kStripFill));
    draw_meters_and_utilities(ctx, plugin, kStripMargin, kMainPanelBottom + kStripMargin, kEditorWidth - kStripMargin,
                              kStripBottom - kStripMargin);
    ImGui::PopStyleColor();
    ImGui::PopClipRect();
}

void draw_main_panel(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin,
                     const tolvane::gui::textures::UiTextures& textures) {
    const ImVec2 origin(0.0f, kHeaderHeight);
    const ImVec2 size(kEditorWidth, kMainPanelBottom - kHeaderHeight);
    ImGui::SetCursorScreenPos(origin);
    // Hover sensing only: the controls on top do the interaction.
    const ImRect rect(origin, ImVec2(origin.x + size.x, origin.y + size.y));
    ImGui::ItemSize(size);
    // When the panel is clipped away entirely, neither the skin nor the halves are processed.
    if (!ImGui::ItemAdd(rect, ImGui::GetID("##parvolent_main_panel"))) return;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(rect.Min, rect.Max, true);
    // The quads are placed by their centres: a panel 1000 wide has halves of 500, centred at 250
    // and 750.
    const float half = size.x / 2.0f;
    const tolvane::gui::textures::Rgba8 white{255, 255, 255, 255};
    // The skin is one half at twice the point density: both halves show it.
    tolvane::gui::textures::draw_textured_quad(*dl, textures.background, white, origin.x + half / 2.0f,
                                               origin.y + size.y / 2.0f, half, size.y, 0.0f);
    tolvane::gui::textures::draw_textured_quad(*dl, textures.background, white, origin.x + half + half / 2.0f,
                                               origin.y + size.y / 2.0f, half, size.y, 0.0f);

    // The halo state is cleared before the halves run and painted after both, so halos lie over
    // what either half has put into this list.
    tolvane::gui::stereo_link::clear_halo_frame_state(ctx);
    // Side 1 is the left half and side 0 the right, the reverse of counting from left to right.
    draw_module_half(ctx, plugin, textures, 1, origin.x, origin.y);
    draw_module_half(ctx, plugin, textures, 0, origin.x + half, origin.y);
    tolvane::gui::stereo_link::paint_registered_halos(ctx, *dl);
    dl->PopClipRect();
}

}  // namespace parvolent::gui
