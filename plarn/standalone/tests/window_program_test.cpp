// The standalone's window with the real program: parvolent_standalone -v as a child
// process on a private JACK dummy server (jackd) and this process's X display,
// driven through XTest as a user at the keyboard would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plarn/standalone/tests/preset_fixture.hpp"
#include "plarn/testing/x11_display.hpp"
#include "support/child_process.hpp"
#include "support/jack_test_server.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using plarn::standalone::testing::ChildProcess;
using plarn::standalone::testing::Environment;
using plarn::standalone::testing::JackTestServer;
using plarn::standalone::testing::TempDir;

using plarn::standalone::testing::standalone_program_path;
using plarn::standalone::testing::environment_with;
// Polls `done` every 20 ms until it holds or `limit` has passed (longer than the
// support's own default: the program under test starts an audio server's clients).
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    // The condition is checked once more after the deadline, so one that came true during the last
    // 20 ms sleep still counts.
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// XQueryTree lists the children from the bottom of the stack to the top, and the tests rely on
// that order to tell the editor's view from the strip. Xlib allocates the array, so it is copied
// and freed here; without children, or on failure, the result is empty.
std::vector<::Window> children_of(::Display* dpy, ::Window w) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* kids = nullptr;
    unsigned n = 0;
    std::vector<::Window> out;
    if (XQueryTree(dpy, w, &root, &parent, &kids, &n) != 0) out.assign(kids, kids + n);
    if (kids != nullptr) XFree(kids);
    return out;
}

std::string name_of(::Display* dpy, ::Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(dpy, w, &name) != 0 && name != nullptr) out = name;
    if (name != nullptr) XFree(name);
    return out;
}

// Starts from a zeroed struct, so a failed query reads as size 0 and as map state IsUnmapped,
// which is 0.
XWindowAttributes attributes(::Display* dpy, ::Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, w, &a);
    return a;
}

// Each test gets its own JACK server, home directory and connection to the X display, and starts
// the program itself, because some need another environment. GoogleTest runs TearDown even when
// SetUp skipped or failed, so TearDown checks the pointers it uses.
class StandaloneWindow : public ::testing::Test {
protected:
    void SetUp() override {
        PLARN_REQUIRE_X11_DISPLAY();
        if (!JackTestServer::available()) GTEST_SKIP() << "jackd is not installed (package jackd2)";
        ASSERT_TRUE(fs::exists(standalone_program_path()))
            << "build parvolent_standalone first: " << standalone_program_path();
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr) << "cannot open the X display";
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(dpy_, &event_base, &error_base, &major, &minor)) << "no XTest";
        server_ = std::make_unique<JackTestServer>();
        ASSERT_TRUE(server_->up()) << "the JACK server did not come up:\n" << server_->log();
    }

    void TearDown() override {
        if (program_) program_->terminate(2s);
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
    }

    // Later entries win: first the server's settings, then the temporary HOME, then what the test
    // passes, so a test can replace DISPLAY.
    Environment program_env(const Environment& more = {}) const {
        Environment extra = server_->client_environment();
        extra["HOME"] = home_.path().string();
        for (const auto& [k, v] : more) extra[k] = v;
        return environment_with(extra);
    }

    void start(const Environment& more = {}) {
        program_ = std::make_unique<ChildProcess>(std::vector<std::string>{standalone_program_path().string(), "-v"},
                                                  program_env(more));
    }

    // The program's top-level, once it is mapped.
    ::Window find_window() {
        ::Window found = 0;
        // Stops early when the program has exited, so a failed start doesn't cost the full 20 s;
        // the result is then 0 unless the window was seen in that same round. The name alone is
        // not enough, since a window can carry it before it is mapped.
        eventually([&] {
            for (::Window w : children_of(dpy_, DefaultRootWindow(dpy_))) {
                if (name_of(dpy_, w) == "Parvolent" && attributes(dpy_, w).map_state == IsViewable) found = w;
            }
            return found != 0 || program_->poll().has_value();
        });
        return found;
    }

    // XTest takes screen coordinates, so the window's centre is translated to the root window
    // first. With the focus at PointerRoot, where an X server starts it, keys go to the window
    // under the pointer, which is why the key tests call this before key().
    void pointer_over(::Window w) {
        const XWindowAttributes a = attributes(dpy_, w);
        ::Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), a.width / 2, a.height / 2, &x, &y, &child);
        XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, CurrentTime);
        XSync(dpy_, False);
        std::this_thread::sleep_for(100ms);
    }

    // Presses the held key first and releases it last: key(XK_o, XK_Control_L) sends Control down,
    // o down, o up, Control up. The display's current mapping turns each keysym into a keycode.
    // XSync pushes the events out of Xlib's buffer.
    void key(KeySym sym, std::optional<KeySym> held = std::nullopt) {
        const KeyCode code = XKeysymToKeycode(dpy_, sym);
        if (held) XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, *held), True, CurrentTime);
        XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
        if (held) XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, *held), False, CurrentTime);
        XSync(dpy_, False);
    }

    bool err_has(const std::string& part) {
        return eventually([&] { return contains(program_->err(), part); }, 10s);
    }

    ::Display* dpy_ = nullptr;
    TempDir home_;
    std::unique_ptr<JackTestServer> server_;
    // Declared last and so destroyed first: the program is gone before its server and its home
    // directory.
    std::unique_ptr<ChildProcess> program_;
};

