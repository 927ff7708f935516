#pragma once
// Windows: the handler interface an editor implements, the shared state behind each
// view, the two ways events reach the handler, the 15 ms frame timer, resizing,
// closing, and the handles a GPU surface needs.
//
// Ownership. A WindowState is shared: the view's `paneweld_state` holds one
// reference, the opener's WindowHandle another, and each view call a temporary one;
// the frame timer holds only a weak one. Close breaks the view <-> state cycle (the
// record drops the view, the view drops the state), so after close the state lives
// exactly as long as the handles to it. A WindowHandle closes its window when it goes,
// and the X11 back end closes a window whose X window was destroyed under it.
//
// Re-entrancy. The handler is borrowed for each on_frame / on_event call. An event
// that arrives while it is borrowed (the handler's own resize reporting back, or
// anything else) is queued and delivered, in arrival order, right after the running
// call returns; a direct event answers Ignored then. A timer tick that arrives while
// the handler is borrowed is skipped.
//
// Everything here runs on the main thread; nothing is atomic and nothing locks.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "paneweld/event.hpp"
#include "paneweld/run_loop.hpp"
#include "paneweld/view.hpp"
#include "plarn/core/editor.hpp"

struct _XDisplay;  // Xlib's Display

namespace paneweld {

class Window;
class WindowState;

inline constexpr Duration kFrameInterval = std::chrono::milliseconds(15);

class WindowHandler {
public:
    virtual ~WindowHandler() = default;
    // [main-thread] Every frame-timer tick.
    virtual void on_frame(Window& window) = 0;
    // [main-thread] One event; the answer matters for keys (Ignored passes them on)
    // and drags (AcceptDrop accepts them).
    virtual EventStatus on_event(Window& window, const Event& event) = 0;
};

struct WindowScalePolicy {
    enum class Kind : std::uint8_t { SystemScaleFactor, ScaleFactor };
    Kind kind = Kind::SystemScaleFactor;
    double factor = 1.0;

    static WindowScalePolicy system() noexcept { return {Kind::SystemScaleFactor, 1.0}; }
    static WindowScalePolicy scale_factor(double f) noexcept { return {Kind::ScaleFactor, f}; }
    // The window info's starting scale: the factor, or 1.0 for the system's.
    double initial_scale() const noexcept { return kind == Kind::ScaleFactor ? factor : 1.0; }
};

struct WindowOpenOptions {
    WindowScalePolicy scale;
    std::string title;     // own top-level windows only
    double width = 0.0;    // logical points
    double height = 0.0;
};

// The native handle of a window: its X display and windows. All zero once closed.
struct RawWindowHandle {
    _XDisplay* display = nullptr;
    unsigned long window = 0;     // the view's X window
    unsigned long top_level = 0;  // the own top-level window, 0 for a parented one
};

// What a GPU surface on the view's X window needs. The visual is the screen's default
// 24-bit TrueColor visual, and the window has a colormap of its own for it; sizes are
// the X window's pixels.
struct SurfaceTarget {
    _XDisplay* display = nullptr;
    unsigned long window = 0;
    unsigned long visual_id = 0;
    void* visual = nullptr;  // Xlib's Visual*
    unsigned long colormap = 0;
    int depth = 0;
    std::uint32_t pixel_width = 0;
    std::uint32_t pixel_height = 0;
    double backing_scale = 1.0;
};

// The platform side of one window (the X11 back end, or a test's). The neutral code
// calls it; it calls the view's functions for what its platform delivers.
class Backend {
public:
    virtual ~Backend() = default;
    // [main-thread] The view now has this logical size at the window info's scale.
    virtual void resize(Size logical, const WindowInfo& info) = 0;
    // [main-thread] Releases the native objects; no request after it. Idempotent.
    virtual void close() = 0;
    // [main-thread] Puts the view into its parent (addSubview:), once the state is
    // attached and its timer set up.
    virtual void attach() {}
    // [main-thread] The end of every frame tick (the X11 back end drains its queue).
    virtual void after_tick() {}
    virtual RawWindowHandle raw_window_handle() const { return {}; }
    virtual SurfaceTarget surface_target() const { return {}; }
    // [main-thread] Answers and clears whether the platform asked for a repaint.
    virtual bool take_exposed() { return false; }
    // [main-thread] Whether anything the view draws can be seen: mapped and not
    // fully covered.
    virtual bool visible() const { return true; }
    // [main-thread] The host's content scale stands in for the system's from now on.
    virtual void set_backing_scale(double /*scale*/) {}
};

// The platform window record: the view, the back end and whether it is open.
struct WindowRecord {
    std::shared_ptr<PaneweldView> view;
    std::unique_ptr<Backend> backend;
    bool open = false;
    // Set for a window whose opener runs the loop until it closes; close quits it.
    PollRunLoop* blocking_loop = nullptr;
};

// The handle passed to the handler. It refers to the window's state, which outlives
// every call the handle is given in.
class Window {
public:
    explicit Window(WindowState& state) noexcept : state_(&state) {}

