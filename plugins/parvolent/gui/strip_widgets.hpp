#pragma once
// The header bar and the meters and utilities strip as drawn: the drag value the
// zoom, the tuning and the strip sliders share, the drop-down lists, the header's
// right-aligned group, the strip's meters, gain graphs and sections. Their rules,
// texts and numbers are the drawing-free logic's (header_format, option_lists,
// strip_layout, delay_mapping, gain_graph, stereo_link, level_meter); what is here is
// placement, sensing and painting.
//
// Every function is [main-thread], inside a pass of the GUI context.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plarn/core/editor.hpp"
#include "plarn/ui/gui_context.hpp"
#include "tolvane/gui/shapes.hpp"
#include "tolvane/gui/stereo_link_host.hpp"
#include "tolvane/gui/widget_support.hpp"

struct ImDrawList;

namespace parvolent::gui {

// The height of buttons, drop-downs and drag values.
inline constexpr float kInteractHeight = 18.0f;
inline constexpr float kHeaderTextSize = 11.0f;
inline constexpr plarn::ui::Color32 kHeaderTextColour = plarn::ui::rgb(191, 191, 200);
// The outline of the strip's section frames: the dark theme's non-interactive stroke.
inline constexpr plarn::ui::Color32 kSectionOutline = plarn::ui::rgb(60, 60, 60);
inline constexpr float kSectionMargin = 6.0f;
inline constexpr float kSectionRounding = 2.0f;
struct HeaderFrame;  // header_format.hpp

inline constexpr std::string_view kHeaderControlsWidthKey = "parvolent:header_controls_width";

// ---- Drag value -------------------------------------------------------------------

struct DragValueStyle {
    double min = 0.0;
    double max = 1.0;
    double speed = 0.5;  // value per point of horizontal travel
    float width = 46.0f;
    float height = kInteractHeight;
    float text_size = kHeaderTextSize;
    std::string_view suffix;  // appended to the shown number when no format is given
    std::function<std::string(double)> format;
};

struct DragValueResponse {
    bool changed = false;
    bool hovered = false;
    bool editing = false;  // the typed-entry field is up
    tolvane::gui::ControlSense sense;
};

// A value dragged sideways at `style.speed` per point (no modifier changes the speed);
// a click (released before the pointer went 6 points from the press) opens a text
// field, whose text is read by math::parse_numeric_input on Enter: a text without a
// number changes nothing. The value is held in min..max.
DragValueResponse drag_value(plarn::ui::GuiContext& ctx, std::string_view id, double& value,
                             const DragValueStyle& style);

// Where the named controls of the header and strip were placed in the last frame that
// drew them (the drag values, drop-downs, buttons, meters and graphs by their id
// texts), for tools and tests that drive the editor by pointer.
void record_item_rect(plarn::ui::GuiContext& ctx, std::string_view name, tolvane::gui::Rect rect);
std::optional<tolvane::gui::Rect> item_rect(plarn::ui::GuiContext& ctx, std::string_view name);

// ---- Painting ---------------------------------------------------------------------

// Paints a display list; texts in `family`, every colour's alpha times the style's
// alpha (so a disabled region fades our shapes too). Colours that are not opaque are
// drawn premultiplied, as the display lists hold them.
void paint_list(plarn::ui::GuiContext& ctx, ImDrawList& dl, const tolvane::gui::ShapeList& shapes,
                plarn::ui::FontFamily family);

// A region that senses nothing while `disabled`, and whose every vertex (toolkit
// widgets, our shapes, the kit's controls) is faded by the theme's disabled factor.
class DisabledRegion {
public:
    explicit DisabledRegion(bool disabled);
    ~DisabledRegion();
    DisabledRegion(const DisabledRegion&) = delete;
    DisabledRegion& operator=(const DisabledRegion&) = delete;

private:
    bool disabled_;
    int vtx_start_ = 0;
};

// The disabled factor, clamped to 0..1.
float disabled_factor();

// ---- Header -----------------------------------------------------------------------

// The header's row from x = 0 across `width`: brand, SIZE and the zoom value, then the
// right-aligned group.
void draw_header_row(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, HeaderFrame& frame,
                     std::string_view settle_key, float width);

// The right-aligned group at `x`; answers its width.
float draw_header(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, HeaderFrame& frame,
                  std::string_view settle_key, float x);

// The tuning value in Hz at the cursor, as wide as "A=488.88Hz" needs.
DragValueResponse draw_tuning_value(plarn::ui::GuiContext& ctx, double& hz);

// ---- Drop-downs -------------------------------------------------------------------

enum class ListKind : std::uint8_t {
    Mode,         // six modes, per module
    SyncSource,   // Free/Host/Pitch, per module (writes sync mode and switch)
    PitchNote,    // 145 notes, per module
    Division,     // 149 divisions, per module
    OnOff,        // header: AC/DC or Off/On
    Oversampling, // header
    Quality,      // header
    Lookahead,    // header
};

struct DropDown {
    std::string_view id;     // the combo's id text
    ListKind kind = ListKind::Mode;
    std::uint32_t param = 0;
    std::uint32_t side = 0;  // sync source: 0 left, 1 right
    float width = 48.0f;
    float text_size = 10.0f;
    bool strong_text = false;  // the shown text in the theme's strong colour
    std::optional<plarn::ui::Color32> text_colour;  // else the theme's text (or strong) colour
    std::string_view shown;
    double current = 0.0;  // normalized (or 0/1 for on/off lists)
    std::string_view on_off_names[2] = {"Off", "On"};
};

// A combo at the cursor showing `shown`; its open list marks and sends as the option
// lists do. Answers the combo's sense, for a link menu.
tolvane::gui::ControlSense draw_drop_down(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin,
                                          const DropDown& dd);

// The entries of one list into an open popup (a click sends its gesture; the rest are
// still drawn, marked from the value read before).
void draw_option_entries(plarn::ui::GuiContext& ctx, plarn::EditorBridge& bridge, const DropDown& dd);

// ---- Strip ------------------------------------------------------------------------

void draw_strip(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, float left, float top, float right,
                float bottom);

// One stereo level meter in the 56.5 x (h + 50) cell at the cursor.
void draw_level_meter(plarn::ui::GuiContext& ctx, plarn::EditorBridge& bridge, std::uint32_t first_id,
                      std::string_view title, float h, std::string_view left_label, std::string_view right_label,
                      bool enabled);

// One module's gain graph in its 259-point cell at the cursor.
void draw_gain_graph(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, std::uint32_t module);

// The strip's slider look: a drag value over min..max with "%" at `text_size`.
DragValueResponse draw_strip_slider(plarn::ui::GuiContext& ctx, std::string_view id, float& value, float min,
                                    float max, float width, float text_size);

// A link-aware slider on a parameter shown over min..max.
DragValueResponse param_slider(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin,
                               tolvane::gui::StereoLinkHost& host, std::uint32_t id, float min, float max,
                               float width, float text_size);

// Sections at (x, y) across `width`; each answers the height it took.
float draw_section_title(plarn::ui::GuiContext& ctx, std::string_view title, float x, float y);
float draw_linking_section(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, float x, float y,
                           float width, float height);
float draw_feedback_delay_section(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, float x, float y,
                                  float width);
float draw_routing_section(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, float x, float y,
                           float width);
float draw_filter_mod_section(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin, float x, float y,
                              float width);

}  // namespace parvolent::gui
