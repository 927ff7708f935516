// The Xlib back end: the process's connection and its error handlers, one dispatcher
// for the connection's descriptor, and one child window per view.
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "paneweld/display.hpp"
#include "paneweld/window.hpp"
#include "paneweld/x11_keys.hpp"
#include "plarn/core/log.hpp"
#include "plarn/params/fatal.hpp"

// Last: Xlib's macros (None, Status, True ...) would clash with names above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace paneweld {
namespace {

constexpr std::string_view kLog = "paneweld";
constexpr unsigned long kMaxSide = 65535;  // X sizes are 16-bit

class X11Backend;

// X refuses a window with a zero side, so an empty view still gets 1 pixel; 70000 is cut to 65535.
unsigned clamp_side(std::uint32_t pixels) noexcept {
    return static_cast<unsigned>(std::clamp<unsigned long>(pixels, 1, kMaxSide));
}

// ---- the connection ----------------------------------------------------------------

struct Connection {
    ::Display* dpy = nullptr;
    int screen = 0;
    ::Window root = 0;
    Visual* visual = nullptr;
    VisualID visual_id = 0;
    int depth = 24;
    XIM im = nullptr;
    Atom wm_protocols = 0;
    Atom wm_delete_window = 0;
    Atom net_wm_name = 0;
    Atom utf8_string = 0;
    double xft_scale = 1.0;

    // The pointers are not owned: a back end adds itself at the end of its constructor and takes
    // itself out in close().
    std::vector<X11Backend*> windows;  // open windows, in opening order
    // Loop, id and holder change together. An id of 0 means nothing watches the descriptor; the
    // holder is the window whose loop carries the watch.
    RunLoop* watch_loop = nullptr;
    RunLoop::Id watch_id = 0;
    X11Backend* watch_holder = nullptr;
    // True while pump() drains the queue. A pump started from inside a handler then returns at
    // once, which keeps events in order.
    bool pumping = false;
};

Connection* g_connection = nullptr;  // never freed: the display is kept
// Goes from false to true once and stays there: connection() refuses from then on, and the windows
// make no more requests.
bool g_lost = false;
XErrorHandler g_previous_error_handler = nullptr;
XIOErrorHandler g_previous_io_error_handler = nullptr;
bool g_handlers_installed = false;

// Errors raised while connection() is still setting up count as foreign, because g_connection is
// assigned at its end.
bool ours(::Display* dpy) noexcept { return g_connection != nullptr && dpy == g_connection->dpy; }

// The last error on our connection that named a window, for the check at opening.
unsigned long g_bad_window_serial = 0;
// Compared in open_x11 with the parent's id, while the serial tells whether the error came from
// that opening.
XID g_bad_window_id = 0;

// Xlib has one error handler for the whole process, so errors on other connections go on to the
// handler installed before ours. Our own are swallowed, since Xlib's default handler would end the
// process.
int on_x_error(::Display* dpy, XErrorEvent* event) {
    if (ours(dpy)) {
        // A host destroyed what our request named; nothing to do.
        if (event->error_code == BadWindow) {
            g_bad_window_serial = event->serial;
            g_bad_window_id = event->resourceid;
        }
        return 0;
    }
    return g_previous_error_handler != nullptr ? g_previous_error_handler(dpy, event) : 0;
}

// Runs inside the Xlib call that failed, so it records the loss and leaves closing the windows to
// a later on_display_lost().
int on_x_io_error(::Display* dpy) {
    if (ours(dpy)) {
        g_lost = true;
        return 0;
    }
    return g_previous_io_error_handler != nullptr ? g_previous_io_error_handler(dpy) : 0;
}

// Xlib calls this instead of exit() for our connection; it then returns into the call
// that failed, and the dispatcher tears the windows down.
void on_x_io_exit(::Display*, void*) { g_lost = true; }

// The handlers stay installed after we are done with them: keep the code they point
// into loaded even if a host unloads the plug-in.
void pin_own_binary() {
    // dladdr finds the binary that contains this very function. RTLD_NOLOAD then reopens it
    // without loading anything new, which is enough to add the RTLD_NODELETE flag. If the lookup
    // fails, the binary is left as it was.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&pin_own_binary), &info) == 0 || info.dli_fname == nullptr) return;
    (void)dlopen(info.dli_fname, RTLD_LAZY | RTLD_NODELETE | RTLD_NOLOAD);
}

// A second installation would save our own handlers as the previous ones, and an error on a
// foreign connection would then call itself without end. The flag also holds when opening the
// display fails, so a retry reuses the installed handlers.
void install_handlers_once() {
    if (g_handlers_installed) return;
    g_handlers_installed = true;
    pin_own_binary();
    g_previous_error_handler = XSetErrorHandler(on_x_error);
    g_previous_io_error_handler = XSetIOErrorHandler(on_x_io_error);
}

// Asks the server for the current property; Xlib's XResourceManagerString would keep returning the
// text from connection time. A missing property, a failed request or a format other than 8 gives
// an empty result, which backing_scale_from_resources turns into 1.0.
std::string read_resources(::Display* dpy, ::Window root) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy, root, XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        if (format == 8) out.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return out;
}

