// Off-screen renders need no X display: these cases run with DISPLAY unset.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <stdexcept>

// Has to come before glcorearb.h: without it that header declares only function pointer types, and
// the direct glEnable call in this file would not compile.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <imgui.h>

#include "plarn/core/log.hpp"
#include "plarn/gui/gpu.hpp"
#include "plarn/params/params.hpp"
#include "plarn/ui/draw_marker.hpp"
#include "plarn/ui/font.hpp"
#include "plarn/ui/offscreen_target.hpp"
#include "plarn/ui/screenshot.hpp"
#include "ui_test_support.hpp"

namespace plarn::ui {
namespace {

using test::kPanel;
using test::pixel;
using test::Rgba;

// The comma expression runs unsetenv while this namespace-scope constant is initialised, ahead of
// the test bodies, so no EGL display is opened with DISPLAY still set.
const bool kNoDisplay = (unsetenv("DISPLAY"), true);

PluginContext no_host() { return PluginContext{}; }

// Passes an empty font, so cases built on it need no font file. A case that draws text calls
// render_offscreen itself with the test font.
std::optional<EditorImage> render(std::uint32_t w, std::uint32_t h, float scale, std::shared_ptr<EditorBody> body,
                                  std::optional<Theme> theme = std::nullopt) {
    return render_offscreen(no_host(), w, h, {}, scale, theme, std::move(body));
}

TEST(OffscreenSize, PhysicalSidesTruncateAndRowsAlignTo256Bytes) {
    // 761 points at 1.5 make 1141.5, which truncates to 1141. A scale that is negative or NaN
    // gives 0, and a product past 32 bits saturates at 4294967295 instead of wrapping.
    const struct {
        float scale;
        std::uint32_t points;
        std::uint32_t side;
    } sides[] = {{2.0f, 100, 200}, {1.0f, 64, 64}, {1.5f, 761, 1141}, {0.001f, 100, 0},
                 {-1.0f, 100, 0},  {1e30f, 5, 4294967295u}, {std::numeric_limits<float>::quiet_NaN(), 10, 0}};
    for (const auto& c : sides) EXPECT_EQ(offscreen_side(c.scale, c.points), c.side) << c.scale << " " << c.points;

    // A row takes 4 bytes per pixel, rounded up to the next multiple of 256: 65 pixels are 260
    // bytes and take 512, while 64 pixels are exactly 256 and get no padding.
    const struct {
        std::uint32_t width;
        std::uint64_t pitch;
    } pitches[] = {{200, 1024}, {64, 256}, {65, 512}, {1, 256}, {1141, 4608}};
    for (const auto& c : pitches) EXPECT_EQ(readback_row_pitch(c.width), c.pitch) << c.width;
}

TEST(RenderOffscreen, ImageSizesFollowTheScaleAndUntouchedAreasShowThePanel) {
    // Widths 65 and 1141 leave padding at the end of each readback row, width 64 leaves none, and
    // 761 at 1.5 has a fractional physical side.
    const struct {
        std::uint32_t w, h;
        float scale;
        std::uint32_t pw, ph;
    } cases[] = {{100, 50, 2.0f, 200, 100}, {64, 10, 1.0f, 64, 10}, {65, 3, 1.0f, 65, 3}, {761, 20, 1.5f, 1141, 30}};
    for (const auto& c : cases) {
        auto img = render(c.w, c.h, c.scale, test::empty_body());
        ASSERT_TRUE(img) << c.w;
        EXPECT_EQ(img->width, c.pw);
        EXPECT_EQ(img->height, c.ph);
        // The returned rows are tightly packed. For 65x3 that is 780 bytes, where rows of 512
        // bytes would add up to 1536, so the padding must be dropped on the way out.
        ASSERT_EQ(img->rgba.size(), std::size_t{c.pw} * c.ph * 4);
        for (std::uint32_t y = 0; y < c.ph; y += 7) {
            for (std::uint32_t x = 0; x < c.pw; x += 13) ASSERT_EQ(pixel(*img, x, y), kPanel) << x << "," << y;
        }
    }
    EXPECT_EQ(render(100, 50, 2.0f, test::empty_body())->rgba.size(), 80000u);
}

TEST(RenderOffscreen, AnswersNoneForSidesItCannotDraw) {
    auto target = OffscreenTarget::create();
    ASSERT_TRUE(target);
    const std::uint32_t max = target->max_texture_side();
    EXPECT_GE(max, 4096u);
    // Counts body calls across the refused sizes. It has to stay 0, since a size must be refused
    // before the body runs and can have side effects.
    int ran = 0;
    auto body = test::body_of([&](GuiContext&, const PluginContext&) { ++ran; });
    // The limit applies to physical pixels: max points wide is fine at scale 1 but not at scale 2.
    // At 0.001, 100 points truncate to a side of 0, which is refused like an explicit 0.
    const struct {
        std::uint32_t w, h;
        float scale;
    } cases[] = {{0, 10, 1.0f},       {10, 0, 1.0f},       {100, 100, 0.001f}, {100, 100, -2.0f},
                 {max + 1, 10, 1.0f}, {10, max + 1, 1.0f}, {max, 10, 2.0f},    {4294967295u, 1, 1.0f}};
    for (const auto& c : cases) {
        EXPECT_FALSE(render(c.w, c.h, c.scale, body)) << c.w << "x" << c.h << "@" << c.scale;
    }
    EXPECT_EQ(ran, 0);
    // A null body is answered with an empty result too, even at a size that could be drawn.
    EXPECT_FALSE(render(10, 10, 1.0f, nullptr));
}

TEST(RenderOffscreen, ATopBandOfTenPointsAtScaleTwoColoursTwentyRows) {
    auto body = test::body_of([](GuiContext&, const PluginContext&) {
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(40, 10), IM_COL32(200, 40, 10, 255));
    });
    auto img = render(40, 30, 2.0f, body);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width, 80u);
    ASSERT_EQ(img->height, 60u);
    // Row 0 is the top of the image. GL counts rows from the bottom, so a readback without the
    // flip would put the band at rows 40 to 59.
    for (std::uint32_t y = 0; y < 60; ++y) {
        const Rgba want = y < 20 ? Rgba{200, 40, 10, 255} : kPanel;
        for (std::uint32_t x = 0; x < 80; ++x) ASSERT_EQ(pixel(*img, x, y), want) << x << "," << y;
    }
}

