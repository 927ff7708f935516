// The product's editor through the callbacks table and the screenshot export of the
// built library, headless (DISPLAY unset): sizes through the table, and pictures of
// the editor at the export's scales, read back from the PNG files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "plarn/au/libparvolent/parvolent_au_export.hpp"
#include "plarn/au/screenshot_export.hpp"
#include "plarn/au/tests/au_library.hpp"
#include "plugins/parvolent/gui/editor_shell.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plarn::au;
using namespace plarn::au::testing;

// Runs during static initialization, so the variable is gone before a test first opens the
// library. The comma expression exists only to give the constant a value.
const bool kNoDisplay = (unsetenv("DISPLAY"), true);

using ScreenshotFn = std::int32_t (*)(const std::uint8_t*, std::uint64_t, const std::uint8_t*, std::uint64_t, double);

// PNG stores integers with the high byte first: 00 00 05 F1 is 1521. Widening each byte before the
// shift keeps a high byte of 0x80 or more out of a signed int's sign bit.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The IHDR sides of a PNG file, {0, 0} when it is none.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The 8-byte signature and a 4-byte chunk length put the type at offset 12, the width at 16
    // and the height at 20, so 24 bytes are the least needed. A file that cannot be opened reads
    // as empty and also gives {0, 0}.
    if (b.size() < 24 || std::string(reinterpret_cast<const char*>(&b[12]), 4) != "IHDR") return {0, 0};
    return {be32(&b[16]), be32(&b[20])};
}

TEST(AuProductEditor, SizesThroughTheCallbacksTable) {
    const AuCallbacks& t = library().table();
    void* instance = t.create();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(t.gui_has_editor(instance), 1);
    std::uint32_t w = 0, h = 0;
    t.gui_get_size(instance, &w, &h);
    EXPECT_EQ(w, 1521u);
    EXPECT_EQ(h, 975u);
    // The request is fitted into the box at the ratio 1521:975, which is 1.56. Width 1000 would
    // need a height of 641, more than 600, so the height decides: 600 * 1.56 = 936.
    t.gui_set_size(instance, 1000, 600);
    t.gui_get_size(instance, &w, &h);
    EXPECT_EQ(w, 936u);
    EXPECT_EQ(h, 600u);
    t.destroy(instance);
}

// Emptied and created on the first call, then reused. The process id keeps parallel runs apart.
fs::path scratch() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("plarn-product-shot-" + std::to_string(getpid()));
        fs::remove_all(d);
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

TEST(AuProductScreenshot, TheExportedFunctionAtItsScales) {
    // symbol() adds the pointer itself, so it is given the bare function type.
    auto shoot = library().symbol<std::remove_pointer_t<ScreenshotFn>>("__plarn_screenshot");
    ASSERT_NE(shoot, nullptr);
    // 0.0 and NaN give the same picture as 2.0. At 1.5 the exact sides would be 2281.5 x 1462.5,
    // and the fractions are dropped.
    const struct {
        double scale;
        std::uint32_t width, height;
    } cases[] = {{2.0, 3042, 1950},
                 {0.0, 3042, 1950},
                 {std::numeric_limits<double>::quiet_NaN(), 3042, 1950},
                 {1.0, 1521, 975},
                 {1.5, 2281, 1462}};
    for (const auto& c : cases) {
        const std::string file = (scratch() / "product.png").string();
        // The path is passed as bytes with a length, so the string has to outlive the call.
        ASSERT_EQ(shoot(nullptr, 0, reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), c.scale), 0)
            << c.scale;
        EXPECT_EQ(png_size(file), (std::pair<std::uint32_t, std::uint32_t>{c.width, c.height})) << c.scale;
    }
}

// The share of pixels in the image's right quarter, above the strip, that differ
// clearly from that area's first pixel: where the 100 % layout ends, the area is the
// bare window background.
double drawn_share_right(const plarn::EditorImage& image) {
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return &image.rgba[(std::size_t{y} * image.width + x) * 4]; };
    // A 100 % layout left in the corner of a 150 % image would end at 100/150, about 67 % of the
    // width, so sampling from 72 % sees only what the zoom has put there.
    const std::uint32_t x0 = image.width * 72 / 100, x1 = image.width * 95 / 100;
    const std::uint32_t y0 = image.height / 10, y1 = image.height * 6 / 10;
    const std::uint8_t* ref = at(x0, y0);
    std::size_t drawn = 0, total = 0;
    // Steps of two in both directions look at about one pixel in four.
    for (std::uint32_t y = y0; y < y1; y += 2) {
        for (std::uint32_t x = x0; x < x1; x += 2) {
            const std::uint8_t* p = at(x, y);
            bool differs = false;
            // Alpha is ignored. One colour channel more than 6 away is enough: against a reference
            // of 30, a value of 36 still counts as background and 37 as drawn.
            for (int c = 0; c < 3; ++c) differs = differs || std::abs(int{p[c]} - int{ref[c]}) > 6;
            drawn += differs ? 1 : 0;
            ++total;
        }
    }
    return static_cast<double>(drawn) / static_cast<double>(total);
}

TEST(AuProductScreenshot, AStoredZoomFillsTheImage) {
    // Stores the zoom before the editor is built from the same parameters, so the editor starts
    // with it and is not resized afterwards.
    const ScreenshotEditorFactory<parvolent::Parvolent> zoomed = [](std::shared_ptr<parvolent::ParvolentParams> p) {
        p->ui_zoom_percent = 150;
        return parvolent::Parvolent::editor(p);
    };
    // At scale 1.0 the image sides should equal the editor's own size at 150 %, which the
    // comparisons below check.
    const plarn::EditorImage image = screenshot_restore_and_render<parvolent::Parvolent>(std::nullopt, 1.0, zoomed);
    const plarn::EditorSize size = parvolent::gui::editor_size(150, false);
    EXPECT_EQ(image.width, size.width);
    EXPECT_EQ(image.height, size.height);
    // The size alone would also match a small layout in a large image, so some drawing must be
    // found on the right.
    EXPECT_GT(drawn_share_right(image), 0.05) << "the editor's 100 % layout in a corner";
}

}  // namespace
