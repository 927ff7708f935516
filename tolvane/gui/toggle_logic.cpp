/*
 * Turns one frame of pointer input on a two- or three-position lever into parameter edits.
 * toggle_frame derives the position index from the value, feeds the press to a tracker held in
 * TempMemory, and lets the resulting event pick a target through click_target or drag_target. That
 * target leaves through send as a value from 0 to 1. Between frames the tracker lives only as long
 * as a press, while the sweep direction of a three-position lever stays stored.
 */
#include "tolvane/gui/toggle_logic.hpp"

#include <algorithm>
#include <cmath>

#include "plarn/params/rounding.hpp"

namespace tolvane::gui::toggle {

namespace {

void send(plarn::EditorBridge& bridge, const ToggleConfig& c, std::uint32_t position) {
    const std::uint32_t last = last_position(c.positions);
    // last is 1 or 2, so the division is never by zero; with three positions the values sent are
    // 0, 0.5 and 1, which position_index maps back to 0, 1 and 2.
    const double value = static_cast<double>(static_cast<float>(std::min(position, last)) / static_cast<float>(last));
    for (const std::optional<std::uint32_t> id : {std::optional<std::uint32_t>(c.id), c.partner}) {
        if (!id) continue;
        bridge.begin_edit(*id);
        bridge.set_param(*id, value);
        bridge.end_edit(*id);
    }
}

MemoryKey press_key(std::uint64_t region_id, std::uint32_t id) {
    return memory_key("region", region_id ^ memory_key("tolvane:toggle:press", id));
}

}  // namespace

std::uint32_t position_index(float v, std::uint32_t positions) noexcept {
    return plarn::round_to_u32(static_cast<double>(v) * last_position(positions));
}

Rect toggle_rect(Point centre) noexcept {
    return Rect{{snap_to_32nd(centre.x - 32.0f), snap_to_32nd(centre.y - 36.0f)},
                {snap_to_32nd(centre.x + 32.0f), snap_to_32nd(centre.y + 36.0f)}};
}

Image image_for(std::uint32_t index, std::uint32_t positions) noexcept {
    if (index == 0) return Image::Top;
    if (positions >= 3 && index == 1) return Image::Middle;
    return Image::Bottom;
}

std::uint32_t click_target(std::uint32_t index, std::uint32_t positions, float dx, float dy,
                           std::optional<bool>& direction) noexcept {
    const std::uint32_t last = last_position(positions);
    std::uint32_t next;
    // Compares squared lengths, 400 being 20 squared, so a click exactly 20 points away still
    // steps the lever.
    if (dx * dx + dy * dy <= 400.0f) {
        if (last == 1) {
            next = index == 0 ? 1 : 0;
        } else if (index == 0) {
            next = 1;
            direction = false;
        } else if (index == 1) {
            // True means heading back to 0, and an unset direction counts as false. Starting at 0
            // the sweep runs 1 (false), 2 (true), 1 (true), 0 (false), so the middle position
            // alone needs the memory.
            const bool down = direction.value_or(false);
            next = down ? 0 : 2;
            direction = !down;
        } else {
            next = 1;
            direction = true;
        }
    } else if (last == 1) {
        next = dy >= 0.0f ? 1 : 0;
    } else {
        next = dy < -12.0f ? 0 : (dy > 12.0f ? 2 : 1);
    }
    return std::min(next, last);
}

std::uint32_t drag_target(std::uint32_t positions, float dy) noexcept {
    if (last_position(positions) == 1) return dy >= 0.0f ? 1 : 0;
    return dy < -14.0f ? 0 : (dy > 14.0f ? 2 : 1);
}

MemoryKey direction_key(std::uint64_t region_id, std::uint32_t id) noexcept {
    return memory_key("region", region_id ^ memory_key("tolvane:toggle:dir", id));
}

ToggleResult toggle_frame(TempMemory& memory, std::uint64_t region_id, plarn::EditorBridge& bridge,
                          const ToggleConfig& c, const PressInput& press, float v) {
    ToggleResult out;
    const std::uint32_t index = position_index(v, c.positions);
    out.image = image_for(index, c.positions);
    out.pressed = press.pressed_here;

    const MemoryKey pk = press_key(region_id, c.id);
    PressStep step;
    // An entry is created only by a press on this control; later frames find it by key until the
    // tracker goes inactive, so idle toggles store nothing.
    if (press.pressed_here || memory.find(pk) != nullptr) {
        PressTracker& tracker = memory.get_or_insert<PressTracker>(pk);
        step = tracker.step(press);
        if (!tracker.active()) memory.remove(pk);
    }

    if (step.event == PressEvent::Click) {
        if (press.pointer) {
            const float dx = press.pointer->x - c.centre.x;
            const float dy = press.pointer->y - c.centre.y;
            std::optional<bool> direction;
            const MemoryKey dk = direction_key(region_id, c.id);
            // With two positions the direction stays empty and click_target leaves it so, which
            // also skips the put below.
            if (last_position(c.positions) == 2) direction = memory.get_cloned<bool>(dk);
            const std::uint32_t next = click_target(index, c.positions, dx, dy, direction);
            if (direction) memory.put(dk, *direction);
            send(bridge, c, next);
        }
    } else if (step.event == PressEvent::DragStart || step.event == PressEvent::Drag) {
        out.drag_started = step.event == PressEvent::DragStart;
        out.dragging = true;
        if (press.pointer) {
            const std::uint32_t target = drag_target(c.positions, press.pointer->y - c.centre.y);
            // Drag events can repeat while the pointer rests in one band, so a gesture is sent
            // only when the band differs from the current value's position.
            if (target != index) send(bridge, c, target);
        }
    } else if (step.event == PressEvent::DragStop) {
        out.drag_stopped = true;
    }
    return out;
}

}  // namespace tolvane::gui::toggle
