// The meters and utilities strip: seven level meters, the two gain graphs and three
// columns of sections, cells abutting from the strip's left edge.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "plarn/params/params.hpp"
#include "plugins/parvolent/gui/delay_mapping.hpp"
#include "plugins/parvolent/gui/editor_panels.hpp"
#include "plugins/parvolent/gui/gain_graph.hpp"
#include "plugins/parvolent/gui/link_menus.hpp"
#include "plugins/parvolent/gui/link_table.hpp"
#include "plugins/parvolent/gui/option_lists.hpp"
#include "plugins/parvolent/gui/stereo_link.hpp"
#include "plugins/parvolent/gui/strip_layout.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"
#include "plugins/parvolent/gui/strip_text.hpp"
#include "plugins/parvolent/gui/strip_widgets.hpp"
#include "tolvane/gui/controls.hpp"
#include "tolvane/gui/level_meter.hpp"
#include "tolvane/gui/link_menu.hpp"

namespace parvolent::gui {
namespace {

using namespace std::chrono_literals;
namespace o = options;

// Rows in the sections advance by this height, and controls of kInteractHeight are centred in it,
// so a change here moves both the rows and the controls inside them.
constexpr float kCellHeight = 20.0f;
constexpr float kCaptionSize = 10.5f;
constexpr float kStripTextSize = 10.0f;
constexpr float kSectionTextSize = 11.0f;

tolvane::gui::Colour colour(plarn::ui::Color32 c) { return tolvane::gui::Colour{c.r, c.g, c.b, c.a}; }

// Missing parameters and an unknown id both read as 0.0, which index_of turns into choice 0, so
// callers need no error path.
double plain_of(const plarn::PluginContext& plugin, std::uint32_t id) {
    if (!plugin.params) return 0.0;
    return plugin.params->get_plain(id).value_or(0.0);
}

// The negated comparison sends NaN to 0 along with zero and negative values. The cap at 1e6 keeps
// lround inside the range of long, and rounding absorbs small float errors: 0.9999 gives 1, not 0.
std::uint32_t index_of(double plain) {
    if (!(plain > 0.0)) return 0;
    return static_cast<std::uint32_t>(std::lround(std::min(plain, 1e6)));
}

// Without a ParvolentParams object the layout counts as not mono. A relaxed load is enough because
// the flag is read by itself and no other data depends on its ordering.
bool mono_layout(const plarn::PluginContext& plugin) {
    const ParvolentParams* p = parvolent_params_of(plugin);
    return p != nullptr && p->mono_layout.load(std::memory_order_relaxed) != 0;
}

// Text at (x, y) as a laid-out item (so it can carry a tooltip); answers its size.
ImVec2 text_item(plarn::ui::GuiContext& ctx, ImFont* font, float size, std::string_view text, float x, float y,
                 ImU32 col) {
    // A null `font` falls back to the proportional font at the same size, so callers may pass on a
    // failed font lookup.
    const FontScope scope(font != nullptr ? font : ctx.font(plarn::ui::FontFamily::Proportional, size), size);
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    ImGui::PushStyleColor(ImGuiCol_Text, col);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    // ImGui's item queries refer to the last item submitted. Nothing may be submitted between the
    // text and this line, nor between this function and a following tooltip().
    return ImGui::GetItemRectSize();
}

// The text is passed as an argument, not as the format, because captions contain percent signs
// such as "-100%". The explicit length is needed because a string_view need not end in a null
// character.
void tooltip(std::string_view t) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(t.size()), t.data());
}

// A button of the strip, drawn selected while `selected`; answers its click.
bool strip_button(plarn::ui::GuiContext& ctx, std::string_view text, bool selected, float x, float y, float& width) {
    // The label doubles as the ImGui id, so two buttons with the same text need different ID
    // scopes. `width` is an output that callers add to their x to place the next button.
    const FontScope font(ctx, plarn::ui::FontFamily::Proportional, kSectionTextSize);
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    // Horizontal padding sets the automatic width: text 30 wide gives a button 38 wide. The
    // vertical padding is held at zero or more for a font taller than the row.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(4.0f, std::max(0.0f, (kInteractHeight - ImGui::GetFontSize()) / 2.0f)));
    // The hovered colour is replaced too, otherwise a selected button would lose its selected look
    // under the pointer. The two pushes here must match the PopStyleColor(2) below.
    if (selected) {
        ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetColorU32(ImGuiCol_ButtonActive));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::GetColorU32(ImGuiCol_ButtonActive));
    }
    // ImGui::Button needs a null-terminated string, which a string_view does not promise.
    const std::string label(text);
    const bool clicked = ImGui::Button(label.c_str(), ImVec2(0.0f, kInteractHeight));
    if (selected) ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
    width = ImGui::GetItemRectSize().x;
    record_item_rect(ctx, text, {{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                                 {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}});
    return clicked;
}

