/*
 * Turns mask B about the layer's centre and multiplies mask A's alpha by it, pixel by pixel, on
 * the CPU. mask_intensity reduces B to one float per texel, and build_masked_layer samples those
 * floats bilinearly through the inverse rotation, taking colour from A alone. A caller asks
 * masked_layer_stale first and rebuilds only when it answers true. Nothing is kept between calls:
 * the built angle, the reduced mask and the output buffer belong to the caller.
 */
#include "tolvane/gui/masked_layer.hpp"

#include <algorithm>
#include <cmath>

#include "tolvane/gui/geometry.hpp"

namespace tolvane::gui {

namespace {

bool well_formed(const RgbaImage& img) {
    // The cast comes first so that the product is formed in size_t rather than in 32 bits.
    return img.pixels.size() == static_cast<std::size_t>(img.width) * img.height * 4;
}

}  // namespace

bool masked_layer_stale(std::optional<float> built_angle, float angle) noexcept {
    if (!built_angle) return true;
    // Negating <= instead of writing > makes a NaN on either side count as stale.
    return !(std::fabs(*built_angle - angle) <= kMaskedLayerAngleTolerance);
}

std::string masked_layer_name(std::uint32_t param_id) { return "tolvane:pot_dyn_l6_" + std::to_string(param_id); }

MaskIntensity mask_intensity(const RgbaImage& b) {
    MaskIntensity m;
    if (!well_formed(b)) return m;
    m.width = b.width;
    m.height = b.height;
    // One texel below 250 switches the whole mask to alpha. In an opaque mask, a texel (30, 60,
    // 90) yields 60.
    bool opaque = true;
    for (std::size_t i = 3; i < b.pixels.size(); i += 4) {
        if (b.pixels[i] < 250) {
            opaque = false;
            break;
        }
    }
    m.values.resize(static_cast<std::size_t>(b.width) * b.height);
    for (std::size_t i = 0; i < m.values.size(); ++i) {
        const std::uint8_t* p = &b.pixels[i * 4];
        m.values[i] = opaque ? (static_cast<float>(p[0]) + static_cast<float>(p[1]) + static_cast<float>(p[2])) / 3.0f
                             : static_cast<float>(p[3]);
    }
    return m;
}

void build_masked_layer(const RgbaImage& a, const RgbaImage& b, float angle, RgbaImage& out) {
    build_masked_layer(a, mask_intensity(b), angle, out);
}

void build_masked_layer(const RgbaImage& a, const MaskIntensity& b, float angle, RgbaImage& out, LayerForm form) {
    out.width = a.width;
    out.height = a.height;
    if (!well_formed(a)) {
        out.pixels.clear();
        return;
    }
    // Pixels skipped below rely on this zero fill to be transparent. `out` must not be the same
    // object as `a`, since the fill would erase the source.
    out.pixels.assign(a.pixels.size(), 0);
    if (b.width < 2 || b.height < 2 || b.values.size() != static_cast<std::size_t>(b.width) * b.height) return;

    const float s = std::sin(angle);
    const float c = std::cos(angle);
    const float cx = (static_cast<float>(a.width) - 1.0f) / 2.0f;
    const float cy = (static_cast<float>(a.height) - 1.0f) / 2.0f;
    const float u_end = static_cast<float>(b.width) - 1.0f;
    const float q_end = static_cast<float>(b.height) - 1.0f;
    for (std::uint32_t y = 0; y < a.height; ++y) {
        const float dy = static_cast<float>(y) - cy;
        for (std::uint32_t x = 0; x < a.width; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 4;
            const std::uint8_t alpha_a = a.pixels[at + 3];
            if (alpha_a == 0) continue;
            const float dx = static_cast<float>(x) - cx;
            // Inverse rotation: for each output pixel, find the point of B that lands there. At a
            // quarter turn (s = 1, c = 0) the pixel one to the right of the centre reads the texel
            // one above it, so B appears turned clockwise. A's centre serves as the pivot in B
            // too, so the two masks need equal sizes to turn about B's own middle.
            const float u = cx + dx * c + dy * s;
            const float q = cy + dy * c - dx * s;
            // Written so that NaN (a NaN angle) also falls outside.
            if (!(u >= 0.0f && q >= 0.0f && u < u_end && q < q_end)) continue;
            // Both are within 0 .. size - 1 here; a signed conversion is one instruction.
            const auto u0 = static_cast<std::size_t>(static_cast<std::int32_t>(u));
            const auto q0 = static_cast<std::size_t>(static_cast<std::int32_t>(q));
            const float fu = u - static_cast<float>(u0);
            const float fq = q - static_cast<float>(q0);
            // The strict upper bounds above keep u0 + 1 and q0 + 1 inside B, so the four
            // neighbours can be read without clamping.
            const float* row0 = &b.values[q0 * b.width + u0];
            const float* row1 = row0 + b.width;
            const float top = row0[0] + (row0[1] - row0[0]) * fu;
            const float bottom = row1[0] + (row1[1] - row1[0]) * fu;
            const float weight = (top + (bottom - top) * fq) / 255.0f;
            if (!(weight > 0.001f)) continue;
            // round(weight x A) half away from zero for a non-negative value; the
            // fraction r - k is exact below 2^23.
            const float r = std::min(weight * static_cast<float>(alpha_a), 255.0f);
            // With weight 0.5 and alpha 255, r is 127.5: truncation gives 127 and the remainder of
            // 0.5 raises it to 128.
            auto alpha = static_cast<std::uint32_t>(r);
            alpha += static_cast<std::uint32_t>(r - static_cast<float>(alpha) >= 0.5f);  // no branch to mispredict
            if (alpha == 0) continue;  // transparent in either form
            const Colour px = form == LayerForm::Straight
                                  ? Colour{a.pixels[at], a.pixels[at + 1], a.pixels[at + 2],
                                           static_cast<std::uint8_t>(alpha)}
                                  : premultiply(a.pixels[at], a.pixels[at + 1], a.pixels[at + 2],
                                                static_cast<std::uint8_t>(alpha));
            out.pixels[at] = px.r;
            out.pixels[at + 1] = px.g;
            out.pixels[at + 2] = px.b;
            out.pixels[at + 3] = px.a;
        }
    }
}

}  // namespace tolvane::gui