// Opens the display on first use and hands out the same connection afterwards. Both opening
// failures throw before g_connection is set, so a later call can try again, whereas a lost
// connection is refused for good.
Connection& connection() {
    if (g_lost) throw DisplayError("the connection to the X display was lost");
    if (g_connection != nullptr) return *g_connection;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') throw DisplayError("no X display: DISPLAY is not set");
    install_handlers_once();
    ::Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) throw DisplayError(std::string("cannot open the X display \"") + name + "\"");
    // The exit handler belongs to one display, so it is set right after opening; until then an I/O
    // error on this display would end the process.
    XSetIOErrorExitHandler(dpy, on_x_io_exit, nullptr);

    auto* c = new Connection;
    c->dpy = dpy;
    c->screen = DefaultScreen(dpy);
    c->root = RootWindow(dpy, c->screen);
    Visual* def = DefaultVisual(dpy, c->screen);
    XVisualInfo info{};
    // The default visual is taken when it already fits. On a screen with a default depth of 30,
    // for example, a separate 24-bit visual is looked up, and windows using it then differ in
    // depth from the root.
    if (DefaultDepth(dpy, c->screen) == 24 && def->c_class == TrueColor) {
        c->visual = def;
        c->depth = 24;
    } else if (XMatchVisualInfo(dpy, c->screen, 24, TrueColor, &info) != 0) {
        c->visual = info.visual;
        c->depth = 24;
    } else {
        c->visual = def;
        c->depth = DefaultDepth(dpy, c->screen);
        plarn::log::warn(kLog, "the X screen has no 24-bit TrueColor visual; using the default one");
    }
    c->visual_id = XVisualIDFromVisual(c->visual);
    c->wm_protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    c->wm_delete_window = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    c->net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    c->utf8_string = XInternAtom(dpy, "UTF8_STRING", False);
    Bool supported = False;
    // A held key then repeats as presses without releases, as AppKit reports it.
    XkbSetDetectableAutoRepeat(dpy, True, &supported);
    if (!supported) plarn::log::warn(kLog, "the X server cannot report key repeats without releases");
    // Without an input method im stays null, no window gets an input context, and key() falls back
    // on XLookupString.
    if (XSupportsLocale()) c->im = XOpenIM(dpy, nullptr, nullptr, nullptr);
    // Xft.dpi changes arrive as property changes on the root window.
    XSelectInput(dpy, c->root, PropertyChangeMask);
    // Read after property changes are selected, so a change made in between still arrives as an
    // event.
    c->xft_scale = backing_scale_from_resources(read_resources(dpy, c->root));
    g_connection = c;
    return *c;
}

void pump();
void on_display_lost();

// Whatever the loop reports about the descriptor ends in pump(), which checks for a lost
// connection itself. If the loop gives no id the fields stay empty, and the next window opened
// with a loop tries again.
void install_watch(Connection& c, X11Backend* holder, RunLoop* loop) {
    c.watch_id = loop->add_fd_watch(ConnectionNumber(c.dpy), [] { pump(); }, [] { pump(); });
    if (c.watch_id == 0) return;
    c.watch_loop = loop;
    c.watch_holder = holder;
}

void remove_watch(Connection& c) {
    if (c.watch_loop != nullptr && c.watch_id != 0) c.watch_loop->remove_fd_watch(c.watch_id);
    c.watch_loop = nullptr;
    c.watch_id = 0;
    c.watch_holder = nullptr;
}

// WM_NAME as STRING when the title is ASCII, else as UTF8_STRING (STRING is Latin-1);
// window managers read _NET_WM_NAME first anyway.
void set_title(const Connection& c, ::Window w, const std::string& title) {
    const bool ascii = std::all_of(title.begin(), title.end(), [](char ch) {
        return static_cast<unsigned char>(ch) < 0x80;
    });
    const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
    // With format 8 the length counts bytes, not characters.
    const int length = static_cast<int>(std::min<std::size_t>(title.size(), 1 << 20));
    XChangeProperty(c.dpy, w, XA_WM_NAME, ascii ? XA_STRING : c.utf8_string, 8, PropModeReplace, bytes, length);
    XChangeProperty(c.dpy, w, c.net_wm_name, c.utf8_string, 8, PropModeReplace, bytes, length);
}

// ---- one window --------------------------------------------------------------------

class X11Backend final : public Backend {
public:
    X11Backend(Connection& c, WindowState& state, ::Window parent, ::Window host_top_level, bool own,
               const WindowOpenOptions& options, double scale, bool scale_fixed);
    ~X11Backend() override { close(); }

    void resize(Size logical, const WindowInfo& info) override;
    void close() override;
    void attach() override;
    void after_tick() override { pump(); }
    RawWindowHandle raw_window_handle() const override {
        if (!may_request()) return {};
        // A parented window answers 0 for the top level even when host_top_level_ is known,
        // because that window belongs to the host.
        return RawWindowHandle{c_.dpy, window_, own_ ? top_level_ : 0};
    }
    // Pixel size and scale keep their defaults here; Window::surface_target fills them in from the
    // window info.
    SurfaceTarget surface_target() const override {
        if (!may_request()) return {};
        SurfaceTarget t;
        t.display = c_.dpy;
        t.window = window_;
        t.visual_id = c_.visual_id;
        t.visual = c_.visual;
        t.colormap = colormap_;
        t.depth = c_.depth;
        return t;
    }
    bool take_exposed() override { return std::exchange(exposed_, false); }
    // A mapped window counts as visible until the server reports it fully obscured, since
    // obscured_ starts false.
    bool visible() const override { return may_request() && mapped_ && !obscured_ && !host_hidden_; }
    // From here on scale_changed() ignores Xft.dpi for this window. The value is just stored:
    // Window::set_backing_scale tells the view and asks for the new size.
    void set_backing_scale(double scale) override {
        scale_ = scale;
        scale_fixed_ = true;
    }

