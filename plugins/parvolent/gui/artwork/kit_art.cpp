// Pot layers, the masks of the pot's turning notch, and the three toggle positions.
// Every shape is placed in points about the image centre and scaled by the image's own
// pixels per point, so the layers stay concentric when the kit draws them at their
// point sizes.
#include <algorithm>
#include <cmath>

#include "plugins/parvolent/gui/artwork/artwork.hpp"

namespace parvolent::artwork {
namespace {

using tolvane::gui::KitImage;

// Points about the image centre: X right, Y down.
struct PtSpace {
    Canvas& canvas;
    float cx, cy;  // centre in pixel coordinates
    float sx, sy;  // pixels per point

    float px_per_pt() const { return (sx + sy) * 0.5f; }
    float X(float px) const { return (px - cx) / sx; }
    float Y(float py) const { return (py - cy) / sy; }

    // sdf and shade in points; feather in pixels.
    template <class Sdf, class Shade>
    void paint(Sdf&& sdf, Shade&& shade, float feather = 1.0f) {
        const float s = px_per_pt();
        canvas.paint(
            Box{0, 0, static_cast<float>(canvas.width()), static_cast<float>(canvas.height())},
            [&](float px, float py) { return sdf(X(px), Y(py)) * s; },
            [&](float px, float py) { return shade(X(px), Y(py)); }, feather);
    }
};

PtSpace space_for(Canvas& c, const tolvane::gui::KitImageInfo& info) {
    return PtSpace{c, static_cast<float>(info.width) * 0.5f, static_cast<float>(info.height) * 0.5f,
                   static_cast<float>(info.width) / info.drawn_points,
                   static_cast<float>(info.height) / info.drawn_points};
}

// Angle from 12 o'clock, clockwise, in radians.
float clock_angle(float X, float Y) { return std::atan2(X, -Y); }

// Light falls from above, a little from the left: 1 facing it, 0 facing away.
float facing(float X, float Y) {
    const float r = std::max(std::hypot(X, Y), 1e-4f);
    return std::clamp(0.5f + 0.5f * (-0.34f * X - 0.94f * Y) / r, 0.0f, 1.0f);
}

constexpr float kBezelR = 28.4f;
constexpr float kSkirtR = 24.8f;
constexpr float kCapR = 20.6f;
constexpr float kTopR = 16.0f;
constexpr float kNotchInner = 21.0f;
constexpr float kNotchOuter = 24.5f;

void pot_shadow(PtSpace& s) {
    s.paint([](float X, float Y) { return std::hypot(X, Y) - 31.0f; },
            [](float X, float Y) {
                const float a = 0.6f * (1.0f - smoothstep(24.0f, 30.5f, std::hypot(X, Y)));
                return rgb(0, 0, 0, a);
            });
}

void pot_bezel(PtSpace& s) {
    s.paint([](float X, float Y) { return std::hypot(X, Y) - kBezelR; },
            [](float X, float Y) {
                const float r = std::hypot(X, Y);
                const float f = facing(X, Y);
                Colour c = mix(rgb(26, 27, 30), rgb(96, 98, 103), std::pow(f, 1.4f));
                // A bright lip on the outer edge, strongest towards the light.
                const float lip = smoothstep(kBezelR - 1.1f, kBezelR - 0.3f, r) * (1.0f - smoothstep(kBezelR - 0.3f, kBezelR, r));
                c = mix(c, rgb(150, 152, 157), lip * f * 0.7f);
                // The skirt's shadow on the bezel.
                const float groove = 1.0f - smoothstep(kSkirtR, kSkirtR + 1.6f, r);
                c = mix(c, rgb(8, 8, 9), groove * 0.85f);
                return c;
            });
}

void pot_skirt(PtSpace& s) {
    s.paint([](float X, float Y) { return std::hypot(X, Y) - kSkirtR; },
            [](float X, float Y) {
                const float r = std::hypot(X, Y);
                const float th = clock_angle(X, Y);
                // Sixty flutes: each face tilts towards and away from the light.
                const float tilted = th + 0.55f * std::sin(60.0f * th);
                const float f = std::clamp(0.5f + 0.5f * std::cos(tilted + 0.35f), 0.0f, 1.0f);
                Colour c = mix(rgb(24, 25, 27), rgb(88, 90, 95), std::pow(f, 1.6f));
                // Rounded outer edge.
                c = mix(c, rgb(14, 14, 16), smoothstep(kSkirtR - 1.4f, kSkirtR, r) * 0.6f);
                return c;
            });
}

// Concentric brushing: fine rings of slightly different brightness.
float brushing(float r) { return 0.55f * value_noise(r * 7.0f, 3.0f, 11) + 0.45f * hash_noise(static_cast<int>(r * 20.0f), 5, 12); }

void pot_cap(PtSpace& s) {
    s.paint([](float X, float Y) { return std::hypot(X, Y) - kCapR; },
            [](float X, float Y) {
                const float r = std::hypot(X, Y);
                const float th = clock_angle(X, Y);
                const float light = 0.5f + 0.5f * (-0.34f * X - 0.94f * Y) / kCapR;
                float v = 0.34f + 0.22f * light + 0.035f * brushing(r);
                // The anisotropic glints of brushed metal, across the light.
                v += 0.10f * std::pow(std::fabs(std::cos(th - 0.35f + kPi / 4.0f)), 12.0f);
                v += 0.06f * std::pow(std::fabs(std::cos(th - 0.35f - kPi / 4.0f)), 12.0f);
                Colour c = mix(rgb(0, 0, 0), rgb(200, 203, 210), std::clamp(v, 0.0f, 1.0f));
                // Bevel: lit at the top, shaded at the bottom.
                const float edge = smoothstep(kCapR - 1.3f, kCapR - 0.2f, r);
                const float f = facing(X, Y);
                c = mix(c, f > 0.5f ? rgb(168, 170, 176) : rgb(20, 20, 22), edge * std::fabs(f - 0.5f) * 1.5f);
                return c;
            });
}

void pot_top(PtSpace& s) {
    s.paint([](float X, float Y) { return std::hypot(X, Y) - kTopR; },
            [](float X, float Y) {
                const float r = std::hypot(X, Y);
                // A shallow dish: shaded at the top, catching light at the bottom.
                const float light = 0.5f + 0.5f * (0.34f * X + 0.94f * Y) / kTopR;
                const float v = 0.30f + 0.14f * light + 0.03f * brushing(r + 40.0f);
                Colour c = mix(rgb(0, 0, 0), rgb(200, 203, 210), std::clamp(v, 0.0f, 1.0f));
                const float step = smoothstep(kTopR - 0.9f, kTopR - 0.1f, r);
                c = mix(c, rgb(16, 16, 18), step * 0.8f);
                return c;
            });
}

void pot_pointer(PtSpace& s) {
    s.paint([](float X, float Y) { return sd_segment(X, Y, 0.0f, -5.0f, 0.0f, -17.6f, 1.9f); },
            [](float, float) { return rgb(0, 0, 0, 0.45f); }, 3.0f);
    s.paint([](float X, float Y) { return sd_segment(X, Y, 0.0f, -5.2f, 0.0f, -17.4f, 1.15f); },
            [](float X, float) {
                // A slightly rounded bar: brighter along its middle.
                const float k = std::exp(-(X + 0.25f) * (X + 0.25f) / 0.6f);
                return mix(rgb(196, 194, 188), rgb(246, 244, 238), k);
            });
}

void mask_colour(PtSpace& s) {
    s.paint([](float X, float Y) {
                const float r = std::hypot(X, Y);
                return std::max(kNotchInner - r, r - kNotchOuter);
            },
            [](float, float) { return rgb(246, 238, 220); });
}

void mask_weight(PtSpace& s) {
    // Opaque everywhere: the weight is the grey level, bright only in a narrow wedge
    // at 12 o'clock, so the turned mask moves the notch with the pot.
    s.paint([](float, float) { return -1000.0f; }, [](float, float) { return rgb(0, 0, 0); });
    s.paint([](float, float) { return -1000.0f; },
            [](float X, float Y) {
                const float r = std::hypot(X, Y);
                const float th = clock_angle(X, Y);
                const float across = std::exp(-(th * th) / (0.07f * 0.07f));
                const float along = smoothstep(kNotchInner - 0.6f, kNotchInner + 0.6f, r) *
                                    (1.0f - smoothstep(kNotchOuter - 0.6f, kNotchOuter + 0.6f, r));
                const float w = 0.92f * across * along;
                return rgb(255, 255, 255, w);
            });
}

enum class Lever { Up, Middle, Down };

void toggle(PtSpace& s, Lever lever) {
    constexpr float kPlateHw = 6.8f, kPlateHh = 16.2f, kPlateR = 3.4f;
    // Plate and its shadow.
    s.paint([](float X, float Y) { return sd_round_box(X, Y, 0.0f, 0.8f, kPlateHw, kPlateHh, kPlateR); },
            [](float, float) { return rgb(0, 0, 0, 0.55f); }, 5.0f);
    s.paint([](float X, float Y) { return sd_round_box(X, Y, 0.0f, 0.0f, kPlateHw, kPlateHh, kPlateR); },
            [](float X, float Y) {
                const float t = (Y + kPlateHh) / (2.0f * kPlateHh);
                Colour c = mix(rgb(44, 45, 49), rgb(24, 25, 27), t);
                const float d = -sd_round_box(X, Y, 0.0f, 0.0f, kPlateHw, kPlateHh, kPlateR);
                const float rim = 1.0f - smoothstep(0.0f, 0.9f, d);
                c = mix(c, mix(rgb(78, 79, 84), rgb(16, 16, 18), smoothstep(-6.0f, 6.0f, Y)), rim * 0.8f);
                return c;
            });
    // Screws above and below the bushing.
    for (const float sy : {-12.6f, 12.6f}) {
        s.paint([sy](float X, float Y) { return sd_circle(X, Y, 0.0f, sy, 1.5f); },
                [sy](float X, float Y) { return mix(rgb(34, 35, 38), rgb(104, 106, 111), facing(X, Y - sy)); });
        s.paint([sy](float X, float Y) { return sd_segment(X, Y, -0.9f, sy, 0.9f, sy, 0.22f); },
                [](float, float) { return rgb(14, 14, 16, 0.9f); });
    }
    // Bushing.
    s.paint([](float X, float Y) { return sd_circle(X, Y, 0.0f, 0.0f, 5.2f); },
            [](float X, float Y) {
                const float r = std::hypot(X, Y);
                Colour c = mix(rgb(58, 60, 64), rgb(170, 172, 177), std::pow(facing(X, Y), 1.3f));
                c = mix(c, rgb(20, 20, 22), smoothstep(4.4f, 5.2f, r) * 0.7f);
                return c;
            });
    s.paint([](float X, float Y) { return sd_circle(X, Y, 0.0f, 0.0f, 3.1f); },
            [](float X, float Y) { return mix(rgb(12, 12, 13), rgb(40, 41, 44), 1.0f - facing(X, Y)); });

    const auto ball = [&s](float bx, float by, float radius) {
        s.paint([=](float X, float Y) { return sd_circle(X, Y, bx + 0.9f, by + 1.3f, radius); },
                [](float, float) { return rgb(0, 0, 0, 0.5f); }, 4.0f);
        s.paint([=](float X, float Y) { return sd_circle(X, Y, bx, by, radius); },
                [=](float X, float Y) {
                    const float h = std::hypot(X - (bx - 0.35f * radius), Y - (by - 0.4f * radius));
                    Colour c = mix(rgb(238, 239, 242), rgb(86, 88, 92), smoothstep(0.0f, radius * 1.25f, h));
                    const float rr = std::hypot(X - bx, Y - by);
                    return mix(c, rgb(40, 41, 44), smoothstep(radius * 0.75f, radius, rr) * 0.5f);
                });
    };
    if (lever == Lever::Middle) {
        ball(0.0f, 0.0f, 3.4f);
        return;
    }
    const float dir = lever == Lever::Up ? -1.0f : 1.0f;
    const float tip = 13.0f * dir;
    // Shaft shadow, shaft, then the ball on its end.
    s.paint([=](float X, float Y) { return sd_segment(X, Y, 0.9f, 1.3f, 0.9f, tip + 1.3f, 1.9f); },
            [](float, float) { return rgb(0, 0, 0, 0.45f); }, 4.0f);
    s.paint([=](float X, float Y) {
                // Tapered: 2.1 points wide at the bushing, 1.5 at the tip.
                const float t = std::clamp(Y / tip, 0.0f, 1.0f);
                return sd_segment(X, Y, 0.0f, 0.0f, 0.0f, tip, 0.0f) - (2.1f - 0.6f * t);
            },
            [](float X, float) {
                const float k = std::exp(-(X + 0.5f) * (X + 0.5f) / 0.9f);
                return mix(rgb(92, 94, 98), rgb(228, 230, 233), k);
            });
    ball(0.0f, tip, 2.9f);
}

}  // namespace

Canvas draw_kit_image(KitImage image) {
    const tolvane::gui::KitImageInfo& info = tolvane::gui::kit_image_info(image);
    Canvas canvas(static_cast<int>(info.width), static_cast<int>(info.height));
    PtSpace s = space_for(canvas, info);
    switch (image) {
        case KitImage::pot_l1: pot_shadow(s); break;
        case KitImage::pot_l2: pot_bezel(s); break;
        case KitImage::pot_l3: pot_skirt(s); break;
        case KitImage::pot_l4: pot_cap(s); break;
        case KitImage::pot_l5: pot_top(s); break;
        case KitImage::pot_l8: pot_pointer(s); break;
        case KitImage::mask_a: mask_colour(s); break;
        case KitImage::mask_b: mask_weight(s); break;
        case KitImage::toggle_top: toggle(s, Lever::Up); break;
        case KitImage::toggle_middle: toggle(s, Lever::Middle); break;
        case KitImage::toggle_bottom: toggle(s, Lever::Down); break;
    }
    return canvas;
}

}  // namespace parvolent::artwork