TEST(RenderOffscreen, StraightColoursBlendAsStraightAlphaAndMarkedPremultipliedOnesPassThrough) {
    // Over the panel (31, 31, 36): straight c at alpha a gives c·a + dst·(1 − a); a
    // premultiplied p gives p + dst·(1 − a).
    auto body = test::body_of([](GuiContext&, const PluginContext&) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Four 10-point squares side by side, each sampled at its centre below: half-transparent
        // white, an opaque colour, marked premultiplied bytes, and those same bytes again after
        // the mark has ended.
        dl->AddRectFilled(ImVec2(0, 0), ImVec2(10, 10), IM_COL32(255, 255, 255, 128));
        dl->AddRectFilled(ImVec2(10, 0), ImVec2(20, 10), IM_COL32(200, 100, 0, 255));
        begin_premultiplied(*dl);
        dl->AddRectFilled(ImVec2(20, 0), ImVec2(30, 10), IM_COL32(48, 100, 161, 102));
        end_premultiplied(*dl);
        dl->AddRectFilled(ImVec2(30, 0), ImVec2(40, 10), IM_COL32(48, 100, 161, 102));
    });
    auto img = render(40, 10, 1.0f, body);
    ASSERT_TRUE(img);
    // Allows a difference of 1 per channel, as the blending may round differently from lround. The
    // opaque square is compared exactly because none of the panel shows through it.
    auto near = [](Rgba got, Rgba want) {
        for (int i = 0; i < 4; ++i) {
            if (std::abs(int(got[i]) - int(want[i])) > 1) return false;
        }
        return true;
    };
    const double a = 128.0 / 255.0;
    const auto straight = [&](double c, double dst) { return std::uint8_t(std::lround(c * a + dst * (1 - a))); };
    // For red this is 255·0.502 + 31·0.498, about 143. The target's own alpha stays at 255 after
    // blending.
    EXPECT_TRUE(near(pixel(*img, 5, 5), Rgba{straight(255, 31), straight(255, 31), straight(255, 36), 255}));
    EXPECT_EQ(pixel(*img, 15, 5), (Rgba{200, 100, 0, 255}));
    const double pa = 102.0 / 255.0;
    const auto premul = [&](double p, double dst) { return std::uint8_t(std::lround(p + dst * (1 - pa))); };
    // Red comes to 48 + 31·0.6, about 67. Read as straight, the same bytes give 48·0.4 + 31·0.6,
    // about 38, so the last two squares tell the two modes apart.
    EXPECT_TRUE(near(pixel(*img, 25, 5), Rgba{premul(48, 31), premul(100, 31), premul(161, 36), 255}));
    // Unmarked, the same bytes are read as straight and darken.
    const auto as_straight = [&](double c, double dst) { return std::uint8_t(std::lround(c * pa + dst * (1 - pa))); };
    EXPECT_TRUE(near(pixel(*img, 35, 5), Rgba{as_straight(48, 31), as_straight(100, 31), as_straight(161, 36), 255}));
}

