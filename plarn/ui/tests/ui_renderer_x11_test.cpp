// The window renderer on the X server: a child window inside a top-level one, as an
// editor sits inside a host's view.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <imgui.h>

#include "plarn/core/log.hpp"
#include "plarn/gui/editor_scale.hpp"
#include "plarn/gui/x_scale.hpp"
#include "plarn/testing/x11_display.hpp"
#include "plarn/ui/ui_renderer.hpp"

namespace plarn::ui {
namespace {

using Rgb = std::array<unsigned, 3>;

class ChildWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::display_named()) return;
        // As the windowing layer does: an X error on our connection must not end the
        // process.
        previous_handler_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        const int screen = DefaultScreen(display_);
        parent_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 300, 200, 0, 0, 0);
        child_ = XCreateSimpleWindow(display_, parent_, 0, 0, 120, 80, 0, 0, 0);
        // Window tests share one server and their windows overlap; an obscured window
        // loses what is drawn under the others. Redirected, ours keeps its own pixels.
        int event_base = 0, error_base = 0;
        ASSERT_TRUE(XCompositeQueryExtension(display_, &event_base, &error_base));
        XCompositeRedirectWindow(display_, parent_, CompositeRedirectAutomatic);
        XMapWindow(display_, parent_);
        XMapWindow(display_, child_);
        XSync(display_, False);
        XWindowAttributes attrs{};
        XGetWindowAttributes(display_, child_, &attrs);
        visual_ = XVisualIDFromVisual(attrs.visual);
    }
    void TearDown() override {
        if (display_ == nullptr) return;
        XDestroyWindow(display_, child_);
        XDestroyWindow(display_, parent_);
        XCloseDisplay(display_);
        XSetErrorHandler(previous_handler_);
    }

    std::unique_ptr<UiRenderer> renderer(std::uint32_t w, std::uint32_t h,
                                         std::shared_ptr<std::atomic<bool>> lost = nullptr) {
        return UiRenderer::from_window(reinterpret_cast<gui::XDisplay*>(display_), child_, visual_, w, h,
                                       std::move(lost));
    }

    void paint(UiRenderer& r, GuiContext& ctx, const std::function<void(GuiContext&)>& body) {
        UiRenderer::Current current(r);
        ASSERT_TRUE(current.ok() || r.lost());
        RawInput in;
        in.width = static_cast<float>(r.width());
        in.height = static_cast<float>(r.height());
        const auto out = ctx.run(in, body);
        r.render(out);
    }

    // The window's pixel, read back from the server once presentation has reached it.
    Rgb at(int x, int y) {
        XSync(display_, False);
        XImage* img = XGetImage(display_, child_, x, y, 1, 1, AllPlanes, ZPixmap);
        if (img == nullptr) return {999, 999, 999};
        const unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return {static_cast<unsigned>((p >> 16) & 0xff), static_cast<unsigned>((p >> 8) & 0xff),
                static_cast<unsigned>(p & 0xff)};
    }

    Rgb settled(int x, int y, Rgb want) {
        Rgb got{};
        for (int i = 0; i < 50; ++i) {
            got = at(x, y);
            if (got == want) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return got;
    }

    Display* display_ = nullptr;
    XErrorHandler previous_handler_ = nullptr;
    ::Window parent_ = 0;
    ::Window child_ = 0;
    VisualID visual_ = 0;
};

TEST_F(ChildWindow, ASurfacePresentsThePanelAndWhatTheBodyDraws) {
    PLARN_REQUIRE_X11_DISPLAY();
    auto r = renderer(120, 80);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width(), 120u);
    EXPECT_EQ(r->height(), 80u);
    EXPECT_EQ(r->max_texture_side(), 16384u);
    GuiContext ctx;
    paint(*r, ctx, [](GuiContext&) {});
    EXPECT_EQ(settled(60, 40, Rgb{31, 31, 36}), (Rgb{31, 31, 36}));
    paint(*r, ctx, [](GuiContext&) {
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(20, 10), IM_COL32(250, 10, 20, 255));
    });
    EXPECT_EQ(settled(5, 5, Rgb{250, 10, 20}), (Rgb{250, 10, 20}));
    EXPECT_EQ(at(60, 40), (Rgb{31, 31, 36}));
    EXPECT_EQ(r->lost(), false);
    EXPECT_GE(r->last_acquire().count(), 0);
}

