// A generic editor opened in a host's X window: the child it makes, what it paints, and
// how it and the host agree on sizes.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <thread>

#include <imgui.h>

#include "paneweld/run_loop.hpp"
#include "plarn/params/fatal.hpp"
#include "plarn/gui/x_scale.hpp"
#include "plarn/testing/x11_display.hpp"
#include "plarn/ui/tests/editor_fakes.hpp"

// Last: Xlib's macros (None, Status ...) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace plarn::ui {
namespace {

using namespace std::chrono_literals;
using Rgb = std::array<unsigned, 3>;

// The host: a connection of its own and a top-level window the editor opens in,
// redirected (Composite) so that parallel tests' windows cannot hide its pixels.
class HostWindow : public ::testing::Test {
protected:
    // Pins the display scale to 1.0, so that sizes and pixel positions in the tests do not depend
    // on the server's DPI. With no display named it stops there with dpy still null, which
    // TearDown checks before it touches the server.
    void SetUp() override {
        gui::set_display_scale_source([] { return std::optional<double>(1.0); });
        if (!testing::display_named()) return;
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        XSetWindowAttributes a{};
        a.event_mask = StructureNotifyMask;
        window = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 900, 700, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWEventMask, &a);
        int event_base = 0, error_base = 0;
        ASSERT_TRUE(XCompositeQueryExtension(dpy, &event_base, &error_base));
        XCompositeRedirectWindow(dpy, window, CompositeRedirectAutomatic);
        XMapWindow(dpy, window);
        // Waits until the server has created and mapped the window. The editor talks to the server
        // over another connection and could otherwise name a window that does not exist yet.
        XSync(dpy, False);
    }
    void TearDown() override {
        // The editor goes first, while the parent window of its child still exists.
        editor.reset();
        if (dpy != nullptr) {
            // Destroying a window twice raises BadWindow, and Xlib's default error handler ends
            // the process on it.
            if (!destroyed) XDestroyWindow(dpy, window);
            XCloseDisplay(dpy);
        }
        gui::set_display_scale_source({});
    }

    // The body counts its passes and fills a 20 x 10 rectangle in the top left corner, so a pixel
    // inside it proves that the body drew and one outside it shows the panel. min takes effect
    // just for a resizable editor.
    void make_editor(std::uint32_t w, std::uint32_t h, bool resizable = false, EditorSize min = {1, 1}) {
        auto body = std::make_unique<test::FnBody>([this](GuiContext&, const PluginContext&) {
            ++passes;
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(20, 10), IM_COL32(250, 10, 20, 255));
        });
        auto e = UiEditor<test::FakeParams>(params, w, h, std::move(body));
        if (resizable) {
            editor.emplace(std::move(e).with_resizable().with_min_size(min.width, min.height));
        } else {
            editor.emplace(std::move(e));
        }
    }
    void open() { editor->open(NativeParentView{window}, test::host_context(params, host)); }

    ::Window child() const {
        ::Window root = 0, parent = 0, *children = nullptr, out = 0;
        unsigned n = 0;
        // Yields 0 unless the host window has exactly one child. Two children therefore read as
        // none, which lets a test for a non-zero child also catch a leftover window.
        if (XQueryTree(dpy, window, &root, &parent, &children, &n) != 0 && n == 1) out = children[0];
        // XQueryTree allocates the list, so it is freed whatever the count was.
        if (children != nullptr) XFree(children);
        return out;
    }
    EditorSize child_size() const {
        const ::Window c = child();
        if (c == 0) return {};
        ::Window root = 0;
        int x = 0, y = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        if (XGetGeometry(dpy, c, &root, &x, &y, &w, &h, &border, &depth) == 0) return {};
        return {w, h};
    }
    Rgb pixel(int x, int y) const {
        const ::Window c = child();
        // Channels end at 255, so 999 equals no expected colour and a failed read makes a
        // comparison fail or a poll try again.
        if (c == 0) return {999, 999, 999};
        XSync(dpy, False);
        XImage* img = XGetImage(dpy, c, x, y, 1, 1, AllPlanes, ZPixmap);
        if (img == nullptr) return {999, 999, 999};
        const unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        // Reads a pixel laid out as 0xRRGGBB: 0x1f1f24 gives {31, 31, 36}, the panel colour.
        return {static_cast<unsigned>((p >> 16) & 0xff), static_cast<unsigned>((p >> 8) & 0xff),
                static_cast<unsigned>(p & 0xff)};
    }
    // Pumps the run loop in 10 ms slices on the test's own thread and checks the condition before
    // each. The editor's ticks need this loop, so sleeping instead would leave the window idle.
    // The condition runs many times and must bear repeating.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 4000ms) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            loop.run_for(10ms);
        }
        // One more check, for a change that came in the last slice.
        return done();
    }
    bool painted_panel() {
        // Both pixels must match in the same check: (100, 50) lies outside the body's rectangle
        // and (5, 5) inside it.
        return run_until([&] { return pixel(100, 50) == Rgb{31, 31, 36} && pixel(5, 5) == Rgb{250, 10, 20}; });
    }

    // Declared before the editor, and so destroyed after it: members go in reverse order, and
    // scope keeps a pointer to the loop.
    paneweld::PollRunLoop loop;
    paneweld::ScopedCurrentRunLoop scope{&loop};
    ::Display* dpy = nullptr;
    ::Window window = 0;
    bool destroyed = false;
    int passes = 0;
    std::shared_ptr<test::FakeParams> params = std::make_shared<test::FakeParams>();
    std::shared_ptr<test::HostLog> host = std::make_shared<test::HostLog>();
    std::optional<UiEditor<test::FakeParams>> editor;
};

