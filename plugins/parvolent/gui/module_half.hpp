#pragma once
// The module half panel apart from the widgets it places: which parameters and meter
// slots a side binds, where its 16 pots and 14 toggles stand, and the LED arrows and
// the gain-reduction bar as display lists. Side 1 is the left half (L parameters,
// even meter slots), side 0 the right half (R parameters, odd slots). Colours are
// written straight and handed to the painter premultiplied.
#include <array>
#include <cstdint>
#include <optional>

#include "tolvane/gui/geometry.hpp"
#include "tolvane/gui/shapes.hpp"

namespace parvolent::gui::module_half {

using tolvane::gui::Point;

inline constexpr float kHalfWidth = 760.5f;

// [any-thread] The meter id of slot pair (2k, 2k + 1) for a side: the even slot on
// side 1, the odd slot on side 0; `even_slot` is 2k.
constexpr std::uint32_t meter_id(std::uint32_t even_slot, std::uint32_t side) noexcept {
    return 0x01000000u + even_slot + (side == 1 ? 0u : 1u);
}

struct PotPlacement {
    std::uint32_t param = 0;
    std::optional<std::uint32_t> meter;
    Point centre;     // absolute, origin included
    bool arc = false;  // draws the value-to-meter arc
};

struct TogglePlacement {
    std::uint32_t param = 0;
    std::uint32_t positions = 2;
    Point centre;
};

// [any-thread] The 16 pots in drawing order. Pot 2 edits "Filter Note" while the
// global Filter Pitch Track is on, else "Filter Freq"; Attack and Release draw
// their arc unless their side's mode index is 2 ("Bypass").
std::array<PotPlacement, 16> pots(std::uint32_t side, Point origin, bool pitch_track, std::uint32_t attack_mode,
                                  std::uint32_t release_mode);

// [any-thread] The 14 toggles in drawing order.
std::array<TogglePlacement, 14> toggles(std::uint32_t side, Point origin);

enum class Arrow : std::uint8_t { Down, Up };

struct LedArrow {
    Arrow direction;
    Point base;  // relative to the half's origin
    Point apex;
    std::uint32_t even_slot;
};

inline constexpr std::array<LedArrow, 4> kLedArrows{{
    {Arrow::Down, {22.38f, 72.63f}, {22.38f, 85.12f}, 56},
    {Arrow::Up, {22.38f, 110.63f}, {22.38f, 98.12f}, 58},
    {Arrow::Down, {22.38f, 506.3f}, {22.38f, 518.8f}, 82},
    {Arrow::Up, {22.38f, 544.3f}, {22.38f, 531.8f}, 84},
}};

// [any-thread] One LED arrow for a meter reading: nothing at intensity 0.05 or less
// (intensity = 2.5 x value limited to 0..1; NaN counts as 0), else the triangle and
// its glow.
void led_arrow(tolvane::gui::ShapeList& out, Arrow direction, Point base, Point apex, float value);

// [any-thread] A lit segment: its glow (grown by 1.8, radius 1, the colour at alpha
// 38), then the segment itself, opaque.
void led_segment(tolvane::gui::ShapeList& out, const tolvane::gui::Rect& segment, std::uint8_t r, std::uint8_t g,
                 std::uint8_t b);

// [any-thread] The gain-change bar for a reading in dB: 20 blue segments for
// reduction (2 dB each, nearest the centre first), 10 orange ones for gain, then the
// centre mark. NaN lights nothing.
void gain_reduction_bar(tolvane::gui::ShapeList& out, Point origin, float value_db);

}  // namespace parvolent::gui::module_half
