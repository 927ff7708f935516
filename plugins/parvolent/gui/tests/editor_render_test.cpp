// The editor body drawn off-screen (no display needed): the header band, the skin in
// both halves, the strip and where it is left out.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "plarn/core/editor.hpp"
#include "plarn/ui/font.hpp"
#include "plarn/ui/offscreen_target.hpp"
#include "plugins/parvolent/gui/editor_shell.hpp"
#include "plugins/parvolent/gui/skin.hpp"
#include "tolvane/gui/fonts.hpp"
#include "tolvane/gui/textures.hpp"

namespace parvolent::gui {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

// Initialised before main, so the display variable is gone before the first test creates a
// context. The comma expression only gives the call a value to store.
const bool kNoDisplay = (unsetenv("DISPLAY"), true);

// There is no bounds check, so the image size has to be known before a coordinate is read.
Rgba pixel(const plarn::EditorImage& img, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * img.width + x) * 4;
    return {img.rgba[i], img.rgba[i + 1], img.rgba[i + 2], img.rgba[i + 3]};
}

constexpr Rgba kHeader{20, 20, 26, 255};
constexpr Rgba kCentral{26, 26, 26, 255};
constexpr Rgba kStrip{43, 44, 43, 255};

// Frames of the editor body at a logical size, as a window at `scale` would show them.
std::optional<plarn::EditorImage> render(std::uint32_t width, std::uint32_t height, float scale, bool collapsed,
                                         int frames = 3) {
    // An empty result means that no context could be created or that a frame failed; callers treat
    // it as a reason to skip.
    auto target = plarn::ui::OffscreenTarget::create();
    if (!target) return std::nullopt;
    auto params = std::make_shared<ParvolentParams>();
    params->utilities_collapsed = collapsed ? 1 : 0;
    const plarn::PluginContext plugin = plarn::editor::for_test_params(params);
    plarn::ui::GuiContext ctx;
    // Theme and font belong to the context and are set once, before the first frame lays out any
    // text.
    ctx.set_theme(editor_theme());
    plarn::ui::apply_font(ctx, tolvane::gui::fonts::editor_font_bytes());
    auto body = make_editor_body();
    plarn::ui::RawInput in;
    in.width = static_cast<float>(width);
    in.height = static_cast<float>(height);
    in.pixels_per_point = scale;
    // Context and body are kept across the frames, so state from one frame reaches the next. Time
    // advances by 1/60 s a frame, and only the last image is read.
    for (int i = 0; i < frames; ++i) {
        in.time = 1.0 + i / 60.0;
        // The input keeps the logical size while the target gets physical pixels: 1521 at scale 2
        // is drawn 3042 wide.
        if (!target->frame(ctx, in, plarn::ui::offscreen_side(scale, width), plarn::ui::offscreen_side(scale, height),
                           [&](plarn::ui::GuiContext& c) { body->ui(c, plugin); })) {
            return std::nullopt;
        }
    }
    return target->read_rgba();
}

TEST(EditorRender, HeaderStripAndBothSkinHalvesAt1x) {
    const auto img = render(1521, 975, 1.0f, false);
    if (!img) GTEST_SKIP() << "no off-screen GL context";
    ASSERT_EQ(img->width, 1521u);
    ASSERT_EQ(img->height, 975u);
    for (const std::uint32_t x : {0u, 400u, 1520u}) EXPECT_EQ(pixel(*img, x, 10), kHeader) << x;
    for (const std::uint32_t x : {0u, 760u, 1520u}) EXPECT_EQ(pixel(*img, x, 900), kStrip) << x;
    EXPECT_EQ(pixel(*img, 3, 680), kStrip);
    // The two halves show the same skin (the right one half a pixel over, so compare
    // row averages).
    for (const std::uint32_t y : {40u, 110u, 300u, 660u}) {
        // Each half is 760.5 pixels wide at this scale, so single pixels are blended differently.
        // The mean red over 720 columns evens that out, with two levels of tolerance.
        double left = 0.0;
        double right = 0.0;
        for (std::uint32_t x = 20; x < 740; ++x) {
            left += pixel(*img, x, y)[0];
            right += pixel(*img, x + 760, y)[0];
        }
        EXPECT_NEAR(left / 720.0, right / 720.0, 2.0) << y;
    }
}

// At scale 2 a half is exactly 1521 pixels wide, the width of the skin image, so no resampling is
// needed and pixels can be compared directly. The skin starts 64 pixels down, which is 32 logical,
// and its 1285 rows end at 1349, or 674.5 logical.
TEST(EditorRender, At2xTheSkinLandsPixelForPixelInBothHalves) {
    const auto img = render(1521, 975, 2.0f, false);
    if (!img) GTEST_SKIP() << "no off-screen GL context";
    ASSERT_EQ(img->width, 3042u);
    ASSERT_EQ(img->height, 1950u);
    const tolvane::gui::textures::RgbaImage skin = tolvane::gui::textures::load_image(skin_png());
    ASSERT_EQ(skin.width, 1521u);
    ASSERT_EQ(skin.height, 1285u);
    int mismatched = 0;
    // Steps of 7 and 5 sample the skin sparsely and still reach across its full area.
    for (std::uint32_t y = 0; y < skin.height; y += 7) {
        for (std::uint32_t x = 0; x < skin.width; x += 5) {
            const auto s = skin.at(x, y);
            const Rgba want{s.r, s.g, s.b, 255};
            for (const std::uint32_t half : {0u, 1521u}) {
                const Rgba got = pixel(*img, half + x, 64 + y);
                bool close = true;
                // One level per channel is allowed for rounding in the GL pipeline.
                for (int k = 0; k < 4; ++k) close = close && std::abs(static_cast<int>(got[k]) - static_cast<int>(want[k])) <= 1;
                // Only the first four mismatches are printed, but all are counted for the check
                // below.
                if (!close && ++mismatched < 5) ADD_FAILURE() << "skin pixel " << x << "," << y << " half " << half;
            }
        }
    }
    EXPECT_EQ(mismatched, 0);
    EXPECT_EQ(pixel(*img, 20, 20), kHeader);
    EXPECT_EQ(pixel(*img, 3000, 1800), kStrip);
}

TEST(EditorRender, NoStripWhenCollapsedOrWhenTheWindowEndsAbove714Point5) {
    const struct {
        std::uint32_t height;
        bool collapsed;
    } cases[] = {{975, true}, {710, false}, {714, false}, {675, true}};
    for (const auto& c : cases) {
        const auto img = render(1521, c.height, 1.0f, c.collapsed);
        if (!img) GTEST_SKIP() << "no off-screen GL context";
        EXPECT_EQ(pixel(*img, 10, 10), kHeader);
        // The 675 case ends where the skin does, so its last row is not central colour and only
        // its header is checked.
        if (c.height > 680) {
            EXPECT_EQ(pixel(*img, 700, c.height - 1), kCentral) << c.height << " " << c.collapsed;
        }
        // Row 690 would belong to the strip if it were drawn, so the central colour there shows
        // that it was left out.
        if (c.height > 700) {
            EXPECT_EQ(pixel(*img, 10, 690), kCentral) << c.height;
        }
    }
    // Just below the limit, and the strip shows.
    const auto img = render(1521, 716, 1.0f, false);
    // The loop has already drawn with a context, so an empty image here is a failure and not a
    // reason to skip.
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(*img, 700, 700), kStrip);
}

}  // namespace
}  // namespace parvolent::gui
