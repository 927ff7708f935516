#pragma once
// What the kit's drawn controls share over the GUI context: the drawing-free logic's
// memory inside the context, the parameter descriptors, one frame of a control's
// pointer input, display lists painted into an ImGui draw list, and a batch that
// draws controls layer by layer.
//
// Why the batch: every change of texture costs a draw call, about 30 µs on a software
// renderer, and a pot of seven layers drawn control by control changes texture seven
// times. The module halves' controls never overlap, so drawing layer 1 of every pot,
// then layer 2 of every pot and so on gives the same pixels with one bind per layer
// texture (the dynamic layers are one texture per pot, whatever the order).
//
// Every function is [main-thread], inside a pass of the context.
#include <cstdint>
#include <optional>
#include <vector>

#include "plarn/core/editor.hpp"
#include "plarn/params/param_info.hpp"
#include "plarn/ui/gui_context.hpp"
#include "tolvane/gui/geometry.hpp"
#include "tolvane/gui/press_tracker.hpp"
#include "tolvane/gui/shapes.hpp"
#include "tolvane/gui/temp_memory.hpp"

struct ImDrawList;

namespace tolvane::gui {

// The kit's TempMemory, kept in the context (gone with it).
TempMemory& context_memory(plarn::ui::GuiContext& ctx);

// The descriptors of `params`, read once per context and parameter set (they never
// change while a set lives); empty without a set.
const std::vector<plarn::ParamInfo>& context_param_infos(plarn::ui::GuiContext& ctx, const plarn::Params* params);

// One frame of a control's rectangle.
struct ControlSense {
    std::uint32_t widget_id = 0;  // the toolkit's id of the control
    std::uint64_t region_id = 0;  // the enclosing region's id
    Rect rect;
    bool visible = false;  // the rectangle meets the clip rectangle: paint
    bool hovered = false;
    bool secondary_clicked = false;  // the secondary button went down on the control
    PressInput press;                // the primary button
};

// Places the control at `rect` (the layout cursor moves past it), takes its id from
// the region and `param_id`, and reads the frame's pointer. A press on the control
// makes it the toolkit's active item, so nothing else reacts until the release.
ControlSense sense_control(plarn::ui::GuiContext& ctx, const Rect& rect, std::uint32_t param_id);

// Releases the toolkit's active item once the primary button is up.
void finish_control(const ControlSense& sense);

// Any pointer button is held.
bool any_button_held();

// Shift is held (fine adjustment).
bool shift_held();

// The rectangle a text item occupies, laid out in the proportional family.
Rect text_rect(plarn::ui::GuiContext& ctx, const TextItem& text);

// Paints a display list; its colours are premultiplied and handed to ImGui straight.
void paint_shapes(plarn::ui::GuiContext& ctx, ImDrawList& painter, const ShapeList& shapes);

// Textured quads by stage, then display lists, painted in one go by flush: stage by
// stage, within a stage grouped by texture (so only for controls that do not
// overlap), every quad tinted white.
class LayerBatch {
public:
    void quad(std::uint32_t stage, std::uintptr_t texture, Point centre, float w, float h, float angle = 0.0f);
    void shapes(ShapeList list);
    void flush(plarn::ui::GuiContext& ctx, ImDrawList& painter);
    bool empty() const noexcept { return quads_.empty() && shapes_.empty(); }

private:
    struct Quad {
        std::uint32_t stage;
        std::uintptr_t texture;
        Point centre;
        float w, h, angle;
    };
    std::vector<Quad> quads_;
    std::vector<ShapeList> shapes_;
};

// Stages of the kit's controls.
inline constexpr std::uint32_t kPotLayerStage = 0;  // + layer index 0..6
inline constexpr std::uint32_t kToggleStage = 7;

}  // namespace tolvane::gui