TEST_F(HostWindow, TheChildAppearsAtItsSizeAndIsPainted) {
    PLARN_REQUIRE_X11_DISPLAY();
    make_editor(300, 200);
    open();
    ASSERT_NE(child(), 0U);
    EXPECT_EQ(child_size(), (EditorSize{300, 200}));
    ASSERT_NE(editor->core().handler()->renderer(), nullptr) << "no GL window surface";
    EXPECT_TRUE(painted_panel());
    EXPECT_GE(passes, 1);
    // The child opened at the editor's own size, so there was nothing to ask the host for.
    EXPECT_TRUE(host->resize_requests.empty());
}

TEST_F(HostWindow, AHostScaleSizesTheChildAndItsSurface) {
    PLARN_REQUIRE_X11_DISPLAY();
    make_editor(300, 200);
    open();
    ASSERT_TRUE(painted_panel());
    editor->set_scale_factor(2.0);
    // Logical 300 x 200 at scale 2 is 600 x 400 pixels.
    EXPECT_TRUE(run_until([&] { return child_size() == EditorSize{600, 400}; }));
    // The view's next report keeps the host's scale rather than Xvfb's 1.0.
    loop.run_for(400ms);
    EXPECT_EQ(editor->core().scale(), 2.0);
    ASSERT_NE(editor->core().handler()->renderer(), nullptr);
    EXPECT_EQ(editor->core().handler()->renderer()->width(), 600U);
    // At scale 2 the 20 x 10 rectangle covers 40 x 20 pixels, so (30, 15) is red here and would be
    // panel at scale 1. The point (500, 300) lies beyond the unscaled child, so the larger surface
    // must have been painted.
    EXPECT_TRUE(run_until([&] { return pixel(500, 300) == Rgb{31, 31, 36} && pixel(30, 15) == Rgb{250, 10, 20}; }));
}

TEST_F(HostWindow, AHostSizeBelowTheMinimumIsAskedForOnceAndApplied) {
    PLARN_REQUIRE_X11_DISPLAY();
    make_editor(400, 300, true, {200, 150});
    open();
    ASSERT_TRUE(painted_panel());
    // 120 x 90 is below the 200 x 150 minimum on both axes.
    XResizeWindow(dpy, child(), 120, 90);  // the host shrinks the editor's view
    XSync(dpy, False);
    EXPECT_TRUE(run_until([&] { return child_size() == EditorSize{200, 150}; }));
    // Leaves time for a second request to show up; the comparison below accepts exactly one.
    loop.run_for(400ms);
    EXPECT_EQ(host->resize_requests, (std::vector<EditorSize>{{200, 150}}));
    EXPECT_EQ(child_size(), (EditorSize{200, 150}));
    ASSERT_NE(editor->core().handler()->renderer(), nullptr);
    EXPECT_EQ(editor->core().handler()->renderer()->width(), 200U);
    // The whole child is painted, its lower right corner too.
    EXPECT_TRUE(run_until([&] { return pixel(195, 145) == Rgb{31, 31, 36} && pixel(5, 5) == Rgb{250, 10, 20}; }));
}