TEST_F(ChildWindow, SizesAreCheckedAndClampedToTheMaximumTextureSide) {
    PLARN_REQUIRE_X11_DISPLAY();
    EXPECT_FALSE(renderer(0, 80));
    EXPECT_FALSE(renderer(120, 0));
    EXPECT_FALSE(UiRenderer::from_window(nullptr, child_, visual_, 10, 10, nullptr));
    EXPECT_FALSE(UiRenderer::from_window(reinterpret_cast<gui::XDisplay*>(display_), 0, visual_, 10, 10, nullptr));
    // A window the host has destroyed already, and a visual no config has.
    const ::Window gone = XCreateSimpleWindow(display_, parent_, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(display_, gone);
    XSync(display_, False);
    EXPECT_FALSE(UiRenderer::from_window(reinterpret_cast<gui::XDisplay*>(display_), gone, visual_, 10, 10, nullptr));
    EXPECT_FALSE(UiRenderer::from_window(reinterpret_cast<gui::XDisplay*>(display_), child_, 0xfffff, 10, 10, nullptr));

    auto big = renderer(20000, 30);  // the first surface is clamped like every later one
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width(), big->max_texture_side());
    EXPECT_EQ(big->height(), 30u);
    big.reset();  // EGL gives a window one surface at a time

    auto r = renderer(120, 80);
    ASSERT_TRUE(r);
    r->resize(0, 500);
    EXPECT_EQ(r->width(), 120u);
    EXPECT_EQ(r->height(), 80u);
    r->resize(500, 0);
    EXPECT_EQ(r->height(), 80u);
    r->resize(100000, 64);
    EXPECT_EQ(r->width(), r->max_texture_side());
    EXPECT_EQ(r->height(), 64u);
}

TEST_F(ChildWindow, AnInjectedDeviceLossSetsTheFlagAndWarnsOnce) {
    PLARN_REQUIRE_X11_DISPLAY();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto r = renderer(120, 80, flag);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->robust());  // llvmpipe offers lose-context-on-reset
    GuiContext ctx;
    paint(*r, ctx, [](GuiContext&) {});
    EXPECT_FALSE(flag->load());

    log::ScopedCapture capture;
    r->simulate_device_loss();
    int drawn = 0;
    paint(*r, ctx, [&](GuiContext&) { ++drawn; });
    paint(*r, ctx, [&](GuiContext&) { ++drawn; });
    EXPECT_TRUE(flag->load());
    EXPECT_TRUE(r->lost());
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].target, "plarn_ui::renderer");
    EXPECT_EQ(lines[0].message, "GPU device lost (Unknown): simulated device loss");
    // The passes still ran (the handler decides what to do), the renderer drew nothing.
    EXPECT_EQ(drawn, 2);
    r.reset();  // teardown of a lost renderer
    // A rebuild on the same window works.
    auto again = renderer(120, 80);
    ASSERT_TRUE(again);
    GuiContext fresh;
    paint(*again, fresh, [](GuiContext&) {});
    EXPECT_EQ(settled(60, 40, Rgb{31, 31, 36}), (Rgb{31, 31, 36}));
}

TEST_F(ChildWindow, TheServersScaleIsOneWithoutXftDpi) {
    PLARN_REQUIRE_X11_DISPLAY();
    const char* resources = XResourceManagerString(display_);
    if (resources != nullptr && gui::parse_xft_dpi(resources)) GTEST_SKIP() << "this server sets Xft.dpi";
    EXPECT_EQ(gui::display_scale_factor(), 1.0);
    gui::clear_scale_override();
    EXPECT_EQ(gui::initial_editor_scale(), 1.0);
    EXPECT_EQ(gui::query_backing_scale(NativeParentView{parent_}), 1.0);
}

}  // namespace
}  // namespace plarn::ui
