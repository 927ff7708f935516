/*
 * Runs a plug-in editor in its own top-level X11 window, with an optional menu strip above it,
 * until the window closes, the display or the audio is lost, or something fails. `open_window`
 * connects to the display, works out the scale and strip height, opens the window with a
 * `StandaloneWindowHandler` inside, calls its `start` and blocks in the run loop. From there
 * `on_frame` polls for losses and drives the sizing, while `on_event` takes keys, resizes and the
 * close. The sizing logic reaches X only through `X11WindowPort`, which converts between physical
 * pixels and the editor's scaled units and hides the strip from it. The strip height is kept in
 * pixels, so it is divided by the scale wherever points are wanted.
 */
#include "plarn/standalone/standalone_window.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "paneweld/display.hpp"
#include "paneweld/run_loop.hpp"
#include "plarn/core/log.hpp"
#include "plarn/standalone/key_routing.hpp"
#include "plarn/standalone/window_key_input.hpp"

// Last: Xlib's macros would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace plarn::standalone {
namespace {

constexpr std::string_view kLog = "standalone";

// Motif window-manager hints: which functions the frame offers.
constexpr long kMwmHintsFunctions = 1;
constexpr long kMwmFuncResize = 2;
constexpr long kMwmFuncMove = 4;
constexpr long kMwmFuncMinimize = 8;
constexpr long kMwmFuncMaximize = 16;
constexpr long kMwmFuncClose = 32;

// Caps at 65535 before the cast, so a huge "no limit" value cannot turn negative as an int:
// 4294967295 becomes 65535, not -1.
int to_int(std::uint32_t v) noexcept { return static_cast<int>(std::min<std::uint32_t>(v, 65535)); }

}  // namespace

// ---- the port ----------------------------------------------------------------------

std::optional<std::pair<double, double>> X11WindowPort::content_size() {
    if (!window_.is_open()) return std::nullopt;
    const paneweld::WindowInfo& info = window_.info();
    WindowMetrics m = metrics_;
    // The window's current scale replaces the one stored at opening; the strip height in `m` stays
    // as stored. A scale of 0 or less falls back to 1, here and in the methods below.
    m.scale = info.scale > 0.0 ? info.scale : 1.0;
    return window::content_of_client({info.physical_width, info.physical_height}, m);
}

void X11WindowPort::resize(EditorSize size) {
    // An editor without a size yet would shrink the window to nothing but the strip, so a zero
    // side is ignored.
    if (size.width == 0 || size.height == 0) return;
    const double scale = window_.info().scale > 0.0 ? window_.info().scale : 1.0;
    // The window takes scaled units and the strip is in pixels. With a 48-pixel strip at scale 2,
    // a 600 x 400 editor asks for 600 x 424.
    window_.resize(size.width, size.height + metrics_.strip_height / scale);
}

void X11WindowPort::set_size_hints(const SizeHints& hints) {
    const paneweld::RawWindowHandle raw = window_.raw_window_handle();
    if (raw.display == nullptr || raw.top_level == 0) return;
    XSizeHints* h = XAllocSizeHints();
    if (h == nullptr) return;
    // The sizes go to X as they come, with no scale applied here, so the caller must give them in
    // physical pixels.
    h->flags = PMinSize | PMaxSize | PBaseSize;
    h->min_width = to_int(hints.min.width);
    h->min_height = to_int(hints.min.height);
    h->max_width = to_int(hints.max.width);
    h->max_height = to_int(hints.max.height);
    h->base_width = to_int(hints.base.width);
    h->base_height = to_int(hints.base.height);
    // Equal minimum and maximum ratios lock the shape. Window managers take the base size off
    // before they check the ratio, so `base` and `aspect` have to be chosen together.
    if (hints.aspect) {
        h->flags |= PAspect;
        h->min_aspect.x = h->max_aspect.x = to_int(hints.aspect->width);
        h->min_aspect.y = h->max_aspect.y = to_int(hints.aspect->height);
    }
    if (hints.increments) {
        h->flags |= PResizeInc;
        h->width_inc = to_int(hints.increments->width);
        h->height_inc = to_int(hints.increments->height);
    }
    XSetWMNormalHints(raw.display, raw.top_level, h);
    XFree(h);
    // Equal limits mean the window cannot be resized, so the frame loses both its resize and its
    // maximize function, even when `maximizable` is set.
    const bool fixed = hints.min == hints.max;
    // Xlib wants format-32 property data as an array of `long`, also where a long has 64 bits.
    // Only the functions field is flagged as valid, so the three trailing zeros are not read as
    // settings. A resizable, maximizable window gets 4 + 8 + 32 + 2 + 16 = 62, a fixed one 44.
    long motif[5] = {kMwmHintsFunctions,
                     kMwmFuncMove | kMwmFuncMinimize | kMwmFuncClose | (fixed ? 0 : kMwmFuncResize) |
                         (hints.maximizable && !fixed ? kMwmFuncMaximize : 0),
                     0, 0, 0};
    const Atom atom = XInternAtom(raw.display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(raw.display, raw.top_level, atom, atom, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(motif), 5);
    XFlush(raw.display);
}

// Asks the X server on each call instead of remembering an id, so the answer follows the editor
// creating or destroying its child. Zero means none.
unsigned long X11WindowPort::child_window() const {
    const paneweld::RawWindowHandle raw = window_.raw_window_handle();
    if (raw.display == nullptr || raw.window == 0) return 0;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(raw.display, raw.window, &root, &parent, &children, &count) == 0) return 0;
    // XQueryTree lists bottom to top: the first is the oldest, the editor's.
    const unsigned long child = count > 0 ? children[0] : 0;
    // Xlib allocates the list and the caller frees it; it stays null when there are no children,
    // which is why `children[0]` is read only for a count above zero.
    if (children != nullptr) XFree(children);
    return child;
}

