#include "tolvane/gui/masked_layer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvane::gui {
namespace {

RgbaImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    RgbaImage img{w, h, {}};
    for (std::uint32_t i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, a});
    return img;
}

const std::uint8_t* px(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
    return &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
}

TEST(MaskedLayer, OpaqueMaskUsesGreyAndTheLastColumnAndRowStayTransparent) {
    const RgbaImage a = filled(9, 9, 200, 100, 50, 255);
    const RgbaImage b = filled(9, 9, 255, 255, 255, 255);
    RgbaImage out;
    build_masked_layer(a, b, 0.0f, out);
    ASSERT_EQ(out.pixels.size(), 9u * 9u * 4u);
    EXPECT_EQ(px(out, 0, 0)[3], 255);
    EXPECT_EQ(px(out, 7, 7)[0], 200);
    for (std::uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(px(out, 8, i)[3], 0) << i;
        EXPECT_EQ(px(out, i, 8)[3], 0) << i;
    }
    // Half grey: half the alpha, colours premultiplied with it.
    build_masked_layer(a, filled(9, 9, 128, 128, 128, 255), 0.0f, out);
    EXPECT_EQ(px(out, 3, 3)[3], 128);
    EXPECT_EQ(px(out, 3, 3)[0], 100);
    // Mask A's transparent pixels stay transparent.
    RgbaImage holes = a;
    holes.pixels[(4 * 9 + 4) * 4 + 3] = 0;
    build_masked_layer(holes, b, 0.0f, out);
    EXPECT_EQ(px(out, 4, 4)[3], 0);
}

TEST(MaskedLayer, TranslucentMaskUsesAlphaAndTurnsWithTheAngle) {
    const RgbaImage a = filled(9, 9, 255, 255, 255, 255);
    // Mask B: left half alpha 255, right half alpha 0 (so its alpha is the intensity).
    RgbaImage b = filled(9, 9, 0, 0, 0, 0);
    for (std::uint32_t y = 0; y < 9; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) b.pixels[(y * 9 + x) * 4 + 3] = 255;
    }
    RgbaImage out;
    build_masked_layer(a, b, 0.0f, out);
    EXPECT_EQ(px(out, 1, 4)[3], 255);
    EXPECT_EQ(px(out, 6, 4)[3], 0);
    // Half a turn: the mask's left half now shapes the right half.
    build_masked_layer(a, b, 3.14159265f, out);
    EXPECT_EQ(px(out, 1, 4)[3], 0);
    EXPECT_EQ(px(out, 6, 4)[3], 255);
    // A quarter turn clockwise on screen (y grows downwards) carries the mask's left
    // half to the top, as it turns the pot's top layer.
    build_masked_layer(a, b, 1.5707964f, out);
    EXPECT_EQ(px(out, 4, 1)[3], 255);
    EXPECT_EQ(px(out, 4, 6)[3], 0);
    // A NaN angle samples nothing.
    build_masked_layer(a, b, std::numeric_limits<float>::quiet_NaN(), out);
    for (std::size_t i = 3; i < out.pixels.size(); i += 4) ASSERT_EQ(out.pixels[i], 0);
    // Malformed images give an empty or transparent layer, never a read past the end.
    RgbaImage bad = b;
    bad.pixels.resize(10);
    build_masked_layer(a, bad, 0.0f, out);
    EXPECT_EQ(out.pixels.size(), a.pixels.size());
    build_masked_layer(bad, b, 0.0f, out);
    EXPECT_TRUE(out.pixels.empty());
}

TEST(MaskedLayer, RebuildRuleAndName) {
    EXPECT_TRUE(masked_layer_stale(std::nullopt, 0.0f));
    EXPECT_FALSE(masked_layer_stale(0.1f, 0.104f));
    EXPECT_FALSE(masked_layer_stale(0.1f, 0.1f));
    EXPECT_TRUE(masked_layer_stale(0.1f, 0.106f));
    EXPECT_TRUE(masked_layer_stale(0.1f, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(masked_layer_name(0xB4E548), "tolvane:pot_dyn_l6_11855176");
}

}  // namespace
}  // namespace tolvane::gui
