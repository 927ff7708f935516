/*
 * Writes a rendered editor image to a PNG file and supplies the steps around it: the path's UTF-8
 * check, the fallback scale, the parent directories, the process-wide lock and the scale override.
 * write_png opens the file, then takes libpng through header, rows and end; each phase arms its
 * own jump target, because libpng reports errors by jumping. The message recorded before the jump
 * becomes the text of the exception when the header or the rows fail. PngWriter owns the file and
 * the libpng structures throughout, so a throw between phases still releases them.
 */
#include "plarn/au/screenshot_export.hpp"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "plarn/gui/editor_scale.hpp"

namespace plarn::au {

namespace {

// 144 / 0.0254 m = 5669.29, cut to the whole number that the PNG field can hold.
constexpr png_uint_32 kPixelsPerMetre = 5669;  // 144 per inch

bool continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

std::string invalid(std::size_t length, std::size_t index) {
    return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(index);
}

std::string incomplete(std::size_t index) { return "incomplete utf-8 byte sequence from index " + std::to_string(index); }

// libpng reports through a callback that may not return: it records the message and
// jumps back to the phase that called into libpng. Nothing with a destructor lives
// between a setjmp and the libpng calls it guards.
struct PngError {
    char message[256] = {};
};

// The PngError reached here is the one write_png passed to png_create_write_struct. The jump lands
// in the setjmp armed last, so that function must still be running.
[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof(error->message), "%s", message != nullptr ? message : "unknown error");
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Declared before anything is opened, so the destructor copes with a writer filled only in part.
struct PngWriter {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngError error;
    ~PngWriter() {
        if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        if (file != nullptr) std::fclose(file);
    }
};

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// Each returns false with the writer's message set when libpng failed.
bool write_header(PngWriter& w, const EditorImage& image) {
    // The buffer is armed again in each phase, since jumping into a function that has returned is
    // undefined.
    if (setjmp(png_jmpbuf(w.png)) != 0) return false;
    png_init_io(w.png, w.file);
    png_set_IHDR(w.png, w.info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Resolution and IHDR must be set before png_write_info, which writes them out.
    png_set_pHYs(w.png, w.info, kPixelsPerMetre, kPixelsPerMetre, PNG_RESOLUTION_METER);
    png_write_info(w.png, w.info);
    return true;
}

// The row table comes from the caller, so a jump out of here skips no vector destructor.
bool write_rows(PngWriter& w, png_bytepp rows) {
    if (setjmp(png_jmpbuf(w.png)) != 0) return false;
    png_write_image(w.png, rows);
    return true;
}

bool write_end(PngWriter& w) {
    if (setjmp(png_jmpbuf(w.png)) != 0) return false;
    png_write_end(w.png, nullptr);
    return true;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char first = b[i];
        if (first < 0x80) {
            ++i;
            continue;
        }
        std::size_t width = 0;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range
        if (first >= 0xC2 && first <= 0xDF) {
            width = 2;
        } else if (first >= 0xE0 && first <= 0xEF) {
            width = 3;
            // The narrower second-byte ranges keep out overlong forms (E0, F0), surrogates (ED)
            // and code points above U+10FFFF (F4).
            if (first == 0xE0) low = 0xA0;
            if (first == 0xED) high = 0x9F;
        } else if (first >= 0xF0 && first <= 0xF4) {
            width = 4;
            if (first == 0xF0) low = 0x90;
            if (first == 0xF4) high = 0x8F;
        } else {
            return invalid(1, i);
        }
        for (std::size_t k = 1; k < width; ++k) {
            if (i + k >= n) return incomplete(i);
            const unsigned char next = b[i + k];
            const bool ok = k == 1 ? next >= low && next <= high : continuation(next);
            // k counts the bytes accepted before the bad one: E2 82 41 at index 0 fails at k = 2
            // and reads "sequence of 2 bytes from index 0".
            if (!ok) return invalid(k, i);
        }
        i += width;
    }
    return std::nullopt;
}

double screenshot_scale(double scale) noexcept {
    return std::isfinite(scale) && scale > 0.0 ? scale : kDefaultScreenshotScale;
}

void create_parent_directories(const std::string& path) noexcept {
    try {
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        if (parent.empty()) return;
        std::error_code ignored;
        std::filesystem::create_directories(parent, ignored);
    } catch (...) {
        // Creating the file reports what is missing.
    }
}

void write_png(const std::string& path, const EditorImage& image) {
    PngWriter w;
    w.file = std::fopen(path.c_str(), "wb");
    if (w.file == nullptr) throw std::runtime_error("Failed to create " + path + ": " + os_error(errno));
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.error, &on_png_error, &on_png_warning);
    if (w.png != nullptr) w.info = png_create_info_struct(w.png);
    if (w.png == nullptr || w.info == nullptr) throw std::runtime_error("Failed to write PNG header: out of memory");
    if (!write_header(w, image)) throw std::runtime_error(std::string("Failed to write PNG header: ") + w.error.message);

    std::vector<png_bytep> rows(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // Rows are packed without padding: at width 3, row 2 starts at byte 2 * 3 * 4 = 24. The
        // cast is there because png_write_image takes non-const rows.
        rows[y] = const_cast<png_bytep>(image.rgba.data() + std::size_t{y} * image.width * 4);
    }
    if (!write_rows(w, rows.data())) throw std::runtime_error(std::string("Failed to write PNG data: ") + w.error.message);
    (void)write_end(w);
    std::FILE* file = w.file;
    // Ownership leaves the writer before the close, so its destructor cannot close the file a
    // second time.
    w.file = nullptr;
    // A full disk shows only when the buffered bytes go out.
    if (std::fclose(file) != 0) throw std::runtime_error("Failed to write PNG data: " + os_error(errno));
}

std::mutex& screenshot_mutex() noexcept {
    // A function-local static is built on first use, and that is thread-safe in C++.
    static std::mutex mutex;
    return mutex;
}

ScaleOverride::ScaleOverride(double scale) noexcept { gui::set_scale_override(scale); }
ScaleOverride::~ScaleOverride() { gui::clear_scale_override(); }

}  // namespace plarn::au
