/*
 * Decodes PNG bytes held in memory into premultiplied 8-bit RGBA and computes the corners of a
 * rotated textured quad. load_image runs libpng in two stages, header then pixels, over one
 * ReadStruct, and checks the decoded size between them before it allocates. Both stages share a
 * ReadState, which supplies the input bytes and carries the error text out. A stage that fails
 * returns false and load_image turns that into a plarn::Fatal, so the exception is thrown from C++
 * code and not from inside a libpng callback.
 */
#include "tolvane/gui/textures.hpp"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "plarn/params/fatal.hpp"

namespace tolvane::gui::textures {
namespace {

// libpng reports errors by longjmp. Everything it may jump over lives in this plain
// struct or in C frames: the C++ objects (buffer, row pointers) are built by the
// caller before a stage starts and are still alive when it returns, so no destructor
// is ever skipped. The stage functions below hold nothing but trivial locals.
struct ReadState {
    // Borrowed from the caller's span, so the bytes must stay alive until load_image returns.
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    // Filled by on_error before the jump, as the text is needed after libpng's frames are gone.
    char message[200] = {};
};

extern "C" void read_bytes(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    // pos never passes size, so the subtraction cannot wrap. png_error does not return, so the
    // copy below runs only when enough bytes remain.
    if (length > state->size - state->pos) png_error(png, "unexpected end of data");
    std::memcpy(out, state->data + state->pos, length);
    state->pos += length;
}

extern "C" void on_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    // Longer messages are cut to 199 characters and the terminator.
    std::snprintf(state->message, sizeof state->message, "%s", message != nullptr ? message : "unknown error");
    png_longjmp(png, 1);
}

// Warnings are dropped and decoding goes on; without a handler libpng would use its default one.
extern "C" void on_warning(png_structp, png_const_charp) {}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int color_type = 0;
    std::size_t row_bytes = 0;
};

// Signature, header chunks and the output transformations.
bool read_header(png_structp png, png_infop info, Header* out) {
    // setjmp returns 0 when arming and non-zero when on_error jumps back here. After a failure the
    // header may be only partly filled, so the caller must not use it.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    // Expands palettes to RGB, grey below 8 bits to 8 bits, and tRNS transparency to an alpha
    // channel. With strip_16 below, every channel ends up as one byte, which the pixel loop in
    // load_image relies on.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_tRNS_to_alpha(png);
    png_set_interlace_handling(png);
    // Must follow the transformations and precede the queries below: only then do colour type and
    // row size describe the converted output instead of the file.
    png_read_update_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    out->color_type = png_get_color_type(png, info);
    out->row_bytes = png_get_rowbytes(png, info);
    return true;
}

bool read_pixels(png_structp png, png_infop info, png_bytepp rows) {
    // Armed again because read_header has returned, and jumping into a finished frame is
    // undefined.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    // Reads on through the chunks after the image data, so input that is damaged or cut off there
    // can still fail the decode.
    png_read_end(png, info);
    return true;
}

class ReadStruct {
public:
    explicit ReadStruct(ReadState* state) {
        // libpng keeps the state pointer for errors and, further down, for reading. The state must
        // therefore outlive this object, which load_image ensures by declaring it first.
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, on_error, on_warning);
        if (png_ == nullptr) throw plarn::Fatal("Failed to read embedded PNG header: out of memory");
        info_ = png_create_info_struct(png_);
        if (info_ == nullptr) {
            // The destructor does not run when a constructor throws, so the read struct is freed
            // by hand.
            png_destroy_read_struct(&png_, nullptr, nullptr);
            throw plarn::Fatal("Failed to read embedded PNG header: out of memory");
        }
        png_set_read_fn(png_, state, read_bytes);
    }
    ~ReadStruct() { png_destroy_read_struct(&png_, &info_, nullptr); }
    ReadStruct(const ReadStruct&) = delete;
    ReadStruct& operator=(const ReadStruct&) = delete;

    png_structp png() const noexcept { return png_; }
    png_infop info() const noexcept { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// The decoder's default limit on the decoded image.
constexpr std::size_t kMaxDecodedBytes = std::size_t{64} << 20;

const char* color_type_name(int color_type) {
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY: return "Grayscale";
        case PNG_COLOR_TYPE_GRAY_ALPHA: return "GrayscaleAlpha";
        case PNG_COLOR_TYPE_RGB: return "Rgb";
        case PNG_COLOR_TYPE_RGB_ALPHA: return "Rgba";
        case PNG_COLOR_TYPE_PALETTE: return "Indexed";
        default: return "Unknown";
    }
}

}  // namespace

