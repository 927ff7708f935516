// The X server goes away under open windows. The test runs an X server of its own,
// since it kills it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "paneweld/display.hpp"
#include "paneweld/tests/x11_fixture.hpp"
#include "plarn/testing/x11_display.hpp"

#include <X11/Xatom.h>

extern char** environ;

namespace paneweld {
namespace {

// An Xvfb on a free display number, which it reports on a pipe (-displayfd).
struct OwnServer {
    OwnServer() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        // -terminate: the server ends with its last client, so a crashed test leaves
        // no server behind.
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-terminate", "-screen", "0", "640x480x24",
                              "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (pid != 0 && ::poll(&p, 1, 10000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        ::close(fds[0]);
        if (!number.empty()) display = ":" + number;
    }
    ~OwnServer() { kill(); }
    void kill() {
        if (pid == 0) return;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = 0;
    }
    pid_t pid = 0;
    std::string display;
};

// The process's display is kept once opened, so one server serves this binary; it is
// killed at exit at the latest.
OwnServer& server() {
    static OwnServer s;
    return s;
}

#define REQUIRE_OWN_SERVER()                                                    \
    do {                                                                        \
        if (server().display.empty()) {                                         \
            if (plarn::testing::on_ci()) FAIL() << "could not start an Xvfb";   \
            GTEST_SKIP() << "could not start an Xvfb";                          \
        }                                                                       \
        if (display_lost()) GTEST_SKIP() << "the server was killed already";    \
        ::setenv("DISPLAY", server().display.c_str(), 1);                       \
    } while (false)

TEST(X11Server, XftDpiChangesTheBackingScale) {
    REQUIRE_OWN_SERVER();
    ::Display* host = XOpenDisplay(nullptr);
    ASSERT_NE(host, nullptr);
    PollRunLoop loop;
    ScopedCurrentRunLoop scope(&loop);
    auto rec = std::make_shared<testing::Recorder>();
    WindowHandle h = WindowHandle::open_top_level({WindowScalePolicy::system(), "t", 100, 50},
                                                  testing::record_into(rec));
    loop.run_for(std::chrono::milliseconds(30));
    EXPECT_EQ(h.window().backing_scale(), 1.0);  // no Xft.dpi on a fresh server
    const char resources[] = "Xft.antialias:\t1\nXft.dpi:\t192\n";
    XChangeProperty(host, DefaultRootWindow(host), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources), sizeof resources - 1);
    XSync(host, False);
    EXPECT_TRUE(testing::run_until(loop, [&] { return rec->count("Resized") == 1; }));
    EXPECT_EQ(rec->matching("Resized"), std::vector<std::string>{"Resized 200x100 @2"});
    loop.run_for(std::chrono::milliseconds(30));
    XWindowAttributes attrs{};
    XGetWindowAttributes(host, h.window().x_window(), &attrs);
    EXPECT_EQ(attrs.width, 200);
    EXPECT_EQ(attrs.height, 100);
    // A window with a scale of its own ignores the change.
    auto fixed_rec = std::make_shared<testing::Recorder>();
    WindowHandle fixed = WindowHandle::open_top_level({WindowScalePolicy::scale_factor(1.0), "t", 100, 50},
                                                      testing::record_into(fixed_rec));
    XDeleteProperty(host, DefaultRootWindow(host), XA_RESOURCE_MANAGER);
    XSync(host, False);
    EXPECT_TRUE(testing::run_until(loop, [&] { return rec->count("Resized") == 2; }));
    EXPECT_EQ(rec->matching("Resized").back(), "Resized 100x50 @1");
    EXPECT_EQ(fixed_rec->count("Resized"), 0U);
    XCloseDisplay(host);
}

TEST(X11Server, KilledUnderOpenWindowsTheProcessSurvives) {
    REQUIRE_OWN_SERVER();
    OwnServer& own = server();

    PollRunLoop loop;
    ScopedCurrentRunLoop scope(&loop);
    auto rec = std::make_shared<testing::Recorder>();
    WindowHandle top = WindowHandle::open_top_level({WindowScalePolicy::system(), "t", 100, 100},
                                                    testing::record_into(rec));
    loop.run_for(std::chrono::milliseconds(50));
    ASSERT_GT(rec->frames, 0);
    ASSERT_EQ(loop.watch_count(), 1U);

    own.kill();
    EXPECT_TRUE(testing::run_until(loop, [&] { return !top.window().is_open(); }));
    EXPECT_TRUE(display_lost());
    EXPECT_EQ(loop.watch_count(), 0U);
    EXPECT_EQ(loop.timer_count(), 0U);
    EXPECT_EQ(rec->count("WillClose"), 0U);  // a loss, not a user's close
    // Nothing more is asked of the dead connection, and new windows fail clearly.
    top.window().resize(50, 50);
    EXPECT_THROW(WindowHandle::open_top_level({WindowScalePolicy::system(), "t", 10, 10}, testing::record_into(rec)),
                 DisplayError);
    loop.run_for(std::chrono::milliseconds(30));
}

TEST(X11Server, NoDisplayIsAClearFailure) {
    // Runs after the loss above in the same process, or alone: either way no window opens.
    const std::string saved = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");
    auto rec = std::make_shared<testing::Recorder>();
    EXPECT_THROW(WindowHandle::open_top_level({WindowScalePolicy::system(), "t", 10, 10}, testing::record_into(rec)),
                 DisplayError);
    if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace paneweld
