// The header bar: brand, SIZE and the zoom value on the left, the global settings
// right-aligned from the width their group measured in the previous frame.
#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "plugins/parvolent/gui/delay_mapping.hpp"
#include "plugins/parvolent/gui/editor_panels.hpp"
#include "plugins/parvolent/gui/header_format.hpp"
#include "plugins/parvolent/gui/option_lists.hpp"
#include "plugins/parvolent/gui/strip_text.hpp"
#include "plugins/parvolent/gui/strip_widgets.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace parvolent::gui {
namespace {

constexpr float kRowCentre = 16.0f;  // the 32-point header's middle
constexpr float kBrandSize = 14.0f;
constexpr std::string_view kBrand = "TOLVANE  /  PARVOLENT";
constexpr std::string_view kSizeTip = "Drag or click to type UI zoom size (50% to 200%)";

// A header label centred on the row at x; answers its width.
float header_label(plarn::ui::GuiContext& ctx, std::string_view text, float x, std::string_view tooltip) {
    // The font has to be in force before the measurement, so that the width returned is that of
    // the text as drawn.
    const FontScope font(ctx, plarn::ui::FontFamily::Proportional, kHeaderTextSize);
    const ImVec2 ts = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    ImGui::SetCursorScreenPos(ImVec2(x, std::round(kRowCentre - ts.y / 2.0f)));
    ImGui::PushStyleColor(ImGuiCol_Text, im_col(kHeaderTextColour));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    // The precision argument bounds the text by the view's length, since a string_view need not
    // end in a null character.
    if (!tooltip.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(tooltip.size()), tooltip.data());
    return ts.x;
}

// Puts the cursor where an item kInteractHeight tall is centred on the row; an item of another
// height would sit off centre.
void place(float x) { ImGui::SetCursorScreenPos(ImVec2(x, kRowCentre - kInteractHeight / 2.0f)); }

// Tests whichever item ImGui submitted last, so it must be called before the next item is
// submitted.
void tooltip_for_last(std::string_view tooltip) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(tooltip.size()), tooltip.data());
}

// Restarts the counter kept in the context's temporary memory under the caller's key. Both the
// zoom edit and the strip toggle do this after asking the host for a new window size.
void settle(plarn::ui::GuiContext& ctx, std::string_view key) { ctx.temp<std::uint8_t>(key) = static_cast<std::uint8_t>(kZoomSettleFrames); }

}  // namespace

void draw_brand_and_zoom(plarn::ui::GuiContext& ctx, std::uint32_t zoom_percent, const plarn::PluginContext& plugin,
                         float zoom, bool expanded, float, float, std::string_view settle_key) {
    // The frame is a local copy: an edit of the zoom is seen by the controls drawn later in the
    // same row, while the caller's own values stay as they were. The next frame can pick the
    // change up from the parameters.
    HeaderFrame frame{zoom_percent, zoom, expanded};
    draw_header_row(ctx, plugin, frame, settle_key, ImGui::GetIO().DisplaySize.x);
}

