#pragma once
// The meters and utilities strip apart from drawing: the seven meters with their ids,
// labels and disabled state, the gap before the three columns, and the routing
// section's selections.
#include <array>
#include <cstdint>
#include <string_view>

namespace parvolent::gui::strip {

inline constexpr float kMeterBarHeight = 234.0f;
inline constexpr float kColumnWidth = 190.0f;
inline constexpr float kColumnHeight = 284.0f;
inline constexpr float kColumnGap = 4.0f;
inline constexpr float kLeadingGap = 2.0f;  // before the first meter and between the graphs

inline constexpr std::uint32_t kStereoRoutingId = 0xC36069;
inline constexpr std::uint32_t kSidechainFeedId = 0xE1D7C8;

struct MeterCell {
    std::string_view title;
    std::uint32_t first_id;  // eight consecutive meter ids
    std::string_view left_label;
    std::string_view right_label;
    bool disabled;
};

// [any-thread] The seven meters in order. The middle three are labelled S/D while the
// routing is Sum/Diff (index 1) on a stereo layout, L/R otherwise; both "Sum/Diff"
// meters are disabled on a mono layout.
std::array<MeterCell, 7> meter_cells(bool mono, std::uint32_t routing_index) noexcept;

// [any-thread] The gap before the columns: max(remaining - 578, 2) on the 1/32 grid.
float column_gap(float remaining) noexcept;

struct RoutingButtons {
    bool stereo_selected;
    bool sum_diff_selected;
    bool row_disabled;  // the Mode row while the layout is mono
    bool show_mono;     // the weak "(Mono)" after the buttons
    bool wet_feed_selected;
    bool external_selected;
};

// [any-thread] The routing section's selections from the mono flag and the plain
// Stereo Routing and Sidechain Feed indices.
RoutingButtons routing_buttons(bool mono, std::uint32_t routing_index, std::uint32_t sidechain_index) noexcept;

}  // namespace parvolent::gui::strip
