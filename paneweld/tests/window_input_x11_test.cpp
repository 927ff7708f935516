// Pointer and keyboard input faked with XTEST: buttons and wheel steps, Shift keys with
// their sides, text, and repeats of a held key.
#include <gtest/gtest.h>

#include "paneweld/tests/x11_fixture.hpp"
#include "plarn/testing/x11_display.hpp"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace paneweld {
namespace {

using testing::HostWindow;
using testing::OpenView;
using testing::run_until;

// Fakes input at the X server over the host's connection and checks what the view's recorder logs
// once the loop has run. All tests but the hosted-view one build an InputFixture, which focuses
// the view, puts the pointer in it and empties the recorder. Calls to key() and button() then
// reach the server, and wait_for() runs the view's loop until enough log lines are there. Waits
// count from the last clearing of the log, so a second wait needs the running total. The keycodes
// are raw server codes, so the expected key names need a keymap that agrees with them.
constexpr unsigned kShiftL = 50;
constexpr unsigned kShiftR = 62;
constexpr unsigned kA = 38;

// Build it after the display check. A gtest ASSERT cannot stand in a constructor, so the XTEST
// query's result is stored in xtest and each test asserts it.
struct InputFixture {
    InputFixture() : view(host) {
        int ev = 0, err = 0, major = 0, minor = 0;
        xtest = XTestQueryExtension(host.dpy, &ev, &err, &major, &minor) != 0;
        // The view is already open here, since members are built before the body runs; earlier the
        // host window would have no child to find.
        child = host.only_child();
        // Keys go to the focus window; the pointer starts inside the view.
        XSetInputFocus(host.dpy, child, RevertToPointerRoot, CurrentTime);
        XTestFakeMotionEvent(host.dpy, DefaultScreen(host.dpy), 20, 30, CurrentTime);
        sync();
        // Setting up causes events of its own. Waiting for the motion and then clearing both log
        // and events lets a test count from zero.
        run_until(view.loop, [&] { return view.rec->count("CursorMoved") > 0; });
        view.rec->log.clear();
        view.rec->events.clear();
    }
    // Runs also when a failed ASSERT leaves a test early, perhaps with a key still down. The body
    // comes before the members are destroyed, so host.dpy can still be used.
    ~InputFixture() {
        // Nothing may stay held for the next test.
        for (unsigned k : {kShiftL, kShiftR, kA}) XTestFakeKeyEvent(host.dpy, k, False, CurrentTime);
        XSync(host.dpy, False);
    }
    // Returns once the server has handled the requests. The view's loop has not run by then, so
    // the recorder learns of them in wait_for().
    void sync() { XSync(host.dpy, False); }
    void key(unsigned code, bool down) {
        XTestFakeKeyEvent(host.dpy, code, down ? True : False, CurrentTime);
        sync();
    }
    void button(unsigned b) {
        XTestFakeButtonEvent(host.dpy, b, True, CurrentTime);
        XTestFakeButtonEvent(host.dpy, b, False, CurrentTime);
        sync();
    }
    // Waits for at least n, so surplus events do not make it fail; a test that needs an exact
    // number compares the log afterwards.
    bool wait_for(std::size_t n, const std::string& prefix = "") {
        return run_until(view.loop, [&] { return view.rec->count(prefix) >= n; });
    }

