// The generated artwork: the skin's format and its fixed features (LED housings and
// meter cells exactly where the editor lights them, a label under every control), and
// a generator that gives the same bytes every run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/parvolent/gui/artwork/artwork.hpp"
#include "plugins/parvolent/gui/module_layout.hpp"
#include "plugins/parvolent/gui/skin.hpp"
#include "tolvane/gui/embedded_images.hpp"
#include "tolvane/gui/textures.hpp"

namespace {

namespace layout = parvolent::gui::layout;
using tolvane::gui::textures::Rgba8;
using tolvane::gui::textures::RgbaImage;

const RgbaImage& skin() {
    static const RgbaImage image = tolvane::gui::textures::load_image(parvolent::gui::skin_png());
    return image;
}

// The skin pixel under a point of the half (two pixels per point).
Rgba8 at_pt(float x, float y) {
    return skin().at(static_cast<std::uint32_t>(x * 2.0f), static_cast<std::uint32_t>(y * 2.0f));
}

int brightness(Rgba8 p) { return std::max({p.r, p.g, p.b}); }

// Brightest pixel in a rectangle of points.
int brightest(float x0, float y0, float x1, float y1) {
    int best = 0;
    for (int y = static_cast<int>(y0 * 2); y < static_cast<int>(y1 * 2); ++y)
        for (int x = static_cast<int>(x0 * 2); x < static_cast<int>(x1 * 2); ++x)
            best = std::max(best, brightness(skin().at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))));
    return best;
}

std::vector<unsigned char> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Skin, IsOneHalfAtTwoPixelsPerPointIn8BitRgb) {
    const auto png = parvolent::gui::skin_png();
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 2);  // RGB
    EXPECT_EQ(png[28], 0);  // not interlaced
    EXPECT_EQ(skin().width, 1521u);
    EXPECT_EQ(skin().height, 1285u);
    EXPECT_EQ(static_cast<float>(skin().width), layout::kHalfWidth * 2.0f);
    EXPECT_EQ(static_cast<float>(skin().height), std::ceil(layout::kHalfHeight * 2.0f));
    for (const Rgba8& p : skin().pixels) ASSERT_EQ(p.a, 255);
}

TEST(Skin, UnlitCellsAndLedHousingsSitWhereTheEditorLightsThem) {
    // Panel colour beside the bar, for comparison.
    const int panel = brightness(at_pt(330.0f, 345.0f));
    const float top = layout::kGrTop;
    for (int i = 0; i < layout::kGrReductionCells; ++i) {
        SCOPED_TRACE("reduction cell " + std::to_string(i));
        const float x = layout::gr_reduction_cell_x(i);
        // Inside: the dark blue of an unlit cell, corner to corner.
        for (const float fx : {0.15f, 0.5f, 0.85f})
            for (const float fy : {0.15f, 0.5f, 0.85f}) {
                const Rgba8 p = at_pt(x + fx * layout::kGrCell, top + fy * layout::kGrCell);
                EXPECT_GT(p.b, p.r + 12);
                EXPECT_LT(brightness(p), 70);
            }
        // The gap to the next cell is housing, darker than the cell and not blue.
        const Rgba8 gap = at_pt(x - 1.9f, top + layout::kGrCell * 0.5f);
        EXPECT_LT(gap.b, at_pt(x + 4.45f, top + 4.45f).b);
        EXPECT_LT(brightness(gap), panel);
    }
    for (int k = 0; k < layout::kGrGainCells; ++k) {
        SCOPED_TRACE("gain cell " + std::to_string(k));
        const float x = layout::gr_gain_cell_x(k);
        for (const float fx : {0.15f, 0.5f, 0.85f})
            for (const float fy : {0.15f, 0.5f, 0.85f}) {
                const Rgba8 p = at_pt(x + fx * layout::kGrCell, top + fy * layout::kGrCell);
                EXPECT_GT(p.r, p.b + 12);
                EXPECT_LT(brightness(p), 70);
            }
    }
    for (const auto& led : layout::kLeds) {
        SCOPED_TRACE("LED at " + std::to_string(led.base_y));
        // Inside the triangle: the unlit amber, dark.
        const float mid_y = led.base_y + (led.apex_y - led.base_y) * 0.35f;
        for (const float dx : {-2.0f, 0.0f, 2.0f}) {
            const Rgba8 p = at_pt(layout::kLedX + dx, mid_y);
            EXPECT_GT(p.r, p.b + 10);
            EXPECT_LT(brightness(p), 60);
        }
        // Just outside the base corners: the housing, darker than the panel.
        EXPECT_LT(brightness(at_pt(layout::kLedX - layout::kLedHalfBase - 0.9f, led.base_y)), panel);
        EXPECT_LT(brightness(at_pt(layout::kLedX + layout::kLedHalfBase + 0.9f, led.base_y)), panel);
    }
}