    // [main-thread] Rounds to whole points (halves away from zero; negative sizes count
    // as 0) and resizes the view (and an own top-level); the view then reports
    // `Resized`, deferred when this runs inside a handler call. Nothing happens once
    // closed; a size that is not finite is refused with a warning.
    void resize(double logical_width, double logical_height);
    // [main-thread] Idempotent.
    void close();
    bool is_open() const noexcept;
    // [main-thread] All zero once closed.
    RawWindowHandle raw_window_handle() const;
    SurfaceTarget surface_target() const;
    // [main-thread] The X display and windows of the view, for a GPU surface.
    _XDisplay* x_display() const { return raw_window_handle().display; }
    unsigned long x_window() const { return raw_window_handle().window; }
    // [main-thread] The current size and scale.
    const WindowInfo& info() const noexcept;
    std::uint32_t pixel_width() const noexcept { return info().physical_width; }
    std::uint32_t pixel_height() const noexcept { return info().physical_height; }
    double backing_scale() const noexcept { return info().scale; }
    // [main-thread] Answers whether the platform asked for a repaint since the last
    // call, and clears it: X keeps no pixels for our window.
    bool take_exposed();
    // [main-thread] False while the view cannot be seen (unmapped, fully obscured) and
    // once closed: nothing drawn then would reach the screen.
    bool is_visible() const;
    // [main-thread] Linux only: a host's content scale stands in for Xft.dpi; the view
    // keeps its logical size and reports the new physical one. Bad values (not finite,
    // not positive) are refused with a warning.
    void set_backing_scale(double scale);

    WindowState& state() noexcept { return *state_; }

private:
    WindowState* state_;
};

class WindowState : public std::enable_shared_from_this<WindowState> {
    // Declared first so that they go last: destruction releases the platform record
    // (view and back end), then the handler, then the timer, then queued events.
    std::deque<Event> deferred_;
    RunLoop* timer_loop_ = nullptr;
    RunLoop::Id timer_id_ = 0;
    std::unique_ptr<WindowHandler> handler_;
    bool handler_busy_ = false;

public:
    struct Private;
    WindowState(const Private&, WindowInfo info);
    ~WindowState();
    WindowState(const WindowState&) = delete;
    WindowState& operator=(const WindowState&) = delete;

    // [main-thread] Delivers at once and answers the handler's status; queued (and
    // answered Ignored) while the handler is borrowed.
    EventStatus trigger_event(Event event);
    // [main-thread] Delivers at once, or queues while the handler is borrowed.
    void trigger_deferrable_event(Event event);
    // [main-thread] Registers the frame timer on the current run loop; without one the
    // window gets no ticks.
    void setup_timer();
    // [main-thread] One frame tick (the timer's callback).
    void frame_tick();
    // [main-thread] Closes the window (Window::close).
    void close();

    bool handler_busy() const noexcept { return handler_busy_; }
    std::size_t deferred_count() const noexcept { return deferred_.size(); }
    RunLoop* timer_loop() const noexcept { return timer_loop_; }
    bool has_timer() const noexcept { return timer_id_ != 0; }
    WindowHandler* handler() noexcept { return handler_.get(); }

    WindowInfo window_info;
    std::uint64_t last_modifier_flags = 0;
    WindowRecord platform;
    Window window{*this};

private:
    friend class WindowHandle;
    void drain_deferred();
    void remove_timer() noexcept;
};

using BuildHandler = std::function<std::unique_ptr<WindowHandler>(Window&)>;
using MakeBackend = std::function<std::unique_ptr<Backend>(WindowState&)>;

// The opener's reference to a window. Dropping it closes the window.
class WindowHandle {
public:
    WindowHandle() = default;
    explicit WindowHandle(std::shared_ptr<WindowState> state) noexcept : state_(std::move(state)) {}
    ~WindowHandle();
    WindowHandle(WindowHandle&&) noexcept = default;
    WindowHandle& operator=(WindowHandle&& other) noexcept;
    WindowHandle(const WindowHandle&) = delete;
    WindowHandle& operator=(const WindowHandle&) = delete;

    // [main-thread] Opens a window in a host's parent X window: a child window in it
    // on the process's display. Throws plarn::Fatal "Not an X11 window" for a parent
    // id of 0 or one that does not exist, and paneweld::DisplayError when no display
    // can be had; the build function's exceptions pass through, leaving nothing open.
    static WindowHandle open_parented(plarn::NativeParentView parent, const WindowOpenOptions& options,
                                      const BuildHandler& build);
    // [main-thread] Opens a top-level window of its own (the standalone's), titled
    // from the options; its close button closes it. Throws DisplayError.
    static WindowHandle open_top_level(const WindowOpenOptions& options, const BuildHandler& build);
    // [main-thread] Opens a top-level window and runs the current loop until the window
    // closes: the current loop when it is a PollRunLoop, else one of its own.
    static void open_blocking(const WindowOpenOptions& options, const BuildHandler& build);
    // [main-thread] The opening steps over any back end, for tests and other platforms.
    static WindowHandle open_with_backend(const WindowOpenOptions& options, const MakeBackend& make_backend,
                                          const BuildHandler& build);

    bool valid() const noexcept { return state_ != nullptr; }
    Window& window() { return state_->window; }
    WindowState& state() { return *state_; }
    const std::shared_ptr<WindowState>& shared_state() const noexcept { return state_; }
    // [main-thread] Closes the window; the handle keeps the state.
    void close();

private:
    std::shared_ptr<WindowState> state_;
};

}  // namespace paneweld