    // Whether an event is for this window (its own, its top-level's).
    bool wants(const XEvent& ev) const noexcept {
        // The zero checks keep an unset or destroyed top level from matching. Several views in one
        // host window can all want the same focus or map event.
        const ::Window w = ev.xany.window;
        return w == window_ || (w == top_level_ && top_level_ != 0) || (w == host_top_level_ && host_top_level_ != 0);
    }
    void handle(XEvent& ev);
    void scale_changed(double xft_scale);
    void mark_lost() noexcept { lost_ = true; }
    RunLoop* loop() const noexcept { return loop_; }
    WindowState& state() noexcept { return state_; }
    ::Window x_window() const noexcept { return window_; }

private:
    void key(XKeyEvent& ev);
    // A key this host's handler ignored goes to the views it hosts, in opening order,
    // until one takes it.
    void pass_to_hosted(const XKeyEvent& ev);
    void pointer_to(const std::shared_ptr<PaneweldView>& view, double x, double y, unsigned x_state, bool force);
    void configure(const XConfigureEvent& ev);
    // Guards the requests that name this window. The flags differ in what close() may still
    // release: destroyed_ rules out the view's window alone, a lost connection rules out
    // everything.
    bool may_request() const noexcept { return !closed_ && !destroyed_ && !lost_ && !g_lost; }

    Connection& c_;
    WindowState& state_;
    // The loop current at construction. With a null loop this window cannot carry the descriptor
    // watch.
    RunLoop* loop_;
    ::Window parent_;
    ::Window host_top_level_;  // focus source of a parented window
    bool own_;
    ::Window top_level_ = 0;   // own top-level, else 0
    ::Window window_ = 0;
    Colormap colormap_ = 0;
    XIC ic_ = nullptr;
    // Pixels per logical point; event positions and sizes from X are divided by it.
    double scale_;
    bool scale_fixed_;
    unsigned width_ = 0;       // the X window's size as we last set or saw it
    unsigned height_ = 0;
    // Starts far outside X's 16-bit coordinates, so the first motion differs from it and is
    // reported.
    Point last_pointer_{-1.0e9, -1.0e9};
    x11::ModifierTracker keys_;
    // Lets the superclass hooks pass on the original X event; null outside key().
    const XKeyEvent* current_key_ = nullptr;  // the key event being delivered
    std::weak_ptr<PaneweldView> view_;         // to take our superclass hook back
    bool exposed_ = false;
    bool mapped_ = false;      // MapNotify seen, no UnmapNotify since
    bool obscured_ = false;    // VisibilityFullyObscured
    bool host_hidden_ = false; // the host's top-level is unmapped
    bool closed_ = false;
    bool destroyed_ = false;   // DestroyNotify seen: no request may name the window
    bool lost_ = false;
    // Set for a view opened inside another view of this process: X would give it the
    // keys under the pointer, so it selects none, and its host hands it what the
    // host's own handler leaves.
    X11Backend* host_ = nullptr;
    bool hosted_key_ignored_ = false;  // the last key handed over was ignored here too
};

// Creates the X objects and joins the connection's window list, but maps nothing before attach().
// The order is fixed by who names whom: the colormap goes into the windows, an own top-level is
// the parent of the view's window, and the input context refers to that window.
X11Backend::X11Backend(Connection& c, WindowState& state, ::Window parent, ::Window host_top_level, bool own,
                       const WindowOpenOptions& options, double scale, bool scale_fixed)
    : c_(c), state_(state), loop_(current_run_loop()), parent_(parent), host_top_level_(host_top_level), own_(own),
      scale_(scale), scale_fixed_(scale_fixed) {
    width_ = clamp_side(physical_side(options.width, scale_));
    height_ = clamp_side(physical_side(options.height, scale_));
    colormap_ = XCreateColormap(c.dpy, c.root, c.visual, AllocNone);
    XSetWindowAttributes a{};
    // Without a background the server paints nothing before the view draws. Border pixel and
    // colormap must be given, because their defaults copy from the parent and X answers BadMatch
    // when the depth or visual differs.
    a.background_pixmap = None;
    a.border_pixel = 0;
    a.colormap = colormap_;
    const unsigned long mask = CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask;
    if (own_) {
        a.event_mask = StructureNotifyMask | FocusChangeMask;
        top_level_ = XCreateWindow(c.dpy, c.root, 0, 0, width_, height_, 0, c.depth, InputOutput, c.visual, mask, &a);
        set_title(c, top_level_, options.title);
        // With this protocol the close button sends a ClientMessage, which handle() turns into
        // window_should_close(). Without it a window manager may cut the whole connection.
        Atom protocols[] = {c.wm_delete_window};
        XSetWMProtocols(c.dpy, top_level_, protocols, 1);
        parent_ = top_level_;
    }
    if (!own_) {
        for (X11Backend* other : c.windows) {
            // A view counts as hosted when its parent is exactly the X window of another open
            // view.
            if (other->window_ == parent_) host_ = other;
        }
    }
    a.event_mask = ExposureMask | VisibilityChangeMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | EnterWindowMask | LeaveWindowMask;
    // X passes a key that nobody selected on a window up to its ancestors, so keys over a hosted
    // view arrive at the host's window.
    if (host_ == nullptr) a.event_mask |= KeyPressMask | KeyReleaseMask;
    window_ = XCreateWindow(c.dpy, parent_, 0, 0, width_, height_, 0, c.depth, InputOutput, c.visual, mask, &a);
    const std::shared_ptr<PaneweldView>& view = state.platform.view;
    if (view) XStoreName(c.dpy, window_, view->name().c_str());
    view_ = view;
    if (view && host_ != nullptr) {
        // Runs when the view hands an ignored key to its superclass. It just leaves a mark, which
        // pass_to_hosted() reads once key() has returned.
        view->set_superclass_hook([this](SuperCall call, const MacKeyEvent*) {
            if (call == SuperCall::KeyDown || call == SuperCall::KeyUp || call == SuperCall::FlagsChanged) {
                hosted_key_ignored_ = true;
            }
        });
    } else if (view && own_) {
        // An own top-level has no host above it, so ignored keys go down to the views opened
        // inside it.
        view->set_superclass_hook([this](SuperCall call, const MacKeyEvent*) {
            if (current_key_ == nullptr || !may_request()) return;
            if (call != SuperCall::KeyDown && call != SuperCall::KeyUp && call != SuperCall::FlagsChanged) return;
            pass_to_hosted(*current_key_);
        });
    } else if (view && !own_) {
        // What AppKit's superclass does with a key the handler ignored: pass it up
        // the responder chain, here to the host's window.
        view->set_superclass_hook([this](SuperCall call, const MacKeyEvent*) {
            if (current_key_ == nullptr || !may_request()) return;
            if (call != SuperCall::KeyDown && call != SuperCall::KeyUp && call != SuperCall::FlagsChanged) return;
            XEvent ev{};
            ev.xkey = *current_key_;
            // The copy is addressed to the parent. With propagation on, X carries it further up
            // when no client selected keys there, and the mask has to match the event type for
            // that search.
            ev.xkey.window = parent_;
            ev.xkey.subwindow = 0;
            XSendEvent(c_.dpy, parent_, True, ev.type == KeyPress ? KeyPressMask : KeyReleaseMask, &ev);
        });
    }
    if (c.im != nullptr) {
        ic_ = XCreateIC(c.im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window_,
                        XNFocusWindow, window_, nullptr);
    }
    if (host_top_level_ != 0) {
        // Event masks are per client: selecting focus changes on the host's window
        // leaves the host's own selection alone.
        // Its map changes tell when the host hides the window the view is in.
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(c.dpy, host_top_level_, &attrs) != 0) {
            // The existing mask may hold what another window of this connection selected on the
            // same host, so bits are added to it and not put in its place.
            XSelectInput(c.dpy, host_top_level_, attrs.your_event_mask | FocusChangeMask | StructureNotifyMask);
            host_hidden_ = attrs.map_state == IsUnmapped;
        }
    }
    c.windows.push_back(this);
    // One watch serves the whole connection, so later windows share it even when they were opened
    // on another loop.
    if (c.watch_id == 0 && loop_ != nullptr) install_watch(c, this, loop_);
}