// A section in its frame at (x, y), `width` wide: the body draws at the inner corner
// and answers its height.
template <class Body>
float section_frame(float x, float y, float width, Body&& body) {
    // The body runs first because only it knows its height; the outline is sized from the result.
    // A body must therefore answer the height it really used, or the frame will cut through its
    // content or leave a gap.
    const float inner_h = body(x + kSectionMargin, y + kSectionMargin, width - 2.0f * kSectionMargin);
    const float h = inner_h + 2.0f * kSectionMargin;
    ImGui::GetWindowDrawList()->AddRect(ImVec2(x + 0.5f, y + 0.5f), ImVec2(x + width - 0.5f, y + h - 0.5f),
                                        ImGui::GetColorU32(im_col(kSectionOutline)), kSectionRounding, 0, 1.0f);
    return h;
}

// A caption centred in the cell at (x, y, w x 20).
void caption(plarn::ui::GuiContext& ctx, std::string_view text, std::string_view tip, float x, float y, float w) {
    ImFont* font = ctx.font(plarn::ui::FontFamily::Proportional, kCaptionSize);
    // The text is measured first so that it can be centred, and the position is rounded to whole
    // pixels. With x = 100, w = 60 and text 31 wide, 114.5 becomes 115.
    const ImVec2 ts = text_extent(font, kCaptionSize, text);
    text_item(ctx, font, kCaptionSize, text, std::round(x + (w - ts.x) / 2.0f), std::round(y + (kCellHeight - ts.y) / 2.0f),
              im_col(ctx.theme().active.fg_stroke.color));
    tooltip(tip);
}

tolvane::gui::StereoLinkHost& host() { return link_host(); }

// A per-module drop-down of a side cell, with its link menu after it.
void module_drop_down(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, DropDown dd, float x, float y) {
    // The control is shorter than the row cell, so half the difference is added above it to centre
    // it on the caption beside it.
    ImGui::SetCursorScreenPos(ImVec2(x, y + (kCellHeight - kInteractHeight) / 2.0f));
    const tolvane::gui::ControlSense sense = draw_drop_down(ctx, plugin, dd);
    // The menu is tied to the sense of the drop-down just drawn and to the same parameter, so it
    // has to follow that control directly.
    tolvane::gui::stereo_link::link_context_menu(ctx, sense, plugin, host(), dd.param);
}

DropDown module_list(std::string_view id, ListKind kind, std::uint32_t param, std::uint32_t side, float width,
                     std::string_view shown, double current) {
    // Fields not set here keep their DropDown defaults; step_cell sets strong_text on the returned
    // value before drawing. `current` is the normalised parameter value, while `shown` is the text
    // for it.
    DropDown dd;
    dd.id = id;
    dd.kind = kind;
    dd.param = param;
    dd.side = side;
    dd.width = width;
    dd.text_size = kStripTextSize;
    dd.shown = shown;
    dd.current = static_cast<float>(current);
    return dd;
}

void slider_cell(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, std::uint32_t id, float min,
                 float max, float x, float y, float width) {
    // The slider sends its own edits through the bridge, so its response can be dropped here.
    ImGui::SetCursorScreenPos(ImVec2(x, y + (kCellHeight - kInteractHeight) / 2.0f));
    (void)param_slider(ctx, plugin, host(), id, min, max, width, kStripTextSize);
}

