// The product's editor in the built bundle, opened by the test host inside an X
// window of its own and run on the host's run loop: the sizes a host sees, the
// deferred opening, the painted child window, and what is left after removed.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "plarn/testing/x11_display.hpp"
#include "plarn/vst3/tests/vst3_fixture.hpp"

// Last: Xlib's macros (None, Status ...) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace plarn::vst3::testing {
namespace {

using namespace std::chrono_literals;

// Turns a rectangle into text so that EXPECT_EQ compares all four edges at once and a failure
// prints the numbers instead of raw bytes.
std::string str(const ViewRect& r) {
    return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + "}";
}

// The host: a connection of its own, a top-level window redirected (Composite) so
// that other tests' windows cannot hide its pixels, the run loop and the frame.
class Vst3EditorX11 : public ::testing::Test {
protected:
    // Without a named display this returns early and leaves dpy, window and plugin unset. That is
    // why each test starts with PLARN_REQUIRE_X11_DISPLAY, before it dereferences plugin.
    void SetUp() override {
        if (!plarn::testing::display_named()) return;
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        window = make_window();
        plugin = make_plugin();
        ASSERT_TRUE(*plugin);
    }
    // Order matters: the views go before the plug-in that made them, the loop then runs once more
    // while the windows still exist, and the connection closes last. A view that the test never
    // attached or already removed gets another removed call here.
    void TearDown() override {
        for (IPlugView* v : views) {
            (void)v->vtbl->removed(v);
            (void)vst3::release(v);
        }
        plugin.reset();
        pump(50ms);
        if (dpy != nullptr) {
            for (::Window w : windows) XDestroyWindow(dpy, w);
            XCloseDisplay(dpy);
        }
    }

    ::Window make_window() {
        XSetWindowAttributes a{};
        // The checks in this helper and in create_view are EXPECT, not ASSERT, because a fatal
        // assertion can only return from a void function.
        a.event_mask = StructureNotifyMask;
        // At 1600 by 1000 the window holds the whole editor at its initial 1521 by 975, so no part
        // of the child is clipped when its pixels are read.
        const ::Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1600, 1000, 0, CopyFromParent,
                                         InputOutput, CopyFromParent, CWEventMask, &a);
        int event_base = 0, error_base = 0;
        EXPECT_TRUE(XCompositeQueryExtension(dpy, &event_base, &error_base));
        XCompositeRedirectWindow(dpy, w, CompositeRedirectAutomatic);
        XMapWindow(dpy, w);
        // The editor may reach this window over another connection, so the server must have
        // processed the creation before the id is handed out. Otherwise the request could still
        // sit in this connection's buffer.
        XSync(dpy, False);
        windows.insert(w);
        return w;
    }
    IPlugView* create_view(Plugin& p) {
        IPlugView* v = p.e().createView(p.controller, "editor");
        if (v != nullptr) {
            // The frame is set before attached is called, so the view already knows its host's run
            // loop when it opens.
            EXPECT_EQ(v->vtbl->setFrame(v, frame.iface()), kResultOk);
            // Keeps the reference that createView returned; TearDown releases it. A test that
            // releases a view itself must also erase it from this list.
            views.push_back(v);
        }
        return v;
    }
    tresult attach(IPlugView* v, ::Window parent) {
        // The window id itself travels in the pointer argument. It is not the address of a
        // variable holding the id.
        return v->vtbl->attached(v, reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent)),
                                 kPlatformTypeX11EmbedWindowID);
    }
    ::Window child_of(::Window parent) const {
        ::Window root = 0, up = 0, *children = nullptr, out = 0;
        unsigned n = 0;
        XSync(dpy, False);
        // Gives 0 for no child, for several children and for a failed query alike, so a nonzero
        // result also proves that exactly one child exists.
        if (XQueryTree(dpy, parent, &root, &up, &children, &n) != 0 && n == 1) out = children[0];
        if (children != nullptr) XFree(children);
        return out;
    }
    unsigned children_of(::Window parent) const {
        ::Window root = 0, up = 0, *children = nullptr;
        unsigned n = 0;
        XSync(dpy, False);
        // A failed query counts as 0 children, so the answer means something only while the parent
        // exists.
        if (XQueryTree(dpy, parent, &root, &up, &children, &n) == 0) return 0;
        if (children != nullptr) XFree(children);
        return n;
    }
    // Distinct colours on a grid over the child window.
    std::size_t colours(::Window w) const {
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(dpy, w, &attrs) == 0) return 0;
        XImage* img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                                AllPlanes, ZPixmap);
        if (img == nullptr) return 0;
        std::set<unsigned long> seen;
        // Sampling every seventh pixel keeps the scan short: 1521 by 975 gives 218 columns and 140
        // rows, 30520 reads. A window filled with one colour yields 1, so the tests take more than
        // 1 as painted; a failed read yields 0 and the caller simply polls again.
        for (int y = 0; y < attrs.height; y += 7) {
            for (int x = 0; x < attrs.width; x += 7) seen.insert(XGetPixel(img, x, y));
        }
        XDestroyImage(img);
        return seen.size();
    }
    // Runs for the full duration whatever happens, which suits checks that something does not
    // occur. Use pump_until to wait for something that should.
    void pump(std::chrono::milliseconds for_) {
        const auto end = std::chrono::steady_clock::now() + for_;
        while (std::chrono::steady_clock::now() < end) (void)loop.poll(5);
    }
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 8000ms) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            (void)loop.poll(10);
        }
        // One last look after the deadline, so that a condition met by the final poll still
        // counts.
        return done();
    }

    ::Display* dpy = nullptr;
    ::Window window = 0;
    std::set<::Window> windows;
    // Declared before frame, which takes its address, and so also destroyed after it.
    HostRunLoop loop;
    HostFrame frame{&loop};
    std::unique_ptr<Plugin> plugin;
    std::vector<IPlugView*> views;
};