void X11Backend::attach() {
    if (!may_request()) return;
    // The view's window is mapped inside a still unmapped top-level, so both appear together when
    // the top-level is mapped.
    XMapWindow(c_.dpy, window_);
    if (own_) XMapWindow(c_.dpy, top_level_);
    XFlush(c_.dpy);
    const std::shared_ptr<PaneweldView> view = state_.platform.view;
    if (!view) return;
    ViewWindowFacts facts;
    facts.id = own_ ? top_level_ : host_top_level_;
    // A fixed factor wins over Xft.dpi. scale_ then takes the same value, so pointer positions are
    // converted with the scale the view was told.
    facts.backing_scale = scale_fixed_ ? scale_ : c_.xft_scale;
    scale_ = facts.backing_scale;
    ::Window focus = 0;
    int revert = 0;
    // X sends no FocusIn for focus that was there before, so the starting key state has to be
    // asked for. Focus on the view's own window counts as well.
    XGetInputFocus(c_.dpy, &focus, &revert);
    facts.is_key = focus != 0 && (focus == facts.id || focus == window_);
    view->view_will_move_to_window(facts);
    view->view_did_change_backing_properties();
    // The backing scale may have changed the pixel size the window needs.
    resize(view->bounds(), state_.window_info);
}

// The logical size goes unused: the pixels come from the window info and are clamped to what X
// accepts. An unchanged size sends no request.
void X11Backend::resize(Size, const WindowInfo& info) {
    if (!may_request()) return;
    const unsigned w = clamp_side(info.physical_width);
    const unsigned h = clamp_side(info.physical_height);
    if (w == width_ && h == height_) return;
    // Recorded before the request, so that configure() can recognise the resulting ConfigureNotify
    // as an echo.
    width_ = w;
    height_ = h;
    if (own_) XResizeWindow(c_.dpy, top_level_, w, h);
    XResizeWindow(c_.dpy, window_, w, h);
    XFlush(c_.dpy);
}

// Reached from WindowState::close, from the state's destructor and from this class's own
// destructor; closed_ lets the first call do the work and the others return.
void X11Backend::close() {
    if (closed_) return;
    closed_ = true;
    // The hook captures this back end, so the view must lose it before the back end can go away.
    if (const std::shared_ptr<PaneweldView> view = view_.lock()) view->set_superclass_hook({});
    Connection& c = c_;
    auto it = std::find(c.windows.begin(), c.windows.end(), this);
    if (it != c.windows.end()) c.windows.erase(it);
    for (X11Backend* other : c.windows) {
        // A hosted view can still be in the list when its host closes, and its pointer would then
        // dangle.
        if (other->host_ == this) other->host_ = nullptr;
    }
    // The watch sits on the closing window's loop. If it stayed there, the other windows would
    // stop getting events once that loop stops running.
    if (c.watch_holder == this) {
        remove_watch(c);
        if (!g_lost) {
            // Hand the descriptor to the loop of a window still open.
            for (X11Backend* other : c.windows) {
                if (other->loop() != nullptr) {
                    install_watch(c, other, other->loop());
                    break;
                }
            }
        }
    }
    // After a loss the server has released the windows and the colormap itself, and further
    // requests would fail.
    if (!lost_ && !g_lost) {
        // Released from the inside out: the input context names the view's window, which in turn
        // sits in the top-level. A top-level that died with its child answers BadWindow, which
        // on_x_error swallows.
        if (ic_ != nullptr) XDestroyIC(ic_);
        if (!destroyed_) XDestroyWindow(c.dpy, window_);
        if (own_ && top_level_ != 0) XDestroyWindow(c.dpy, top_level_);
        if (colormap_ != 0) XFreeColormap(c.dpy, colormap_);
        if (host_top_level_ != 0) {
            // The selection on the host's window is one mask for this whole connection. Clearing
            // it while another of our windows uses the same host would cut off that window's focus
            // and map events.
            const bool shared = std::any_of(c.windows.begin(), c.windows.end(), [&](X11Backend* o) {
                return o->host_top_level_ == host_top_level_;
            });
            XWindowAttributes attrs{};
            if (!shared && XGetWindowAttributes(c.dpy, host_top_level_, &attrs) != 0) {
                XSelectInput(c.dpy, host_top_level_,
                             attrs.your_event_mask & ~(FocusChangeMask | StructureNotifyMask));
            }
        }
        XFlush(c.dpy);
    }
    ic_ = nullptr;
}

