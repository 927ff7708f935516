/*
 * Decodes widget images and backgrounds into textures of a GUI context, keeps them in that
 * context's temporary memory, and draws a texture as a rotated quad. A bundle request looks up its
 * own key first. On a miss it fetches the shared widget set, registers the background and copies
 * the shared handles in beside it. Both caches are written as the last step, so a decode that
 * throws leaves no entry under its key and the next request starts over.
 */
#include "tolvane/gui/texture_cache.hpp"

#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "tolvane/gui/embedded_images.hpp"

namespace tolvane::gui::textures {

// Undoing the premultiplication is exact: re-premultiplying gives the same bytes.
std::vector<std::uint8_t> straight_rgba(const RgbaImage& image) {
    std::vector<std::uint8_t> out(image.pixels.size() * 4);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        const Rgba8 p = image.pixels[i];
        std::uint8_t* o = out.data() + i * 4;
        o[3] = p.a;
        // Opaque pixels need no division, and at alpha 0 the formula below would divide by zero.
        if (p.a == 255 || p.a == 0) {
            o[0] = p.r;
            o[1] = p.g;
            o[2] = p.b;
            continue;
        }
        const auto un = [a = p.a](std::uint8_t c) {
            // Adding a / 2 rounds to nearest: c = 64 at a = 128 gives (16320 + 64) / 128 = 128,
            // which premultiplies back to 64. A channel larger than its alpha would pass 255,
            // hence the clamp before narrowing.
            const unsigned v = (static_cast<unsigned>(c) * 255u + a / 2u) / a;
            return static_cast<std::uint8_t>(v > 255u ? 255u : v);
        };
        o[0] = un(p.r);
        o[1] = un(p.g);
        o[2] = un(p.b);
    }
    return out;
}

namespace {

std::uintptr_t register_kit(plarn::ui::GuiContext& ctx, KitImage image) {
    return register_texture(ctx, kit_image_info(image).texture_name, decode_kit_image(image));
}

}  // namespace

std::string ui_textures_key(std::string_view bg_key) {
    std::string key("tolvane:ui_textures:");
    key.append(bg_key);
    return key;
}

std::uintptr_t register_texture(plarn::ui::GuiContext& ctx, std::string_view name, const RgbaImage& image) {
    const auto rgba = straight_rgba(image);
    return ctx.set_texture(name, image.width, image.height, rgba, false);
}

std::shared_ptr<const SharedTextures> SharedTextures::get(plarn::ui::GuiContext& ctx) {
    using Cached = std::shared_ptr<const SharedTextures>;
    // An entry that holds a null pointer counts as a miss as well.
    if (const Cached* cached = ctx.find_temp<Cached>(kSharedTexturesKey); cached != nullptr && *cached) {
        return *cached;
    }
    auto mask_a = std::make_shared<const RgbaImage>(decode_kit_image(KitImage::mask_a));
    auto mask_b = std::make_shared<const RgbaImage>(decode_kit_image(KitImage::mask_b));
    auto set = std::make_shared<SharedTextures>();
    set->pot_l1 = register_kit(ctx, KitImage::pot_l1);
    set->pot_l2 = register_kit(ctx, KitImage::pot_l2);
    set->pot_l3 = register_kit(ctx, KitImage::pot_l3);
    set->pot_l4 = register_kit(ctx, KitImage::pot_l4);
    set->pot_l5 = register_kit(ctx, KitImage::pot_l5);
    set->pot_l8 = register_kit(ctx, KitImage::pot_l8);
    set->mask_a = std::move(mask_a);
    set->mask_b = std::move(mask_b);
    set->toggle_top = register_kit(ctx, KitImage::toggle_top);
    set->toggle_middle = register_kit(ctx, KitImage::toggle_middle);
    set->toggle_bottom = register_kit(ctx, KitImage::toggle_bottom);
    Cached out = std::move(set);
    ctx.temp<Cached>(kSharedTexturesKey) = out;
    return out;
}

std::shared_ptr<const UiTextures> UiTextures::get_with_bg(plarn::ui::GuiContext& ctx, std::string_view bg_key,
                                                          std::span<const unsigned char> bg_png) {
    using Cached = std::shared_ptr<const UiTextures>;
    const std::string key = ui_textures_key(bg_key);
    if (const Cached* cached = ctx.find_temp<Cached>(key); cached != nullptr && *cached) return *cached;
    const auto shared = SharedTextures::get(ctx);
    auto bundle = std::make_shared<UiTextures>();
    bundle->background = register_texture(ctx, bg_key, load_image(bg_png));
    // Assigning through the base reference replaces only the SharedTextures part, so the
    // background handle set above survives. The masks are shared pointers, so no pixels are
    // copied.
    static_cast<SharedTextures&>(*bundle) = *shared;
    Cached out = std::move(bundle);
    ctx.temp<Cached>(key) = out;
    return out;
}

std::uint32_t draw_textured_quad(ImDrawList& painter, std::uintptr_t texture, Rgba8 tint, float cx, float cy,
                                 float w, float h, float angle) {
    const TexturedQuad quad = textured_quad(tint, cx, cy, w, h, angle);
    const auto id = reinterpret_cast<ImTextureID>(texture);
    const bool push = painter._CmdHeader.TextureId != id;
    // The texture must be switched before PrimReserve, because the reserved indices are counted to
    // the draw command current at that moment.
    if (push) painter.PushTextureID(id);
    painter.PrimReserve(6, 4);
    // Read after PrimReserve, which may move the vertex buffer and sets the write pointers. This
    // is the absolute position in the buffer, while base below counts from the command's vertex
    // offset; the two can differ once ImGui starts a new offset for 16-bit indices.
    const auto first = static_cast<std::uint32_t>(painter._VtxWritePtr - painter.VtxBuffer.Data);
    const ImDrawIdx base = static_cast<ImDrawIdx>(painter._VtxCurrentIdx);
    for (const TexturedVertex& v : quad.vertices) {
        painter._VtxWritePtr->pos = ImVec2(v.x, v.y);
        painter._VtxWritePtr->uv = ImVec2(v.u, v.v);
        painter._VtxWritePtr->col = IM_COL32(v.colour.r, v.colour.g, v.colour.b, v.colour.a);
        ++painter._VtxWritePtr;
    }
    for (const std::uint32_t i : quad.indices) *painter._IdxWritePtr++ = static_cast<ImDrawIdx>(base + i);
    // Writing through the raw pointers does not advance this counter; without the step the next
    // shape's indices would point at these four vertices.
    painter._VtxCurrentIdx += 4;
    if (push) painter.PopTextureID();
    return first;
}

}  // namespace tolvane::gui::textures
