#pragma once
// The widget kit's images: the pot layers, the two masks of the pot's dynamic layer
// and the three toggle positions. This header is the one table of their files, texture
// names and sizes; it has no code to link, so the artwork generator that draws the
// files at build time reads the same sizes the kit checks.
//
// Scale: every image is drawn at about 2.37 pixels per point (209 px over the pot's
// 88.2 points), the toggles at 2 pixels per point (98 px over 49 points).
#include <array>
#include <cstdint>
#include <string_view>

namespace tolvane::gui {

enum class KitImage : std::uint8_t {
    pot_l1,
    pot_l2,
    pot_l3,
    pot_l4,
    pot_l5,
    pot_l8,
    toggle_top,
    toggle_middle,
    toggle_bottom,
    mask_a,
    mask_b,
};

struct KitImageInfo {
    KitImage image;
    std::string_view file_name;
    // The toolkit texture name; empty for the masks, which stay decoded images.
    std::string_view texture_name;
    std::uint32_t width;
    std::uint32_t height;
    // Drawn size in points (width and height alike).
    float drawn_points;
};

inline constexpr std::array<KitImageInfo, 11> kKitImages{{
    {KitImage::pot_l1, "pot_l1.png", "tolvane:pot_l1", 209, 209, 88.2f},
    {KitImage::pot_l2, "pot_l2.png", "tolvane:pot_l2", 209, 209, 88.2f},
    {KitImage::pot_l3, "pot_l3.png", "tolvane:pot_l3", 148, 148, 62.5f},
    {KitImage::pot_l4, "pot_l4.png", "tolvane:pot_l4", 136, 137, 57.5f},
    {KitImage::pot_l5, "pot_l5.png", "tolvane:pot_l5", 107, 107, 45.2f},
    {KitImage::pot_l8, "pot_l8.png", "tolvane:pot_l8", 209, 209, 88.2f},
    {KitImage::toggle_top, "toggle_top.png", "tolvane:toggle_top", 98, 98, 49.0f},
    {KitImage::toggle_middle, "toggle_middle.png", "tolvane:toggle_middle", 98, 98, 49.0f},
    {KitImage::toggle_bottom, "toggle_bottom.png", "tolvane:toggle_bottom", 98, 98, 49.0f},
    {KitImage::mask_a, "mask_a.png", "", 209, 209, 88.2f},
    {KitImage::mask_b, "mask_b.png", "", 209, 209, 88.2f},
}};

// [any-thread]
constexpr const KitImageInfo& kit_image_info(KitImage image) noexcept {
    return kKitImages[static_cast<std::size_t>(image)];
}

// Radii, in points, that the kit draws halo rings at beneath its controls; the images
// keep those rings visible (mostly transparent there).
inline constexpr float kPotHaloRadius = 31.25f;
inline constexpr float kToggleHaloRadius = 20.0f;

}  // namespace tolvane::gui