TEST(RenderOffscreen, LargeMeshesUseVertexOffsetsAndEveryCommandItsOwnClip) {
    // 24,000 rectangles of 4 vertices each pass the 16-bit index range.
    auto body = test::body_of([](GuiContext&, const PluginContext&) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Fills rows 0 to 119, 200 one-pixel rectangles to a row, with 96,000 vertices in all. The
        // red channel cycles with period 251, so a rectangle drawn from the wrong vertices shows
        // up as a wrong colour.
        for (int i = 0; i < 24000; ++i) {
            const float x = static_cast<float>(i % 200);
            const float y = static_cast<float>(i / 200);
            dl->AddRectFilled(ImVec2(x, y), ImVec2(x + 1, y + 1), IM_COL32(i % 251, 200, 0, 255));
        }
        // The new clip starts a draw command of its own. The blue rectangle is far larger than the
        // clip, so only the clip can keep it out of the pixels checked around it.
        dl->PushClipRect(ImVec2(10, 125), ImVec2(20, 130));
        dl->AddRectFilled(ImVec2(0, 120), ImVec2(200, 140), IM_COL32(0, 0, 255, 255));
        dl->PopClipRect();
    });
    auto img = render(200, 140, 1.0f, body);
    ASSERT_TRUE(img);
    // Rectangle 16383 uses vertices 65532 to 65535, the last that a 16-bit index reaches, and
    // 16384 starts at 65536. The pair straddles the point where a vertex offset becomes necessary.
    for (int i : {0, 16383, 16384, 20000, 23999}) {
        const auto x = static_cast<std::uint32_t>(i % 200);
        const auto y = static_cast<std::uint32_t>(i / 200);
        EXPECT_EQ(pixel(*img, x, y), (Rgba{static_cast<std::uint8_t>(i % 251), 200, 0, 255})) << i;
    }
    EXPECT_EQ(pixel(*img, 15, 127), (Rgba{0, 0, 255, 255}));
    // These four points lie left of, above, right of and below the clip, all inside the blue
    // rectangle, so each edge of the clip is tested separately.
    EXPECT_EQ(pixel(*img, 5, 127), kPanel);
    EXPECT_EQ(pixel(*img, 15, 122), kPanel);
    EXPECT_EQ(pixel(*img, 25, 127), kPanel);
    EXPECT_EQ(pixel(*img, 15, 133), kPanel);
}

