#pragma once
// The kit's textures per GUI context: the widget images registered once as named
// textures of the context, and one bundle per background image on top of them. Both
// live in the context's temporary memory under fixed keys, so they go with the
// context (a context rebuilt after a device loss decodes everything again) and are
// never saved.
//
// Every function is [main-thread], inside or outside a pass of the context. Handles
// are the context's texture ids (0 when no GL context of ours is current: the
// renderer then skips the texture).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plarn/ui/gui_context.hpp"
#include "plarn/ui/theme.hpp"
#include "tolvane/gui/textures.hpp"

struct ImDrawList;

namespace tolvane::gui::textures {

// The straight RGBA bytes of a premultiplied image (what the context's textures take;
// its renderer premultiplies again, to the same bytes). [any-thread] pure
std::vector<std::uint8_t> straight_rgba(const RgbaImage& image);

struct SharedTextures {
    std::uintptr_t pot_l1 = 0;
    std::uintptr_t pot_l2 = 0;
    std::uintptr_t pot_l3 = 0;
    std::uintptr_t pot_l4 = 0;
    std::uintptr_t pot_l5 = 0;
    std::uintptr_t pot_l8 = 0;
    std::uintptr_t toggle_top = 0;
    std::uintptr_t toggle_middle = 0;
    std::uintptr_t toggle_bottom = 0;
    // The masked pot layer's colour source and weight mask stay decoded images.
    std::shared_ptr<const RgbaImage> mask_a;
    std::shared_ptr<const RgbaImage> mask_b;

    // The context's set, decoded and registered on the first call in the context.
    static std::shared_ptr<const SharedTextures> get(plarn::ui::GuiContext& ctx);
};

// One background's bundle: the context's shared set with the background beside it.
struct UiTextures : SharedTextures {
    std::uintptr_t background = 0;

    // The bundle of `bg_key`: on its first request in the context the PNG is decoded
    // and registered under `bg_key` as texture name, over the context's shared set.
    // Later requests with the key only look it up (the bytes are not read again).
    static std::shared_ptr<const UiTextures> get_with_bg(plarn::ui::GuiContext& ctx, std::string_view bg_key,
                                                         std::span<const unsigned char> bg_png);
};

// The temporary-memory keys.
inline constexpr std::string_view kSharedTexturesKey = "tolvane:shared_textures";
// "tolvane:ui_textures:" followed by the background key.
std::string ui_textures_key(std::string_view bg_key);

// Registers a decoded (premultiplied) image as a named texture of the context, with
// linear filtering, clamped edges and no mipmaps. Answers the handle.
std::uintptr_t register_texture(plarn::ui::GuiContext& ctx, std::string_view name, const RgbaImage& image);

// Adds textured_quad(...) bound to `texture` to the painter as one shape; answers the
// shape's index: its first vertex in the list. `tint` is a straight colour (white
// keeps the image as it is).
std::uint32_t draw_textured_quad(ImDrawList& painter, std::uintptr_t texture, Rgba8 tint, float cx, float cy,
                                 float w, float h, float angle);

}  // namespace tolvane::gui::textures