TEST_F(StandaloneWindow, ShowsTheEditorAndAnswersItsKeysUntilTheWindowIsClosed) {
    start();
    const ::Window top = find_window();
    ASSERT_NE(top, 0u) << program_->err();

    // The window's view, and the editor's own view inside it (with the menu strip);
    // the window maps before the editor opens in it.
    const std::vector<::Window> views = children_of(dpy_, top);
    ASSERT_EQ(views.size(), 1u);
    std::vector<::Window> editor;
    ASSERT_TRUE(eventually([&] {
        editor = children_of(dpy_, views[0]);
        return editor.size() == 2;
    })) << program_->err();
    // rfind with position 0 matches only at the start of the name, so this is a prefix test.
    EXPECT_EQ(name_of(dpy_, editor[0]).rfind("PaneweldNSView_", 0), 0u);

    // The editor's view is the one under the pointer; the keys still reach the window.
    pointer_over(top);
    key(XK_space);
    EXPECT_TRUE(err_has("transport: playing\n")) << program_->err();
    key(XK_o, XK_Control_L);
    EXPECT_TRUE(err_has("output: OFF")) << program_->err();
    key(XK_o, XK_Control_L);
    EXPECT_TRUE(err_has("output: ON")) << program_->err();

    // No window manager enforces the hints here: the window does.
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(dpy_, top, &hints, &supplied), 0);
    ASSERT_TRUE(hints.flags & PMinSize);
    // 700 x 300 is meant to lie below the minimum, which is read from the window's own hints
    // rather than written here. The window can have the wrong size for a moment before the program
    // corrects it, so the result is polled.
    XResizeWindow(dpy_, top, 700, 300);
    XSync(dpy_, False);
    EXPECT_TRUE(eventually([&] {
        const XWindowAttributes a = attributes(dpy_, top);
        return a.width == hints.min_width && a.height == hints.min_height;
    })) << attributes(dpy_, top).width << " x " << attributes(dpy_, top).height << ", minimum " << hints.min_width
        << " x " << hints.min_height;

    // This is the message a window manager sends when the user closes a window. The protocol atom
    // goes into l[0] as 32-bit data, and with NoEventMask the server delivers the event to the
    // client that created the window.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = top;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, top, False, NoEventMask, &ev);
    XSync(dpy_, False);
    // Closing the window takes the ordinary way out, with exit code 0 and the farewell; Ctrl+Q
    // also ends with 0 but leaves the farewell out.
    EXPECT_EQ(program_->wait_for(20s), 0) << program_->err();
    EXPECT_TRUE(contains(program_->err(), "Goodbye!\n")) << program_->err();
}