TEST(RenderOffscreen, SameInputsRenderTheSameImage) {
    const auto& font = test::test_font();
    ASSERT_FALSE(font.empty()) << "fonts-dejavu-core is missing";
    auto body = test::body_of([](GuiContext& ctx, const PluginContext&) {
        ImGui::Text("Threshold -12.0 dB");
        ImGui::Button("Bypass");
        ctx.temp<int>("frames") += 1;
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(60, 60), 25, IM_COL32(64, 64, 77, 255), 48);
    });
    // Both calls share one body and one font, so state left behind by the first render would show
    // as a difference in the second.
    auto a = render_offscreen(no_host(), 200, 120, font, 1.5f, std::nullopt, body);
    auto b = render_offscreen(no_host(), 200, 120, font, 1.5f, std::nullopt, body);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->rgba, b->rgba);
    // The text and the button drew something other than the panel.
    std::size_t other = 0;
    // Scans the top 30 pixel rows, which are 20 points at scale 1.5. The circle begins at point
    // 35, so it cannot add to the count.
    for (std::uint32_t y = 0; y < 30; ++y) {
        for (std::uint32_t x = 0; x < 300; ++x) other += pixel(*a, x, y) != kPanel ? 1 : 0;
    }
    EXPECT_GT(other, 100u);
}

TEST(RenderOffscreen, PassesRepeatWhileTheLastAskedForARepaintUpToEight) {
    // A body that asks for `asks` more passes (at once or later), drawing its pass
    // number as the band width, so the image shows which pass was read back.
    const auto counting = [](int asks, int& passes, bool delayed) {
        // Holds the counter by reference, so the caller's variable must outlive the render. The
        // count runs across passes of a single render.
        return test::body_of([asks, &passes, delayed](GuiContext& ctx, const PluginContext&) {
            ++passes;
            if (passes <= asks) {
                if (delayed) {
                    ctx.request_repaint_after(std::chrono::milliseconds(500));
                } else {
                    ctx.request_repaint();
                }
            }
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(static_cast<float>(passes), 4),
                                                      IM_COL32(255, 255, 255, 255));
        });
    };
    // With 3 asks, passes 1 to 3 request another and pass 4 does not, giving 4. Asking 7 times
    // reaches 8 passes naturally, while 100 is cut off there. A delayed request counts like an
    // immediate one.
    const struct {
        int asks;
        bool delayed;
        int passes;
    } cases[] = {{0, false, 1}, {1, false, 2}, {3, false, 4}, {2, true, 3}, {7, false, 8}, {100, false, 8}};
    for (const auto& c : cases) {
        int passes = 0;
        const auto img = render(40, 10, 1.0f, counting(c.asks, passes, c.delayed));
        ASSERT_TRUE(img) << c.asks;
        EXPECT_EQ(passes, c.passes) << c.asks;
        // The last pass is the one read back.
        EXPECT_NE(pixel(*img, static_cast<std::uint32_t>(c.passes - 1), 1), kPanel) << c.asks;
        EXPECT_EQ(pixel(*img, static_cast<std::uint32_t>(c.passes) + 1, 1), kPanel) << c.asks;
    }
}

TEST(RenderOffscreen, AThemeReachesTheBodyWindow) {
    Theme t = default_theme();
    t.panel_fill = rgb(10, 200, 30);
    auto img = render(20, 20, 1.0f, test::empty_body(), t);
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(*img, 10, 10), (Rgba{10, 200, 30, 255}));
}

