/*
 * Turns shape and colour calculations into pixels and then into a PNG file. Painting accumulates
 * in a float buffer of premultiplied RGBA through blend, which Canvas::paint calls for each
 * covered pixel, using a distance function for coverage and a shading function for colour. The
 * distance and noise helpers are pure functions of their arguments, so they can be called in any
 * order. write_png comes last: it converts the buffer to 8-bit rows and hands them to libpng.
 */
#include "plugins/parvolent/gui/artwork/canvas.hpp"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace parvolent::artwork {

Colour mix(const Colour& x, const Colour& y, float t) {
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

Canvas::Canvas(int width, int height)
    : width_(width), height_(height), px_(static_cast<std::size_t>(width) * height * 4, 0.0f) {}

// x and y must lie inside the canvas; paint clips its box first. Order matters, since each call
// covers what is already there. Example: c.a 0.5 with k 0.5 gives a = 0.25, and over an opaque
// pixel alpha stays 0.25 + 0.75 = 1.
void Canvas::blend(int x, int y, const Colour& c, float k) {
    float* p = &px_[4 * (static_cast<std::size_t>(y) * width_ + x)];
    const float a = std::clamp(c.a * k, 0.0f, 1.0f);
    const float keep = 1.0f - a;
    p[0] = c.r / 255.0f * a + p[0] * keep;
    p[1] = c.g / 255.0f * a + p[1] * keep;
    p[2] = c.b / 255.0f * a + p[2] * keep;
    p[3] = a + p[3] * keep;
}

namespace {
std::uint8_t to8(float v) {
    const float s = std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f);
    return static_cast<std::uint8_t>(s);
}
}  // namespace

std::vector<std::uint8_t> Canvas::rgba8() const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width_) * height_ * 4);
    for (std::size_t i = 0; i < out.size() / 4; ++i) {
        const float a = px_[4 * i + 3];
        const std::uint8_t a8 = to8(a);
        out[4 * i + 3] = a8;
        // Alpha below half a step of 255 rounds to zero; writing black here also keeps the
        // division below away from a zero alpha.
        if (a8 == 0) {
            out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = 0;
            continue;
        }
        for (int c = 0; c < 3; ++c) out[4 * i + c] = to8(px_[4 * i + c] / a);
    }
    return out;
}

std::vector<std::uint8_t> Canvas::rgb8() const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width_) * height_ * 3);
    // No division by alpha: at alpha 1 the premultiplied and plain values are equal.
    for (std::size_t i = 0; i < out.size() / 3; ++i)
        for (int c = 0; c < 3; ++c) out[3 * i + c] = to8(px_[4 * i + c]);
    return out;
}

float sd_circle(float x, float y, float cx, float cy, float r) { return std::hypot(x - cx, y - cy) - r; }

float sd_segment(float x, float y, float ax, float ay, float bx, float by, float half_width) {
    const float pax = x - ax, pay = y - ay, bax = bx - ax, bay = by - ay;
    const float len2 = bax * bax + bay * bay;
    // h is the nearest point's position along the segment, held to its ends. A zero-length segment
    // takes h = 0 and becomes a disc around a.
    const float h = len2 > 0.0f ? std::clamp((pax * bax + pay * bay) / len2, 0.0f, 1.0f) : 0.0f;
    return std::hypot(pax - bax * h, pay - bay * h) - half_width;
}

float sd_round_box(float x, float y, float cx, float cy, float hw, float hh, float radius) {
    // The box is shrunk by the radius and the distance reduced by it again, which rounds the
    // corners. At the centre with hw 6.8, hh 16.2 and radius 3.4, qx is -3.4 and qy -12.8, giving
    // -3.4 - 3.4 = -6.8, the distance to the nearest side.
    const float qx = std::fabs(x - cx) - hw + radius;
    const float qy = std::fabs(y - cy) - hh + radius;
    const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::hypot(ox, oy) + std::min(std::max(qx, qy), 0.0f) - radius;
}

float sd_triangle(float x, float y, const float (&p)[3][2]) {
    // Exact distance: the nearest edge, signed by the winding test.
    float best = 1e30f;
    float sign_sum = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float ax = p[i][0], ay = p[i][1];
        const float bx = p[(i + 1) % 3][0], by = p[(i + 1) % 3][1];
        best = std::min(best, sd_segment(x, y, ax, ay, bx, by, 0.0f));
        const float cross = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
        sign_sum += cross >= 0.0f ? 1.0f : -1.0f;
    }
    // All three edges must agree in sign; accepting both sums lets the corners run in either
    // direction.
    const bool inside = sign_sum == 3.0f || sign_sum == -3.0f;
    return inside ? -best : best;
}

// e0 and e1 must differ. The slope is zero at both ends; t = 0.25 gives 0.15625.
float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

float hash_noise(int x, int y, int seed) {
    // Unsigned arithmetic makes negative coordinates and overflow wrap in a defined way.
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x8DA6B343u ^ static_cast<std::uint32_t>(y) * 0xD8163841u ^
                      static_cast<std::uint32_t>(seed) * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return static_cast<float>(h & 0xFFFFu) / 32767.5f - 1.0f;
}

float value_noise(float x, float y, int seed) {
    // Floor rather than truncation keeps cells even below zero: x = -0.25 lies in cell -1 at
    // fraction 0.75.
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    const float tx = smoothstep(0.0f, 1.0f, x - fx), ty = smoothstep(0.0f, 1.0f, y - fy);
    const float a = hash_noise(ix, iy, seed), b = hash_noise(ix + 1, iy, seed);
    const float c = hash_noise(ix, iy + 1, seed), d = hash_noise(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

namespace {

// Owns the file and libpng structures, so every throw in write_png releases whatever was acquired
// up to then.
struct PngWriter {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() {
        if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        if (file != nullptr) std::fclose(file);
    }
};

// No C++ object lives in this frame: libpng may longjmp back into it.
bool write_rows(png_structp png, png_infop info, std::FILE* file, png_uint_32 width, png_uint_32 height,
                int color_type, png_bytepp rows) {
    // Must precede the libpng calls below: an error in one of them jumps back here with a nonzero
    // value.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

void write_png(const std::string& path, const Canvas& canvas, bool alpha) {
    const std::vector<std::uint8_t> bytes = alpha ? canvas.rgba8() : canvas.rgb8();
    const std::size_t stride = static_cast<std::size_t>(canvas.width()) * (alpha ? 4 : 3);
    std::vector<png_bytep> rows(static_cast<std::size_t>(canvas.height()));
    // The rows point into bytes, which must stay alive and unresized until the image is written.
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<png_bytep>(bytes.data() + y * stride);

    PngWriter w;
    w.file = std::fopen(path.c_str(), "wb");
    if (w.file == nullptr) throw std::runtime_error("cannot write " + path);
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (w.png == nullptr) throw std::runtime_error("libpng: out of memory");
    w.info = png_create_info_struct(w.png);
    if (w.info == nullptr) throw std::runtime_error("libpng: out of memory");
    if (!write_rows(w.png, w.info, w.file, static_cast<png_uint_32>(canvas.width()),
                    static_cast<png_uint_32>(canvas.height()), alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                    rows.data()))
        throw std::runtime_error("libpng failed writing " + path);
}

}  // namespace parvolent::artwork
