// A host that destroys our parent window: our requests then fail, and the process
// must live on while other connections' errors still reach their own handler.
#include <gtest/gtest.h>

#include "paneweld/display.hpp"
#include "paneweld/tests/x11_fixture.hpp"
#include "plarn/testing/x11_display.hpp"

namespace paneweld {
namespace {

int g_host_errors = 0;
unsigned char g_last_host_error = 0;

int host_error_handler(::Display*, XErrorEvent* e) {
    ++g_host_errors;
    g_last_host_error = e->error_code;
    return 0;
}

TEST(X11Errors, TheHostDestroysTheParentAndTheProcessLives) {
    PLARN_REQUIRE_X11_DISPLAY();
    // The host's handler comes first; the layer installs its own over it when it
    // opens its display.
    XSetErrorHandler(host_error_handler);
    testing::HostWindow host;
    ASSERT_NE(host.dpy, nullptr);
    testing::OpenView v(host);
    ASSERT_TRUE(v.handle.window().is_open());

    XDestroyWindow(host.dpy, host.window);
    host.destroyed = true;
    XSync(host.dpy, False);
    // Requests on our child before its DestroyNotify is read fail with BadWindow
    // (ConfigureWindow here), and are swallowed.
    v.handle.window().resize(300, 200);
    XSync(v.handle.window().x_display(), False);
    EXPECT_TRUE(testing::run_until(v.loop, [&] { return !v.handle.window().is_open(); }));
    v.handle.window().resize(10, 10);  // closed: no request
    v.loop.run_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(display_lost());
    EXPECT_EQ(g_host_errors, 0);  // ours never reached the host's handler

    // An error on the host's own connection still reaches the host's handler.
    XMapWindow(host.dpy, 0x1FFFFFFF);
    XSync(host.dpy, False);
    EXPECT_EQ(g_host_errors, 1);
    EXPECT_EQ(g_last_host_error, BadWindow);
}

}  // namespace
}  // namespace paneweld
