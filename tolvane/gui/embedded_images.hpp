#pragma once
// The kit's images as compiled into the program (drawn at build time by the artwork
// generator, see kit_images.hpp for the table).
#include <optional>
#include <span>
#include <string_view>

#include "tolvane/gui/kit_images.hpp"
#include "tolvane/gui/textures.hpp"

namespace tolvane::gui {

// [any-thread] The PNG bytes of a kit image, in the program's read-only data.
std::span<const unsigned char> kit_image_png(KitImage image) noexcept;

// [any-thread] Decodes a kit image (plarn::Fatal only if the program's own data were
// damaged).
textures::RgbaImage decode_kit_image(KitImage image);

// [any-thread] The decoded image registered under a texture name ("tolvane:pot_l1" …),
// none for a name the kit does not have. This is what a texture cache calls for each
// name it registers.
std::optional<textures::RgbaImage> decode_kit_texture(std::string_view texture_name);

}  // namespace tolvane::gui
