#pragma once
// Decoding of the kit's embedded PNG images and the geometry of a textured quad.
//
// The images are part of the program, so a decoding failure is a programming error:
// it raises plarn::Fatal with a fixed text and leaves nothing allocated behind.
// Decoded images hold premultiplied 8-bit RGBA, the form the GUI toolkit's images and
// textures keep.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvane::gui::textures {

// 8-bit RGBA colour.
struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

static_assert(sizeof(Rgba8) == 4, "pixels are uploaded as packed RGBA bytes");

// Width × height pixels, rows top to bottom without padding, premultiplied RGBA.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Rgba8> pixels;

    // [any-thread] Pixel (x, y); the caller keeps x < width, y < height.
    const Rgba8& at(std::uint32_t x, std::uint32_t y) const noexcept {
        return pixels[static_cast<std::size_t>(y) * width + x];
    }
};

// [any-thread] An unmultiplied colour in premultiplied form: alpha 255 keeps the
// colour, alpha 0 gives transparent black, otherwise each channel is c·a/255 rounded.
Rgba8 premultiply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) noexcept;

// [any-thread] Decodes PNG bytes to 8 bits per sample: palettes and grey below 8 bits
// are expanded, a transparency chunk becomes alpha, 16-bit samples are reduced. Grey
// becomes opaque (g, g, g), grey with alpha keeps its alpha, RGB is opaque.
// Throws plarn::Fatal: "Failed to read embedded PNG header: …" when the signature or
// header chunks are unreadable, "PNG buffer size overflow" when the decoded size does
// not fit, "Failed to decode embedded PNG: …" when the image data is damaged or cut
// short.
RgbaImage load_image(std::span<const unsigned char> png);

struct TexturedVertex {
    float x = 0, y = 0;  // screen position, points (y down)
    float u = 0, v = 0;  // texture coordinate
    Rgba8 colour;
};

// One texture-bound mesh: four corners and the triangles (0, 1, 2), (0, 2, 3).
struct TexturedQuad {
    std::array<TexturedVertex, 4> vertices;
    std::array<std::uint32_t, 6> indices{0, 1, 2, 0, 2, 3};
};

// [any-thread] A w × h rectangle centred on (cx, cy) turned by `angle` radians about
// its centre (clockwise on screen for a positive angle). Corners in the order
// top-left, top-right, bottom-right, bottom-left of the unturned rectangle, with
// texture coordinates (0,0), (1,0), (1,1), (0,1); every vertex carries `tint`.
TexturedQuad textured_quad(Rgba8 tint, float cx, float cy, float w, float h, float angle) noexcept;

}  // namespace tolvane::gui::textures
