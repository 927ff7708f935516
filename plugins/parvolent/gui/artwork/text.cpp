/*
 * Sets UTF-8 text on a Canvas with stb_truetype, from font bytes embedded in the program. A string
 * is decoded to code points, then a pen walks along them by advance width and kerning. Drawing
 * asks for the measured width to place centred and right-aligned text, so both walks must add up
 * the same way. The font data prepared by the constructor is the only state they share, and
 * drawing does not change it.
 */
#include "plugins/parvolent/gui/artwork/text.hpp"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tolvane/gui/fonts.hpp"

namespace parvolent::artwork {
namespace {

// Decodes UTF-8; malformed bytes come out as U+FFFD.
std::vector<int> code_points(std::string_view text) {
    std::vector<int> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the sequence length: 0xC3 gives 2, 0xE2 gives 3. A stray
        // continuation byte such as 0x82 gives 0.
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A sequence cut off by the end of the text is replaced byte by byte, so a final E2 82
        // yields two U+FFFD.
        if (n == 0 || i + static_cast<std::size_t>(n) > text.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte. For C3 A9 that is 3, and the loop makes (3 <<
        // 6) | 0x29 = 0xE9.
        int cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(n);
    }
    return out;
}

}  // namespace

// Keeps stb_truetype's types out of the header. The info points into the face's bytes without
// copying them, so those must outlive the Font.
struct Font::Impl {
    stbtt_fontinfo info{};
};

Font::Font(std::string_view font_name) : impl_(new Impl) {
    const tolvane::gui::fonts::FontFace* face = nullptr;
    for (const auto& f : tolvane::gui::fonts::embedded_faces())
        if (f.name == font_name) face = &f;
    if (face == nullptr || !stbtt_InitFont(&impl_->info, face->bytes.data(),
                                           stbtt_GetFontOffsetForIndex(face->bytes.data(), 0))) {
        // A destructor does not run for an object whose constructor throws, so the memory is
        // released here.
        delete impl_;
        throw std::runtime_error("no embedded font " + std::string(font_name));
    }
}

Font::~Font() { delete impl_; }

float Font::measure(std::string_view text, float size_px) const {
    // Scales by the em size, not by the height from ascent to descent; cap_height and draw do the
    // same, so their results fit together.
    const float scale = stbtt_ScaleForMappingEmToPixels(&impl_->info, size_px);
    const std::vector<int> cps = code_points(text);
    float w = 0.0f;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        int advance = 0, bearing = 0;
        stbtt_GetCodepointHMetrics(&impl_->info, cps[i], &advance, &bearing);
        w += static_cast<float>(advance) * scale;
        if (i + 1 < cps.size())
            w += static_cast<float>(stbtt_GetCodepointKernAdvance(&impl_->info, cps[i], cps[i + 1])) * scale;
    }
    return w;
}

float Font::cap_height(float size_px) const {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Font units grow upwards from the baseline, so y1 is the height of the H before scaling.
    stbtt_GetCodepointBox(&impl_->info, 'H', &x0, &y0, &x1, &y1);
    return static_cast<float>(y1) * stbtt_ScaleForMappingEmToPixels(&impl_->info, size_px);
}

void Font::draw(Canvas& canvas, std::string_view text, float size_px, float x, float baseline, Align align,
                const Colour& colour) const {
    const float scale = stbtt_ScaleForMappingEmToPixels(&impl_->info, size_px);
    float pen = x;
    if (align == Align::Centre) pen -= measure(text, size_px) / 2.0f;
    if (align == Align::Right) pen -= measure(text, size_px);
    const std::vector<int> cps = code_points(text);
    // The position is split into a whole pixel and a fraction, and the fraction goes to the
    // rasteriser. Rounding down also suits negative positions: -0.25 becomes -1 and 0.75.
    const float base_floor = std::floor(baseline);
    const float shift_y = baseline - base_floor;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const float pen_floor = std::floor(pen);
        const float shift_x = pen - pen_floor;
        int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
        stbtt_GetCodepointBitmapBoxSubpixel(&impl_->info, cps[i], scale, scale, shift_x, shift_y, &bx0, &by0, &bx1,
                                            &by1);
        const int w = bx1 - bx0, h = by1 - by0;
        // A space has an empty box, so nothing is drawn, yet the pen still advances below.
        if (w > 0 && h > 0) {
            std::vector<unsigned char> glyph(static_cast<std::size_t>(w) * h, 0);
            stbtt_MakeCodepointBitmapSubpixel(&impl_->info, glyph.data(), w, h, w, scale, scale, shift_x, shift_y,
                                              cps[i]);
            const int ox = static_cast<int>(pen_floor) + bx0;
            const int oy = static_cast<int>(base_floor) + by0;
            for (int gy = 0; gy < h; ++gy)
                for (int gx = 0; gx < w; ++gx) {
                    const int px = ox + gx, py = oy + gy;
                    const unsigned char k = glyph[static_cast<std::size_t>(gy) * w + gx];
                    // Pixels off the canvas are dropped one by one, so text may cross an edge and
                    // is simply cut there.
                    if (k == 0 || px < 0 || py < 0 || px >= canvas.width() || py >= canvas.height()) continue;
                    canvas.blend(px, py, colour, static_cast<float>(k) / 255.0f);
                }
        }
        int advance = 0, bearing = 0;
        stbtt_GetCodepointHMetrics(&impl_->info, cps[i], &advance, &bearing);
        pen += static_cast<float>(advance) * scale;
        if (i + 1 < cps.size())
            pen += static_cast<float>(stbtt_GetCodepointKernAdvance(&impl_->info, cps[i], cps[i + 1])) * scale;
    }
}

}  // namespace parvolent::artwork