// Scales colour by alpha, rounding to nearest: c = 200 at a = 128 gives (25600 + 127) / 255 = 100.
// The two shortcuts return what the formula would.
Rgba8 premultiply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) noexcept {
    if (a == 255) return {r, g, b, 255};
    if (a == 0) return {0, 0, 0, 0};
    const auto mul = [a](std::uint8_t c) {
        return static_cast<std::uint8_t>((static_cast<unsigned>(c) * a + 127u) / 255u);
    };
    return {mul(r), mul(g), mul(b), a};
}

RgbaImage load_image(std::span<const unsigned char> png) {
    ReadState state;
    state.data = png.data();
    state.size = png.size();
    ReadStruct reader(&state);

    Header header;
    if (!read_header(reader.png(), reader.info(), &header))
        throw plarn::Fatal(std::string("Failed to read embedded PNG header: ") + state.message);

    // Dividing first keeps the product below from overflowing before it is compared with the
    // limit.
    if (header.height != 0 && header.row_bytes > std::numeric_limits<std::size_t>::max() / header.height)
        throw plarn::Fatal("PNG buffer size overflow");
    const std::size_t total = header.row_bytes * header.height;
    // The limit itself is allowed: 4096 x 4096 RGBA takes exactly 67108864 bytes and passes, one
    // more row is refused.
    if (total > kMaxDecodedBytes)
        throw plarn::Fatal("Failed to decode embedded PNG: decoded image exceeds the 64 MiB limit");

    std::vector<unsigned char> buffer(total, 0);
    std::vector<png_bytep> rows(header.height);
    // The row pointers point into buffer, so it must not be resized while they are in use.
    for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = buffer.data() + header.row_bytes * y;
    if (!read_pixels(reader.png(), reader.info(), rows.data()))
        throw plarn::Fatal(std::string("Failed to decode embedded PNG: ") + state.message);

    int channels = 0;
    switch (header.color_type) {
        case PNG_COLOR_TYPE_GRAY: channels = 1; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
        case PNG_COLOR_TYPE_RGB: channels = 3; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
        // Palette images have already been expanded to RGB or RGBA by read_header, so they are not
        // expected here.
        default:
            throw plarn::Fatal(std::string("Unsupported decoded PNG color type: ") +
                               color_type_name(header.color_type));
    }

    RgbaImage image;
    image.width = header.width;
    image.height = header.height;
    image.pixels.resize(static_cast<std::size_t>(header.width) * header.height);
    for (png_uint_32 y = 0; y < header.height; ++y) {
        const unsigned char* row = rows[y];
        Rgba8* out = image.pixels.data() + static_cast<std::size_t>(y) * header.width;
        for (png_uint_32 x = 0; x < header.width; ++x) {
            const unsigned char* s = row + static_cast<std::size_t>(x) * channels;
            switch (channels) {
                // Without an alpha channel the pixel is opaque, so its colour needs no
                // premultiplying.
                case 1: out[x] = {s[0], s[0], s[0], 255}; break;
                case 2: out[x] = premultiply(s[0], s[0], s[0], s[1]); break;
                case 3: out[x] = {s[0], s[1], s[2], 255}; break;
                default: out[x] = premultiply(s[0], s[1], s[2], s[3]); break;
            }
        }
    }
    return image;
}

TexturedQuad textured_quad(Rgba8 tint, float cx, float cy, float w, float h, float angle) noexcept {
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    const float hw = w / 2.0f;
    const float hh = h / 2.0f;
    // Corners run around the rectangle from the one at uv (0, 0), and uvs follows the same order;
    // changing one table alone would distort the image.
    const float offsets[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
    const float uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    TexturedQuad quad;
    for (int i = 0; i < 4; ++i) {
        const float dx = offsets[i][0];
        const float dy = offsets[i][1];
        // Rotates each offset about the centre, clockwise on a y-down screen. For a 40 x 20 quad
        // at (100, 50) turned by a quarter, corner (-20, -10) lands at (110, 30).
        quad.vertices[i] = {cx + dx * c - dy * s, cy + dx * s + dy * c, uvs[i][0], uvs[i][1], tint};
    }
    return quad;
}

}  // namespace tolvane::gui::textures
