/*
 * Puts the stereo link switches on screen as a context menu body and as a grid with a label and
 * two boxes per row. ParvolentLinkHost forwards to free functions with STEREO_LINK_ROWS and the
 * plugin's bridge, which must not be null. Both drawing functions read the link values from the
 * bridge in each pass and keep no copy. A click goes to link_menu_toggle or link_grid_click, and
 * the next pass shows whatever the bridge then holds.
 */
#include "plugins/parvolent/gui/link_menus.hpp"

#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "plugins/parvolent/gui/stereo_link.hpp"

namespace parvolent::gui {
namespace {

ImFont* proportional(plarn::ui::GuiContext& ui, float size) {
    return ui.font(plarn::ui::FontFamily::Proportional, size);
}

// Text at `size` points in `font` (the current font when null).
void text_at(ImFont* font, float size, const std::string& text) {
    if (font != nullptr) ImGui::PushFont(font);
    // The nearest baked size stands in until the asked size is baked.
    const float scale = font != nullptr ? size / font->FontSize / ImGui::GetIO().FontGlobalScale : 1.0f;
    // A size of 11 from a face baked at 22 gives 0.5. The global scale is divided out because the
    // toolkit multiplies it back in.
    ImGui::SetWindowFontScale(scale);
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
    // The scale stays with the window, so leaving it set would resize the widgets drawn next.
    ImGui::SetWindowFontScale(1.0f);
    if (font != nullptr) ImGui::PopFont();
}

}  // namespace

bool ParvolentLinkHost::is_linked(plarn::ui::GuiContext&, const plarn::PluginContext& plugin, std::uint32_t id) {
    return link_is_linked(STEREO_LINK_ROWS, *plugin.bridge, id);
}

std::optional<std::uint32_t> ParvolentLinkHost::linked_partner(plarn::ui::GuiContext&,
                                                               const plarn::PluginContext& plugin, std::uint32_t id) {
    return link_partner(STEREO_LINK_ROWS, *plugin.bridge, id);
}

void ParvolentLinkHost::show_link_menu(plarn::ui::GuiContext& ui, const plarn::PluginContext& plugin,
                                       std::uint32_t id) {
    link_menu_contents(STEREO_LINK_ROWS, kStereoLinkParamId, ui, *plugin.bridge, id);
}

ParvolentLinkHost& link_host() noexcept {
    static ParvolentLinkHost host;
    return host;
}

void link_menu_contents(std::span<const StereoLinkRow> rows, std::uint32_t stereo_link_id, plarn::ui::GuiContext& ui,
                        plarn::EditorBridge& bridge, std::uint32_t id) {
    const StereoLinkRow* row = find_link_row(rows, id);
    if (row == nullptr) return;
    bool linked = bridge.get_param(row->link) > 0.5;
    // The minimum width, without a line of its own.
    ImGui::ItemSize(ImVec2(kLinkMenuMinWidth, 0.0f));
    ImGui::GetCurrentWindow()->DC.CursorPos = ImGui::GetCurrentWindow()->DC.CursorPosPrevLine;

    // Strong text: the active widgets' foreground.
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
    ImGui::TextUnformatted(row->label.data(), row->label.data() + row->label.size());
    ImGui::PopStyleColor();

    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Marks where the group line's vertices begin, so the shear leaves everything drawn earlier in
    // place.
    const int first = dl->VtxBuffer.Size;
    text_at(proportional(ui, kLinkMenuGroupTextSize), kLinkMenuGroupTextSize, link_menu_group_text(row->section));
    const float bottom = ImGui::GetItemRectMax().y;
    for (int i = first; i < dl->VtxBuffer.Size; ++i) {
        ImDrawVert& vtx = dl->VtxBuffer[i];
        // A vertex 10 points above the bottom moves 2 to the right, and one on the bottom stays
        // put.
        vtx.pos.x += (bottom - vtx.pos.y) * kLinkMenuGroupShear;
    }

    ImGui::Separator();
    const std::string_view label = link_menu_check_label(linked);
    const std::string check(label);
    // Checkbox has already flipped `linked` when it returns true, so the toggle receives the new
    // state, while the label was chosen from the state before the click.
    if (ImGui::Checkbox(check.c_str(), &linked)) link_menu_toggle(rows, stereo_link_id, bridge, id, linked);
}

void link_menu_grid(std::span<const StereoLinkRow> rows, std::uint32_t stereo_link_id, plarn::ui::GuiContext& ui,
                    plarn::EditorBridge& bridge) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(kLinkGridSpacingX / 2.0f, kLinkGridSpacingY / 2.0f));
    if (!ImGui::BeginTable("##parvolent_link_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        // A table that did not begin must not be ended, but the style push still needs its pop.
        ImGui::PopStyleVar();
        return;
    }
    ImFont* header = ui.named_font(kLinkGridHeaderFamily, kLinkGridHeaderSize);
    if (header == nullptr) header = proportional(ui, kLinkGridHeaderSize);
    ImFont* label_font = proportional(ui, kLinkGridLabelSize);
    for (const LinkGridEntry& e : link_grid_entries(rows)) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        if (e.header) {
            ImGui::PushStyleColor(ImGuiCol_Text,
                                  IM_COL32(kLinkGridHeaderRgb[0], kLinkGridHeaderRgb[1], kLinkGridHeaderRgb[2], 255));
            text_at(header, kLinkGridHeaderSize, e.text);
            ImGui::PopStyleColor();
            continue;
        }
        text_at(label_font, kLinkGridLabelSize, e.text);
        ImGui::TableSetColumnIndex(1);
        // The boxes are named "L" and "R" in each row, so the row index keeps their ids apart.
        ImGui::PushID(static_cast<int>(e.row));
        bool linked = bridge.get_param(rows[e.row].link) > 0.5;
        // Separate copies let each box report its own click; both are then dropped, as one switch
        // drives the pair.
        bool l = linked;
        bool r = linked;
        const bool click_l = ImGui::Checkbox("L", &l);
        ImGui::SameLine(0.0f, kLinkGridBoxGap);
        ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
        ImGui::SameLine(0.0f, kLinkGridBoxGap);
        const bool click_r = ImGui::Checkbox("R", &r);
        ImGui::PopID();
        if (click_l) link_grid_click(rows, stereo_link_id, bridge, e.row, false);
        if (click_r) link_grid_click(rows, stereo_link_id, bridge, e.row, true);
    }
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

}  // namespace parvolent::gui