// Converts pixels to points, so x = 300 at scale 1.5 becomes 200, and picks the view's method by
// the held button: left first, then right, then middle, and a plain move with none. An unchanged
// position is dropped unless forced.
void X11Backend::pointer_to(const std::shared_ptr<PaneweldView>& view, double x, double y, unsigned x_state,
                            bool force) {
    const Point p{x / scale_, y / scale_};
    if (!force && p == last_pointer_) return;
    last_pointer_ = p;
    const MouseInput in{p, x11::mac_flags_from_x_state(x_state)};
    if (x_state & Button1Mask) {
        view->mouse_dragged(in);
    } else if (x_state & Button3Mask) {
        view->right_mouse_dragged(in);
    } else if (x_state & Button2Mask) {
        view->other_mouse_dragged(in);
    } else {
        view->mouse_moved(in);
    }
}

void X11Backend::configure(const XConfigureEvent& ev) {
    if (ev.window == top_level_ && own_) {
        // The user or the window manager resized our top-level: the view fills it.
        if (may_request() && (static_cast<unsigned>(ev.width) != width_ || static_cast<unsigned>(ev.height) != height_)) {
            // width_ and height_ are left alone here. The view's window answers with a
            // ConfigureNotify of its own, and the second half of this function then records the
            // size and tells the view.
            XResizeWindow(c_.dpy, window_, static_cast<unsigned>(ev.width), static_cast<unsigned>(ev.height));
        }
        return;
    }
    if (ev.window != window_) return;
    // The echo of our own resize (or a move): the view has its size already.
    if (static_cast<unsigned>(ev.width) == width_ && static_cast<unsigned>(ev.height) == height_) return;
    // Recorded before the view is told, so a handler that answers by asking for the same pixel
    // size causes no new request.
    width_ = static_cast<unsigned>(ev.width);
    height_ = static_cast<unsigned>(ev.height);
    const std::shared_ptr<PaneweldView> view = state_.platform.view;
    if (!view) return;
    const Size logical{ev.width / scale_, ev.height / scale_};
    if (logical == view->bounds()) return;
    view->set_frame_size(logical);
}

// The logical size stays and the pixels follow: a 400-point side goes from 400 to 600 pixels when
// the scale goes from 1.0 to 1.5. A view without window facts is not attached yet, and attach()
// reads the current scale itself.
void X11Backend::scale_changed(double xft_scale) {
    if (scale_fixed_ || xft_scale == scale_) return;
    const std::shared_ptr<PaneweldView> view = state_.platform.view;
    if (!view || !view->window_facts()) return;
    scale_ = xft_scale;
    view->window_facts()->backing_scale = xft_scale;
    view->view_did_change_backing_properties();
    // The handler may have closed the window while the change was reported.
    if (state_.platform.open) resize(view->bounds(), state_.window_info);
}

// Turns an X key event into its AppKit form. The tracker may drop it, modifier keys become flag
// changes, and other keys carry both their text and their text without modifiers. pass_to_hosted()
// also calls this for a hosted view, with a copy of the host's event.
void X11Backend::key(XKeyEvent& ev) {
    const std::shared_ptr<PaneweldView> view = state_.platform.view;
    if (!view) return;
    // Clears the slot on each way out, early returns and exceptions included, so no hook can
    // follow a pointer to an event that is gone.
    struct Current {
        Current(const XKeyEvent*& slot, const XKeyEvent& ev) : s(slot) { s = &ev; }
        ~Current() { s = nullptr; }
        Current(const Current&) = delete;
        Current& operator=(const Current&) = delete;
        const XKeyEvent*& s;
    } current(current_key_, ev);
    const bool press = ev.type == KeyPress;
    // X fills the state field with the modifiers from before the event: a Shift press arrives
    // without ShiftMask. The tracker therefore gets the key code and direction as well.
    const x11::ModifierTracker::Result r = keys_.on_key(ev.keycode, press, ev.state);
    if (!r.report) return;
    MacKeyEvent mac{};
    mac.key_code = x11::mac_key_code_for_x_keycode(ev.keycode);
    mac.modifier_flags = r.flags;
    if (r.is_modifier) {
        mac.type = mac_event_type::kFlagsChanged;
        view->flags_changed(mac);
        return;
    }
    mac.type = press ? mac_event_type::kKeyDown : mac_event_type::kKeyUp;
    mac.is_a_repeat = r.repeat;
    KeySym sym = NoSymbol;
    char buf[64];
    // Xutf8LookupString is defined for presses alone, so releases take the other branch, as does a
    // window without an input context.
    if (press && ic_ != nullptr) {
        Status status = 0;
        const int n = Xutf8LookupString(ic_, &ev, buf, sizeof buf, &sym, &status);
        // With other statuses, such as XBufferOverflow for text longer than buf, the buffer holds
        // no usable text and characters stays empty.
        if ((status == XLookupChars || status == XLookupBoth) && n > 0) mac.characters.assign(buf, static_cast<std::size_t>(n));
    } else {
        (void)XLookupString(&ev, buf, sizeof buf, &sym, nullptr);
        mac.characters = x11::keysym_to_utf8(sym);
    }
    // As AppKit's charactersIgnoringModifiers: Shift still counts.
    XKeyEvent plain = ev;
    // Control+Shift+A keeps Shift and gives "A". Control alone gives "a", and so does Caps Lock,
    // whose bit is dropped too.
    plain.state &= ShiftMask;
    KeySym plain_sym = NoSymbol;
    (void)XLookupString(&plain, buf, sizeof buf, &plain_sym, nullptr);
    mac.characters_ignoring_modifiers = x11::keysym_to_utf8(plain_sym);
    if (press) {
        view->key_down(mac);
    } else {
        view->key_up(mac);
    }
}

