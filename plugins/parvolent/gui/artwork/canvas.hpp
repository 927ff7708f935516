#pragma once
// A small software painter for the build-time artwork: a float RGBA canvas, shapes
// given as signed distances (so every edge is anti-aliased the same way), per-pixel
// shading, and PNG output. Everything is deterministic: the same calls give the same
// bytes on every run.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace parvolent::artwork {

// Unmultiplied colour, channels 0..255, alpha 0..1.
struct Colour {
    float r = 0, g = 0, b = 0, a = 1;
};

constexpr Colour rgb(float r, float g, float b, float a = 1.0f) { return {r, g, b, a}; }
Colour mix(const Colour& x, const Colour& y, float t);

struct Box {
    float x0, y0, x1, y1;
};

class Canvas {
public:
    Canvas(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    // Source-over of colour c at pixel (x, y) with extra coverage k (0..1).
    void blend(int x, int y, const Colour& c, float k);

    // Paints every pixel of `box` (pixel units, centres at +0.5) whose centre lies
    // inside the shape: coverage = clamp((feather / 2 - d) / feather), d = sdf(x, y) in
    // pixels; `shade(x, y)` gives the colour there. A feather of 1 is a crisp
    // anti-aliased edge, larger ones blur it (soft shadows, glows).
    template <class Sdf, class Shade>
    void paint(Box box, Sdf&& sdf, Shade&& shade, float feather = 1.0f) {
        const int x0 = clamp_index(std::floor(box.x0 - feather), width_);
        const int x1 = clamp_index(std::ceil(box.x1 + feather), width_);
        const int y0 = clamp_index(std::floor(box.y0 - feather), height_);
        const int y1 = clamp_index(std::ceil(box.y1 + feather), height_);
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const float px = static_cast<float>(x) + 0.5f;
                const float py = static_cast<float>(y) + 0.5f;
                const float d = sdf(px, py);
                float k = (feather * 0.5f - d) / feather;
                if (k <= 0.0f) continue;
                if (k > 1.0f) k = 1.0f;
                blend(x, y, shade(px, py), k);
            }
        }
    }

    // Pixels as unmultiplied 8-bit RGBA (rounded).
    std::vector<std::uint8_t> rgba8() const;
    // The same without alpha, composited over nothing (the canvas must be opaque).
    std::vector<std::uint8_t> rgb8() const;

    float alpha_at(int x, int y) const { return px_[4 * (static_cast<std::size_t>(y) * width_ + x) + 3]; }

private:
    static int clamp_index(float v, int limit) {
        if (v < 0.0f) return 0;
        if (v > static_cast<float>(limit)) return limit;
        return static_cast<int>(v);
    }

    int width_;
    int height_;
    // Premultiplied RGBA, channels 0..1.
    std::vector<float> px_;
};

// Signed distances (negative inside), all in the caller's units.
float sd_circle(float x, float y, float cx, float cy, float r);
float sd_segment(float x, float y, float ax, float ay, float bx, float by, float half_width);
float sd_round_box(float x, float y, float cx, float cy, float hw, float hh, float radius);
float sd_triangle(float x, float y, const float (&p)[3][2]);

float smoothstep(float e0, float e1, float x);
// Deterministic hash noise in -1..1 for integer lattice points, and smooth value
// noise over it.
float hash_noise(int x, int y, int seed);
float value_noise(float x, float y, int seed);

// Writes an 8-bit, non-interlaced PNG (RGBA when `alpha`, else RGB) with no time or
// text chunks, so the bytes depend only on the pixels. Throws std::runtime_error.
void write_png(const std::string& path, const Canvas& canvas, bool alpha);

constexpr float kPi = 3.14159265358979323846f;

}  // namespace parvolent::artwork