std::optional<ChildFrame> X11WindowPort::child_frame() {
    const unsigned long child = child_window();
    if (child == 0) return std::nullopt;
    ::Display* dpy = window_.x_display();
    XWindowAttributes a{};
    if (XGetWindowAttributes(dpy, child, &a) == 0) return std::nullopt;
    const double scale = window_.info().scale > 0.0 ? window_.info().scale : 1.0;
    ChildFrame f;
    // From pixels in the view to the editor's units, with the strip taken off the top. At scale 2
    // with a 48-pixel strip, a child at (0, 48) measuring 1200 x 800 becomes (0, 0) and 600 x 400.
    f.x = a.x / scale;
    f.y = (a.y - static_cast<double>(metrics_.strip_height)) / scale;
    f.width = window::round_to_u32(a.width / scale);
    f.height = window::round_to_u32(a.height / scale);
    return f;
}

void X11WindowPort::set_child_frame(const ChildFrame& frame) {
    const unsigned long child = child_window();
    if (child == 0) return;
    ::Display* dpy = window_.x_display();
    XWindowAttributes a{};
    if (XGetWindowAttributes(dpy, child, &a) == 0) return;
    const double scale = window_.info().scale > 0.0 ? window_.info().scale : 1.0;
    // The editor sizes its own child; only its place is ours.
    const int x = static_cast<int>(std::lround(frame.x * scale));
    // The reverse of `child_frame`: at scale 2 with a 48-pixel strip, y = 10 becomes 20 + 48 = 68.
    const int y = static_cast<int>(std::lround(frame.y * scale)) + static_cast<int>(metrics_.strip_height);
    // A child already in place costs no move request, so repeated calls with the same frame are
    // harmless.
    if (a.x == x && a.y == y) return;
    XMoveWindow(dpy, child, x, y);
    XFlush(dpy);
}

void X11WindowPort::centre() {
    const paneweld::RawWindowHandle raw = window_.raw_window_handle();
    if (raw.display == nullptr || raw.top_level == 0) return;
    const int screen = DefaultScreen(raw.display);
    const int sw = DisplayWidth(raw.display, screen);
    const int sh = DisplayHeight(raw.display, screen);
    const int w = static_cast<int>(window_.pixel_width());
    const int h = static_cast<int>(window_.pixel_height());
    // A window larger than the screen would get a negative origin and hide its top left corner. On
    // a 1280-pixel screen a 1600-pixel window would start at -160; it starts at 0 instead.
    XMoveWindow(raw.display, raw.top_level, std::max(0, (sw - w) / 2), std::max(0, (sh - h) / 2));
    XFlush(raw.display);
}

// ---- the handler -------------------------------------------------------------------

