// The kit's embedded images: their files, and the drawing rules the kit relies on
// (concentric pot layers, the pointer at 12 o'clock, a turning mask, rings that halos
// show through).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>

#include "tolvane/gui/embedded_images.hpp"

namespace {

using tolvane::gui::KitImage;
using tolvane::gui::kKitImages;
using tolvane::gui::textures::RgbaImage;

std::uint32_t be32(std::span<const unsigned char> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

float alpha(const RgbaImage& im, std::uint32_t x, std::uint32_t y) { return im.at(x, y).a / 255.0f; }

// Mean alpha of the pixels whose centre lies rmin..rmax pixels from the image centre,
// leaving out those with |dx| <= skip_dx (a toggle's lever).
float annulus_mean_alpha(const RgbaImage& im, float rmin, float rmax, float skip_dx = -1.0f) {
    const float cx = (static_cast<float>(im.width) - 1.0f) / 2.0f, cy = (static_cast<float>(im.height) - 1.0f) / 2.0f;
    double sum = 0;
    int n = 0;
    for (std::uint32_t y = 0; y < im.height; ++y)
        for (std::uint32_t x = 0; x < im.width; ++x) {
            const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
            const float r = std::hypot(dx, dy);
            if (r < rmin || r > rmax || std::fabs(dx) <= skip_dx) continue;
            sum += alpha(im, x, y);
            ++n;
        }
    return n > 0 ? static_cast<float>(sum / n) : 0.0f;
}

struct Centroid {
    double x = 0, y = 0, mass = 0;
};

Centroid alpha_centroid(const RgbaImage& im) {
    Centroid c;
    for (std::uint32_t y = 0; y < im.height; ++y)
        for (std::uint32_t x = 0; x < im.width; ++x) {
            const double a = alpha(im, x, y);
            c.x += a * x;
            c.y += a * y;
            c.mass += a;
        }
    c.x /= c.mass;
    c.y /= c.mass;
    return c;
}

// Farthest distance from the centre at which a pixel is at least half opaque.
float opaque_radius(const RgbaImage& im) {
    const float cx = (static_cast<float>(im.width) - 1.0f) / 2.0f, cy = (static_cast<float>(im.height) - 1.0f) / 2.0f;
    float r = 0;
    for (std::uint32_t y = 0; y < im.height; ++y)
        for (std::uint32_t x = 0; x < im.width; ++x)
            if (alpha(im, x, y) >= 0.5f) r = std::max(r, std::hypot(static_cast<float>(x) - cx, static_cast<float>(y) - cy));
    return r;
}

TEST(KitImages, FilesHaveTheirSizesAndAre8BitRgbaNotInterlaced) {
    for (const auto& info : kKitImages) {
        SCOPED_TRACE(std::string(info.file_name));
        const auto png = tolvane::gui::kit_image_png(info.image);
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(be32(png, 0), 0x89504E47u);
        EXPECT_EQ(be32(png, 12), 0x49484452u);  // IHDR
        EXPECT_EQ(be32(png, 16), info.width);
        EXPECT_EQ(be32(png, 20), info.height);
        EXPECT_EQ(png[24], 8);   // bit depth
        EXPECT_EQ(png[25], 6);   // RGBA
        EXPECT_EQ(png[28], 0);   // not interlaced
        const RgbaImage im = tolvane::gui::decode_kit_image(info.image);
        EXPECT_EQ(im.width, info.width);
        EXPECT_EQ(im.height, info.height);
        // About 2.37 pixels per point for the pot, 2 for the toggles.
        const float ppp = static_cast<float>(info.width) / info.drawn_points;
        if (info.drawn_points == 49.0f)
            EXPECT_FLOAT_EQ(ppp, 2.0f);
        else
            EXPECT_NEAR(ppp, 2.37f, 0.01f);
    }
}

TEST(KitImages, TexturesAreFoundByTheirNamesOnly) {
    for (const auto& info : kKitImages) {
        if (info.texture_name.empty()) continue;
        const auto decoded = tolvane::gui::decode_kit_texture(info.texture_name);
        ASSERT_TRUE(decoded.has_value()) << info.texture_name;
        EXPECT_EQ(decoded->width, info.width);
    }
    EXPECT_FALSE(tolvane::gui::decode_kit_texture("tolvane:pot_l6").has_value());
    EXPECT_FALSE(tolvane::gui::decode_kit_texture("").has_value());
    EXPECT_TRUE(tolvane::gui::kit_image_info(KitImage::mask_a).texture_name.empty());
    EXPECT_TRUE(tolvane::gui::kit_image_info(KitImage::mask_b).texture_name.empty());
}

TEST(KitImages, PotLayersAreCentredAndNestInPoints) {
    float previous_radius_pt = 1e9f;
    for (const KitImage layer : {KitImage::pot_l2, KitImage::pot_l3, KitImage::pot_l4, KitImage::pot_l5}) {
        const auto& info = tolvane::gui::kit_image_info(layer);
        SCOPED_TRACE(std::string(info.file_name));
        const RgbaImage im = tolvane::gui::decode_kit_image(layer);
        const Centroid c = alpha_centroid(im);
        EXPECT_NEAR(c.x, (info.width - 1) / 2.0, 0.5);
        EXPECT_NEAR(c.y, (info.height - 1) / 2.0, 0.5);
        // Each layer, measured in points at its own scale, lies inside the one below.
        const float radius_pt = opaque_radius(im) / (static_cast<float>(info.width) / info.drawn_points);
        EXPECT_LT(radius_pt, previous_radius_pt);
        EXPECT_GT(radius_pt, 10.0f);
        previous_radius_pt = radius_pt;
    }
    const RgbaImage shadow = tolvane::gui::decode_kit_image(KitImage::pot_l1);
    const Centroid c = alpha_centroid(shadow);
    EXPECT_NEAR(c.x, 104.0, 0.5);
    EXPECT_NEAR(c.y, 104.0, 0.5);
}

TEST(KitImages, PointerLayerPointsAtTwelveOClock) {
    const RgbaImage im = tolvane::gui::decode_kit_image(KitImage::pot_l8);
    const Centroid c = alpha_centroid(im);
    EXPECT_NEAR(c.x, 104.0, 0.5);
    EXPECT_LT(c.y, 104.0 - 15.0);
    // Nothing below the centre but the pointer's soft shadow.
    for (std::uint32_t y = 110; y < im.height; ++y)
        for (std::uint32_t x = 0; x < im.width; ++x) ASSERT_LT(alpha(im, x, y), 0.05f) << x << "," << y;
}

TEST(KitImages, WeightMaskIsNotRotationallySymmetric) {
    const RgbaImage b = tolvane::gui::decode_kit_image(KitImage::mask_b);
    const auto weight = [&](std::uint32_t x, std::uint32_t y) {
        const auto p = b.at(x, y);
        return (p.r + p.g + p.b) / 3.0;
    };
    // Compare with itself turned a quarter and a half turn about the centre (209 is odd,
    // so the turns map pixels onto pixels).
    double diff90 = 0, diff180 = 0, total = 0;
    for (std::uint32_t y = 0; y < 209; ++y)
        for (std::uint32_t x = 0; x < 209; ++x) {
            const double w = weight(x, y);
            diff90 += std::fabs(w - weight(208 - y, x));
            diff180 += std::fabs(w - weight(208 - x, 208 - y));
            total += w;
        }
    ASSERT_GT(total, 0.0);
    EXPECT_GT(diff90 / total, 1.0);
    EXPECT_GT(diff180 / total, 1.0);
    // Its weight sits at 12 o'clock, where the pointer is at angle 0.
    double wx = 0, wy = 0;
    for (std::uint32_t y = 0; y < 209; ++y)
        for (std::uint32_t x = 0; x < 209; ++x) {
            wx += weight(x, y) * x;
            wy += weight(x, y) * y;
        }
    EXPECT_NEAR(wx / total, 104.0, 0.5);
    EXPECT_LT(wy / total, 104.0 - 30.0);
    // The colour source covers the ring the weight selects.
    const RgbaImage a = tolvane::gui::decode_kit_image(KitImage::mask_a);
    EXPECT_EQ(a.at(104, 104 - 54).a, 255);
    EXPECT_EQ(a.at(104, 104).a, 0);
}

TEST(KitImages, HaloRingsShowThroughThePotAndToggleImages) {
    for (const KitImage layer : {KitImage::pot_l1, KitImage::pot_l2, KitImage::pot_l8}) {
        SCOPED_TRACE(std::string(tolvane::gui::kit_image_info(layer).file_name));
        EXPECT_LE(annulus_mean_alpha(tolvane::gui::decode_kit_image(layer), 72.0f, 76.0f), 0.25f);
    }
    // The pot's smaller layers end inside the ring (31.25 points).
    for (const KitImage layer : {KitImage::pot_l3, KitImage::pot_l4, KitImage::pot_l5}) {
        const auto& info = tolvane::gui::kit_image_info(layer);
        const float ppp = static_cast<float>(info.width) / info.drawn_points;
        EXPECT_LT(opaque_radius(tolvane::gui::decode_kit_image(layer)) / ppp, tolvane::gui::kPotHaloRadius - 1.0f);
    }
    for (const KitImage t : {KitImage::toggle_top, KitImage::toggle_middle, KitImage::toggle_bottom}) {
        SCOPED_TRACE(std::string(tolvane::gui::kit_image_info(t).file_name));
        const RgbaImage im = tolvane::gui::decode_kit_image(t);
        EXPECT_LE(annulus_mean_alpha(im, 38.0f, 42.0f, 8.0f), 0.25f);
        // The lever is what differs between the three: each one is opaque somewhere.
        EXPECT_GT(alpha_centroid(im).mass, 100.0);
    }
    const RgbaImage top = tolvane::gui::decode_kit_image(KitImage::toggle_top);
    const RgbaImage bottom = tolvane::gui::decode_kit_image(KitImage::toggle_bottom);
    EXPECT_LT(alpha_centroid(top).y, alpha_centroid(bottom).y);
}

}  // namespace