void X11Backend::pass_to_hosted(const XKeyEvent& ev) {
    Connection& c = c_;
    std::array<X11Backend*, 32> hosted{};
    std::size_t n = 0;
    for (X11Backend* b : c.windows) {
        // The hosted views are collected before any key is delivered, because the list can change
        // during delivery. At most 32 are taken.
        if (n < hosted.size() && b->host_ == this) hosted[n++] = b;
    }
    for (std::size_t i = 0; i < n && !g_lost; ++i) {
        // Handling a key may close windows.
        if (std::find(c.windows.begin(), c.windows.end(), hosted[i]) == c.windows.end()) continue;
        X11Backend& child = *hosted[i];
        if (!child.may_request()) continue;
        XKeyEvent copy = ev;
        copy.window = child.window_;
        copy.subwindow = 0;
        // Cleared before the call and set again by the child's hook if its handler ignores the
        // key. A flag still false afterwards means the key was taken, and the search ends.
        child.hosted_key_ignored_ = false;
        child.key(copy);
        if (!child.hosted_key_ignored_) return;
    }
}

void X11Backend::handle(XEvent& ev) {
    // The state owns this back end. A handler that closes the window and drops its handle would
    // otherwise free both in the middle of the switch.
    const std::shared_ptr<WindowState> keep = state_.shared_from_this();
    const std::shared_ptr<PaneweldView> view = state_.platform.view;
    // Events still queued for a window that has closed end here.
    if (!view || closed_) return;
    switch (ev.type) {
        case MotionNotify:
            if (ev.xmotion.window == window_) pointer_to(view, ev.xmotion.x, ev.xmotion.y, ev.xmotion.state, false);
            break;
        case ButtonPress: {
            if (ev.xbutton.window != window_) break;
            // Button events carry no position for the handler: move there first.
            pointer_to(view, ev.xbutton.x, ev.xbutton.y, ev.xbutton.state, false);
            // The state in a press event does not yet include the button going down, so with no
            // other button held the step above is a plain move, and dragging starts with the next
            // motion.
            const MouseInput in{last_pointer_, x11::mac_flags_from_x_state(ev.xbutton.state)};
            // X reports the wheel as buttons: 4 and 5 are up and down, 6 and 7 are left and right.
            // Each press is one step of 1.0.
            ScrollInput wheel{0.0, 0.0, false, in.modifier_flags};
            switch (ev.xbutton.button) {
                case 1: view->mouse_down(in); break;
                case 3: view->right_mouse_down(in); break;
                case 4: wheel.delta_y = 1.0; view->scroll_wheel(wheel); break;
                case 5: wheel.delta_y = -1.0; view->scroll_wheel(wheel); break;
                case 6: wheel.delta_x = 1.0; view->scroll_wheel(wheel); break;
                case 7: wheel.delta_x = -1.0; view->scroll_wheel(wheel); break;
                default: view->other_mouse_down(in); break;  // 2, and 8 and up
            }
            break;
        }
        case ButtonRelease: {
            if (ev.xbutton.window != window_) break;
            // X keeps sending motion to this window while a button is down, even outside its
            // edges, so the last reported position stands for the release.
            const MouseInput in{last_pointer_, x11::mac_flags_from_x_state(ev.xbutton.state)};
            switch (ev.xbutton.button) {
                case 1: view->mouse_up(in); break;
                case 3: view->right_mouse_up(in); break;
                case 4: case 5: case 6: case 7: break;  // a wheel step is its press
                default: view->other_mouse_up(in); break;
            }
            break;
        }
        case EnterNotify:
            if (ev.xcrossing.window == window_ && ev.xcrossing.detail != NotifyInferior) {
                view->mouse_entered(MouseInput{{}, x11::mac_flags_from_x_state(ev.xcrossing.state)});
                // The crossing carries coordinates, so the handler learns the position without
                // waiting for a first motion.
                pointer_to(view, ev.xcrossing.x, ev.xcrossing.y, ev.xcrossing.state, false);
            }
            break;
        case LeaveNotify:
            // Into a child window of ours is not out of the view.
            if (ev.xcrossing.window == window_ && ev.xcrossing.detail != NotifyInferior) {
                view->mouse_exited(MouseInput{{}, x11::mac_flags_from_x_state(ev.xcrossing.state)});
            }
            break;
        case KeyPress:
        case KeyRelease:
            if (ev.xkey.window == window_) key(ev.xkey);
            break;
        case FocusIn:
        case FocusOut: {
            const XFocusChangeEvent& f = ev.xfocus;
            // A parented view follows the focus of the host's top-level, not that of its own
            // window.
            const ::Window top = own_ ? top_level_ : host_top_level_;
            if (f.window != top || top == 0) break;
            // Focus moving between the top-level and its inferiors (our view) keeps
            // the window key; pointer focus and grabs are no key-window change.
            if (f.detail == NotifyInferior || f.detail == NotifyPointer || f.detail == NotifyPointerRoot ||
                f.detail == NotifyDetailNone || f.mode == NotifyGrab || f.mode == NotifyUngrab) {
                break;
            }
            view->handle_notification(KeyWindowNotification{true, top, ev.type == FocusIn});
            break;
        }
        case ConfigureNotify:
            configure(ev.xconfigure);
            break;
        case Expose:
            // Nothing is drawn here: the flag waits until Window::take_exposed() reads and clears
            // it.
            if (ev.xexpose.window == window_) exposed_ = true;
            break;
        case MapNotify:
            if (ev.xmap.window == window_) mapped_ = true;
            if (ev.xmap.window == host_top_level_ && host_top_level_ != 0) host_hidden_ = false;
            break;
        case UnmapNotify:
            if (ev.xunmap.window == window_) mapped_ = false;
            if (ev.xunmap.window == host_top_level_ && host_top_level_ != 0) host_hidden_ = true;
            break;
        case VisibilityNotify:
            if (ev.xvisibility.window == window_) obscured_ = ev.xvisibility.state == VisibilityFullyObscured;
            break;
        case DestroyNotify:
            if (ev.xdestroywindow.window == window_) {
                // Must be set before closing, or close() would ask X to destroy a window that is
                // already gone.
                destroyed_ = true;
                state_.close();
            } else if (own_ && ev.xdestroywindow.window == top_level_) {
                // With the id at 0, close() skips the top-level and wants() no longer matches it.
                top_level_ = 0;
                state_.close();
            }
            break;
        case ClientMessage:
            // The atom sits in data.l[0] when the format is 32. The message is a request: whether
            // the window closes is left to the view.
            if (own_ && ev.xclient.window == top_level_ && ev.xclient.message_type == c_.wm_protocols &&
                ev.xclient.format == 32 && static_cast<Atom>(ev.xclient.data.l[0]) == c_.wm_delete_window) {
                (void)view->window_should_close();
            }
            break;
        default:
            break;
    }
}