TEST_F(StandaloneWindow, TheMenuStripOpensItsMenusAndActsOnAClick) {
    start();
    const ::Window top = find_window();
    ASSERT_NE(top, 0u) << program_->err();
    const std::vector<::Window> views = children_of(dpy_, top);
    ASSERT_EQ(views.size(), 1u);
    // The editor's view, then the strip above it.
    std::vector<::Window> inside;
    ASSERT_TRUE(eventually([&] {
        inside = children_of(dpy_, views[0]);
        return inside.size() == 2;
    }));
    const ::Window strip = inside[1];
    // Measured while the menus are closed. The strip's window grows when a menu opens, so the
    // checks below tell open from closed by comparing with this height.
    const int strip_height = attributes(dpy_, strip).height;
    EXPECT_GT(strip_height, 0);
    EXPECT_EQ(attributes(dpy_, inside[0]).y, strip_height);

    // Takes coordinates relative to the program's top-level and moves the display's pointer there.
    // The pause gives the program time to see the motion before the button goes down.
    const auto click = [&](int x, int y) {
        ::Window child = 0;
        int rx = 0, ry = 0;
        XTranslateCoordinates(dpy_, top, DefaultRootWindow(dpy_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), rx, ry, CurrentTime);
        XSync(dpy_, False);
        std::this_thread::sleep_for(150ms);
        XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
        XSync(dpy_, False);
    };
    // Settings opens over the client area; its second item is the output switch.
    click(125, strip_height / 2);
    EXPECT_TRUE(eventually([&] { return attributes(dpy_, strip).height > strip_height; }, 5s));
    // The open menu hangs below the strip, so the item is addressed from strip_height down. The
    // message ends in "via menu", which tells this path from the Ctrl+O shortcut.
    click(140, strip_height + 33);
    EXPECT_TRUE(err_has("output: OFF (request, via menu)\n")) << program_->err();
    EXPECT_TRUE(eventually([&] { return attributes(dpy_, strip).height == strip_height; }, 5s));

    // A click outside an open menu closes it and does nothing else.
    click(125, strip_height / 2);
    EXPECT_TRUE(eventually([&] { return attributes(dpy_, strip).height > strip_height; }, 5s));
    click(700, 600);
    EXPECT_TRUE(eventually([&] { return attributes(dpy_, strip).height == strip_height; }, 5s));
    // The output is off by now, so a click that still reached the switch would have printed ON.
    EXPECT_FALSE(contains(program_->err(), "output: ON")) << program_->err();
}

TEST_F(StandaloneWindow, CtrlQQuitsAtOnceWithoutTheGoodbye) {
    start();
    const ::Window top = find_window();
    ASSERT_NE(top, 0u) << program_->err();
    pointer_over(top);
    key(XK_q, XK_Control_L);
    EXPECT_EQ(program_->wait_for(20s), 0) << program_->err();
    EXPECT_FALSE(contains(program_->err(), "Goodbye!")) << program_->err();
}

