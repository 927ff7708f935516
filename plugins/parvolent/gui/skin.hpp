#pragma once
// The module skin: the background image behind both module halves. It is one half at
// two pixels per point (1521 × 1285 RGB for the 760.5 × 642.5-point half), drawn at
// build time by parvolent_artwork and compiled into the program.
#include <span>
#include <string_view>

namespace parvolent::gui {

inline constexpr int kSkinWidth = 1521;
inline constexpr int kSkinHeight = 1285;
// The texture name (and cache key) the editor registers the skin under.
inline constexpr std::string_view kSkinTextureKey = "parvolent:bg";

// [any-thread] The skin's PNG bytes, in the program's read-only data.
std::span<const unsigned char> skin_png() noexcept;

}  // namespace parvolent::gui