void step_cell(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, std::uint32_t s, delay::Sync sync,
               float x, float y, float width) {
    // The bridge is dereferenced without a test. draw_strip returns before it reaches the sections
    // when there is none, and another caller of the sections must ensure the same.
    plarn::EditorBridge& bridge = *plugin.bridge;
    const auto side = s == 0 ? delay::Side::Left : delay::Side::Right;
    switch (delay::step_cell(sync)) {
        case delay::StepCell::Weak: {
            // This case only paints a dimmed "---" centred in the cell. It submits no control, so
            // there is nothing to click and no link menu.
            ImGui::SetCursorScreenPos(ImVec2(x, y + (kCellHeight - kInteractHeight) / 2.0f));
            ImFont* font = ctx.font(plarn::ui::FontFamily::Proportional, kStripTextSize);
            const ImVec2 ts = text_extent(font, kStripTextSize, "---");
            const ImVec2 at(x + std::round((width - ts.x) / 2.0f),
                            y + (kCellHeight - kInteractHeight) / 2.0f + std::round((kInteractHeight - ts.y) / 2.0f));
            if (font != nullptr) {
                ImGui::GetWindowDrawList()->AddText(font, kStripTextSize, at, ImGui::GetColorU32(ImGuiCol_TextDisabled),
                                                    "---");
            }
            // Painting into the draw list does not move the layout, so the cell's space is claimed
            // explicitly.
            ImGui::ItemSize(ImVec2(width, kInteractHeight));
            break;
        }
        case delay::StepCell::Division: {
            const double norm = bridge.get_param(delay::kDivisionId[s]);
            // The formatted text stays in a named local so that it outlives the drop-down call,
            // whether or not DropDown copies it.
            const std::string shown = bridge.format_param(delay::kDivisionId[s]);
            DropDown dd = module_list(delay::step_combo_id(side, sync), ListKind::Division, delay::kDivisionId[s], s,
                                      width, shown, norm);
            dd.strong_text = delay::division_prominent(delay::division_index(norm));
            module_drop_down(ctx, plugin, dd, x, y);
            break;
        }
        case delay::StepCell::PitchNote: {
            // Same pattern as the division case, but on the pitch note parameter and without the
            // strong text setting.
            const double norm = bridge.get_param(delay::kPitchNoteId[s]);
            const std::string shown = bridge.format_param(delay::kPitchNoteId[s]);
            module_drop_down(ctx, plugin,
                             module_list(delay::step_combo_id(side, sync), ListKind::PitchNote, delay::kPitchNoteId[s],
                                         s, width, shown, norm),
                             x, y);
            break;
        }
    }
}

void delay_time_knob(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, std::uint32_t s,
                     std::uint32_t mode, delay::Sync sync, float tuning, float x, float y) {
    // The knob's parameter, label, range position and enabled state are worked out together from
    // the side's mode and sync and the shared tuning; the rest of the function only draws the
    // result.
    const delay::DelayKnob k =
        delay::delay_time_knob(*plugin.bridge, s == 0 ? delay::Side::Left : delay::Side::Right, mode, sync, tuning);
    // Each side gets its own ID scope, which keeps the two knobs' widget ids apart even where
    // their labels agree.
    ImGui::PushID(static_cast<int>(s) + 0x5100);
    {
        // The inner block ends the disabled region before PopID, so the scopes close in the
        // reverse order of opening.
        const DisabledRegion region(!k.enabled);
        ImGui::SetCursorScreenPos(ImVec2(x, y));
        // The 70 by 86 size repeats knob_w and knob_h of draw_feedback_delay_section; the numbers
        // must change together.
        record_item_rect(ctx, s == 0 ? "delay_knob_l" : "delay_knob_r", {{x, y}, {x + 70.0f, y + 86.0f}});
        (void)tolvane::gui::knob::knob(ctx, plugin, k.param, k.meter, k.shown_ms, k.meter_position, k.label, &host());
    }
    ImGui::PopID();
}

}  // namespace

// ---- The strip ---------------------------------------------------------------------

void draw_meters_and_utilities(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, float left, float top,
                               float right, float bottom) {
    // The bottom edge is passed on but not used by draw_strip, which works from the fixed
    // strip::kColumnHeight.
    draw_strip(ctx, plugin, left, top, right, bottom);
}