StandaloneWindowHandler::StandaloneWindowHandler(StandaloneWindowContents contents, WindowMetrics metrics)
    : midi_thread_(std::move(contents.midi_thread)),
      editor_(std::move(contents.editor)),
      editor_context_(std::move(contents.editor_context)),
      metrics_(metrics),
      sizing_(*editor_, std::move(contents.pending_resize), metrics),
      keys_(std::move(contents.keys)),
      loss_(std::move(contents.loss)) {
    // Without menu arguments the controller stays empty, `menu()` answers null and `start` opens
    // no strip.
    if (contents.menu) menu_.emplace(std::move(*contents.menu), std::move(contents.menu_hooks));
}

// The strip goes first because it draws the menu controller's tree. `WillClose` may have closed
// both already, so either close has to tolerate a second call.
StandaloneWindowHandler::~StandaloneWindowHandler() {
    strip_.close();
    if (editor_) editor_->close();
}

void StandaloneWindowHandler::start(paneweld::Window& window) {
    // The port comes first because the sizing works through it. Until it exists, `on_frame` and
    // `on_event` skip the sizing, which covers events that arrive before `start`.
    port_.emplace(window, metrics_);
    sizing_.setup(*port_);
    port_->centre();
    editor_->set_uses_system_scale(true);
    editor_->open(NativeParentView{static_cast<std::uintptr_t>(window.x_window())}, editor_context_);
    if (!menu_) return;
    // Opened after the editor, so it stacks above the editor's child and the port
    // still finds the editor's as the first child.
    const double scale = metrics_.scale > 0.0 ? metrics_.scale : 1.0;
    paneweld::WindowOpenOptions options;
    options.scale = paneweld::WindowScalePolicy::system();
    options.width = window.pixel_width() / scale;
    options.height = metrics_.strip_height / scale;
    const double points = metrics_.strip_height / scale;
    // The strip's window owns its handler; `strip_handler_` only points at it and must be cleared
    // when the strip closes.
    strip_ = paneweld::WindowHandle::open_parented(
        NativeParentView{static_cast<std::uintptr_t>(window.x_window())}, options, [&](paneweld::Window&) {
            auto h = std::make_unique<MenuStripHandler>(*menu_, points);
            strip_handler_ = h.get();
            return h;
        });
    if (strip_.valid() && strip_handler_ != nullptr) {
        // This is the size of the whole window in points, not that of the strip.
        strip_handler_->set_client_size(strip_.window(), window.pixel_width() / scale, window.pixel_height() / scale);
    }
}

void StandaloneWindowHandler::on_frame(paneweld::Window& window) {
    // This window's tick runs before the editor's: a dead connection is noticed here
    // (Xlib reports it on its next read), so the windowing layer closes every window
    // before the editor's GL driver writes into the dead socket again, which it does
    // without end.
    if (::Display* dpy = window.x_display()) (void)XPending(dpy);
    // Nothing below may touch a connection that is gone.
    if (paneweld::display_lost()) return;
    // The main thread is busy with the run loop, so it polls the flag each frame rather than
    // blocking in `wait()`. The reason is stored before the close because `open_window` reads it
    // once the loop ends, and a stored reason also keeps the close from being repeated.
    if (loss_ && !audio_lost_) {
        if (auto reason = loss_->reason()) {
            audio_lost_ = std::move(reason);
            window.close();
            return;
        }
    }
    if (port_) sizing_.on_frame(*port_);
}

paneweld::EventStatus StandaloneWindowHandler::on_event(paneweld::Window&, const paneweld::Event& event) {
    const auto ignored = paneweld::EventStatus{paneweld::EventStatus::Kind::Ignored};
    try {
        if (const auto* key = std::get_if<paneweld::KeyboardEvent>(&event)) {
            // Keys with no counterpart in the plug-in's key type are left to the windowing layer.
            const std::optional<KeyEvent> k = keys::from_window_event(*key);
            if (!k) return ignored;
            const EventStatus status = route_key(menu(), keys_, *k);
            return status == EventStatus::Captured ? paneweld::EventStatus{paneweld::EventStatus::Kind::Captured}
                                                   : ignored;
        }
        if (const auto* w = std::get_if<paneweld::WindowEvent>(&event)) {
            if (std::holds_alternative<paneweld::window::WillClose>(*w)) {
                // The editor's child and the strip go before the window they sit in.
                strip_.close();
                // The handler went with the strip's window, so the pointer would dangle.
                strip_handler_ = nullptr;
                if (editor_) editor_->close();
                return ignored;
            }
            if (const auto* r = std::get_if<paneweld::window::Resized>(w)) {
                if (!port_) return ignored;
                const double scale = r->info.scale;
                const double strip = static_cast<double>(metrics_.strip_height);
                // Still in pixels; the scale is passed beside it. A window 30 pixels high with a
                // 48-pixel strip gives 0, not -18.
                const double height = std::max(0.0, static_cast<double>(r->info.physical_height) - strip);
                (void)sizing_.on_resize(*port_, r->info.physical_width, height, scale);
                if (strip_.valid() && strip_handler_ != nullptr && scale > 0.0) {
                    strip_handler_->set_client_size(strip_.window(), r->info.physical_width / scale,
                                                    r->info.physical_height / scale);
                }
            }
        }
    } catch (const std::exception& e) {
        // Nothing may unwind into the windowing layer's dispatch.
        log::error(kLog, std::string("window event failed: ") + e.what());
    }
    return ignored;
}

