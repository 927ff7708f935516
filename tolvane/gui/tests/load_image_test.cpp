// PNG decoding on fixtures written here with libpng: every colour type the decoder
// normalises, and the two failure texts.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "plarn/params/fatal.hpp"
#include "tolvane/gui/textures.hpp"

namespace {

using tolvane::gui::textures::load_image;
using tolvane::gui::textures::Rgba8;

// libpng calls this with the file in pieces, so it must add to the end and not overwrite. The io
// pointer is the vector that write_png hands to png_set_write_fn, which has to outlive the
// writing.
extern "C" void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Nothing to flush for a vector. A null pointer here would make libpng fall back to its own flush,
// which takes the io pointer for a FILE.
extern "C" void no_flush(png_structp) {}

// The defaults describe a 2 × 2 8-bit grey picture, so a test sets just what differs. An empty
// palette or trns means that chunk is not written. The rows must number at least height, each
// holding a full packed row, because libpng reads through bare pointers and can't check their
// length.
struct Fixture {
    png_uint_32 width = 2;
    png_uint_32 height = 2;
    int bit_depth = 8;
    int color_type = PNG_COLOR_TYPE_GRAY;
    int interlace = PNG_INTERLACE_NONE;
    std::vector<png_color> palette;
    std::vector<png_byte> trns;
    // Packed rows as libpng expects them for that depth and type.
    std::vector<std::vector<png_byte>> rows;
};

// Takes its own copy because libpng wants pointers to mutable rows, while callers pass const
// fixtures and use them again afterwards.
std::vector<unsigned char> write_png(Fixture f) {
    std::vector<unsigned char> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, append_bytes, no_flush);
    png_set_IHDR(png, info, f.width, f.height, f.bit_depth, f.color_type, f.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Palette and transparency have to be set before png_write_info, which writes the chunks that
    // come ahead of the image data.
    if (!f.palette.empty()) png_set_PLTE(png, info, f.palette.data(), static_cast<int>(f.palette.size()));
    if (!f.trns.empty()) png_set_tRNS(png, info, f.trns.data(), static_cast<int>(f.trns.size()), nullptr);
    png_write_info(png, info);
    // The rows stay whole picture rows for Adam7 too: libpng makes the passes and picks the pixels
    // each one needs.
    if (f.interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    std::vector<png_bytep> rows;
    // Bound by reference, so the pointers lead into f.rows, which lives until the function
    // returns. A copy of r would leave them dangling.
    for (auto& r : f.rows) rows.push_back(r.data());
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A 4 × 3 RGB picture with a different colour in every pixel.
Fixture rgb_fixture(int interlace) {
    Fixture f;
    f.width = 4;
    f.height = 3;
    f.color_type = PNG_COLOR_TYPE_RGB;
    f.interlace = interlace;
    // Red depends on the column alone and green on the row alone, so a swapped or shifted pixel
    // shows up. Pixel (2, 1) is 130, 90, 120. The lowest blue is 200 - 90 - 40 = 70 and the
    // highest red 190, so nothing wraps in a byte.
    for (png_uint_32 y = 0; y < f.height; ++y) {
        std::vector<png_byte> row;
        for (png_uint_32 x = 0; x < f.width; ++x) {
            row.push_back(static_cast<png_byte>(10 + 60 * x));
            row.push_back(static_cast<png_byte>(20 + 70 * y));
            row.push_back(static_cast<png_byte>(200 - 30 * x - 20 * y));
        }
        f.rows.push_back(row);
    }
    return f;
}

// Another exception type passes through and fails the test. Input that decodes gives "(no
// failure)", which matches none of the expected texts.
std::string fatal_text(const std::vector<unsigned char>& bytes) {
    try {
        (void)load_image(bytes);
    } catch (const plarn::Fatal& e) {
        return e.what();
    }
    return "(no failure)";
}

// With a start position of 0, rfind can match at the front only and doesn't search the rest of the
// string.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(LoadImage, NormalisesEveryColourTypeToPremultipliedRgba) {
    struct Case {
        const char* what;
        Fixture fixture;
        std::vector<Rgba8> expected;
    };
    Fixture grey;
    // Two rows of two samples. An opaque grey value is copied to red, green and blue, so 128
    // becomes 128, 128, 128, 255.
    grey.rows = {{0, 128}, {200, 255}};

    Fixture grey1;  // 1-bit grey: 1 0 / 0 1, expanded to 255 and 0
    grey1.bit_depth = 1;
    // The leftmost pixel is the highest bit: 0x80 starts with bits 1 0 and 0x40 with 0 1. The six
    // bits left over are padding.
    grey1.rows = {{0x80}, {0x40}};

    Fixture grey_alpha;
    grey_alpha.color_type = PNG_COLOR_TYPE_GRAY_ALPHA;
    // Pairs of grey and alpha. Premultiplying gives 200 × 128 / 255 = 100.4, stored as 100, and
    // 255 × 51 / 255 = 51. Alpha 0 clears the grey 100 to 0.
    grey_alpha.rows = {{200, 255, 200, 128}, {100, 0, 255, 51}};

    Fixture rgba16;  // 16-bit samples keep their high byte
    rgba16.width = 1;
    rgba16.height = 1;
    rgba16.bit_depth = 16;
    rgba16.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    // Two bytes a sample, high byte first. Blue 0xFF00 tells the two ways to reduce apart: its
    // high byte is 0xFF, but scaling by 1/257 would round to 0xFE. Full alpha keeps
    // premultiplication out of the result.
    rgba16.rows = {{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00, 0xFF, 0xFF}};

    Fixture grey16;
    grey16.width = 2;
    grey16.height = 1;
    grey16.bit_depth = 16;
    // 0x80FF has to give 0x80 and 0x0100 has to give 0x01. Reading the bytes in the wrong order
    // would give 0xFF and 0x00.
    grey16.rows = {{0x80, 0xFF, 0x01, 0x00}};

    Fixture palette;  // four 2-bit indices, the transparency chunk covering the first two
    palette.height = 2;
    palette.bit_depth = 2;
    palette.color_type = PNG_COLOR_TYPE_PALETTE;
    palette.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
    // One alpha per palette entry from the first on. Entries 2 and 3 lie past the end of the list
    // and count as opaque.
    palette.trns = {0, 102};
    // 0x1B is 00 01 10 11 in pairs of bits, but the picture is two pixels wide, so the last two
    // pairs are padding. Index 1 is green 255 at alpha 102, which premultiplies to 102.
    palette.rows = {{0x1B}, {0xE4}};  // indices 0 1 / 3 2 (2 bits, high first)

    // Expected pixels run row by row from the top left, the order in which image.pixels is
    // compared below.
    const std::vector<Case> cases = {
        {"grey", grey, {{0, 0, 0, 255}, {128, 128, 128, 255}, {200, 200, 200, 255}, {255, 255, 255, 255}}},
        {"1-bit grey", grey1, {{255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}}},
        {"grey + alpha", grey_alpha, {{200, 200, 200, 255}, {100, 100, 100, 128}, {0, 0, 0, 0}, {51, 51, 51, 51}}},
        {"16-bit RGBA", rgba16, {{0x12, 0xAB, 0xFF, 0xFF}}},
        {"16-bit grey", grey16, {{0x80, 0x80, 0x80, 255}, {0x01, 0x01, 0x01, 255}}},
        {"palette + tRNS", palette, {{0, 0, 0, 0}, {0, 102, 0, 102}, {10, 20, 30, 255}, {0, 0, 255, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = load_image(write_png(c.fixture));
        EXPECT_EQ(image.width, c.fixture.width);
        EXPECT_EQ(image.height, c.fixture.height);
        // An assertion that ends the test, because the loop below indexes both vectors up to the
        // expected size.
        ASSERT_EQ(image.pixels.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(image.pixels[i].r, c.expected[i].r) << "pixel " << i;
            EXPECT_EQ(image.pixels[i].g, c.expected[i].g) << "pixel " << i;
            EXPECT_EQ(image.pixels[i].b, c.expected[i].b) << "pixel " << i;
            EXPECT_EQ(image.pixels[i].a, c.expected[i].a) << "pixel " << i;
        }
    }
}

TEST(LoadImage, RgbIsOpaqueAndInterlacedImagesDecodeTheSame) {
    const Fixture f = rgb_fixture(PNG_INTERLACE_NONE);
    const auto plain = load_image(write_png(f));
    const auto interlaced = load_image(write_png(rgb_fixture(PNG_INTERLACE_ADAM7)));
    ASSERT_EQ(plain.pixels.size(), 12u);
    for (png_uint_32 y = 0; y < f.height; ++y)
        for (png_uint_32 x = 0; x < f.width; ++x) {
            const Rgba8 p = plain.at(x, y);
            // A fixture row holds three bytes a pixel. Pixel (1, 2) is at bytes 3 to 5 of row 2:
            // 70, 160, 130.
            EXPECT_EQ(p.r, f.rows[y][3 * x]);
            EXPECT_EQ(p.g, f.rows[y][3 * x + 1]);
            EXPECT_EQ(p.b, f.rows[y][3 * x + 2]);
            EXPECT_EQ(p.a, 255);
        }
    // The plain picture has just been checked against the fixture, so equality here proves the
    // interlaced pixels too.
    EXPECT_EQ(plain.pixels, interlaced.pixels);
}

TEST(LoadImage, DamagedInputRaisesTheFixedTexts) {
    const std::vector<unsigned char> good = write_png(rgb_fixture(PNG_INTERLACE_NONE));

    EXPECT_TRUE(starts_with(fatal_text({}), "Failed to read embedded PNG header: ")) << fatal_text({});
    // Long enough for a signature and a header chunk, so it is the content that fails and not the
    // length.
    const std::vector<unsigned char> garbage(64, 0x5A);
    EXPECT_TRUE(starts_with(fatal_text(garbage), "Failed to read embedded PNG header: ")) << fatal_text(garbage);
    // Cut inside the header chunk.
    const std::vector<unsigned char> short_header(good.begin(), good.begin() + 20);
    // The signature takes 8 bytes and the chunk's length and type 8 more, so 20 bytes end right
    // after the width.
    EXPECT_TRUE(starts_with(fatal_text(short_header), "Failed to read embedded PNG header: "));

    // Cut inside the image data: the header reads, the pixels do not.
    const std::vector<unsigned char> truncated(good.begin(), good.end() - 20);
    // The closing IEND chunk takes 12 bytes. The other 8 are the IDAT checksum and the last 4
    // bytes of its compressed data.
    const std::string text = fatal_text(truncated);
    EXPECT_TRUE(starts_with(text, "Failed to decode embedded PNG: ")) << text;
    // The fixed text must be followed by a reason, not stand alone.
    EXPECT_GT(text.size(), std::string("Failed to decode embedded PNG: ").size());

    // A damaged byte in the compressed data fails its checksum.
    std::vector<unsigned char> corrupt = good;
    // Counting back past IEND (12) and the IDAT checksum (4), this is the fourth byte from the end
    // of the compressed data. The XOR flips its eight bits, so the value is sure to change.
    corrupt[corrupt.size() - 20] ^= 0xFF;
    EXPECT_TRUE(starts_with(fatal_text(corrupt), "Failed to decode embedded PNG: ")) << fatal_text(corrupt);
}

// A chunk with its length and checksum.
void put_chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
    // Writes 32 bits with the high byte first, as PNG wants: 13 becomes 00 00 00 0D.
    const auto be = [&out](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
    };
    // The length counts the data alone, without the type or the checksum.
    be(static_cast<std::uint32_t>(data.size()));
    // Marks the place after the length, because the checksum covers type and data but not the
    // length.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // Has to come last: it reads back what was just added. An offset is used because the inserts
    // may have moved the buffer.
    be(static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

TEST(LoadImage, RefusesAnImageLargerThanTheDecoderLimitBeforeAllocatingIt) {
    // 5000 × 4000 RGBA is 80 MB decoded: the header is fine, the image is refused.
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Width 0x1388 = 5000 and height 0x0FA0 = 4000, then 8 bits a sample and colour type 6, which
    // is RGBA. That makes 80,000,000 bytes against a limit of 67,108,864.
    put_chunk(png, "IHDR", {0, 0, 0x13, 0x88, 0, 0, 0x0F, 0xA0, 8, 6, 0, 0, 0});
    // Eight bytes can't hold twenty million pixels, so a decoder that went past the limit check
    // would fail with another text, and the exact comparison below would show it.
    put_chunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    put_chunk(png, "IEND", {});
    EXPECT_EQ(fatal_text(png), "Failed to decode embedded PNG: decoded image exceeds the 64 MiB limit");
}

TEST(TexturedQuad, AxisAlignedAtZeroAndTurnedAtQuarterTurn) {
    using tolvane::gui::textures::textured_quad;
    const Rgba8 tint{255, 255, 255, 255};
    const auto q0 = textured_quad(tint, 100.0f, 50.0f, 40.0f, 20.0f, 0.0f);
    // Columns are x, y, u, v; rows go clockwise from the top left. The position is the centre, so
    // x is 100 ± 20 and y is 50 ± 10.
    const float expected0[4][4] = {{80, 40, 0, 0}, {120, 40, 1, 0}, {120, 60, 1, 1}, {80, 60, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(q0.vertices[i].x, expected0[i][0]);
        EXPECT_FLOAT_EQ(q0.vertices[i].y, expected0[i][1]);
        EXPECT_EQ(q0.vertices[i].u, expected0[i][2]);
        EXPECT_EQ(q0.vertices[i].v, expected0[i][3]);
        EXPECT_EQ(q0.vertices[i].colour, tint);
    }
    // Two triangles that share the diagonal from corner 0 to corner 2.
    EXPECT_EQ(q0.indices, (std::array<std::uint32_t, 6>{0, 1, 2, 0, 2, 3}));

    // A quarter turn clockwise: the texture's top edge (v = 0) runs down the right side.
    const Rgba8 grey{128, 128, 128, 200};
    const auto q1 = textured_quad(grey, 100.0f, 50.0f, 40.0f, 20.0f, 1.5707964f);
    // The offset (-20, -10) turns into (10, -20), which gives (110, 30). The tolerance is needed
    // because the float angle is not exactly a quarter turn.
    EXPECT_NEAR(q1.vertices[0].x, 110.0f, 1e-4f);  // top-left corner → top of the right side
    EXPECT_NEAR(q1.vertices[0].y, 30.0f, 1e-4f);
    EXPECT_NEAR(q1.vertices[1].x, 110.0f, 1e-4f);  // top-right corner → bottom of the right side
    EXPECT_NEAR(q1.vertices[1].y, 70.0f, 1e-4f);
    EXPECT_NEAR(q1.vertices[2].x, 90.0f, 1e-4f);
    EXPECT_NEAR(q1.vertices[2].y, 70.0f, 1e-4f);
    EXPECT_NEAR(q1.vertices[3].x, 90.0f, 1e-4f);
    EXPECT_NEAR(q1.vertices[3].y, 30.0f, 1e-4f);
    // The tint reaches the corners as given, alpha included.
    for (const auto& v : q1.vertices) EXPECT_EQ(v.colour, grey);
}

}  // namespace
