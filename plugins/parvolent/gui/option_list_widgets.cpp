// The drop-downs: a combo of fixed width showing the current value's text, whose
// list marks the entries near the value read this frame and sends the one clicked.
#include <algorithm>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "plugins/parvolent/gui/option_lists.hpp"
#include "plugins/parvolent/gui/strip_text.hpp"
#include "plugins/parvolent/gui/strip_widgets.hpp"

namespace parvolent::gui {
namespace {

namespace o = options;

// The index is pushed as the ID scope, so two entries with equal text still get separate ImGui
// ids. Returns true only in the frame the entry is clicked.
bool entry(std::string_view text, bool selected, int index) {
    ImGui::PushID(index);
    // Selectable wants a null-terminated string, which a string_view does not promise, hence the
    // copy.
    const std::string label(text);
    const bool clicked = ImGui::Selectable(label.c_str(), selected);
    if (selected) ImGui::SetItemDefaultFocus();
    ImGui::PopID();
    return clicked;
}

// N comes from the name table itself, so the step between values follows its length: three names
// give 0, 0.5 and 1, seven give steps of 1/6. Everything stays in double here, unlike the
// per-module lists.
template <std::size_t N>
void header_list(plarn::EditorBridge& bridge, const DropDown& dd, const std::string_view (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        const double v = o::entry_value_f64(i, N);
        if (entry(names[i], o::is_marked(dd.current, v, o::kHeaderTolerance), static_cast<int>(i))) {
            o::send_option(bridge, dd.param, v);
        }
    }
}

}  // namespace

// Must run between a BeginCombo that returned true and its EndCombo, as draw_drop_down does,
// because the entries go into the popup that is open.
void draw_option_entries(plarn::ui::GuiContext& ctx, plarn::EditorBridge& bridge, const DropDown& dd) {
    // Narrowed so that is_marked gets three floats; a double beside two floats would make the call
    // ambiguous between its overloads.
    const float current32 = static_cast<float>(dd.current);
    switch (dd.kind) {
        case ListKind::Mode:
            for (std::size_t i = 0; i < std::size(o::kModeNames); ++i) {
                // Six modes lie 0.2 apart, so a tolerance of 0.08 can mark one entry at most; a
                // current value of 0.3 marks none.
                const float v = o::entry_value_f32(i, std::size(o::kModeNames));
                if (entry(o::kModeNames[i], o::is_marked(current32, v, o::kModeTolerance), static_cast<int>(i))) {
                    o::send_option(bridge, dd.param, v);
                }
            }
            break;
        case ListKind::SyncSource:
            for (std::size_t i = 0; i < std::size(o::kSyncNames); ++i) {
                if (entry(o::kSyncNames[i], o::is_marked(current32, o::kSyncValues[i], o::kSyncTolerance),
                          static_cast<int>(i))) {
                    // A sync source is two parameters, so this branch goes through
                    // send_sync_source and picks them by side instead of writing dd.param.
                    o::send_sync_source(bridge, dd.side == 0 ? delay::Side::Left : delay::Side::Right, i);
                }
            }
            break;
        case ListKind::PitchNote:
            for (std::size_t i = 0; i < o::kPitchNoteCount; ++i) {
                // Notes lie 1/144 (about 0.0069) apart, far more than the tolerance, so a value
                // between two notes marks neither.
                const float v = o::entry_value_f32(i, o::kPitchNoteCount);
                if (entry(o::pitch_note_name(i), o::is_marked(current32, v, o::kFineTolerance), static_cast<int>(i))) {
                    o::send_option(bridge, dd.param, v);
                }
            }
            break;
        case ListKind::Division: {
            const ImU32 strong = im_col(ctx.theme().active.fg_stroke.color);
            for (std::size_t i = 0; i < o::kDivisionCount; ++i) {
                const float v = o::entry_value_f32(i, o::kDivisionCount);
                const bool is_strong = o::division_entry_strong(i);
                // Push and pop hang on the same flag, which keeps ImGui's colour stack balanced
                // for strong and plain entries alike.
                if (is_strong) ImGui::PushStyleColor(ImGuiCol_Text, strong);
                const bool clicked =
                    entry(o::division_name(i), o::is_marked(current32, v, o::kFineTolerance), static_cast<int>(i));
                if (is_strong) ImGui::PopStyleColor();
                if (clicked) o::send_option(bridge, dd.param, v);
            }
            break;
        }
        case ListKind::OnOff:
            for (int i = 0; i < 2; ++i) {
                // Marks one of the two names: 0.5 still marks entry 0, 0.51 marks entry 1.
                const bool selected = (i == 0) == !(dd.current > 0.5);
                if (entry(dd.on_off_names[i], selected, i)) o::send_option(bridge, dd.param, i == 0 ? 0.0 : 1.0);
            }
            break;
        case ListKind::Oversampling: header_list(bridge, dd, o::kOversamplingNames); break;
        case ListKind::Quality: header_list(bridge, dd, o::kQualityNames); break;
        case ListKind::Lookahead: header_list(bridge, dd, o::kLookaheadNames); break;
    }
}

// The rectangle, ids and pointer state are worked out before the combo is submitted, from the
// cursor position and the fixed size, and are returned whether or not the list is open.
tolvane::gui::ControlSense draw_drop_down(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin,
                                          const DropDown& dd) {
    tolvane::gui::ControlSense sense;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // "##" keeps the label out of the drawing but in the id. BeginCombo gets the same string, so
    // sense.widget_id is the combo's own id.
    const std::string label = "##" + std::string(dd.id);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImRect bb(pos, ImVec2(pos.x + dd.width, pos.y + kInteractHeight));
    sense.widget_id = window->GetID(label.c_str());
    sense.region_id = window->IDStack.back();
    sense.rect = {{bb.Min.x, bb.Min.y}, {bb.Max.x, bb.Max.y}};
    record_item_rect(ctx, dd.id, sense.rect);
    const bool disabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    // A disabled drop-down reports neither hover nor a secondary click.
    sense.hovered = !disabled && ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(bb.Min, bb.Max);
    sense.visible = ImGui::IsRectVisible(bb.Min, bb.Max);
    sense.secondary_clicked = sense.hovered && ImGui::GetIO().MouseClicked[1];

    const FontScope font(ctx, plarn::ui::FontFamily::Proportional, dd.text_size);
    // The frame height is the font size plus twice this padding, so a 12-pixel font in a 20-pixel
    // box would get 4. GetFontSize has to be read after FontScope sets the font; the max keeps a
    // larger font from giving negative padding.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ImGui::GetStyle().FramePadding.x,
                               std::max(0.0f, (kInteractHeight - ImGui::GetFontSize()) / 2.0f)));
    // Counts the colours pushed, so the one pop below matches. An explicit text_colour wins over
    // strong_text.
    int colours = 0;
    if (dd.text_colour) {
        ImGui::PushStyleColor(ImGuiCol_Text, im_col(*dd.text_colour));
        ++colours;
    } else if (dd.strong_text) {
        ImGui::PushStyleColor(ImGuiCol_Text, im_col(ctx.theme().active.fg_stroke.color));
        ++colours;
    }
    ImGui::SetNextItemWidth(dd.width);
    const bool long_list = dd.kind == ListKind::PitchNote || dd.kind == ListKind::Division;
    const std::string shown(dd.shown);
    const bool open = ImGui::BeginCombo(label.c_str(), shown.c_str(), long_list ? ImGuiComboFlags_HeightLarge : 0);
    // Popped before the list is drawn, so the colour and padding apply to the closed box and not
    // to the entries.
    ImGui::PopStyleColor(colours);
    ImGui::PopStyleVar();
    if (open) {
        draw_option_entries(ctx, *plugin.bridge, dd);
        ImGui::EndCombo();
    }
    // Moves the cursor to the box's top right corner instead of the next line, so a widget placed
    // next continues the strip to the right.
    ImGui::SetCursorScreenPos(ImVec2(bb.Max.x, bb.Min.y));
    return sense;
}

}  // namespace parvolent::gui
