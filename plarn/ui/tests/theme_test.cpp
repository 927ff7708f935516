/*
 * Checks the theme as plain data, without rendering: the palette's exact bytes, fading a colour in
 * linear light, and copying a theme into an ImGui style. The style test starts from the same
 * default theme whose bytes the palette test fixes, so a palette change has to be made in both.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include "plarn/ui/theme.hpp"

namespace plarn::ui {
namespace {

TEST(Theme, DefaultPalette) {
    const Theme t = default_theme();
    EXPECT_EQ(t.text, rgb(230, 230, 235));
    EXPECT_EQ(t.panel_fill, rgb(31, 31, 36));
    EXPECT_EQ(t.window_fill, rgb(46, 46, 56));
    EXPECT_EQ(t.faint_bg, rgb(46, 46, 56));
    EXPECT_EQ(t.extreme_bg, rgb(20, 20, 26));
    EXPECT_EQ(t.noninteractive, (WidgetVisuals{rgb(46, 46, 56), {1.0f, rgb(140, 140, 153)}}));
    EXPECT_EQ(t.inactive, (WidgetVisuals{rgb(64, 64, 77), {1.0f, rgb(230, 230, 235)}}));
    EXPECT_EQ(t.hovered, (WidgetVisuals{rgb(77, 77, 92), {1.5f, rgb(255, 255, 255)}}));
    EXPECT_EQ(t.active, (WidgetVisuals{rgb(77, 153, 242), {1.0f, rgb(255, 255, 255)}}));
    // Stored premultiplied: it is the active fill (77, 153, 242) faded to 0.4 in linear light,
    // with alpha 0.4·255 = 102.
    EXPECT_EQ(t.selection_fill, (Color32{48, 100, 161, 102}));
    EXPECT_EQ(t.selection_stroke, (Stroke{1.0f, rgb(77, 153, 242)}));
}

TEST(Theme, LinearMultiplyWorksInLinearLight) {
    EXPECT_EQ(linear_multiply(rgb(255, 255, 255), 1.0f), rgb(255, 255, 255));
    // Black has no light to lose, so only alpha changes: 127.5 rounds up to 128.
    EXPECT_EQ(linear_multiply(rgb(0, 0, 0), 0.5f), (Color32{0, 0, 0, 128}));
    // Half the light of white is not half its bytes.
    EXPECT_EQ(linear_multiply(rgb(255, 255, 255), 0.5f), (Color32{188, 188, 188, 128}));
}

TEST(Theme, ColoursLandInTheirStyleSlotsOverTheDarkStyle) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiStyle dark;
    ImGui::StyleColorsDark(&dark);
    ImGuiStyle style;
    apply_theme(style, default_theme());
    // Style colours are floats, so they are compared after conversion back to bytes.
    auto eq = [](ImVec4 v, int r, int g, int b, int a = 255) {
        return ImGui::ColorConvertFloat4ToU32(v) == IM_COL32(r, g, b, a);
    };
    EXPECT_TRUE(eq(style.Colors[ImGuiCol_Text], 230, 230, 235));
    // The window background comes from panel_fill, while window_fill goes to popups.
    EXPECT_TRUE(eq(style.Colors[ImGuiCol_WindowBg], 31, 31, 36));
    EXPECT_TRUE(eq(style.Colors[ImGuiCol_PopupBg], 46, 46, 56));
    EXPECT_TRUE(eq(style.Colors[ImGuiCol_Button], 64, 64, 77));
    EXPECT_TRUE(eq(style.Colors[ImGuiCol_ButtonHovered], 77, 77, 92));
    EXPECT_TRUE(eq(style.Colors[ImGuiCol_ButtonActive], 77, 153, 242));
    // The selection fill has no straight form: its channels are clamped.
    EXPECT_TRUE(eq(style.Colors[ImGuiCol_TextSelectedBg], 120, 250, 255, 102));
    // Untouched slots keep the dark style.
    for (int c : {ImGuiCol_Border, ImGuiCol_TitleBg, ImGuiCol_Tab, ImGuiCol_PlotLines}) {
        EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[c]), ImGui::ColorConvertFloat4ToU32(dark.Colors[c]));
    }
    ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace plarn::ui