    // Order matters: view is built from host and is destroyed before it.
    HostWindow host;
    OpenView view;
    bool xtest = false;
    ::Window child = 0;
};

TEST(X11Input, ButtonsAndWheelSigns) {
    PLARN_REQUIRE_X11_DISPLAY();
    InputFixture f;
    ASSERT_TRUE(f.xtest);
    // A press away from the last position moves the cursor there first.
    XTestFakeMotionEvent(f.host.dpy, DefaultScreen(f.host.dpy), 40, 50, CurrentTime);
    XSync(f.host.dpy, False);
    XTestFakeButtonEvent(f.host.dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(f.host.dpy, 1, False, CurrentTime);
    f.sync();
    ASSERT_TRUE(f.wait_for(1, "ButtonReleased"));
    std::vector<std::string> pointer = f.view.rec->event_log();
    // Read from the back, since other events may come before these three. The motion was sent in
    // root coordinates and is expected as 40,50 in the view too, so the view's corner has to lie
    // at the root's origin.
    EXPECT_EQ(pointer.back(), "ButtonReleased Left");
    EXPECT_EQ(pointer[pointer.size() - 2], "ButtonPressed Left");
    EXPECT_EQ(pointer[pointer.size() - 3], "CursorMoved 40,50");
    f.view.rec->log.clear();
    // Seven clicks give ten entries: buttons 4 to 7 log one wheel step each and nothing for the
    // release, while 3, 2 and 8 log a press and a release. The third release therefore means the
    // last click has been read.
    for (unsigned b : {4U, 5U, 6U, 7U, 3U, 2U, 8U}) f.button(b);
    ASSERT_TRUE(f.wait_for(3, "ButtonReleased"));
    const std::vector<std::string> want = {
        "WheelScrolled Lines 0,1", "WheelScrolled Lines 0,-1", "WheelScrolled Lines 1,0",
        "WheelScrolled Lines -1,0", "ButtonPressed Right",     "ButtonReleased Right",
        "ButtonPressed Middle",     "ButtonReleased Middle",   "ButtonPressed Middle",
        "ButtonReleased Middle"};
    EXPECT_EQ(f.view.rec->event_log(), want);
}

TEST(X11Input, LeavingIntoAChildWindowIsNoExit) {
    PLARN_REQUIRE_X11_DISPLAY();
    InputFixture f;
    ASSERT_TRUE(f.xtest);
    // A window inside the view (as a GPU surface may make) takes the pointer.
    const ::Window inner = XCreateSimpleWindow(f.host.dpy, f.child, 50, 50, 20, 20, 0, 0, 0);
    XMapWindow(f.host.dpy, inner);
    // The inner window spans 50 to 69 on both axes, so 60,60 lies in it. X tells the view of this
    // with a LeaveNotify of detail NotifyInferior, which must not become CursorLeft.
    XTestFakeMotionEvent(f.host.dpy, DefaultScreen(f.host.dpy), 60, 60, CurrentTime);
    f.sync();
    // An event that should not come cannot be waited for, so the loop gets a fixed time.
    f.view.loop.run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(f.view.rec->count("CursorLeft"), 0U);
    XTestFakeMotionEvent(f.host.dpy, DefaultScreen(f.host.dpy), 500, 300, CurrentTime);  // out of the view
    f.sync();
    EXPECT_TRUE(f.wait_for(1, "CursorLeft"));
}

TEST(X11Input, ShiftKeysReportTheirSides) {
    PLARN_REQUIRE_X11_DISPLAY();
    InputFixture f;
    ASSERT_TRUE(f.xtest);
    f.key(kShiftL, true);
    f.key(kShiftL, false);
    ASSERT_TRUE(f.wait_for(2, "Key"));
    EXPECT_EQ(f.view.rec->matching("Key"),
              (std::vector<std::string>{"Key Down ShiftLeft Shift", "Key Up ShiftLeft Shift"}));
    std::vector<KeyboardEvent> keys;
    for (const Event& e : f.view.rec->events) {
        if (const auto* k = std::get_if<KeyboardEvent>(&e)) keys.push_back(*k);
    }
    ASSERT_EQ(keys.size(), 2U);
    EXPECT_EQ(keys[0].location, KeyLocation::Left);
    // X reports the modifiers as they were just before a key event: clear on this press, Shift on
    // its release. The expected bits are the other way round, so they describe the state after the
    // key.
    EXPECT_EQ(keys[0].modifiers.bits(), Modifiers::kShift);
    EXPECT_EQ(keys[1].modifiers.bits(), 0U);

    // Right Shift while Left is held: Down, although Shift was already set.
    f.view.rec->log.clear();
    f.key(kShiftL, true);
    f.key(kShiftR, true);
    // A goes down and up while both Shifts are held, hence the text "A". The right Shift's release
    // must still be an Up, although the left one keeps Shift set.
    f.key(kA, true);
    f.key(kA, false);
    f.key(kShiftR, false);
    f.key(kShiftL, false);
    ASSERT_TRUE(f.wait_for(6, "Key"));
    EXPECT_EQ(f.view.rec->matching("Key"),
              (std::vector<std::string>{"Key Down ShiftLeft Shift", "Key Down ShiftRight Shift", "Key Down KeyA A",
                                        "Key Up KeyA A", "Key Up ShiftRight Shift", "Key Up ShiftLeft Shift"}));
}

TEST(X11Input, IgnoredKeysGoOnToTheHostsWindow) {
    PLARN_REQUIRE_X11_DISPLAY();
    InputFixture f;
    ASSERT_TRUE(f.xtest);
    XSelectInput(f.host.dpy, f.host.window, KeyPressMask | KeyReleaseMask);
    bool ignore = true;
    f.view.rec->on_event = [&](Window&, const Event& e) {
        return std::holds_alternative<KeyboardEvent>(e) && ignore ? EventStatus::ignored() : EventStatus::captured();
    };
    f.key(kA, true);
    f.key(kA, false);
    ASSERT_TRUE(f.wait_for(2, "Key"));
    // Changed only after both events of the first stroke were answered; earlier, the release could
    // be captured and the host would get a lone press.
    ignore = false;
    f.key(kA, true);  // captured: the host sees nothing of this one
    f.key(kA, false);
    ASSERT_TRUE(f.wait_for(4, "Key"));
    // The first sync pushes out what the view's connection sent to the host window, the second
    // brings it into the host's queue. In the other order XPending could miss events still under
    // way.
    XSync(f.view.handle.window().x_display(), False);
    XSync(f.host.dpy, False);
    std::vector<int> got;
    while (XPending(f.host.dpy) > 0) {
        XEvent ev;
        XNextEvent(f.host.dpy, &ev);
        if (ev.type == KeyPress || ev.type == KeyRelease) {
            EXPECT_EQ(ev.xkey.window, f.host.window);
            EXPECT_EQ(ev.xkey.keycode, kA);
            // XSendEvent sets this flag, so the event was handed on by a client and not delivered
            // by the server itself.
            EXPECT_TRUE(ev.xkey.send_event);
            got.push_back(ev.type);
        }
    }
    EXPECT_EQ(got, (std::vector<int>{KeyPress, KeyRelease}));
}

// A top-level of ours hosting another of our views (the standalone's window and the
// editor's): X would give the key under the pointer to the hosted view, so that one
// selects no keys; the host sees each key first and hands on what it ignores.
TEST(X11Input, AHostedViewGetsTheKeysItsHostIgnores) {
    PLARN_REQUIRE_X11_DISPLAY();
    PollRunLoop loop;
    ScopedCurrentRunLoop scope(&loop);
    auto host_rec = std::make_shared<testing::Recorder>();
    auto child_rec = std::make_shared<testing::Recorder>();
    WindowHandle host = WindowHandle::open_top_level({WindowScalePolicy::system(), "host", 300, 200},
                                                     testing::record_into(host_rec));
    WindowHandle child = WindowHandle::open_parented(plarn::NativeParentView{host.window().x_window()},
                                                     {WindowScalePolicy::system(), "t", 300, 200},
                                                     testing::record_into(child_rec));
    ::Display* dpy = host.window().x_display();
    XWindowAttributes attrs{};
    // your_event_mask belongs to the asking connection, so the question goes over the layer's own
    // display; another connection would read its own mask.
    ASSERT_NE(XGetWindowAttributes(dpy, child.window().x_window(), &attrs), 0);
    EXPECT_EQ(attrs.your_event_mask & (KeyPressMask | KeyReleaseMask), 0);

    // The host keeps Space and ignores the rest.
    host_rec->on_event = [](Window&, const Event& e) {
        const auto* k = std::get_if<KeyboardEvent>(&e);
        if (k == nullptr) return EventStatus::ignored();
        return k->code == Code::Space ? EventStatus::captured() : EventStatus::ignored();
    };
    int ev = 0, err = 0, major = 0, minor = 0;
    ASSERT_NE(XTestQueryExtension(dpy, &ev, &err, &major, &minor), 0);
    ::Window moved = 0;
    int x = 0, y = 0;
    loop.run_for(std::chrono::milliseconds(50));
    // XTEST takes root coordinates, so the middle of the 300x200 view is translated to wherever
    // the top-level was placed.
    XTranslateCoordinates(dpy, child.window().x_window(), DefaultRootWindow(dpy), 150, 100, &x, &y, &moved);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
    // With the focus at PointerRoot, keys go to the window under the pointer, which puts the
    // hosted view in line for them.
    XSetInputFocus(dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
    for (const KeySym sym : {XK_space, XK_a}) {
        const KeyCode code = XKeysymToKeycode(dpy, sym);
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    }
    XSync(dpy, False);
    // Waits on the child because it is last to hear of a key; the time after it would bring in any
    // further keys handed on by mistake.
    ASSERT_TRUE(run_until(loop, [&] { return child_rec->count("Key") >= 2; })) << ::testing::PrintToString(host_rec->event_log());
    loop.run_for(std::chrono::milliseconds(50));
    // Two strokes make four key events at the host. Space's two stop there, and A's two go on to
    // the child.
    EXPECT_EQ(host_rec->count("Key"), 4u);
    EXPECT_EQ(child_rec->count("Key"), 2u);
    for (const Event& e : child_rec->events) {
        if (const auto* k = std::get_if<KeyboardEvent>(&e)) {
            EXPECT_EQ(k->code, Code::KeyA);
        }
    }
    // Child first: destroying the host's window would take the child's X window with it.
    child.close();
    host.close();
}

TEST(X11Input, AHeldKeyRepeats) {
    PLARN_REQUIRE_X11_DISPLAY();
    InputFixture f;
    ASSERT_TRUE(f.xtest);
    f.key(kA, true);
    // The server repeats a held key; with detectable auto-repeat no release comes
    // between the presses.
    ASSERT_TRUE(run_until(f.view.loop, [&] { return f.view.rec->count("Key Down KeyA a repeat") >= 1; },
                          std::chrono::milliseconds(5000)));
    f.key(kA, false);
    ASSERT_TRUE(f.wait_for(1, "Key Up"));
    // How many repeats arrive depends on the server's timing, so the checks cover both ends of the
    // list and the single release.
    const auto keys = f.view.rec->matching("Key");
    EXPECT_EQ(keys.front(), "Key Down KeyA a");
    EXPECT_EQ(keys.back(), "Key Up KeyA a");
    EXPECT_EQ(f.view.rec->count("Key Up"), 1U);
}

}  // namespace
}  // namespace paneweld