TEST_F(HostWindow, SetSizeWhileOpenResizesTheChildAfterTheDebounce) {
    PLARN_REQUIRE_X11_DISPLAY();
    make_editor(400, 300, true);
    open();
    ASSERT_TRUE(painted_panel());
    ASSERT_TRUE(editor->set_size(520, 260));
    // child_size asks the server without running the loop, so no tick can have come between.
    EXPECT_EQ(child_size(), (EditorSize{400, 300}));  // nothing before a tick
    EXPECT_TRUE(run_until([&] { return child_size() == EditorSize{520, 260}; }));
    // The point lies outside the old 400 x 300, so the surface has grown with the window.
    EXPECT_TRUE(run_until([&] { return pixel(510, 250) == Rgb{31, 31, 36}; }));
    EXPECT_TRUE(host->resize_requests.empty());
}

TEST_F(HostWindow, TheHostDestroyingItsWindowLeavesTheProcessAlive) {
    PLARN_REQUIRE_X11_DISPLAY();
    make_editor(300, 200);
    open();
    ASSERT_TRUE(painted_panel());
    // X destroys the subwindows along with their parent, so the editor's child disappears without
    // any call to the editor.
    XDestroyWindow(dpy, window);
    XSync(dpy, False);
    destroyed = true;
    EXPECT_TRUE(run_until([&] { return !editor->core().is_open(); }));
    const int before = passes;
    // A handler that was still ticking would now have a changed value to show.
    params->values[0] = 0.9;
    loop.run_for(200ms);
    EXPECT_EQ(passes, before);  // no ticks for a closed window
    // Closing is repeatable: both calls and the reset after them find a window that is already
    // gone.
    editor->close();
    editor->close();
    editor.reset();
    loop.run_for(50ms);
}

TEST_F(HostWindow, CloseThenOpenAgain) {
    PLARN_REQUIRE_X11_DISPLAY();
    make_editor(300, 200);
    open();
    ASSERT_TRUE(painted_panel());
    editor->close();
    // Polled, because the child is gone just when the server has carried out the destruction.
    EXPECT_TRUE(run_until([&] { return child() == 0; }));
    open();
    ASSERT_NE(child(), 0U);
    EXPECT_EQ(child_size(), (EditorSize{300, 200}));
    EXPECT_TRUE(painted_panel());
    // And an open over an open window leaves one child.
    open();
    // child() is non-zero for a single child alone, so a first window left behind would fail this
    // as surely as no window.
    EXPECT_TRUE(run_until([&] { return child() != 0; }));
    EXPECT_TRUE(painted_panel());
}

TEST_F(HostWindow, AParentThatIsNoWindowFailsAndLeavesTheEditorClosed) {
    PLARN_REQUIRE_X11_DISPLAY();
    make_editor(300, 200);
    // Two kinds of bad parent are tried: the id 0, and below it the id of a window that did exist.
    EXPECT_THROW(editor->open(NativeParentView{0}, test::host_context(params, host)), plarn::Fatal);
    EXPECT_FALSE(editor->core().is_open());
    const ::Window gone = XCreateSimpleWindow(dpy, window, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(dpy, gone);
    // The server must have destroyed the window before the editor names it over its own
    // connection.
    XSync(dpy, False);
    EXPECT_THROW(editor->open(NativeParentView{gone}, test::host_context(params, host)), plarn::Fatal);
    EXPECT_FALSE(editor->core().is_open());
    // The editor still opens where it can.
    open();
    EXPECT_TRUE(painted_panel());
}

}  // namespace
}  // namespace plarn::ui
