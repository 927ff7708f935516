#pragma once
// What the window tests share: a connection of the test's own (playing the host),
// a host top-level to parent views in, and running the loop until something shows.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "paneweld/run_loop.hpp"
#include "paneweld/tests/recording_handler.hpp"
#include "paneweld/window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace paneweld::testing {

// Runs the loop in short passes until `done` answers true or `timeout` passes.
inline bool run_until(PollRunLoop& loop, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (done()) return true;
        loop.run_for(std::chrono::milliseconds(5));
    }
    return done();
}

struct HostWindow {
    HostWindow() {
        dpy = XOpenDisplay(nullptr);
        if (dpy == nullptr) return;
        XSetWindowAttributes a{};
        a.event_mask = StructureNotifyMask | FocusChangeMask;
        window = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 600, 400, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWEventMask, &a);
        XMapWindow(dpy, window);
        XSync(dpy, False);
    }
    ~HostWindow() {
        if (dpy == nullptr) return;
        if (window != 0 && !destroyed) XDestroyWindow(dpy, window);
        XCloseDisplay(dpy);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // The only child of the host window: our view's X window.
    ::Window only_child() const {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned n = 0;
        ::Window out = 0;
        if (XQueryTree(dpy, window, &root, &parent, &children, &n) != 0 && n == 1) out = children[0];
        if (children != nullptr) XFree(children);
        return out;
    }
    std::string name_of(::Window w) const {
        char* name = nullptr;
        std::string out;
        if (XFetchName(dpy, w, &name) != 0 && name != nullptr) {
            out = name;
            XFree(name);
        }
        return out;
    }

    ::Display* dpy = nullptr;
    ::Window window = 0;
    bool destroyed = false;
};

// A window opened in a host window on a loop of its own, recording its events.
struct OpenView {
    explicit OpenView(HostWindow& host, WindowOpenOptions options = {WindowScalePolicy::system(), "t", 200, 100})
        : scope(&loop) {
        handle = WindowHandle::open_parented(plarn::NativeParentView{host.window}, options, record_into(rec));
        loop.run_for(std::chrono::milliseconds(30));
    }
    PollRunLoop loop;
    ScopedCurrentRunLoop scope;
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    WindowHandle handle;
};

}  // namespace paneweld::testing