// ---- the dispatcher ---------------------------------------------------------------

void dispatch(Connection& c, XEvent& ev) {
    // Property and keyboard-mapping events concern the connection as a whole and end in this
    // function; the rest goes to the windows that want it.
    if (ev.type == PropertyNotify) {
        if (ev.xproperty.window == c.root && ev.xproperty.atom == XA_RESOURCE_MANAGER) {
            c.xft_scale = backing_scale_from_resources(read_resources(c.dpy, c.root));
            for (std::size_t i = 0; i < c.windows.size(); ++i) c.windows[i]->scale_changed(c.xft_scale);
        }
        return;
    }
    if (ev.type == MappingNotify) {
        // Xlib caches the keyboard map, and later key lookups would use the old layout without
        // this.
        XRefreshKeyboardMapping(&ev.xmapping);
        return;
    }
    // Handling an event may close windows; collect the targets first, then check each
    // is still open before handing it the event.
    std::array<X11Backend*, 32> targets{};
    std::size_t n = 0;
    for (X11Backend* b : c.windows) {
        if (n < targets.size() && b->wants(ev)) targets[n++] = b;
    }
    // A loss stops the delivery at once; pump() sees the flag after the return and closes the
    // windows.
    for (std::size_t i = 0; i < n && !g_lost; ++i) {
        if (std::find(c.windows.begin(), c.windows.end(), targets[i]) != c.windows.end()) targets[i]->handle(ev);
    }
}

// Xlib reads events into its own queue while it waits for replies, and the
// descriptor stays quiet about those: drain the queue whenever we get the chance.
void pump() {
    // Called by the descriptor watch and at the end of each frame tick that reaches the back end.
    Connection* c = g_connection;
    if (c == nullptr || c->pumping) return;
    // A loss can be noticed by a request made outside this function; the next watch call or tick
    // then closes the windows here.
    if (g_lost) {
        on_display_lost();
        return;
    }
    c->pumping = true;
    // XPending sends buffered requests and counts the events that have arrived without waiting, so
    // XNextEvent does not block.
    while (!g_lost && XPending(c->dpy) > 0) {
        XEvent ev;
        XNextEvent(c->dpy, &ev);
        if (g_lost) break;
        dispatch(*c, ev);
    }
    // Cleared before the windows are closed, when the dispatch loop is finished with the window
    // list.
    c->pumping = false;
    if (g_lost) on_display_lost();
}

void on_display_lost() {
    Connection* c = g_connection;
    if (c == nullptr) return;
    remove_watch(*c);
    // With no windows left a repeated call ends here, before the warning.
    if (c->windows.empty()) return;
    plarn::log::warn(kLog, "the connection to the X display was lost; its windows are closed");
    while (!c->windows.empty()) {
        // Taken from the back, newest first, so a hosted view closes before the view it was opened
        // in.
        X11Backend* b = c->windows.back();
        b->mark_lost();
        const std::shared_ptr<WindowState> keep = b->state().shared_from_this();
        keep->close();
        // close() normally takes the back end out of the list. A state that was already closed
        // returns early instead, and this step keeps the loop moving.
        if (!c->windows.empty() && c->windows.back() == b) c->windows.pop_back();
    }
}