// Works from left to right with a running x: meter cells, two gain graphs, then three columns of
// framed sections. Each part is placed by absolute screen position, so a part's width must be
// added to x before the next is drawn.
void draw_strip(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, float left, float top, float right,
                float) {
    // This must come before the style push, so that the early return leaves ImGui's style stack
    // balanced. It also lets the sections below use the bridge without testing it.
    if (!plugin.bridge) return;
    // Default item spacing would add gaps to cells that compute their own positions. The link grid
    // pushes its own spacing inside its child window.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    const bool mono = mono_layout(plugin);
    const std::uint32_t routing = index_of(plain_of(plugin, strip::kStereoRoutingId));
    float x = left + strip::kLeadingGap;
    std::size_t meter_index = 0;
    for (const strip::MeterCell& cell : strip::meter_cells(mono, routing)) {
        // draw_level_meter uses the same "level_meter" id for each cell, so this scope is what
        // keeps the meters apart. The first_id values must therefore differ between cells.
        ImGui::PushID(static_cast<int>(cell.first_id));
        {
            const DisabledRegion region(cell.disabled);
            ImGui::SetCursorScreenPos(ImVec2(x, top));
            static constexpr const char* names[] = {"meter_0", "meter_1", "meter_2", "meter_3", "meter_4", "meter_5", "meter_6"};
            // There are seven names. The index is capped at 6, so an eighth cell would reuse the
            // last name instead of reading past the array.
            record_item_rect(ctx, names[std::min<std::size_t>(meter_index++, 6)],
                             {{x, top}, {x + tolvane::gui::meter::kCellWidth, top + strip::kColumnHeight}});
            draw_level_meter(ctx, *plugin.bridge, cell.first_id, cell.title, strip::kMeterBarHeight, cell.left_label,
                             cell.right_label, !cell.disabled);
        }
        ImGui::PopID();
        x += tolvane::gui::meter::kCellWidth;
    }
    ImGui::SetCursorScreenPos(ImVec2(x, top));
    draw_gain_graph(ctx, plugin, 0);
    x += gain_graph::kCellWidth + strip::kLeadingGap;
    ImGui::SetCursorScreenPos(ImVec2(x, top));
    draw_gain_graph(ctx, plugin, 1);
    x += gain_graph::kCellWidth;
    // The gap before the columns depends on the width still left between x and the right edge.
    x += strip::column_gap(right - x);

    const float w = strip::kColumnWidth;
    // The recorded area spans three columns and the two gaps between them, from the x that the
    // first column starts at.
    record_item_rect(ctx, "strip_columns", {{x, top}, {x + 3.0f * w + 2.0f * strip::kColumnGap, top + strip::kColumnHeight}});
    section_frame(x, top, w, [&](float ix, float iy, float iw) {
        // section_frame adds a margin above and below the body, so both are taken off the column
        // height before it is handed to the body.
        return draw_linking_section(ctx, plugin, ix, iy, iw, strip::kColumnHeight - 2.0f * kSectionMargin);
    });
    x += w + strip::kColumnGap;
    section_frame(x, top, w, [&](float ix, float iy, float iw) { return draw_feedback_delay_section(ctx, plugin, ix, iy, iw); });
    x += w + strip::kColumnGap;
    // The third column stacks two frames. The height of the first is kept because the second
    // starts one column gap below it.
    const float routing_h =
        section_frame(x, top, w, [&](float ix, float iy, float iw) { return draw_routing_section(ctx, plugin, ix, iy, iw); });
    section_frame(x, top + routing_h + strip::kColumnGap, w,
                  [&](float ix, float iy, float iw) { return draw_filter_mod_section(ctx, plugin, ix, iy, iw); });
    ImGui::PopStyleVar();
}

// ---- Level meter -------------------------------------------------------------------

void draw_level_meter(plarn::ui::GuiContext& ctx, plarn::EditorBridge& bridge, std::uint32_t first_id,
                      std::string_view title, float h, std::string_view left_label, std::string_view right_label,
                      bool enabled) {
    namespace m = tolvane::gui::meter;
    // Asks for another frame in 33 ms, about 30 a second, so the meters keep moving without user
    // input. It is requested before the clipping test, so a meter that is out of view keeps asking
    // too.
    ctx.request_repaint_after(33ms);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImRect bb(pos, ImVec2(pos.x + m::kCellWidth, pos.y + h + m::kCellExtraHeight));
    ImGui::ItemSize(bb);
    const ImGuiID id = ImGui::GetID("level_meter");
    // ItemAdd answers false for a clipped item; the meter readings and the painting are then
    // skipped. ItemSize has already run, so the layout is the same either way.
    if (!ImGui::ItemAdd(bb, id)) return;
    (void)ImGui::ItemHoverable(bb, id);
    std::array<float, 8> readings{};
    // A meter cell uses eight consecutive meter ids: a first_id of 16 reads 16 to 23.
    for (std::uint32_t i = 0; i < 8; ++i) readings[i] = bridge.get_meter(first_id + i);
    const plarn::ui::Theme& theme = ctx.theme();
    const m::MeterColours colours{colour(theme.text), colour(theme.noninteractive.fg_stroke.color)};
    const tolvane::gui::ShapeList shapes =
        m::level_meter(pos.x, pos.y, h, readings, title, left_label, right_label, colours, enabled);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The last argument intersects this clip with the current one, so the meter can paint neither
    // outside its cell nor outside the window.
    dl->PushClipRect(bb.Min, bb.Max, true);
    paint_list(ctx, *dl, shapes, plarn::ui::FontFamily::Proportional);
    dl->PopClipRect();
}

// ---- Gain graph --------------------------------------------------------------------