TEST(RenderOffscreen, GivesTheCallersContextsBack) {
    ImGuiContext* mine = ImGui::CreateContext();
    // CreateContext leaves an already current context in place, so this one is made current
    // explicitly.
    ImGui::SetCurrentContext(mine);
    const EGLDisplay display = gui::headless_egl_display();
    ASSERT_NE(display, EGL_NO_DISPLAY);
    const auto host = gui::create_gl_context(display, EGL_NO_CONFIG_KHR);
    ASSERT_NE(host.context, EGL_NO_CONTEXT);
    ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, host.context));

    // Runs with a foreign ImGui context and a foreign GL context current; the render switches to
    // its own and must restore both.
    EXPECT_TRUE(render(30, 30, 1.0f, test::empty_body()));
    EXPECT_EQ(ImGui::GetCurrentContext(), mine);
    EXPECT_EQ(eglGetCurrentContext(), host.context);

    // Unbound before it is destroyed, because EGL puts off destroying a context that is still
    // current.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, host.context);
    ImGui::DestroyContext(mine);
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    // Starting with nothing current, the render must leave nothing current, rather than its own
    // contexts.
    EXPECT_TRUE(render(30, 30, 1.0f, test::empty_body()));
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

TEST(RenderOffscreen, AFailingBodyPoisonsItsMutexAndTheNextRenderWorks) {
    bool fail = true;
    auto body = test::body_of([&](GuiContext&, const PluginContext&) {
        ImGui::BeginChild("inner", ImVec2(10, 10));
        // Throws between BeginChild and EndChild, leaving ImGui's window stack unbalanced. The
        // exception must reach the caller, and that half-finished frame must not disturb later
        // renders.
        if (fail) throw std::runtime_error("body failed");
        ImGui::EndChild();
    });
    EXPECT_THROW(render(30, 30, 1.0f, body), std::runtime_error);
    EXPECT_TRUE(body->poisoned());
    fail = false;
    // Uses the same body, already poisoned, so poisoning alone does not stop it from being drawn
    // again.
    EXPECT_TRUE(render(30, 30, 1.0f, body));
}

TEST(RenderOffscreen, GlErrorsAreLoggedNotThrown) {
    log::ScopedCapture capture;
    // 0xDEAD is no GL capability, so the call records an error that GL keeps until it is queried.
    // The image is still returned.
    auto body = test::body_of([](GuiContext&, const PluginContext&) { glEnable(0xDEAD); });
    EXPECT_TRUE(render(30, 30, 1.0f, body));
    ASSERT_GE(capture.count("plarn_ui::renderer"), 1u);
    EXPECT_EQ(capture.lines()[0].level, log::Level::Error);
}

TEST(RenderOffscreen, NamedTexturesArePremultipliedAtUploadAndDrawnByTheirGlName) {
    std::uintptr_t name = 0;
    auto body = test::body_of([&](GuiContext& ctx, const PluginContext&) {
        // Straight pixels: opaque green, and red at half alpha.
        const std::uint8_t px[8] = {0, 255, 0, 255, 255, 0, 0, 128};
        name = ctx.set_texture("two", 2, 1, px, true);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddImage(reinterpret_cast<ImTextureID>(name), ImVec2(0, 0), ImVec2(20, 10));
    });
    auto img = render(20, 10, 1.0f, body);
    ASSERT_TRUE(img);
    EXPECT_NE(name, 0u);
    // The two texels are stretched to 10 columns each, and columns 2 and 17 are sampled well away
    // from the seam at column 10.
    EXPECT_EQ(pixel(*img, 2, 5), (Rgba{0, 255, 0, 255}));
    const Rgba half = pixel(*img, 17, 5);  // 255·0.5 + 31·0.5, 31·0.5, 36·0.5
    EXPECT_NEAR(half[0], 143, 1);
    EXPECT_NEAR(half[1], 15, 1);
    EXPECT_NEAR(half[2], 18, 1);
}

