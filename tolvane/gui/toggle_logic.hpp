#pragma once
// The lever switch's logic without drawing: positions, what a click near the lever
// or away from it selects (a 3-position lever sweeps 0, 1, 2, 1, 0 ... and remembers
// its direction), the 14-point drag bands, which image shows, and one call per frame
// that sends the gestures. Every change is a complete gesture on the parameter, then
// the same on a linked partner; a click sends even when the position is unchanged.
#include <cstdint>
#include <optional>

#include "plarn/core/editor.hpp"
#include "tolvane/gui/geometry.hpp"
#include "tolvane/gui/press_tracker.hpp"
#include "tolvane/gui/temp_memory.hpp"

namespace tolvane::gui::toggle {

inline constexpr float kHaloRadius = 20.0f;
inline constexpr float kImageSize = 49.0f;

// [any-thread] 1 for fewer than 3 positions, else 2.
constexpr std::uint32_t last_position(std::uint32_t positions) noexcept { return positions < 3 ? 1u : 2u; }

// [any-thread] v x last rounded half away from zero, negatives (and NaN) 0; a host
// value above 1 gives an index above last.
std::uint32_t position_index(float v, std::uint32_t positions) noexcept;

// [any-thread] The 64 x 72 rectangle centred on `centre`, edges on the 1/32 grid.
Rect toggle_rect(Point centre) noexcept;

enum class Image : std::uint8_t { Top, Middle, Bottom };
// [any-thread] The image of the position before this frame's edit.
Image image_for(std::uint32_t index, std::uint32_t positions) noexcept;

// [any-thread] A click at (dx, dy) from the centre (dy down): within 20 points the
// lever steps (2 positions flip; 3 positions sweep with `direction`, which is
// updated); farther away the side of the centre selects (3 positions: bands at +-12).
// The result is limited to last.
std::uint32_t click_target(std::uint32_t index, std::uint32_t positions, float dx, float dy,
                           std::optional<bool>& direction) noexcept;

// [any-thread] The position a drag at dy selects: 2 positions by the sign, 3 by the
// bands at +-14.
std::uint32_t drag_target(std::uint32_t positions, float dy) noexcept;

struct ToggleConfig {
    std::uint32_t id = 0;
    std::optional<std::uint32_t> partner;
    std::uint32_t positions = 2;
    Point centre;
};

struct ToggleResult {
    Image image = Image::Top;
    bool pressed = false;
    bool drag_started = false;
    bool dragging = false;
    bool drag_stopped = false;
};

// [any-thread] The key of a toggle's direction memory: "tolvane:toggle:dir".
MemoryKey direction_key(std::uint64_t region_id, std::uint32_t id) noexcept;

// [main-thread] One frame of a toggle whose value is v (get_param narrowed to a float).
ToggleResult toggle_frame(TempMemory& memory, std::uint64_t region_id, plarn::EditorBridge& bridge,
                          const ToggleConfig& config, const PressInput& press, float v);

}  // namespace tolvane::gui::toggle