// ---- the run -----------------------------------------------------------------------

namespace windowed {

// Takes over `contents`. Failures to reach the display and exceptions from `start` or the loop
// come back as an outcome instead of being thrown.
WindowOutcome open_window(StandaloneWindowContents contents) {
    try {
        (void)paneweld::shared_display();
    } catch (const paneweld::DisplayError&) {
        return {WindowOutcome::Kind::NoDisplay, {}};
    }
    // The loop is current before any window opens, and both objects are declared ahead of
    // `handle`, so on return they are destroyed after it.
    paneweld::PollRunLoop loop;
    paneweld::ScopedCurrentRunLoop scope(&loop);
    // Size and title are read now, because `contents`, editor included, is moved into the handler
    // below.
    const EditorSize size = contents.editor->size();
    paneweld::WindowOpenOptions options;
    options.scale = paneweld::WindowScalePolicy::system();
    options.title = contents.title;
    // The scale the windowing layer will give the window (Xft.dpi), so the strip and
    // the hints are in the window's pixels from the start.
    WindowMetrics metrics;
    {
        ::Display* dpy = paneweld::shared_display();
        // Null when the server holds no resource string.
        const char* resources = XResourceManagerString(dpy);
        metrics.scale = paneweld::backing_scale_from_resources(resources != nullptr ? resources : "");
    }
    // Rounded to whole pixels, then divided back for the window's height so both agree. A 25-point
    // strip at scale 1.25 would be 31.25, so 31 pixels, and add 24.8 points.
    metrics.strip_height = window::round_to_u32(kMenuStripPoints * metrics.scale);
    options.width = size.width;
    options.height = size.height + metrics.strip_height / metrics.scale;
    StandaloneWindowHandler* handler = nullptr;
    paneweld::WindowHandle handle;
    try {
        handle = paneweld::WindowHandle::open_top_level(options, [&](paneweld::Window&) {
            auto h = std::make_unique<StandaloneWindowHandler>(std::move(contents), metrics);
            handler = h.get();
            return h;
        });
    } catch (const paneweld::DisplayError&) {
        return {WindowOutcome::Kind::NoDisplay, {}};
    }
    handle.state().platform.blocking_loop = &loop;
    std::optional<std::string> failure;
    // If the window is already closed or has no handler, the loop is skipped and the outcome is
    // the default, `Closed`.
    if (handle.window().is_open() && handler != nullptr) {
        try {
            handler->start(handle.window());
            loop.run();
        } catch (const std::exception& e) {
            // The display going away while the editor opens looks like a bad parent.
            if (!paneweld::display_lost()) failure = e.what();
        }
    }
    if (paneweld::display_lost() || failure) {
        // Every object here may still try to talk to the dead connection, or (after
        // a failure) to a half-opened editor: the process ends soon anyway.
        static paneweld::WindowHandle* kept = nullptr;
        // Moved to the heap and never deleted, so no destructor runs on it; the local handle is
        // left with nothing to close on return.
        kept = new paneweld::WindowHandle(std::move(handle));
        (void)kept;
        // A failure caught while the display was alive is reported even if the display has gone
        // since.
        if (failure) return {WindowOutcome::Kind::Failed, *failure};
        return {WindowOutcome::Kind::DisplayLost, {}};
    }
    WindowOutcome outcome;
    // Read and copied before the close, since the window owns the handler and the pointer must not
    // be used afterwards.
    if (handler != nullptr && handler->audio_lost()) {
        outcome = {WindowOutcome::Kind::AudioLost, *handler->audio_lost()};
    }
    handle.close();
    return outcome;
}

}  // namespace windowed
}  // namespace plarn::standalone
