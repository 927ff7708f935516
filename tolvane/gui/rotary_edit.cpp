/*
 * Runs a rotary control's frame as a sequence of stages that pass the value v along and send edits
 * to the bridge. Scroll and double-click send complete gestures through single(), whereas a drag
 * opens its gesture in one frame and closes it in a later one. Two memory entries bridge those
 * frames: the press state, which exists while a press is under way, and the accumulator, which
 * exists while a drag is.
 */
#include "tolvane/gui/rotary_edit.hpp"

#include "tolvane/gui/rotary_values.hpp"

namespace tolvane::gui {

namespace {

std::string_view acc_text(RotaryKind kind) {
    return kind == RotaryKind::Pot ? "tolvane:layered_pot:acc" : "tolvane:knob:acc";
}

// The press and the partner a drag began with: a link switched during the drag must
// not leave the partner's gesture open or start writing a new partner unopened.
struct PressState {
    PressTracker tracker;
    std::optional<std::uint32_t> drag_partner;
};

// Mixes the region into the key, so that the same parameter shown in two regions keeps separate
// entries.
MemoryKey with_region(MemoryKey k, std::uint64_t region_id) { return memory_key("region", region_id ^ k); }

void single(plarn::EditorBridge& bridge, std::uint32_t id, float v) {
    bridge.begin_edit(id);
    bridge.set_param(id, static_cast<double>(v));
    bridge.end_edit(id);
}

}  // namespace

MemoryKey rotary_accumulator_key(RotaryKind kind, std::uint64_t region_id, std::uint32_t id) noexcept {
    return with_region(memory_key(acc_text(kind), id), region_id);
}

MemoryKey rotary_press_key(RotaryKind kind, std::uint64_t region_id, std::uint32_t id) noexcept {
    return with_region(memory_key(kind == RotaryKind::Pot ? "tolvane:layered_pot:press" : "tolvane:knob:press", id),
                       region_id);
}

float normalized_default(const plarn::ParamInfo& info) noexcept {
    return static_cast<float>(info.range.normalize(info.default_plain));
}

RotaryResult rotary_frame(TempMemory& memory, std::uint64_t region_id, plarn::EditorBridge& bridge,
                          const RotaryConfig& c, const RotaryFrame& f, float v) {
    const bool pot = c.kind == RotaryKind::Pot;
    RotaryResult out;

    if (f.hovered) {
        const float s = scroll_amount(f.scroll_x, f.scroll_y);
        const float threshold = pot ? kPotScrollThreshold : kKnobScrollThreshold;
        if (const auto next = scroll_value(v, s, c.steps, f.fine, threshold)) {
            single(bridge, c.id, *next);
            if (c.partner) single(bridge, *c.partner, *next);
            // Later stages of this frame start from the scrolled value, not from the one passed
            // in.
            v = *next;
        }
    }

    const MemoryKey press_key = rotary_press_key(c.kind, region_id, c.id);
    // Only a control with a press under way keeps an entry, so idle controls cost no
    // memory traffic.
    PressStep step;
    std::optional<std::uint32_t> drag_partner;
    if (f.press.pressed_here || memory.find(press_key) != nullptr) {
        PressState& press = memory.get_or_insert<PressState>(press_key);
        step = press.tracker.step(f.press);
        // The partner is latched only here; later drag frames use the latched one and ignore
        // c.partner.
        if (step.event == PressEvent::DragStart) press.drag_partner = c.partner;
        // Copied out before the entry is removed, because the stop frame still has to close the
        // partner's gesture.
        drag_partner = press.drag_partner;
        if (!press.tracker.active()) memory.remove(press_key);  // `press` is gone from here on
    }
    out.pressed = f.press.pressed_here;

    if (step.double_click && c.default_value) {
        const float d = *c.default_value;
        single(bridge, c.id, d);
        if (c.partner) {
            // A pot whose partner has no known default leaves the partner untouched.
            const std::optional<float> pd = pot ? c.partner_default : c.default_value;
            if (pd) single(bridge, *c.partner, *pd);
        }
        v = d;
    }

    const MemoryKey acc_key = rotary_accumulator_key(c.kind, region_id, c.id);
    if (step.event == PressEvent::DragStart) {
        bridge.begin_edit(c.id);
        if (drag_partner) bridge.begin_edit(*drag_partner);
        // Seeds the accumulator before the block below reads it back, since the starting frame
        // already moves the value.
        memory.put(acc_key, v);
        out.drag_started = true;
    }
    if (step.event == PressEvent::DragStart || step.event == PressEvent::Drag) {
        out.dragging = true;
        const float range = pot ? pot_drag_range(f.fine) : knob_drag_range(f.fine);
        const float threshold = pot ? kPotDragThreshold : kKnobDragThreshold;
        // With a drag_scale of 2, a travel of 20 points counts as 10. A scale of 0 leaves dy as it
        // is, avoiding the division.
        const float dy = c.drag_scale != 0.0f ? step.dy / c.drag_scale : step.dy;
        const DragUpdate u = drag_value(v, memory.get_cloned<float>(acc_key), dy, range, c.steps, threshold);
        // Stored even when no new value results, so the next frame continues from the updated
        // accumulator.
        memory.put(acc_key, u.accumulator);
        if (u.value) {
            bridge.set_param(c.id, static_cast<double>(*u.value));
            if (drag_partner) bridge.set_param(*drag_partner, static_cast<double>(*u.value));
            v = *u.value;
        }
    }
    if (step.event == PressEvent::DragStop) {
        bridge.end_edit(c.id);
        if (drag_partner) bridge.end_edit(*drag_partner);
        memory.remove(acc_key);
        out.drag_stopped = true;
    }
    // This is the value just sent, so the control paints the edit in the same frame without
    // reading the bridge again.
    out.value = v;
    return out;
}

}  // namespace tolvane::gui
