/*
 * Pure functions turn the mono flag, parameter indices and remaining width into plain values for
 * drawing, with no shared state or call order.
 */
#include "plugins/parvolent/gui/strip_layout.hpp"

#include <algorithm>

#include "tolvane/gui/geometry.hpp"

namespace parvolent::gui::strip {

std::array<MeterCell, 7> meter_cells(bool mono, std::uint32_t routing_index) noexcept {
    const bool sd = !mono && routing_index == 1;
    const std::string_view l = sd ? "S" : "L";
    const std::string_view r = sd ? "D" : "R";
    // Ids step by 8, so the eight ids of one meter never overlap the next meter's.
    return {{
        {"Input", 0x01000000, "L", "R", false},
        {"Sum/Diff", 0x01000008, "S", "D", mono},
        {"Dry", 0x01000010, l, r, false},
        {"Sidechain", 0x01000018, l, r, false},
        {"Wet", 0x01000020, l, r, false},
        {"Sum/Diff", 0x01000028, "S", "D", mono},
        {"Output", 0x01000030, "L", "R", false},
    }};
}

float column_gap(float remaining) noexcept {
    // With 700 remaining the gap is 122; below 580 it stays 2 and the columns overrun the width.
    return tolvane::gui::snap_to_32nd(std::max(remaining - (3.0f * kColumnWidth + 2.0f * kColumnGap), 2.0f));
}

RoutingButtons routing_buttons(bool mono, std::uint32_t routing_index, std::uint32_t sidechain_index) noexcept {
    // Mono clears both routing selections, whatever the index; the feed pair ignores mono, and an
    // index other than 1 selects the wet feed.
    return RoutingButtons{!mono && routing_index != 1, !mono && routing_index == 1, mono, mono,
                          sidechain_index != 1,       sidechain_index == 1};
}

}  // namespace parvolent::gui::strip
