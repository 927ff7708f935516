// The view factory over the product's own editor, through the test host: the
// container's size, a frame size the host cannot change, and a second factory call
// (the host's plug-in window closed and opened again) leaving one editor open.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "paneweld/display.hpp"
#include "paneweld/run_loop.hpp"
#include "plarn/au/au_view_factory.hpp"
#include "plarn/au/tests/support/au_test_host.hpp"
#include "plarn/testing/x11_display.hpp"

// After gtest: Xlib's None and Bool macros would break its headers.
#include <X11/Xlib.h>

namespace {

using namespace plarn::au;
using namespace plarn::au::testing;

struct Tree {
    Window parent = 0;
    unsigned width = 0, height = 0;
    unsigned children = 0;
};

Tree tree(AuParentView view) {
    Display* d = paneweld::shared_display();
    XSync(d, False);
    const auto w = static_cast<Window>(view);
    Tree t;
    Window root = 0;
    int x = 0, y = 0;
    unsigned border = 0, depth = 0;
    XGetGeometry(d, w, &root, &x, &y, &t.width, &t.height, &border, &depth);
    Window* children = nullptr;
    XQueryTree(d, w, &root, &t.parent, &children, &t.children);
    if (children != nullptr) XFree(children);
    return t;
}

class HostWindow {
public:
    HostWindow() {
        Display* d = paneweld::shared_display();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1700, 1100, 0, 0, 0);
        XMapWindow(d, window_);
        XSync(d, False);
        paneweld::set_current_run_loop(&loop_);
    }
    ~HostWindow() {
        paneweld::set_current_run_loop(nullptr);
        XDestroyWindow(paneweld::shared_display(), window_);
        XSync(paneweld::shared_display(), False);
    }
    Window window() const { return window_; }
    void pump() { loop_.run_for(std::chrono::milliseconds(60)); }

private:
    paneweld::PollRunLoop loop_;
    Window window_ = 0;
};

TEST(AuViewFactoryProduct, TheEditorsSizeWhateverTheHostAsksAndOneEditorAfterAReopen) {
    PLARN_REQUIRE_X11_DISPLAY();
    HostWindow host_window;
    {
        TestHost host;
        ASSERT_EQ(host.open_status(), noErr);
        UInt32 size = 0;
        EXPECT_EQ(host.property_info(kAudioUnitProperty_CocoaUI, 0, 0, &size, nullptr), noErr);
        EXPECT_EQ(size, 16u);

        auto first = au_view_factory(host.unit(), host_window.window());
        ASSERT_NE(first, nullptr);
        host_window.pump();
        Tree t = tree(first->window());
        EXPECT_EQ(t.parent, host_window.window());
        EXPECT_EQ(t.width, 1521u);
        EXPECT_EQ(t.height, 975u);
        EXPECT_EQ(t.children, 1u) << "the editor's window inside the container";

        first->set_frame_size(10, 10);
        t = tree(first->window());
        EXPECT_EQ(t.width, 1521u);
        EXPECT_EQ(t.height, 975u);

        // The host closed its plug-in window and opens it again: the runtime closes
        // the editor of the first container before it opens in the second.
        auto second = au_view_factory(host.unit(), host_window.window());
        ASSERT_NE(second, nullptr);
        host_window.pump();
        EXPECT_EQ(tree(first->window()).children, 0u);
        EXPECT_EQ(tree(second->window()).children, 1u);
        first.reset();
        host_window.pump();
        EXPECT_EQ(tree(second->window()).children, 1u);
    }
    host_window.pump();
}

}  // namespace
