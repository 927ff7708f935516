// Windows on the X server: child windows in a host's window, their size, name and
// visual, resizing by the host, focus, the own top-level and a wrong parent.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <X11/Xatom.h>

#include "paneweld/display.hpp"
#include "paneweld/tests/x11_fixture.hpp"
#include "plarn/params/fatal.hpp"
#include "plarn/testing/x11_display.hpp"

namespace paneweld {
namespace {

using testing::HostWindow;
using testing::OpenView;
using testing::run_until;

// Checks real X windows from two sides: the view's own API and recorder, and a second connection,
// the host's, that looks at or changes the same windows. News from the server reaches the layer
// when its run loop reads the connection, so after a host's request the tests sync and then run
// the loop until the effect shows. Where no further event may come, they run it for a fixed time
// instead. The last test has no loop of its own, since open_blocking() runs one, and does its work
// from the frame callback.
TEST(X11Window, ANamedChildSizedLogicalTimesScale) {
    PLARN_REQUIRE_X11_DISPLAY();
    HostWindow host;
    ASSERT_NE(host.dpy, nullptr);
    OpenView v(host, {WindowScalePolicy::scale_factor(2.0), "t", 100, 50});
    const ::Window child = host.only_child();
    ASSERT_NE(child, 0U);
    XWindowAttributes attrs{};
    ASSERT_NE(XGetWindowAttributes(host.dpy, child, &attrs), 0);
    EXPECT_EQ(attrs.width, 200);
    EXPECT_EQ(attrs.height, 100);
    EXPECT_EQ(attrs.depth, 24);
    EXPECT_EQ(attrs.border_width, 0);
    EXPECT_EQ(attrs.visual->c_class, TrueColor);
    EXPECT_EQ(attrs.map_state, IsViewable);
    // The X window carries the view's name, which ties what the server lists to the view object.
    EXPECT_EQ(host.name_of(child), v.handle.state().platform.view->name());

    Window& w = v.handle.window();
    const RawWindowHandle raw = w.raw_window_handle();
    EXPECT_EQ(raw.window, child);
    EXPECT_EQ(raw.top_level, 0U);  // parented: no window of its own
    EXPECT_NE(raw.display, nullptr);
    const SurfaceTarget s = w.surface_target();
    EXPECT_EQ(s.window, child);
    EXPECT_EQ(s.depth, 24);
    EXPECT_NE(s.colormap, 0U);
    EXPECT_EQ(s.colormap, attrs.colormap);
    // Compared by id, since each connection has its own Visual structures and their pointers would
    // differ for the same visual.
    EXPECT_EQ(s.visual_id, XVisualIDFromVisual(attrs.visual));
    EXPECT_EQ(s.pixel_width, 200U);
    EXPECT_EQ(s.pixel_height, 100U);
    EXPECT_EQ(s.backing_scale, 2.0);
    // Mapping exposes the window: X keeps no pixels for it.
    EXPECT_TRUE(run_until(v.loop, [&] { return w.take_exposed(); }));
    // Taking the flag clears it, so one exposure is reported once.
    EXPECT_FALSE(w.take_exposed());
    // The frame timer runs on the loop.
    const int frames = v.rec->frames;
    v.loop.run_for(std::chrono::milliseconds(60));
    // A low bound, because the loop runs on the real clock and a busy machine may delay ticks.
    EXPECT_GE(v.rec->frames, frames + 2);
    EXPECT_EQ(v.rec->count("Resized"), 0U);  // the scale was given: nothing to report
}

TEST(X11Window, TheBuildStepCanMakeItsSurfaceAlready) {
    PLARN_REQUIRE_X11_DISPLAY();
    HostWindow host;
    PollRunLoop loop;
    ScopedCurrentRunLoop scope(&loop);
    SurfaceTarget seen;
    auto rec = std::make_shared<testing::Recorder>();
    // The recorder's own build step, wrapped below so that the surface can be looked at before the
    // handler is made.
    const BuildHandler record = testing::record_into(rec);
    WindowHandle h = WindowHandle::open_parented(
        plarn::NativeParentView{host.window}, {WindowScalePolicy::scale_factor(1.5), "t", 100, 60},
        [&](Window& w) {
            // Runs inside open_parented(), before the handle exists, so the X window must have
            // been created by now. 100x60 at scale 1.5 makes 150x90 pixels.
            seen = w.surface_target();
            return record(w);
        });
    EXPECT_NE(seen.display, nullptr);
    EXPECT_NE(seen.window, 0U);
    EXPECT_NE(seen.visual, nullptr);
    EXPECT_EQ(seen.pixel_width, 150U);
    EXPECT_EQ(seen.pixel_height, 90U);
    EXPECT_EQ(seen.backing_scale, 1.5);
    // The finished window is the one the build step saw; a surface made there would be useless if
    // the window were replaced later.
    EXPECT_EQ(seen.window, h.window().x_window());
    EXPECT_EQ(seen.display, h.window().x_display());
    h.close();
    EXPECT_EQ(h.window().surface_target().window, 0U);  // closed: nothing to draw on
}

TEST(X11Window, OwnResizeAndTheHostsResize) {
    PLARN_REQUIRE_X11_DISPLAY();
    HostWindow host;
    OpenView v(host);
    const ::Window child = host.only_child();
    // Our own resize: one Resized, and the X window follows.
    v.handle.window().resize(150.4, 80.5);
    // Reported from within resize(), before the loop runs. 150.4 rounds down to 150 and 80.5 up to
    // 81.
    EXPECT_EQ(v.rec->matching("Resized"), std::vector<std::string>{"Resized 150x81 @1"});
    v.loop.run_for(std::chrono::milliseconds(50));
    XWindowAttributes attrs{};
    XGetWindowAttributes(host.dpy, child, &attrs);
    EXPECT_EQ(attrs.width, 150);
    EXPECT_EQ(attrs.height, 81);
    EXPECT_EQ(v.rec->count("Resized"), 1U);  // the ConfigureNotify it caused adds none
    // The host resizes our window: one Resized.
    XResizeWindow(host.dpy, child, 300, 200);
    XSync(host.dpy, False);
    EXPECT_TRUE(run_until(v.loop, [&] { return v.rec->count("Resized") == 2; }));
    // The extra time lets a doubled report turn up before the whole list is compared.
    v.loop.run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(v.rec->matching("Resized"), (std::vector<std::string>{"Resized 150x81 @1", "Resized 300x200 @1"}));
    EXPECT_EQ(v.handle.state().platform.view->bounds(), (Size{300, 200}));
    // A host's content scale: same logical size, twice the pixels.
    v.handle.window().set_backing_scale(2.0);
    // 300x200 logical at scale 2 gives 600x400 pixels, again reported without running the loop.
    EXPECT_EQ(v.rec->matching("Resized").back(), "Resized 600x400 @2");
    v.loop.run_for(std::chrono::milliseconds(50));
    XGetWindowAttributes(host.dpy, child, &attrs);
    EXPECT_EQ(attrs.width, 600);
    EXPECT_EQ(attrs.height, 400);
    EXPECT_EQ(v.rec->count("Resized"), 3U);
    v.handle.window().set_backing_scale(1.0);
    // Sizes stay within what X can take.
    v.handle.window().resize(100000, 0);
    v.loop.run_for(std::chrono::milliseconds(50));
    XGetWindowAttributes(host.dpy, child, &attrs);
    // X holds sizes in 16 bits and rejects zero, so 100000 becomes 65535 and 0 becomes 1. Without
    // the limits the request would wrap around or fail.
    EXPECT_EQ(attrs.width, 65535);
    EXPECT_EQ(attrs.height, 1);
}

TEST(X11Window, FocusOfTheHostsTopLevel) {
    PLARN_REQUIRE_X11_DISPLAY();
    HostWindow host;
    OpenView v(host);
    XSetInputFocus(host.dpy, host.window, RevertToPointerRoot, CurrentTime);
    XSync(host.dpy, False);
    // The focus goes to the host's top-level, not to the view, and the view still has to report
    // it.
    EXPECT_TRUE(run_until(v.loop, [&] { return v.rec->count("Focused") == 1; }));
    XSetInputFocus(host.dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(host.dpy, False);
    EXPECT_TRUE(run_until(v.loop, [&] { return v.rec->count("Unfocused") == 1; }));
    // Moving the focus to PointerRoot can itself send FocusIn events with a pointer detail to
    // windows under the pointer. They must not count as a new focus.
    EXPECT_EQ(v.rec->count("Focused"), 1U);
}

TEST(X11Window, DestroyNotifyClosesTheWindow) {
    PLARN_REQUIRE_X11_DISPLAY();
    HostWindow host;
    OpenView v(host);
    // Destroyed over the host's connection, so the layer learns of it when its loop reads the
    // event.
    XDestroyWindow(host.dpy, host.only_child());
    XSync(host.dpy, False);
    EXPECT_TRUE(run_until(v.loop, [&] { return !v.handle.window().is_open(); }));
    EXPECT_EQ(v.loop.timer_count(), 0U);
    EXPECT_EQ(v.loop.watch_count(), 0U);  // the last window gave up the descriptor
    EXPECT_FALSE(display_lost());
}

TEST(X11Window, TheDescriptorMovesToAWindowStillOpen) {
    PLARN_REQUIRE_X11_DISPLAY();
    HostWindow host;
    // Held by pointer so that the test can close this view halfway through, while the second one
    // stays open.
    auto first = std::make_unique<OpenView>(host);
    PollRunLoop other_loop;
    auto rec = std::make_shared<testing::Recorder>();
    WindowHandle second;
    {
        ScopedCurrentRunLoop scope(&other_loop);
        second = WindowHandle::open_parented(plarn::NativeParentView{host.window},
                                             {WindowScalePolicy::system(), "t", 50, 50}, testing::record_into(rec));
    }
    // Both windows share one connection, and one loop watches its descriptor: that of the window
    // opened first.
    EXPECT_EQ(first->loop.watch_count(), 1U);
    EXPECT_EQ(other_loop.watch_count(), 0U);
    first.reset();  // closes the holder: the descriptor goes to the second window's loop
    // Had the watch gone away with its holder, the second window would stay open but hear nothing
    // more from the server.
    EXPECT_EQ(other_loop.watch_count(), 1U);
    second.window().resize(80, 60);
    XWindowAttributes attrs{};
    XSync(host.dpy, False);
    ::Window child = host.only_child();
    // The first view's window is gone, so the only child is the second's. Its answer to this
    // resize can arrive only through the watch that moved to other_loop.
    XResizeWindow(host.dpy, child, 70, 40);
    XSync(host.dpy, False);
    // The full text is needed, since the window's own resize to 80x60 logs a Resized entry as
    // well.
    EXPECT_TRUE(run_until(other_loop, [&] { return rec->count("Resized 70x40") == 1; }));
    second.close();
    EXPECT_EQ(other_loop.watch_count(), 0U);
    EXPECT_EQ(other_loop.timer_count(), 0U);
    (void)attrs;
}

TEST(X11Window, TheOwnTopLevelsViewFollowsItsSize) {
    PLARN_REQUIRE_X11_DISPLAY();
    HostWindow test;
    PollRunLoop loop;
    ScopedCurrentRunLoop scope(&loop);
    auto rec = std::make_shared<testing::Recorder>();
    WindowHandle h = WindowHandle::open_top_level({WindowScalePolicy::system(), "Plain title", 120, 90},
                                                  testing::record_into(rec));
    const RawWindowHandle raw = h.window().raw_window_handle();
    ASSERT_NE(raw.top_level, 0U);
    // The view is a window of its own inside the top-level; drawing goes to the inner one, title
    // and outer size belong to the outer one.
    ASSERT_NE(raw.window, raw.top_level);
    char* name = nullptr;
    ASSERT_NE(XFetchName(test.dpy, raw.top_level, &name), 0);  // ASCII: a plain STRING
    EXPECT_STREQ(name, "Plain title");
    // XFetchName allocates the string, and the caller has to free it.
    XFree(name);
    // What a window manager's resize of the top-level does.
    XResizeWindow(test.dpy, raw.top_level, 320, 240);
    XSync(test.dpy, False);
    // The top-level was resized, but the report is the view's: the layer passes the new size on to
    // the inner window.
    EXPECT_TRUE(run_until(loop, [&] { return rec->count("Resized") == 1; }));
    EXPECT_EQ(rec->matching("Resized"), std::vector<std::string>{"Resized 320x240 @1"});
    // Our resize moves both windows.
    h.window().resize(200, 100);
    loop.run_for(std::chrono::milliseconds(50));
    XWindowAttributes attrs{};
    XGetWindowAttributes(test.dpy, raw.top_level, &attrs);
    EXPECT_EQ(attrs.width, 200);
    EXPECT_EQ(attrs.height, 100);
    // One entry for the outside resize and one for ours; the events that our own resize causes add
    // none.
    EXPECT_EQ(rec->count("Resized"), 2U);
}

TEST(X11Window, VisibleWhileMappedAndNotFullyCoveredInAShownHostWindow) {
    PLARN_REQUIRE_X11_DISPLAY();
    HostWindow host;
    ASSERT_NE(host.dpy, nullptr);
    OpenView v(host);
    Window& w = v.handle.window();
    EXPECT_TRUE(run_until(v.loop, [&] { return w.is_visible(); }));
    // Another top-level over the whole host window.
    XSetWindowAttributes a{};
    // Keeps a window manager from moving or framing the cover, so it lies where it is put, over
    // the host window.
    a.override_redirect = True;
    const ::Window cover = XCreateWindow(host.dpy, DefaultRootWindow(host.dpy), 0, 0, 800, 600, 0, CopyFromParent,
                                         InputOutput, CopyFromParent, CWOverrideRedirect, &a);
    XMapRaised(host.dpy, cover);
    XSync(host.dpy, False);
    // Each step waits on the loop, because visibility changes only when the server's event has
    // been read.
    EXPECT_TRUE(run_until(v.loop, [&] { return !w.is_visible(); }));
    XUnmapWindow(host.dpy, cover);
    XSync(host.dpy, False);
    EXPECT_TRUE(run_until(v.loop, [&] { return w.is_visible(); }));
    XDestroyWindow(host.dpy, cover);
    // The host hides its window, and shows it again.
    XUnmapWindow(host.dpy, host.window);
    XSync(host.dpy, False);
    // With the host window unmapped the view itself stays mapped and gets no UnmapNotify of its
    // own, so its visibility has to follow the host's window too.
    EXPECT_TRUE(run_until(v.loop, [&] { return !w.is_visible(); }));
    XMapWindow(host.dpy, host.window);
    XSync(host.dpy, False);
    EXPECT_TRUE(run_until(v.loop, [&] { return w.is_visible(); }));
    // The host unmaps the view itself.
    XUnmapWindow(host.dpy, host.only_child());
    XSync(host.dpy, False);
    // Here the view alone is unmapped while its host window stays shown.
    EXPECT_TRUE(run_until(v.loop, [&] { return !w.is_visible(); }));
    v.handle.close();
    // Closing leaves the Window object in place as long as the handle lives, so w can still be
    // asked.
    EXPECT_FALSE(w.is_visible());
}

TEST(X11Window, AWrongParentIsFatal) {
    PLARN_REQUIRE_X11_DISPLAY();
    auto rec = std::make_shared<testing::Recorder>();
    const WindowOpenOptions opts{WindowScalePolicy::system(), "t", 10, 10};
    // Two kinds of wrong parent: no id at all, and an id that belongs to no window, which only the
    // server can tell. Both must end in the same message.
    for (std::uintptr_t id : {std::uintptr_t{0}, std::uintptr_t{0x1FFFFFFF}}) {
        try {
            (void)WindowHandle::open_parented(plarn::NativeParentView{id}, opts, testing::record_into(rec));
            ADD_FAILURE() << "opened in " << id;
        } catch (const plarn::Fatal& e) {
            EXPECT_STREQ(e.what(), "Not an X11 window");
        }
    }
    // The failed request costs the window, not the connection, which later tests in this process
    // go on using.
    EXPECT_FALSE(display_lost());
}

TEST(X11Window, OwnTopLevelHasItsTitleAndClosesOnDeleteWindow) {
    PLARN_REQUIRE_X11_DISPLAY();
    HostWindow test;  // only for the test's own connection
    auto rec = std::make_shared<testing::Recorder>();
    ::Window top = 0;
    bool sent = false;
    // open_blocking() does not return until the window has closed, so whatever needs the open
    // window has to happen in a frame.
    rec->on_frame = [&](Window& w) {
        // Frames may go on after the message is sent; a second run would send it again and log the
        // titles twice.
        if (sent) return;
        sent = true;
        // Kept outside the callback, because the id is needed after the close to ask whether the
        // window still exists.
        top = w.raw_window_handle().top_level;
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = top;
        ev.xclient.message_type = XInternAtom(test.dpy, "WM_PROTOCOLS", False);
        // The layout of a WM_PROTOCOLS message: format 32, with the protocol atom first and a
        // timestamp second. Xlib passes such items as long, whatever the size of a long.
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(test.dpy, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        // With no event mask X delivers the message to the client that created the window. The
        // layer cannot act on it before this callback returns, so the title can still be read
        // below.
        XSendEvent(test.dpy, top, False, NoEventMask, &ev);
        XSync(test.dpy, False);
        // The title, as a window manager reads it.
        for (const char* prop : {"WM_NAME", "_NET_WM_NAME"}) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            // The length counts 32-bit units, so 64 allows 256 bytes. AnyPropertyType accepts
            // whatever type is stored and reports it, which lets the log show it.
            XGetWindowProperty(test.dpy, top, XInternAtom(test.dpy, prop, False), 0, 64, False, AnyPropertyType,
                               &type, &format, &count, &after, &data);
            // A missing property leaves data null and adds no entry, so the comparison after the
            // loop fails and names the property.
            if (data != nullptr) {
                char* type_name = XGetAtomName(test.dpy, type);
                rec->log.push_back(std::string(prop) + " " + type_name + " " +
                                   std::string(reinterpret_cast<char*>(data), count));
                XFree(type_name);
                XFree(data);
            }
        }
    };
    // Returns once the window closed.
    WindowHandle::open_blocking({WindowScalePolicy::system(), "Parvolent \xC3\xA9", 120, 90}, testing::record_into(rec));
    // The title is not plain ASCII, so even WM_NAME is expected as UTF8_STRING, unlike the plain
    // title's STRING.
    EXPECT_EQ(rec->matching("WM_NAME"), std::vector<std::string>{"WM_NAME UTF8_STRING Parvolent \xC3\xA9"});
    EXPECT_EQ(rec->matching("_NET_WM_NAME"),
              std::vector<std::string>{"_NET_WM_NAME UTF8_STRING Parvolent \xC3\xA9"});
    // Asking a window to close announces it to the handler first.
    EXPECT_EQ(rec->count("WillClose"), 1U);
    // The top-level is gone: asking about it fails (on the test's connection, whose
    // errors would otherwise end the test). The destroy went out on the layer's own
    // connection, which this one's XSync does not order, so give the server a moment.
    const XErrorHandler previous = XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    XWindowAttributes attrs{};
    Status exists = 1;
    // Up to 200 tries with 5 ms between them, about a second in all; the loop ends at the first
    // query that fails.
    for (int i = 0; i < 200 && exists != 0; ++i) {
        XSync(test.dpy, False);
        exists = XGetWindowAttributes(test.dpy, top, &attrs);
        if (exists != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(exists, 0);
    // The error handler belongs to the whole process; left in place, the one above would swallow
    // errors in later tests.
    XSetErrorHandler(previous);
}

}  // namespace
}  // namespace paneweld
