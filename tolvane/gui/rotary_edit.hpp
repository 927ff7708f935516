#pragma once
// The edit logic shared by the layered pot and the knob, without drawing: one call
// per frame turns the frame's pointer, wheel and Shift state into gestures on the
// bridge. Whenever a linked partner exists it receives the same calls right after the
// control's own parameter: scroll and double-click as two complete gestures (begin,
// set, end on the control, then on the partner); a drag as begin A, begin B at its
// start, set A, set B per moved frame and end A, end B at its stop. A click sends
// nothing.
//
// The press tracker and the drag accumulator live in the context's memory under keys
// the caller derives from its region and parameter, so they survive between frames
// and vanish with the context.
#include <cstdint>
#include <optional>
#include <string_view>

#include "plarn/core/editor.hpp"
#include "plarn/params/param_info.hpp"
#include "tolvane/gui/press_tracker.hpp"
#include "tolvane/gui/temp_memory.hpp"

namespace tolvane::gui {

enum class RotaryKind : std::uint8_t { Pot, Knob };

struct RotaryConfig {
    RotaryKind kind = RotaryKind::Pot;
    std::uint32_t id = 0;
    std::optional<std::uint32_t> partner;  // while linked
    std::uint32_t steps = 0;               // param_steps of the range; 0 continuous
    // Normalized defaults; none when the descriptor was not found (no reset).
    std::optional<float> default_value;
    // The pot resets its partner to the partner's own default; the knob to its own.
    std::optional<float> partner_default;
    float drag_scale = 1.0f;  // the layer transform's scaling; dy is divided by it
};

struct RotaryFrame {
    PressInput press;
    bool hovered = false;
    bool fine = false;  // Shift
    float scroll_x = 0.0f;
    float scroll_y = 0.0f;  // the frame's wheel delta, positive raises
};

struct RotaryResult {
    float value = 0.0f;  // the value to paint this frame
    bool pressed = false;       // the button went down on the control
    bool drag_started = false;
    bool dragging = false;      // started or under way this frame
    bool drag_stopped = false;
};

// [any-thread] The keys of a control's press tracker and accumulator for its region
// id and parameter: texts "tolvane:layered_pot:acc" / "tolvane:knob:acc".
MemoryKey rotary_accumulator_key(RotaryKind kind, std::uint64_t region_id, std::uint32_t id) noexcept;
MemoryKey rotary_press_key(RotaryKind kind, std::uint64_t region_id, std::uint32_t id) noexcept;

// [any-thread] float(range.normalize(default plain)): what a double-click resets to.
float normalized_default(const plarn::ParamInfo& info) noexcept;

// [main-thread] One frame of a rotary control whose current value is v (as read from
// the bridge, narrowed to a float). Order: scroll, double-click, drag start, dragged
// frame, drag stop.
RotaryResult rotary_frame(TempMemory& memory, std::uint64_t region_id, plarn::EditorBridge& bridge,
                          const RotaryConfig& config, const RotaryFrame& frame, float v);

}  // namespace tolvane::gui
