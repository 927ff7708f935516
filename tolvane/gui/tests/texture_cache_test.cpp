// The per-context texture caches and the textured quad in the painter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "plarn/ui/gui_context.hpp"
#include "plarn/ui/offscreen_target.hpp"
#include "tolvane/gui/embedded_images.hpp"
#include "tolvane/gui/kit_images.hpp"
#include "tolvane/gui/texture_cache.hpp"

namespace tolvane::gui::textures {
namespace {

const bool kNoDisplay = (unsetenv("DISPLAY"), true);

// A small opaque background: 3 x 2 RGB, from the kit's own decoder's other side.
std::vector<unsigned char> tiny_background() {
    // pot_l5 stands in for a background image: any embedded PNG decodes.
    const auto png = kit_image_png(KitImage::pot_l5);
    return {png.begin(), png.end()};
}

TEST(TextureCache, OneDecodePerContextAndKeyAndTheKitSetIsShared) {
    const auto bg = tiny_background();
    plarn::ui::GuiContext ctx;
    const auto a = UiTextures::get_with_bg(ctx, "test:bg_a", bg);
    // The same key returns the same bundle: nothing is decoded again (even if the
    // bytes passed were different, they are not read).
    const auto again = UiTextures::get_with_bg(ctx, "test:bg_a", std::span<const unsigned char>());
    EXPECT_EQ(a, again);
    const auto b = UiTextures::get_with_bg(ctx, "test:bg_b", bg);
    EXPECT_NE(a, b);
    // Two bundles share one set of widget images.
    const auto shared = SharedTextures::get(ctx);
    EXPECT_EQ(SharedTextures::get(ctx), shared);
    EXPECT_EQ(a->mask_a, shared->mask_a);
    EXPECT_EQ(b->mask_b, shared->mask_b);
    EXPECT_EQ(a->pot_l8, b->pot_l8);
    const auto* stored = ctx.find_temp<std::shared_ptr<const UiTextures>>(ui_textures_key("test:bg_a"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(*stored, a);

    // Every kit texture and both backgrounds are named textures of the context; the
    // masks stay images.
    for (const KitImageInfo& info : kKitImages) {
        EXPECT_EQ(ctx.texture(info.texture_name).has_value(), !info.texture_name.empty()) << info.file_name;
    }
    EXPECT_TRUE(ctx.texture("test:bg_a"));
    EXPECT_TRUE(ctx.texture("test:bg_b"));
    EXPECT_EQ(shared->mask_a->width, 209u);
    EXPECT_EQ(shared->mask_b->height, 209u);

    // A new context decodes and registers everything again.
    plarn::ui::GuiContext other;
    EXPECT_FALSE(other.texture("tolvane:pot_l1"));
    const auto c = UiTextures::get_with_bg(other, "test:bg_a", bg);
    EXPECT_NE(c, a);
    EXPECT_NE(SharedTextures::get(other), shared);
    EXPECT_TRUE(other.texture("tolvane:pot_l1"));
}

TEST(TextureCache, AGarbageBackgroundRaisesTheDecodersText) {
    plarn::ui::GuiContext ctx;
    const std::vector<unsigned char> garbage{1, 2, 3, 4, 5, 6, 7, 8, 9};
    try {
        (void)UiTextures::get_with_bg(ctx, "test:bad", garbage);
        FAIL() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to read embedded PNG header: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(ctx.find_temp<std::shared_ptr<const UiTextures>>(ui_textures_key("test:bad")), nullptr);
}

TEST(TextureCache, UnderAGlContextTexturesGetNamesAndAreUploaded) {
    auto target = plarn::ui::OffscreenTarget::create();
    if (!target) GTEST_SKIP() << "no off-screen GL context";
    plarn::ui::GuiContext ctx;
    std::shared_ptr<const UiTextures> bundle;
    plarn::ui::RawInput in;
    in.width = 64;
    in.height = 64;
    ASSERT_TRUE(target->frame(ctx, in, 64, 64, [&](plarn::ui::GuiContext& c) {
        bundle = UiTextures::get_with_bg(c, "test:bg", tiny_background());
    }));
    ASSERT_TRUE(bundle);
    EXPECT_NE(bundle->background, 0u);
    EXPECT_NE(bundle->pot_l1, 0u);
    EXPECT_NE(bundle->toggle_bottom, 0u);
    EXPECT_NE(bundle->pot_l1, bundle->pot_l2);
}

TEST(TexturedQuad, OneMeshBoundToItsTextureInThePainter) {
    plarn::ui::GuiContext ctx;
    plarn::ui::RawInput in;
    in.width = 200;
    in.height = 200;
    std::uint32_t first = 0;
    std::uint32_t before = 0;
    unsigned quad_commands = 0;
    std::vector<ImDrawVert> vertices;
    ImTextureID bound = nullptr;
    (void)ctx.run(in, [&](plarn::ui::GuiContext&) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(ImVec2(0, 0), ImVec2(4, 4), IM_COL32_WHITE);
        before = static_cast<std::uint32_t>(dl->VtxBuffer.Size);
        first = draw_textured_quad(*dl, 77, Rgba8{255, 255, 255, 128}, 100.0f, 50.0f, 40.0f, 20.0f, 1.5707964f);
        vertices.assign(dl->VtxBuffer.Data + first, dl->VtxBuffer.Data + first + 4);
        for (const ImDrawCmd& cmd : dl->CmdBuffer) {
            if (cmd.TextureId == reinterpret_cast<ImTextureID>(77)) {
                bound = cmd.TextureId;
                quad_commands += cmd.ElemCount == 6 ? 1u : 0u;
            }
        }
        // The painter is back on the atlas for what follows.
        EXPECT_NE(dl->_CmdHeader.TextureId, reinterpret_cast<ImTextureID>(77));
    });
    EXPECT_EQ(first, before);
    EXPECT_EQ(bound, reinterpret_cast<ImTextureID>(77));
    EXPECT_EQ(quad_commands, 1u);
    ASSERT_EQ(vertices.size(), 4u);
    EXPECT_NEAR(vertices[0].pos.x, 110.0f, 1e-4f);
    EXPECT_NEAR(vertices[0].pos.y, 30.0f, 1e-4f);
    EXPECT_EQ(vertices[0].uv.x, 0.0f);
    EXPECT_EQ(vertices[1].uv.x, 1.0f);
    EXPECT_NEAR(vertices[1].pos.y, 70.0f, 1e-4f);
    EXPECT_EQ(vertices[2].col, IM_COL32(255, 255, 255, 128));
}

}  // namespace
}  // namespace tolvane::gui::textures