// Lays the row out from left to right, with x as the running edge: each part is drawn at x and
// then adds its own width and gap. The zoom value comes before the settings group, so the strip
// toggle there computes its window size from a zoom edited in this same frame.
void draw_header_row(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, HeaderFrame& frame,
                     std::string_view settle_key, float width) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float x = 8.0f;
    // The brand is painted, not laid out as an item: it senses nothing.
    if (ImFont* brand = ctx.font(plarn::ui::FontFamily::Proportional, kBrandSize)) {
        const ImVec2 ts = text_extent(brand, kBrandSize, kBrand);
        dl->AddText(brand, kBrandSize, ImVec2(x, std::round(kRowCentre - ts.y / 2.0f)),
                    ImGui::GetColorU32(im_col(kHeaderTextColour)), kBrand.data(), kBrand.data() + kBrand.size());
        x += ts.x;
    }
    x += 14.0f;
    x += header_label(ctx, "SIZE", x, kSizeTip);
    x += 3.0f;

    ParvolentParams* params = parvolent_params_of(plugin);
    // drag_value edits this double in place; rounding to a whole percent waits until
    // apply_zoom_edit.
    double zoom_value = frame.zoom_percent;
    place(x);
    DragValueStyle zs;
    zs.min = kZoomMin;
    zs.max = kZoomMax;
    zs.speed = 0.5;
    zs.width = 46.0f;
    zs.height = kInteractHeight;
    zs.text_size = kHeaderTextSize;
    zs.format = [](double v) { return format_zoom_percent(v); };
    ImGui::PushStyleColor(ImGuiCol_Text, im_col(kHeaderTextColour));
    const DragValueResponse zr = drag_value(ctx, "header_zoom_value", zoom_value, zs);
    ImGui::PopStyleColor();
    if (zr.hovered) ImGui::SetTooltip("%.*s", static_cast<int>(kSizeTip.size()), kSizeTip.data());
    // Without both the parameter set and the bridge, a changed value is dropped, because it could
    // be neither stored nor turned into a window size.
    if (zr.changed && params != nullptr && plugin.bridge) {
        // This local only receives what apply_zoom_edit writes; the counter that lasts between
        // frames is the one settle() sets below.
        std::uint32_t settle_frames = 0;
        const std::uint32_t p = apply_zoom_edit(*params, *plugin.bridge, frame, settle_frames, zoom_value);
        // Uses the clamped percent that was stored, not the raw value, so toolkit and parameters
        // agree: 150 gives a factor of 1.5.
        ctx.set_zoom_factor(static_cast<float>(p) / 100.0f);
        settle(ctx, settle_key);
        ctx.request_repaint();
    }
    x += zs.width;

    // The group's width is known only after it has been drawn, so its position rests on the
    // previous frame's measurement. A new context has none, and header_right_gap then takes its
    // default width.
    const float* measured = ctx.find_temp<float>(kHeaderControlsWidthKey);
    x += header_right_gap(width - x, measured != nullptr ? std::optional<float>(*measured) : std::nullopt);
    // Stores this frame's width for the next one. A caption that changes width therefore moves the
    // group to its right-aligned place one frame later.
    ctx.temp<float>(kHeaderControlsWidthKey) = draw_header(ctx, plugin, frame, settle_key, x);
}

// The field's width comes from a fixed sample text rather than the current value, so the controls
// after it don't shift as the digits change.
DragValueResponse draw_tuning_value(plarn::ui::GuiContext& ctx, double& hz) {
    ImFont* font = ctx.font(plarn::ui::FontFamily::Proportional, kHeaderTextSize);
    const float sample = text_extent(font, kHeaderTextSize, kTuningSampleText).x;
    DragValueStyle ts;
    ts.min = 400.0;
    ts.max = 480.0;
    ts.speed = 0.1;
    ts.width = tuning_field_width(sample, ImGui::GetStyle().FramePadding.x);
    ts.height = kInteractHeight;
    ts.text_size = kHeaderTextSize;
    ts.format = [](double v) { return format_tuning(v); };
    return drag_value(ctx, "header_tuning_value", hz, ts);
}