void draw_gain_graph(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, std::uint32_t module) {
    namespace g = gain_graph;
    ctx.request_repaint_after(33ms);
    const ParvolentParams* params = parvolent_params_of(plugin);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // Hover sense only; the plot is painted below the zero-height request.
    const ImRect bb(pos, ImVec2(pos.x + g::kCellWidth, pos.y));
    // The recorded rectangle covers the full column height, unlike the item's own rectangle, which
    // has no height.
    record_item_rect(ctx, module == 0 ? "gain_graph_0" : "gain_graph_1",
                     {{pos.x, pos.y}, {pos.x + g::kCellWidth, pos.y + strip::kColumnHeight}});
    ImGui::ItemSize(ImVec2(g::kCellWidth, 0.0f));
    (void)ImGui::ItemAdd(bb, ImGui::GetID(module == 0 ? "gain_graph_0" : "gain_graph_1"));
    // Tested only after the cell is recorded and laid out, so a missing parameter object leaves an
    // empty cell without disturbing the layout.
    if (params == nullptr || !plugin.bridge) return;

    const g::Rect plot = g::plot_rect({pos.x, pos.y}, g::pad_for_cell(g::kCellWidth));
    const g::Readings r = g::read_inputs(*plugin.bridge, *params, module);
    // Only these fields and the module number reach cached_curve. A new setting that bends the
    // curve has to be added here as well, or the cached points cannot take account of it.
    g::CurveInputs in;
    in.threshold = r.threshold;
    in.ratio = r.ratio;
    in.knee = r.knee;
    in.gain = r.gain;
    in.rect = plot;
    in.downward = r.downward;
    in.compress = r.compress;
    const g::GainCurveCache& cache = g::cached_curve(tolvane::gui::context_memory(ctx), module, in);

    const plarn::ui::Theme& theme = ctx.theme();
    const g::Theme colours{colour(theme.text), colour(kSectionOutline), colour(theme.selection_stroke.color),
                           colour(theme.selection_fill)};
    const bool mono = params->mono_layout.load(std::memory_order_relaxed) != 0;
    // Routing and the mono flag affect only the graph's title here, not the inputs of the curve.
    const std::uint32_t routing = index_of(plain_of(plugin, strip::kStereoRoutingId));
    const tolvane::gui::ShapeList shapes = g::graph_shapes(plot, cache.points, r, colours, g::title(module, mono, routing));
    paint_list(ctx, *ImGui::GetWindowDrawList(), shapes, plarn::ui::FontFamily::Monospace);
}

// ---- Sliders -----------------------------------------------------------------------

DragValueResponse draw_strip_slider(plarn::ui::GuiContext& ctx, std::string_view id, float& value, float min,
                                    float max, float width, float text_size) {
    // Edits happen on a double copy in display units, and `value` is written back only in a frame
    // where the user changed it. Converting to a normalised parameter value is left to
    // param_slider.
    DragValueStyle s;
    s.min = min;
    s.max = max;
    s.speed = 0.5;
    s.width = width;
    s.height = kInteractHeight;
    s.text_size = text_size;
    s.suffix = "%";
    double v = value;
    DragValueResponse r = drag_value(ctx, id, v, s);
    if (r.changed) value = static_cast<float>(v);
    return r;
}

DragValueResponse param_slider(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin,
                               tolvane::gui::StereoLinkHost& link, std::uint32_t id, float min, float max, float width,
                               float text_size) {
    plarn::EditorBridge& bridge = *plugin.bridge;
    float value = std::clamp(min + (max - min) * static_cast<float>(bridge.get_param(id)), min, max);
    char name[32];
    // The prefix has 13 characters and a 32-bit id at most 8 hex digits, so the name needs at most
    // 22 bytes with its terminator.
    std::snprintf(name, sizeof name, "param_slider_%06x", id);
    const DragValueResponse r = draw_strip_slider(ctx, name, value, min, max, width, text_size);
    if (r.changed) {
        const double normalized = std::clamp((static_cast<double>(value) - min) / (max - min), 0.0, 1.0);
        // Only this parameter is sent. A linked partner follows when sync_stereo_links sees the
        // move in the next frame.
        o::send_option(bridge, id, normalized);
    }
    // The menu is offered in each frame, not only after a change, because it depends on the
    // slider's sense rather than its value.
    tolvane::gui::stereo_link::link_context_menu(ctx, r.sense, plugin, link, id);
    return r;
}

// ---- Sections ----------------------------------------------------------------------

