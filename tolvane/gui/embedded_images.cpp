// The kit's PNG files from the build tree, where the artwork generator wrote them.
#include "tolvane/gui/embedded_images.hpp"

#include "tolvane/gui/incbin.hpp"

#define TOLVANE_KIT_FILE(name) TOLVANE_ARTWORK_DIR "/" name

// The part after tolvane_img_ must equal a KitImage enumerator, because kit_image_png pastes the
// enumerator's name onto that prefix to find the symbols.
TOLVANE_INCBIN(tolvane_img_pot_l1, TOLVANE_KIT_FILE("pot_l1.png"));
TOLVANE_INCBIN(tolvane_img_pot_l2, TOLVANE_KIT_FILE("pot_l2.png"));
TOLVANE_INCBIN(tolvane_img_pot_l3, TOLVANE_KIT_FILE("pot_l3.png"));
TOLVANE_INCBIN(tolvane_img_pot_l4, TOLVANE_KIT_FILE("pot_l4.png"));
TOLVANE_INCBIN(tolvane_img_pot_l5, TOLVANE_KIT_FILE("pot_l5.png"));
TOLVANE_INCBIN(tolvane_img_pot_l8, TOLVANE_KIT_FILE("pot_l8.png"));
TOLVANE_INCBIN(tolvane_img_toggle_top, TOLVANE_KIT_FILE("toggle_top.png"));
TOLVANE_INCBIN(tolvane_img_toggle_middle, TOLVANE_KIT_FILE("toggle_middle.png"));
TOLVANE_INCBIN(tolvane_img_toggle_bottom, TOLVANE_KIT_FILE("toggle_bottom.png"));
TOLVANE_INCBIN(tolvane_img_mask_a, TOLVANE_KIT_FILE("mask_a.png"));
TOLVANE_INCBIN(tolvane_img_mask_b, TOLVANE_KIT_FILE("mask_b.png"));

// Declared extern "C" so the unmangled names match the labels the assembler defines above.
TOLVANE_INCBIN_DECLARE(tolvane_img_pot_l1);
TOLVANE_INCBIN_DECLARE(tolvane_img_pot_l2);
TOLVANE_INCBIN_DECLARE(tolvane_img_pot_l3);
TOLVANE_INCBIN_DECLARE(tolvane_img_pot_l4);
TOLVANE_INCBIN_DECLARE(tolvane_img_pot_l5);
TOLVANE_INCBIN_DECLARE(tolvane_img_pot_l8);
TOLVANE_INCBIN_DECLARE(tolvane_img_toggle_top);
TOLVANE_INCBIN_DECLARE(tolvane_img_toggle_middle);
TOLVANE_INCBIN_DECLARE(tolvane_img_toggle_bottom);
TOLVANE_INCBIN_DECLARE(tolvane_img_mask_a);
TOLVANE_INCBIN_DECLARE(tolvane_img_mask_b);

namespace tolvane::gui {

std::span<const unsigned char> kit_image_png(KitImage image) noexcept {
#define TOLVANE_KIT_CASE(name) \
    case KitImage::name: return incbin_bytes(tolvane_img_##name, tolvane_img_##name##_end);
    // With no default label, a compiler that checks enum switches can report an enumerator added
    // without a case.
    switch (image) {
        TOLVANE_KIT_CASE(pot_l1)
        TOLVANE_KIT_CASE(pot_l2)
        TOLVANE_KIT_CASE(pot_l3)
        TOLVANE_KIT_CASE(pot_l4)
        TOLVANE_KIT_CASE(pot_l5)
        TOLVANE_KIT_CASE(pot_l8)
        TOLVANE_KIT_CASE(toggle_top)
        TOLVANE_KIT_CASE(toggle_middle)
        TOLVANE_KIT_CASE(toggle_bottom)
        TOLVANE_KIT_CASE(mask_a)
        TOLVANE_KIT_CASE(mask_b)
    }
#undef TOLVANE_KIT_CASE
    // Reached only by a value outside the enumerators, for instance a bad cast; the caller gets an
    // empty span.
    return {};
}

textures::RgbaImage decode_kit_image(KitImage image) { return textures::load_image(kit_image_png(image)); }

std::optional<textures::RgbaImage> decode_kit_texture(std::string_view texture_name) {
    // The masks have an empty texture name in kKitImages, so without this test an empty query
    // would match mask_a and decode it as a texture.
    if (texture_name.empty()) return std::nullopt;
    for (const KitImageInfo& info : kKitImages)
        if (info.texture_name == texture_name) return decode_kit_image(info.image);
    return std::nullopt;
}

}  // namespace tolvane::gui