// Draws the settings group from x0 and returns the width it took, including the closing gap, which
// draw_header_row keeps for aligning the next frame.
float draw_header(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, HeaderFrame& frame,
                  std::string_view settle_key, float x0) {
    namespace o = options;
    plarn::EditorBridge& bridge = *plugin.bridge;
    // Read once, before any drop-down of this frame.
    const double coupling = bridge.get_param(o::kDcCouplingId);
    const double lookahead = bridge.get_param(o::kLookaheadId);
    const double pitch_track = bridge.get_param(o::kFilterPitchTrackId);
    const double tuning = bridge.get_param(delay::kMasterTuningId);
    const double oversampling = bridge.get_param(o::kOversamplingId);
    const double quality = bridge.get_param(o::kOversamplingQualityId);
    // These strings need names of their own because drop() takes only views of them; they have to
    // live until the drop-downs have been drawn.
    const std::string lookahead_text = bridge.format_param(o::kLookaheadId);
    const std::string oversampling_text = bridge.format_param(o::kOversamplingId);
    const std::string quality_text = bridge.format_param(o::kOversamplingQualityId);

    float x = x0;
    // Draws one drop-down at x and moves x past it, so the order of the calls is the order on
    // screen. The width given is both the control's width and the step to the next one.
    const auto drop = [&](std::string_view id, ListKind kind, std::uint32_t param, float width, std::string_view shown,
                          double current, std::string_view tooltip, std::span<const std::string_view> names = {}) {
        place(x);
        DropDown dd;
        dd.id = id;
        dd.kind = kind;
        dd.param = param;
        dd.width = width;
        dd.text_size = kHeaderTextSize;
        dd.text_colour = kHeaderTextColour;
        dd.shown = shown;
        dd.current = current;
        // Only a list of exactly two names replaces the defaults; the calls for other kinds of
        // list pass none.
        if (names.size() == 2) {
            dd.on_off_names[0] = names[0];
            dd.on_off_names[1] = names[1];
        }
        (void)draw_drop_down(ctx, plugin, dd);
        // The hover test uses the control's own rectangle instead of ImGui's last item, so it
        // doesn't depend on what draw_drop_down submitted last. The tooltip is held back while a
        // popup is open, so that it doesn't cover an open list.
        if (ImGui::IsMouseHoveringRect(ImVec2(x, kRowCentre - kInteractHeight / 2.0f),
                                       ImVec2(x + width, kRowCentre + kInteractHeight / 2.0f)) &&
            ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))
            ImGui::SetTooltip("%.*s", static_cast<int>(tooltip.size()), tooltip.data());
        x += width;
    };

    x += header_label(ctx, "COUPLING", x, "AC/DC coupling switch: toggle 1.6 Hz DC blocking filters");
    x += 3.0f;
    // The normalised value counts as on above 0.5, and the drop-down is handed an exact 0 or 1
    // rather than the raw reading.
    const bool dc = coupling > 0.5;
    drop("header_coupling_dropdown", ListKind::OnOff, o::kDcCouplingId, 48.0f, dc ? "DC" : "AC", dc ? 1.0 : 0.0,
         "DC Coupling: AC engages 1.6 Hz DC blocking filters; DC allows direct DC pass-through", o::kCouplingNames);
    x += 14.0f;
    x += header_label(ctx, "LOOKAHEAD", x, "Discrete transient-catch lookahead with host delay compensation (PDC)");
    x += 3.0f;
    drop("header_lookahead_dropdown", ListKind::Lookahead, o::kLookaheadId, 62.0f, lookahead_text, lookahead,
         "Main audio lookahead: delays VCA & dry path to catch fast peaks early (PDC enabled)");
    x += 14.0f;

    // The label acts on the release of a click on it, as buttons do.
    {
        constexpr std::string_view text = "FILTER PITCH TRACK";
        ImFont* font = ctx.font(plarn::ui::FontFamily::Proportional, kHeaderTextSize);
        const ImVec2 ts = text_extent(font, kHeaderTextSize, text);
        ImGui::SetCursorScreenPos(ImVec2(x, std::round(kRowCentre - ts.y / 2.0f)));
        // ImGui asserts on an invisible button of zero width, hence the minimum of one point. The
        // button paints nothing, so the text is drawn over its rectangle afterwards.
        const bool clicked = ImGui::InvisibleButton("header_pitch_track_label", ImVec2(std::max(ts.x, 1.0f), ts.y));
        record_item_rect(ctx, "header_pitch_track_label",
                         {{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                          {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}});
        tooltip_for_last("Enable discrete half-note note stepping on the filter knob and keyboard MIDI tracking");
        if (font != nullptr) {
            ImGui::GetWindowDrawList()->AddText(font, kHeaderTextSize, ImGui::GetItemRectMin(),
                                                ImGui::GetColorU32(im_col(kHeaderTextColour)), text.data(),
                                                text.data() + text.size());
        }
        // Sends the opposite of the value read at the top of the function. The drop-down beside it
        // still shows that earlier value in this frame.
        if (clicked) o::send_option(bridge, o::kFilterPitchTrackId, pitch_track_click_value(pitch_track));
        x += ts.x;
    }
    x += 3.0f;
    const bool track_on = pitch_track > 0.5;
    drop("header_pitch_track_dropdown", ListKind::OnOff, o::kFilterPitchTrackId, 44.0f, track_on ? "On" : "Off",
         track_on ? 1.0 : 0.0,
         "Filter pitch tracking: Off (continuous Hz) / On (discrete half-note steps & MIDI tracking)",
         o::kOnOffNames);
    x += 3.0f;
    {
        place(x);
        // The normalised 0..1 covers 400 to 480 Hz, so 0.5 is 440 Hz; tuning_normalized is the
        // inverse.
        double hz = tuning * 80.0 + 400.0;
        ImGui::PushStyleColor(ImGuiCol_Text, im_col(kHeaderTextColour));
        const DragValueResponse tr = draw_tuning_value(ctx, hz);
        ImGui::PopStyleColor();
        if (tr.hovered) ImGui::SetTooltip("Master reference tuning (default A=440 Hz)");
        // Sent only on a change, so merely drawing the field never writes a rounded value back to
        // the parameter.
        if (tr.changed) o::send_option(bridge, delay::kMasterTuningId, tuning_normalized(hz));
        // The width is worked out inside draw_tuning_value, so it is taken from the rectangle that
        // was really used.
        x += tr.sense.rect.max.x - tr.sense.rect.min.x;
    }
    x += 14.0f;
    x += header_label(ctx, "OVERSAMPLING", x, "Latency-free polyphase IIR oversampling (0 samples latency)");
    x += 3.0f;
    drop("header_oversampling_dropdown", ListKind::Oversampling, o::kOversamplingId, 58.0f, oversampling_text,
         oversampling, "Internal oversampling processing rate");
    x += 3.0f;
    drop("header_oversampling_quality_dropdown", ListKind::Quality, o::kOversamplingQualityId, 68.0f, quality_text,
         quality,
         "Oversampling filter poles: Economy (6-pole, low CPU), Standard (8-pole), Ultra (10-pole >125dB)");
    x += 14.0f;
    {
        place(x);
        const FontScope font(ctx, plarn::ui::FontFamily::Proportional, kHeaderTextSize);
        // Shares the height left over by the font equally above and below the caption; the lower
        // limit of 0 covers a font taller than the control.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(ImGui::GetStyle().FramePadding.x, std::max(0.0f, (kInteractHeight - ImGui::GetFontSize()) / 2.0f)));
        ImGui::PushStyleColor(ImGuiCol_Text, im_col(kHeaderTextColour));
        const std::string_view text = strip_toggle_text(frame.expanded);
        // ImGui hashes the part after ## into the widget's id but doesn't show it.
        const std::string label = std::string(text) + "##header_strip_toggle";
        // A width of 0 lets ImGui fit the button to its caption, which is why the width is read
        // back from the item below.
        const bool clicked = ImGui::Button(label.c_str(), ImVec2(0.0f, kInteractHeight));
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
        record_item_rect(ctx, "header_strip_toggle",
                         {{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                          {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}});
        x += ImGui::GetItemRectSize().x;
        ParvolentParams* params = parvolent_params_of(plugin);
        if (clicked && params != nullptr) {
            // As with the zoom edit, the count that lasts is written by settle(), not through this
            // local.
            std::uint32_t settle_frames = 0;
            apply_strip_toggle(*params, bridge, frame, settle_frames);
            settle(ctx, settle_key);
            ctx.request_repaint();
        }
    }
    // Leaves a gap at the right end and counts it in the width returned.
    x += 6.0f;
    return x - x0;
}

}  // namespace parvolent::gui