float draw_section_title(plarn::ui::GuiContext& ctx, std::string_view title, float x, float y) {
    // Uses the same font family as the link grid's headers and falls back to the proportional font
    // when the context lacks it.
    ImFont* font = ctx.named_font(kLinkGridHeaderFamily, kSectionTextSize);
    if (font == nullptr) font = ctx.font(plarn::ui::FontFamily::Proportional, kSectionTextSize);
    const ImVec2 ts = text_extent(font, kSectionTextSize, title);
    // With no font nothing is painted, yet the same height is answered, so the rows below stay
    // where they are. The title is not an ImGui item and takes no hover.
    if (font != nullptr) {
        ImGui::GetWindowDrawList()->AddText(font, kSectionTextSize,
                                            ImVec2(x, std::round(y + (kInteractHeight - ts.y) / 2.0f)),
                                            ImGui::GetColorU32(im_col(ctx.theme().text)), title.data(),
                                            title.data() + title.size());
    }
    return kInteractHeight;
}

// Stacks the title, the mode buttons, a separator line and a scrolling child window with the link
// grid. `height` is the inner height on offer; the answer is the height used, which can differ
// from it.
float draw_linking_section(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, float x, float y0,
                           float width, float height) {
    plarn::EditorBridge& bridge = *plugin.bridge;
    float y = y0 + draw_section_title(ctx, "MODULE LINKING", x, y0) + 3.0f;
    const std::uint32_t plain = index_of(plain_of(plugin, kStereoLinkParamId));
    // Values other than 1 and 2 count as Linked, the same rule as link_mode_from_index.
    const LinkMode current = plain == 1 ? LinkMode::Adjustable : plain == 2 ? LinkMode::Unlinked : LinkMode::Linked;
    constexpr std::string_view names[] = {"Linked", "Adjustable", "Unlinked"};
    float bx = x;
    for (int i = 0; i < 3; ++i) {
        // The cast relies on LinkMode running 0, 1, 2 in the order of `names`; reordering either
        // one would attach the wrong mode to a button.
        const LinkMode mode = static_cast<LinkMode>(i);
        float bw = 0.0f;
        if (strip_button(ctx, names[i], current == mode, bx, y, bw)) {
            // `current` was read before the loop and stays fixed for all three buttons, so a click
            // shows as the new selection from the next frame on.
            link_mode_button_clicked(STEREO_LINK_ROWS, kStereoLinkParamId, tolvane::gui::context_memory(ctx), bridge,
                                     current, mode);
        }
        bx += bw + 3.0f;
    }
    y += kInteractHeight + 4.0f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(x, y + 0.5f), ImVec2(x + width, y + 0.5f),
                                        ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
    y += 1.0f + 2.0f;
    const float remaining = y0 + height - y;
    // Keeps 8 free at the bottom but never goes below 52: 120 remaining gives 112, while 40
    // remaining gives 52, the minimum winning over the height on offer.
    const float area = std::max(remaining - 8.0f, 52.0f);
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    // When BeginChild answers false the grid is skipped, but EndChild is still called, as ImGui
    // requires for a child window.
    if (ImGui::BeginChild("link_grid_scroll", ImVec2(width, area), false)) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kLinkGridSpacingX, kLinkGridSpacingY));
        link_menu_grid(STEREO_LINK_ROWS, kStereoLinkParamId, ctx, bridge);
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    // Without the 52 minimum in play this comes to height - 8, so the frame ends 8 short of the
    // full column.
    return y + area - y0;
}