TEST_F(Vst3EditorX11, TheHostSeesTheEditorsSizesInPixels) {
    PLARN_REQUIRE_X11_DISPLAY();
    IPlugView* v = create_view(*plugin);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->vtbl->isPlatformTypeSupported(v, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(v->vtbl->isPlatformTypeSupported(v, kPlatformTypeNSView), kResultFalse);
    ViewRect r{};
    ASSERT_EQ(v->vtbl->getSize(v, &r), kResultOk);
    EXPECT_EQ(str(r), str(ViewRect{0, 0, 1521, 975}));
    EXPECT_EQ(v->vtbl->canResize(v), kResultTrue);
    r = {0, 0, 1000, 800};
    ASSERT_EQ(v->vtbl->checkSizeConstraint(v, &r), kResultOk);
    // The width is kept and the height follows the editor's proportions: 1000 * 975 / 1521 is
    // about 641.03, hence 641 rather than the requested 800.
    EXPECT_EQ(str(r), str(ViewRect{0, 0, 1000, 641}));

    void* obj = nullptr;
    ASSERT_EQ(vst3::query_interface(v, IPlugViewContentScaleSupport::iid, &obj), kResultOk);
    auto* scale = static_cast<IPlugViewContentScaleSupport*>(obj);
    ASSERT_EQ(scale->vtbl->setContentScaleFactor(scale, 2.0f), kResultOk);
    (void)vst3::release(scale);
    // Filled in again because checkSizeConstraint writes its answer into the same rectangle.
    r = {0, 0, 1000, 800};
    ASSERT_EQ(v->vtbl->checkSizeConstraint(v, &r), kResultOk);
    // The same request now grows. The doubled editor is 3042 by 1950, and 1522 by 976 is about
    // half of that, whereas at factor 1 the width of 1000 was accepted.
    EXPECT_EQ(str(r), str(ViewRect{0, 0, 1522, 976}));
    ASSERT_EQ(v->vtbl->getSize(v, &r), kResultOk);
    EXPECT_EQ(str(r), str(ViewRect{0, 0, 3042, 1950}));
}

TEST_F(Vst3EditorX11, OpensAtActivationPaintsAndLeavesNothingAfterRemoved) {
    PLARN_REQUIRE_X11_DISPLAY();
    IPlugView* v = create_view(*plugin);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(attach(v, window), kResultOk);
    pump(50ms);
    // attached has answered kResultOk although no child exists yet: success here means the parent
    // was accepted, not that the editor is open.
    EXPECT_EQ(children_of(window), 0u);  // waits for the component
    ASSERT_EQ(plugin->activate(true), kResultOk);
    // No pump comes between activation and this query, so the child must be created inside the
    // activate call itself.
    const ::Window child = child_of(window);
    ASSERT_NE(child, 0u);
    EXPECT_EQ(loop.registered_timers(), 1);  // the frame timer
    EXPECT_GE(loop.registered_fds(), 1);     // the display, and the restart eventfd
    EXPECT_TRUE(pump_until([&] { return colours(child) > 1; })) << "the editor never painted";

    EXPECT_EQ(v->vtbl->removed(v), kResultOk);
    // Checked without pumping: removed has to take down the window, timer and descriptors before
    // it returns, since a host may destroy the parent straight afterwards.
    EXPECT_EQ(children_of(window), 0u);
    EXPECT_EQ(loop.registered_timers(), 0);
    EXPECT_EQ(loop.registered_fds(), 0);
    // The running totals must match as well as the current count, so each registration made along
    // the way was paired with an unregistration.
    EXPECT_EQ(loop.fd_registrations, loop.fd_unregistrations);
    // And again in the same window.
    ASSERT_EQ(attach(v, window), kResultOk);
    EXPECT_NE(child_of(window), 0u);
    EXPECT_EQ(v->vtbl->removed(v), kResultOk);
    EXPECT_EQ(loop.registered_timers(), 0);
}

TEST_F(Vst3EditorX11, RemovedBeforeActivationMeansNoWindowEver) {
    PLARN_REQUIRE_X11_DISPLAY();
    IPlugView* v = create_view(*plugin);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(attach(v, window), kResultOk);
    // Removing the view has to cancel the pending opening; otherwise the activation below would
    // create a child for a view the host has already let go.
    EXPECT_EQ(v->vtbl->removed(v), kResultOk);
    ASSERT_EQ(plugin->activate(true), kResultOk);
    pump(50ms);
    EXPECT_EQ(children_of(window), 0u);
    EXPECT_EQ(loop.registered_timers(), 0);
}

TEST_F(Vst3EditorX11, AParentThatIsNoWindowOpensNothing) {
    PLARN_REQUIRE_X11_DISPLAY();
    // Activated first, so that attached tries to open at once and its own return value reports the
    // bad parent.
    ASSERT_EQ(plugin->activate(true), kResultOk);
    IPlugView* v = create_view(*plugin);
    ASSERT_NE(v, nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(attach(v, 0x7FFFFFF), kResultFalse);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Not an X11 window"), std::string::npos) << printed;
    // The failed attempt must leave no timer or descriptor behind, or the host would keep calling
    // into an editor that never opened.
    EXPECT_EQ(loop.registered_timers(), 0);
    EXPECT_EQ(loop.registered_fds(), 0);
    // The view still opens in a real one.
    ASSERT_EQ(attach(v, window), kResultOk);
    EXPECT_NE(child_of(window), 0u);
}

TEST_F(Vst3EditorX11, AParentDestroyedWhileAttachedLeavesTheHostRunning) {
    PLARN_REQUIRE_X11_DISPLAY();
    ASSERT_EQ(plugin->activate(true), kResultOk);
    IPlugView* v = create_view(*plugin);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(attach(v, window), kResultOk);
    ASSERT_NE(child_of(window), 0u);
    pump(100ms);
    // Destroying a window also destroys its children, so the editor loses its child without a
    // removed call. The sync makes this happen before the loop runs again.
    XDestroyWindow(dpy, window);
    XSync(dpy, False);
    // TearDown destroys whatever is still listed. A second XDestroyWindow on this id would raise
    // BadWindow, on which Xlib's default handler ends the process.
    windows.erase(window);
    pump(300ms);
    EXPECT_EQ(v->vtbl->removed(v), kResultOk);
    EXPECT_EQ(loop.registered_timers(), 0);
    EXPECT_EQ(loop.registered_fds(), 0);
    // The plug-in goes on: a new window gets a painted editor.
    const ::Window again = make_window();
    ASSERT_EQ(attach(v, again), kResultOk);
    const ::Window child = child_of(again);
    ASSERT_NE(child, 0u);
    EXPECT_TRUE(pump_until([&] { return colours(child) > 1; }));
}

TEST_F(Vst3EditorX11, TheDisplayStaysWatchedWhileAnyEditorIsOpen) {
    PLARN_REQUIRE_X11_DISPLAY();
    ASSERT_EQ(plugin->activate(true), kResultOk);
    auto second = make_plugin();
    ASSERT_TRUE(*second);
    ASSERT_EQ(second->activate(true), kResultOk);
    const ::Window other = make_window();
    IPlugView* a = create_view(*plugin);
    IPlugView* b = create_view(*second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(attach(a, window), kResultOk);
    ASSERT_EQ(attach(b, other), kResultOk);
    // Timers are per editor while the display watch is shared, so two editors give 2 timers but 1
    // + 2 = 3 descriptors.
    EXPECT_EQ(loop.registered_timers(), 2);
    // One display watch for the process, and each component's restart eventfd.
    EXPECT_EQ(loop.registered_fds(), 3);
    EXPECT_EQ(a->vtbl->removed(a), kResultOk);
    EXPECT_EQ(loop.registered_timers(), 1);
    EXPECT_EQ(loop.registered_fds(), 2);  // the display moved to the other editor
    const ::Window child = child_of(other);
    ASSERT_NE(child, 0u);
    // Painting after the first editor has gone shows that the remaining one is still served,
    // beyond what the counts alone can tell.
    EXPECT_TRUE(pump_until([&] { return colours(child) > 1; }));
    EXPECT_EQ(b->vtbl->removed(b), kResultOk);
    EXPECT_EQ(loop.registered_timers(), 0);
    EXPECT_EQ(loop.registered_fds(), 0);
    // The view of the second plug-in must be released before that plug-in is reset below, so both
    // are released here and erased, which keeps TearDown from touching them again.
    for (IPlugView* v : {a, b}) {
        (void)vst3::release(v);
        std::erase(views, v);
    }
    second.reset();
}

}  // namespace
}  // namespace plarn::vst3::testing