TEST_F(StandaloneWindow, ALostAudioServerEndsTheWindowedRunAsItEndsTheHeadlessOne) {
    start();
    ASSERT_NE(find_window(), 0u) << program_->err();
    // Both streams (output and microphone) open first: a server gone while one is
    // still opening is a failed start of that stream, not a loss.
    ASSERT_TRUE(eventually([&] {
        // JACK names a port client:port, so the part before the colon is the client, and the set
        // counts a client once however many ports it has. The probe client is left out, as it
        // could otherwise be counted in place of a stream that isn't open yet.
        const auto ports = server_->ports();
        std::set<std::string> clients;
        if (ports) {
            for (const std::string& p : *ports) {
                const std::string client = p.substr(0, p.find(':'));
                if (client.rfind("plarn-standalone", 0) == 0 && client != "plarn-standalone-probe") clients.insert(client);
            }
        }
        return clients.size() == 2;
    })) << program_->err();
    server_->kill();
    EXPECT_EQ(program_->wait_for(20s), 1) << program_->err();
    EXPECT_TRUE(contains(program_->err(), "Error: the audio server went away\n")) << program_->err();
    EXPECT_FALSE(contains(program_->err(), "Goodbye!")) << program_->err();
    EXPECT_TRUE(server_->start_again()) << server_->log();
}

// A display of the test's own, so that its server can go away under the program.
TEST_F(StandaloneWindow, ALostXConnectionStopsTheAudioAndEndsWithAnError) {
    int number = 0;
    // Takes the first number from 150 to 199 with neither a lock file nor a socket; number stays 0
    // when none is free.
    for (int n = 150; n < 200 && number == 0; ++n) {
        const std::string id = std::to_string(n);
        if (!fs::exists("/tmp/.X" + id + "-lock") && !fs::exists("/tmp/.X11-unix/X" + id)) number = n;
    }
    ASSERT_NE(number, 0) << "no free display number";
    const auto xvfb_path = plarn::standalone::testing::find_program("Xvfb");
    if (!xvfb_path) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    const std::string display = ":" + std::to_string(number);
    ChildProcess xvfb({xvfb_path->string(), display, "-noreset", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"},
                      environment_with({}));
    ASSERT_TRUE(xvfb.started());
    ::Display* own = nullptr;
    // The server accepts connections a little after its process starts, so opening is tried until
    // it works.
    eventually([&] {
        own = XOpenDisplay(display.c_str());
        return own != nullptr;
    }, 10s);
    ASSERT_NE(own, nullptr) << xvfb.err();
    ::Display* saved = dpy_;
    // find_window looks through dpy_, so it points to the new display for a while. No ASSERT may
    // stand between here and the line that restores it: an early return would make TearDown close
    // this connection and leave the first one open.
    dpy_ = own;
    start({{"DISPLAY", display}});
    const ::Window top = find_window();
    // Once the editor and the strip are up: a server lost while the GL driver makes
    // their surfaces can take the driver down with it.
    const bool up = top != 0 && eventually([&] {
        const std::vector<::Window> views = children_of(dpy_, top);
        return views.size() == 1 && children_of(dpy_, views[0]).size() == 2;
    });
    if (up) std::this_thread::sleep_for(1s);
    dpy_ = saved;
    // Has to be closed before the server is killed: Xlib's default I/O error handler ends the
    // process that uses a broken connection, and that would be the test itself.
    XCloseDisplay(own);
    ASSERT_NE(top, 0u) << program_->err();
    ASSERT_TRUE(up) << program_->err();
    xvfb.kill();
    EXPECT_EQ(program_->wait_for(20s), 1) << program_->err();
    EXPECT_TRUE(contains(program_->err(), "Error: lost the connection to the X display\n")) << program_->err();
    EXPECT_FALSE(contains(program_->err(), "Goodbye!")) << program_->err();
}

TEST_F(StandaloneWindow, WithoutAnXDisplayTheProgramEndsWithAnErrorAndNeverRunsHeadless) {
    // No server is expected behind this display number. The exit code and the missing headless
    // text together show that the program gave up instead of carrying on without a window.
    start({{"DISPLAY", ":198"}});
    EXPECT_EQ(program_->wait_for(20s), 1) << program_->err();
    EXPECT_TRUE(contains(program_->err(),
                         "Error: cannot open the X display; use --headless to run without a window\n"))
        << program_->err();
    EXPECT_FALSE(contains(program_->err(), "headless mode")) << program_->err();
}

}  // namespace