float draw_feedback_delay_section(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, float x,
                                  float y0, float c) {
    plarn::EditorBridge& bridge = *plugin.bridge;
    constexpr float sp = 1.0f;  // the section's vertical item spacing
    float y = y0 + draw_section_title(ctx, "WET FEEDBACK DELAY", x, y0) + sp + 1.0f;
    std::uint32_t mode[2];
    delay::Sync sync[2];
    double mode_norm[2];
    double sync_norm[2];
    // Both sides are read before anything is drawn, because the step row at the end needs the two
    // sync modes together to decide whether it appears.
    for (std::uint32_t s = 0; s < 2; ++s) {
        mode_norm[s] = bridge.get_param(delay::kDelayModeId[s]);
        sync_norm[s] = bridge.get_param(delay::kSyncModeId[s]);
        mode[s] = delay::mode_index(mode_norm[s]);
        sync[s] = delay::sync_index(sync_norm[s]);
    }
    // Read once, so both knobs use the same tuning within a frame.
    const float tuning = delay::read_tuning(bridge);

    constexpr float knob_w = 70.0f;
    constexpr float knob_h = 86.0f;
    delay_time_knob(ctx, plugin, 0, mode[0], sync[0], tuning, x, y);
    delay_time_knob(ctx, plugin, 1, mode[1], sync[1], tuning, x + knob_w + delay::knob_gap(c - knob_w), y);
    y += knob_h + sp + 2.0f;

    // A row is split into side, centre and side cells: the left control at xl, the caption at xc
    // and the right control at xr. The rows below share these positions and so stay aligned.
    const delay::RowCells cells = delay::row_cells(c);
    const float xl = x;
    const float xc = x + cells.side;
    const float xr = x + cells.side + cells.centre;
    constexpr const char* mode_ids[2] = {"fdbk_mode_l_combo", "fdbk_mode_r_combo"};
    constexpr const char* sync_ids[2] = {"fdbk_sync_mode_l_combo", "fdbk_sync_mode_r_combo"};
    for (std::uint32_t s = 0; s < 2; ++s) {
        // The text comes from the decoded mode index, while the drop-down receives the undecoded
        // normalised value as its current one.
        module_drop_down(ctx, plugin,
                         module_list(mode_ids[s], ListKind::Mode, delay::kDelayModeId[s], s, cells.side,
                                     o::kModeNames[mode[s]], mode_norm[s]),
                         s == 0 ? xl : xr, y);
    }
    caption(ctx, "Source", "Feedback delay operating mode & modulation source (Right-click controls to toggle Stereo Link)",
            xc, y, cells.centre);
    y += kCellHeight + sp + 1.0f;
    for (std::uint32_t s = 0; s < 2; ++s) {
        slider_cell(ctx, plugin, delay::kAutoModId[s], -100.0f, 100.0f, s == 0 ? xl : xr, y, cells.side);
    }
    caption(ctx, "Amount", "Auto modulation amount: -100% reduces delay time, +100% increases delay time", xc, y,
            cells.centre);
    y += kCellHeight + sp + 2.0f;
    for (std::uint32_t s = 0; s < 2; ++s) {
        // This range starts at 0, unlike the Amount row: a normalised 0.5 shows as 50% here and as
        // 0% there.
        slider_cell(ctx, plugin, delay::kPitchShiftId[s], 0.0f, 100.0f, s == 0 ? xl : xr, y, cells.side);
    }
    caption(ctx, "Pitch", "Pitch glide slew intensity: 0% = instant snap, 100% = full analog tape glide", xc, y,
            cells.centre);
    y += kCellHeight + sp + 1.0f;
    for (std::uint32_t s = 0; s < 2; ++s) {
        // The sync value is used directly as an index, so the order of kSyncNames must match the
        // order of delay::Sync.
        module_drop_down(ctx, plugin,
                         module_list(sync_ids[s], ListKind::SyncSource, delay::kSyncModeId[s], s, cells.side,
                                     o::kSyncNames[static_cast<std::size_t>(sync[s])], sync_norm[s]),
                         s == 0 ? xl : xr, y);
    }
    caption(ctx, "Sync", "Delay sync mode: Free running ms, host tempo-sync, or musical pitch notes", xc, y,
            cells.centre);
    y += kCellHeight;
    // The row exists only when there is a caption for this pair of sync modes. It adds 1 + 1 + 20
    // = 22 to the height, and the frame grows with it because it is sized from the answer.
    if (const auto step = delay::step_row_caption(sync[0], sync[1])) {
        y += sp + 1.0f;
        // Each side follows its own sync, so one cell can hold a list of divisions while the other
        // holds pitch notes.
        step_cell(ctx, plugin, 0, sync[0], xl, y, cells.side);
        step_cell(ctx, plugin, 1, sync[1], xr, y, cells.side);
        caption(ctx, *step, "Stepped division or musical pitch note tuning for delay time", xc, y, cells.centre);
        y += kCellHeight;
    }
    return y - y0;
}