::Window find_top_level(Connection& c, ::Window w) {
    // Climbs until the next parent is the root. The limit of 64 steps ends the walk if the tree
    // keeps changing meanwhile. A window that vanishes on the way gives 0, and the new view then
    // follows no host focus or map changes.
    for (int guard = 0; guard < 64; ++guard) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(c.dpy, w, &root, &parent, &children, &count) == 0) return 0;
        if (children != nullptr) XFree(children);
        if (parent == 0 || parent == root) return w;
        w = parent;
    }
    return w;
}

// A parent of 0 asks for an own top-level window; any other id is checked, and its top-level
// looked up, before anything is created.
WindowHandle open_x11(::Window parent, const WindowOpenOptions& options, const BuildHandler& build) {
    Connection& c = connection();
    const bool own = parent == 0;
    ::Window host_top = 0;
    if (!own) {
        XWindowAttributes attrs{};
        // This request waits for its reply, so a wrong id shows up here as a result of 0, while
        // on_x_error keeps the BadWindow from ending the process.
        if (XGetWindowAttributes(c.dpy, parent, &attrs) == 0 || g_lost) throw plarn::Fatal("Not an X11 window");
        host_top = find_top_level(c, parent);
    }
    // Errors left from an earlier opening carry lower serials, so they are not mistaken for this
    // one's even when the parent id is the same.
    const unsigned long first_request = NextRequest(c.dpy);
    // A refused factor such as 0 or NaN counts as the system policy here, so the window follows
    // Xft.dpi.
    const bool fixed = options.scale.kind == WindowScalePolicy::Kind::ScaleFactor &&
                       std::isfinite(options.scale.factor) && options.scale.factor > 0.0;
    const double scale = fixed ? options.scale.factor : c.xft_scale;
    WindowHandle handle = WindowHandle::open_with_backend(
        options,
        [&](WindowState& state) {
            return std::make_unique<X11Backend>(c, state, parent, host_top, own, options, scale, fixed);
        },
        build);
    // A parent destroyed between the check above and our window's creation leaves
    // nothing to show in: the same failure as a wrong id.
    if (!own && !g_lost) {
        // X reports errors late. Waiting until the server has handled all requests ensures that a
        // BadWindow from the creation has been recorded before the check.
        XSync(c.dpy, False);
        if (g_bad_window_serial >= first_request && g_bad_window_id == parent) {
            handle.close();
            throw plarn::Fatal("Not an X11 window");
        }
    }
    // After a loss during opening the caller gets a handle to a closed window, not an exception.
    if (g_lost) on_display_lost();
    return handle;
}

}  // namespace

// ---- public entry points -------------------------------------------------------------

bool display_lost() noexcept { return g_lost; }

// Opens the connection if there is none yet and throws DisplayError as connection() does. The
// display is shared with the windows, so the caller must not close it.
_XDisplay* shared_display() { return connection().dpy; }

// Looks for the first line that starts with the key: "Xft.dpi: 144" gives 144 / 96 = 1.5. That
// line decides even when its value is bad, which gives 1.0, as does text without the key.
double backing_scale_from_resources(std::string_view resources) noexcept {
    constexpr std::string_view kKey = "Xft.dpi:";
    std::size_t pos = 0;
    while (pos < resources.size()) {
        std::size_t end = resources.find('\n', pos);
        if (end == std::string_view::npos) end = resources.size();
        std::string_view line = resources.substr(pos, end - pos);
        // For a last line without a newline this steps past the end of the text, which ends the
        // loop.
        pos = end + 1;
        if (line.substr(0, kKey.size()) != kKey) continue;
        line.remove_prefix(kKey.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        double dpi = 0.0;
        // from_chars ignores the locale, so a host that set a decimal comma does not change how
        // "120.5" is read. Text after the number is ignored.
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
        (void)ptr;
        if (ec != std::errc() || !std::isfinite(dpi) || dpi <= 0.0) return 1.0;
        return dpi / 96.0;
    }
    return 1.0;
}

WindowHandle WindowHandle::open_parented(plarn::NativeParentView parent, const WindowOpenOptions& options,
                                         const BuildHandler& build) {
    // Caught here because open_x11 takes 0 as the request for a top-level window.
    if (parent.handle == 0) throw plarn::Fatal("Not an X11 window");
    return open_x11(static_cast<::Window>(parent.handle), options, build);
}

WindowHandle WindowHandle::open_top_level(const WindowOpenOptions& options, const BuildHandler& build) {
    return open_x11(0, options, build);
}

void WindowHandle::open_blocking(const WindowOpenOptions& options, const BuildHandler& build) {
    // Declared before the handle so that it outlives it: closing takes the timer and the watch off
    // this loop.
    PollRunLoop own_loop;
    RunLoop* loop = current_run_loop();
    auto* poll_loop = dynamic_cast<PollRunLoop*>(loop);
    if (poll_loop == nullptr) poll_loop = &own_loop;
    // The frame timer and the descriptor watch go to whichever loop is current during opening, so
    // the loop about to run has to be that one.
    ScopedCurrentRunLoop scope(poll_loop);
    WindowHandle handle = open_top_level(options, build);
    handle.state().platform.blocking_loop = poll_loop;
    // A window that closed during opening had no loop to quit yet, and running the loop for it
    // would have nothing to end it.
    if (handle.window().is_open()) poll_loop->run();
    // Has an effect when something else ended the loop while the window was still open.
    handle.close();
}

}  // namespace paneweld