TEST(Skin, EveryControlHasItsLabelAndEveryPotItsScale) {
    // Light text below each pot and above each toggle, light ticks at 7 and 5 o'clock.
    for (const auto& pot : layout::kPots) {
        SCOPED_TRACE("pot at " + std::to_string(pot.x) + "," + std::to_string(pot.y));
        EXPECT_GT(brightest(pot.x - 20, pot.y + 44, pot.x + 20, pot.y + 53), 170);
        for (const float side : {-1.0f, 1.0f}) {
            const float tx = pot.x + side * 36.5f * 0.5f, ty = pot.y + 36.5f * 0.8660254f;
            EXPECT_GT(brightest(tx - 1.5f, ty - 1.5f, tx + 1.5f, ty + 1.5f), 120);
        }
        // The knob's ring of 31.25 points lies over the dark well, not over a tick.
        EXPECT_LT(brightest(pot.x - 1, pot.y - 32.5f, pot.x + 1, pot.y - 30.0f), 60);
    }
    for (const auto& t : layout::kToggles) {
        SCOPED_TRACE("toggle at " + std::to_string(t.x) + "," + std::to_string(t.y));
        EXPECT_GT(brightest(t.x - 15, t.y - 32, t.x + 15, t.y - 24), 140);
    }
}

TEST(Skin, TextsAreTheParameterSetsOwnNamesAtReadableSizes) {
    parvolent::artwork::SkinNotes notes;
    (void)parvolent::artwork::draw_skin(&notes);
    std::multiset<std::string> texts;
    for (const auto& t : notes.texts) {
        texts.insert(t.text);
        EXPECT_GE(t.size_px, 18.0f) << t.text;
        // Both halves show this one image: nothing may name a module or a side.
        std::istringstream words(t.text);
        for (std::string w; words >> w;) EXPECT_TRUE(w != "A" && w != "B" && w != "L" && w != "R") << t.text;
    }
    EXPECT_GE(notes.thinnest_stroke_px, 2.0f);

    const auto stem = [](parvolent::Pair pair) {
        std::string name(parvolent::kParamTable[parvolent::pair_position(pair, parvolent::Side::L)].name.view());
        return name.substr(0, name.size() - 2);  // without " L"
    };
    for (const auto& pot : layout::kPots) EXPECT_EQ(texts.count(stem(pot.pair)), 1u) << stem(pot.pair);
    for (const auto& t : layout::kToggles) {
        EXPECT_EQ(texts.count(stem(t.pair)), 1u) << stem(t.pair);
        const auto& spec = parvolent::kParamTable[parvolent::pair_position(t.pair, parvolent::Side::L)];
        ASSERT_EQ(spec.value_count, t.positions);
        for (std::uint32_t p = 0; p < t.positions; ++p)
            EXPECT_GE(texts.count(std::string(spec.value_name(p))), 1u) << stem(t.pair) << " " << p;
    }
    // The gain-reduction scale.
    for (const char* mark : {"-40", "-30", "-20", "-10", "0", "+10", "+20", "dB"}) EXPECT_EQ(texts.count(mark), 1u) << mark;
}

TEST(Generator, TwoRunsWriteTheSameBytesAsTheEmbeddedImages) {
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("parvolent_artwork_test_" + std::to_string(::getpid()));
    const std::filesystem::path one = base / "one", two = base / "two";
    std::filesystem::create_directories(one);
    std::filesystem::create_directories(two);
    for (const auto& dir : {one, two}) {
        const std::string command = std::string("'") + PARVOLENT_ARTWORK_PROGRAM + "' '" + dir.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    for (const auto& info : tolvane::gui::kKitImages) {
        SCOPED_TRACE(std::string(info.file_name));
        const auto a = read_file(one / info.file_name);
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a, read_file(two / info.file_name));
        const auto embedded = tolvane::gui::kit_image_png(info.image);
        EXPECT_TRUE(std::equal(a.begin(), a.end(), embedded.begin(), embedded.end()));
    }
    const auto skin_a = read_file(one / "skin.png");
    EXPECT_EQ(skin_a, read_file(two / "skin.png"));
    const auto embedded_skin = parvolent::gui::skin_png();
    EXPECT_TRUE(std::equal(skin_a.begin(), skin_a.end(), embedded_skin.begin(), embedded_skin.end()));
    std::filesystem::remove_all(base);
}

TEST(Generator, RefusesAMissingFolderArgument) {
    const std::string command = std::string("'") + PARVOLENT_ARTWORK_PROGRAM + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    EXPECT_NE(status, 0);
}

}  // namespace