// Two rows of buttons flow from the left by measured width, so the section's own width is not
// needed. The selected states are worked out once at the top; a click changes them from the next
// frame on.
float draw_routing_section(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, float x, float y0,
                           float) {
    plarn::EditorBridge& bridge = *plugin.bridge;
    float y = y0 + draw_section_title(ctx, "ROUTING & SCH", x, y0) + 4.0f;
    const bool mono = mono_layout(plugin);
    const strip::RoutingButtons b = strip::routing_buttons(mono, index_of(plain_of(plugin, strip::kStereoRoutingId)),
                                                           index_of(plain_of(plugin, strip::kSidechainFeedId)));
    ImFont* font = ctx.font(plarn::ui::FontFamily::Proportional, kSectionTextSize);
    const ImU32 text = im_col(ctx.theme().text);
    {
        // Covers the Mode row only; the "Flt in:" row below stays usable when this one is
        // disabled.
        const DisabledRegion region(b.row_disabled);
        ImGui::PushID("routing_mode");
        float bx = x;
        const ImVec2 ls = text_extent(font, kSectionTextSize, "Mode:");
        text_item(ctx, font, kSectionTextSize, "Mode:", bx, std::round(y + (kInteractHeight - ls.y) / 2.0f), text);
        bx += ls.x + 4.0f;
        float bw = 0.0f;
        // The two buttons send the ends of the normalised range, 0.0 and 1.0. A click on the
        // button already selected sends its value again.
        if (strip_button(ctx, "Stereo", b.stereo_selected, bx, y, bw)) o::send_option(bridge, strip::kStereoRoutingId, 0.0);
        bx += bw + 4.0f;
        if (strip_button(ctx, "Sum/Diff", b.sum_diff_selected, bx, y, bw)) {
            o::send_option(bridge, strip::kStereoRoutingId, 1.0);
        }
        bx += bw + 4.0f;
        // Placed last in the row, so its coming and going does not shift the buttons.
        if (b.show_mono) {
            ImFont* weak = ctx.font(plarn::ui::FontFamily::Proportional, kStripTextSize);
            const ImVec2 ms = text_extent(weak, kStripTextSize, "(Mono)");
            text_item(ctx, weak, kStripTextSize, "(Mono)", bx, std::round(y + (kInteractHeight - ms.y) / 2.0f),
                      ImGui::GetColorU32(ImGuiCol_TextDisabled));
        }
        ImGui::PopID();
    }
    y += kInteractHeight + 2.0f;
    {
        // A separate scope from the Mode row, so button ids cannot clash between the two rows.
        ImGui::PushID("routing_feed");
        float bx = x;
        const ImVec2 ls = text_extent(font, kSectionTextSize, "Flt in:");
        text_item(ctx, font, kSectionTextSize, "Flt in:", bx, std::round(y + (kInteractHeight - ls.y) / 2.0f), text);
        bx += ls.x + 3.0f;
        float bw = 0.0f;
        if (strip_button(ctx, "Wet/FeedB", b.wet_feed_selected, bx, y, bw)) {
            o::send_option(bridge, strip::kSidechainFeedId, 0.0);
        }
        bx += bw + 3.0f;
        if (strip_button(ctx, "Ext/SideCh", b.external_selected, bx, y, bw)) {
            o::send_option(bridge, strip::kSidechainFeedId, 1.0);
        }
        ImGui::PopID();
    }
    y += kInteractHeight;
    return y - y0;
}

// Uses the same three-cell rows as the feedback delay section, with the left and right controls on
// either side of a shared caption, but has a fixed height because no row is optional.
float draw_filter_mod_section(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, float x, float y0,
                              float c) {
    plarn::EditorBridge& bridge = *plugin.bridge;
    constexpr float sp = 1.0f;
    float y = y0 + draw_section_title(ctx, "FILTER FREQ MODULATION", x, y0) + sp + 1.0f;
    const delay::RowCells cells = delay::row_cells(c);
    constexpr const char* ids[2] = {"flt_mod_mode_l_combo", "flt_mod_mode_r_combo"};
    for (std::uint32_t s = 0; s < 2; ++s) {
        // One read supplies both the name shown and the current value, so the two cannot disagree
        // within a frame.
        const double norm = bridge.get_param(delay::kFilterModModeId[s]);
        module_drop_down(ctx, plugin,
                         module_list(ids[s], ListKind::Mode, delay::kFilterModModeId[s], s, cells.side,
                                     o::kModeNames[delay::mode_index(norm)], norm),
                         s == 0 ? x : x + cells.side + cells.centre, y);
    }
    caption(ctx, "Source", "Filter frequency modulation source (Right-click controls to toggle Stereo Link)",
            x + cells.side, y, cells.centre);
    y += kCellHeight + sp + 1.0f;
    for (std::uint32_t s = 0; s < 2; ++s) {
        slider_cell(ctx, plugin, delay::kFilterModAmountId[s], -100.0f, 100.0f,
                    s == 0 ? x : x + cells.side + cells.centre, y, cells.side);
    }
    caption(ctx, "Amount", "Filter frequency modulation amount: -100% lowers cutoff, +100% raises cutoff",
            x + cells.side, y, cells.centre);
    y += kCellHeight;
    // No spacing is added after the last row; section_frame supplies the bottom margin.
    return y - y0;
}

}  // namespace parvolent::gui