TEST(OffscreenTarget, TexturesOutliveNoContextAndFreesReachTheRenderer) {
    auto target = OffscreenTarget::create();
    ASSERT_TRUE(target);
    // Held by pointer so that it can be destroyed after both targets, an order tested at the end.
    auto ctx = std::make_unique<GuiContext>();
    RawInput in;
    in.width = 8;
    in.height = 8;
    const std::uint8_t px[4] = {1, 2, 3, 4};
    std::uintptr_t first = 0, again = 0;
    ASSERT_TRUE(target->frame(*ctx, in, 8, 8, [&](GuiContext& c) { first = c.set_texture("t", 1, 1, px); }));
    ASSERT_TRUE(target->frame(*ctx, in, 8, 8, [&](GuiContext& c) { again = c.set_texture("t", 1, 1, px); }));
    EXPECT_NE(first, 0u);
    EXPECT_EQ(again, first);  // a set of the same name re-uploads the same texture
    // Within the frame that frees it, the name already looks up as nothing. The frame after it
    // uploads under a new name.
    ASSERT_TRUE(target->frame(*ctx, in, 8, 8, [&](GuiContext& c) {
        c.free_texture("t");
        EXPECT_FALSE(c.texture("t"));
    }));
    ASSERT_TRUE(target->frame(*ctx, in, 8, 8, [&](GuiContext& c) { c.set_texture("u", 1, 1, px); }));
    // Moved to another target, the context draws its text with an atlas made there.
    auto other = OffscreenTarget::create();
    ASSERT_TRUE(other);
    apply_font(*ctx, test::test_font());
    // Draws once on the first target with the new font before the move, so the context arrives at
    // the other target having already been used elsewhere.
    ASSERT_TRUE(target->frame(*ctx, in, 8, 8, [](GuiContext&) {}));
    in.width = 60;
    in.height = 20;
    ASSERT_TRUE(other->frame(*ctx, in, 60, 20, [](GuiContext&) { ImGui::Text("Wg"); }));
    auto moved = other->read_rgba();
    ASSERT_TRUE(moved);
    std::size_t lit = 0;
    for (std::uint32_t y = 0; y < 20; ++y) {
        // Text is 230 and the panel 31 in red, so a value above 150 is mostly glyph. Text drawn
        // with a missing atlas would not give the expected lit pixels.
        for (std::uint32_t x = 0; x < 60; ++x) lit += pixel(*moved, x, y)[0] > 150 ? 1 : 0;
    }
    EXPECT_GT(lit, 10u);
    // The GL context goes first: the GUI context must not touch the names it held.
    target.reset();
    other.reset();
    ctx.reset();
    // Outside any GL context, names are 0 and nothing breaks.
    GuiContext bare;
    bare.run(in, [](GuiContext& c) {
        const std::uint8_t p[4] = {};
        // One pixel needs 4 bytes, which matches the array. The 2x2 call below needs 16, and that
        // mismatch throws even without a GL context.
        EXPECT_EQ(c.set_texture("x", 1, 1, p), 0u);
        EXPECT_THROW(c.set_texture("y", 2, 2, p), std::invalid_argument);
    });
}

TEST(OffscreenTarget, KeepsItsContextAcrossFramesAndFailsAMapThatAnswersNull) {
    auto target = OffscreenTarget::create();
    ASSERT_TRUE(target);
    EXPECT_FALSE(target->read_rgba());  // nothing drawn yet
    GuiContext ctx;
    RawInput in;
    in.width = 16;
    in.height = 8;
    for (int i = 0; i < 3; ++i) {
        in.time = 0.1 * i;
        ASSERT_TRUE(target->frame(ctx, in, 16, 8, [](GuiContext&) {}));
    }
    target->finish();
    auto img = target->read_rgba();
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(*img, 3, 3), kPanel);
    // Arms a single failure: the next read throws, and the one after it must succeed on the same
    // frame, so a failed map may not leave the target unusable.
    target->fail_next_map();
    try {
        (void)target->read_rgba();
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "buffer map failed");
    }
    EXPECT_TRUE(target->read_rgba());
}

}  // namespace
}  // namespace plarn::ui
