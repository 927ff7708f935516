/*
 * Opens, resizes and closes windows over an abstract back end, and carries events and frame ticks
 * to the editor's handler. Opening makes the view, the back end and the handler in that order,
 * then ties the view to the state, starts the timer and attaches; a throw from either factory
 * closes the half-open state. Events and ticks share one busy flag, so an event raised inside a
 * handler call waits in a queue that the outer call empties before it gives the flag back. Window
 * and WindowHandle both close through WindowState::close, whose open flag turns repeated calls
 * into no-ops.
 */
#include "paneweld/window.hpp"

#include <algorithm>
#include <cmath>

#include "plarn/core/log.hpp"

namespace paneweld {

struct WindowState::Private {};

namespace {

// Clears the borrow flag however the handler call ends.
struct Borrow {
    explicit Borrow(bool& flag) noexcept : busy(flag) { busy = true; }
    ~Borrow() { busy = false; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    bool& busy;
};

// The system policy answers 1.0 and passes, so just an explicit factor can fail here. A factor of
// 0, -2 or NaN does not stop the opening.
double checked_scale(const WindowScalePolicy& policy) {
    const double s = policy.initial_scale();
    if (std::isfinite(s) && s > 0.0) return s;
    plarn::log::warn("paneweld", "refused scale factor (not finite and positive); using 1.0");
    return 1.0;
}

}  // namespace

// ---- Window --------------------------------------------------------------------

void Window::resize(double logical_width, double logical_height) {
    WindowRecord& record = state_->platform;
    if (!record.open || !record.view) return;
    // Keep the view alive through the call: the handler may close the window while
    // the Resized event is delivered.
    if (!std::isfinite(logical_width) || !std::isfinite(logical_height)) {
        plarn::log::warn("paneweld", "refused window size (not finite)");
        return;
    }
    const std::shared_ptr<PaneweldView> view = record.view;
    // A width of 100.5 becomes 101, while -0.4 and -30 both end at 0.
    const Size rounded{std::max(0.0, std::round(logical_width)), std::max(0.0, std::round(logical_height))};
    view->set_frame_size(rounded);
    view->set_needs_display(true);
    // The open flag is read again because the handler may have closed the window during
    // set_frame_size.
    if (record.open && record.backend) record.backend->resize(rounded, state_->window_info);
}

void Window::close() { state_->close(); }

bool Window::is_open() const noexcept { return state_->platform.open; }

RawWindowHandle Window::raw_window_handle() const {
    const WindowRecord& record = state_->platform;
    if (!record.open || !record.backend) return {};
    return record.backend->raw_window_handle();
}

SurfaceTarget Window::surface_target() const {
    const WindowRecord& record = state_->platform;
    if (!record.open || !record.backend) return {};
    SurfaceTarget target = record.backend->surface_target();
    // The back end names the native objects; size and scale come from window_info, so a surface
    // agrees with what info() reports.
    target.pixel_width = state_->window_info.physical_width;
    target.pixel_height = state_->window_info.physical_height;
    target.backing_scale = state_->window_info.scale;
    return target;
}

const WindowInfo& Window::info() const noexcept { return state_->window_info; }

bool Window::take_exposed() {
    WindowRecord& record = state_->platform;
    return record.open && record.backend && record.backend->take_exposed();
}

bool Window::is_visible() const {
    const WindowRecord& record = state_->platform;
    return record.open && record.backend && record.backend->visible();
}

void Window::set_backing_scale(double scale) {
    if (!(std::isfinite(scale) && scale > 0.0)) {
        plarn::log::warn("paneweld", "refused backing scale (not finite and positive)");
        return;
    }
    WindowRecord& record = state_->platform;
    if (!record.open || !record.view) return;
    const std::shared_ptr<PaneweldView> view = record.view;
    // The back end gets the scale before the view reports the change. With no window facts there
    // is nothing to notify yet, and the X11 back end uses the stored scale when it attaches.
    if (record.backend) record.backend->set_backing_scale(scale);
    if (view->window_facts()) {
        view->window_facts()->backing_scale = scale;
        view->view_did_change_backing_properties();
    }
    if (record.open && record.backend) record.backend->resize(view->bounds(), state_->window_info);
}

// ---- WindowState ---------------------------------------------------------------

WindowState::WindowState(const Private&, WindowInfo info) : window_info(info) {}

WindowState::~WindowState() {
    // Only a window whose opening failed half-way gets here open: the view's reference
    // keeps an open window's state alive.
    remove_timer();
    // A back end closed earlier through WindowState::close gets a second call here, so
    // Backend::close has to tolerate it.
    if (platform.backend) platform.backend->close();
}

EventStatus WindowState::trigger_event(Event event) {
    if (handler_busy_) {
        deferred_.push_back(std::move(event));
        return EventStatus::ignored();
    }
    // While the build function still runs there is no handler, and events from that time are
    // dropped, not queued.
    if (!handler_) return EventStatus::ignored();
    EventStatus status;
    {
        Borrow borrow(handler_busy_);
        status = handler_->on_event(window, event);
        // Draining under the same borrow sends events raised by queued events to the back of the
        // queue, where this loop still finds them. The status returned is that of the first event
        // alone.
        drain_deferred();
    }
    return status;
}

void WindowState::trigger_deferrable_event(Event event) {
    if (handler_busy_) {
        deferred_.push_back(std::move(event));
        return;
    }
    (void)trigger_event(std::move(event));
}

// The caller must hold the borrow. Each event is taken off the queue before delivery because the
// handler may append to it; if the handler throws, the rest waits for the next drain.
void WindowState::drain_deferred() {
    while (!deferred_.empty()) {
        Event next = std::move(deferred_.front());
        deferred_.pop_front();
        (void)handler_->on_event(window, next);
    }
}

void WindowState::setup_timer() {
    RunLoop* loop = current_run_loop();
    if (loop == nullptr) return;
    std::weak_ptr<WindowState> weak = weak_from_this();
    const RunLoop::Id id = loop->add_timer(kFrameInterval, [weak] {
        if (std::shared_ptr<WindowState> state = weak.lock()) state->frame_tick();
    });
    // On failure an earlier timer is left running; it is removed once the new one exists.
    if (id == 0) return;
    remove_timer();
    timer_loop_ = loop;
    timer_id_ = id;
}

void WindowState::remove_timer() noexcept {
    // The timer must come off the loop it was added to, whichever loop is current at closing.
    if (timer_loop_ != nullptr && timer_id_ != 0) timer_loop_->remove_timer(timer_id_);
    timer_loop_ = nullptr;
    timer_id_ = 0;
}

void WindowState::frame_tick() {
    if (!handler_ || handler_busy_) return;  // a tick inside a handler call is skipped
    {
        Borrow borrow(handler_busy_);
        handler_->on_frame(window);
        drain_deferred();
    }
    // The borrow has ended by now, so events the back end delivers here reach the handler
    // directly. A skipped tick skips this too.
    if (platform.open && platform.backend) platform.backend->after_tick();
}

void WindowState::close() {
    if (!platform.open) return;
    // Cleared first, so calls that come back during the teardown stop at their open checks.
    platform.open = false;
    // Resetting the view's reference below could free this object in the middle of the function.
    const std::shared_ptr<WindowState> keep = weak_from_this().lock();
    std::shared_ptr<PaneweldView> view = std::move(platform.view);
    if (!view) return;
    remove_timer();
    view->stop_observing();
    view->paneweld_state.reset();
    if (platform.backend) platform.backend->close();
    if (view->window_facts()) view->window_facts()->first_responder_is_view = false;
    view->remove_all_tracking_areas();
    view->window_facts().reset();
    view.reset();
    // The loop is told to quit last, when nothing of the window is left to tear down.
    if (PollRunLoop* loop = platform.blocking_loop) {
        platform.blocking_loop = nullptr;
        loop->quit();
    }
}

// ---- WindowHandle --------------------------------------------------------------

WindowHandle::~WindowHandle() {
    if (state_) state_->close();
}

WindowHandle& WindowHandle::operator=(WindowHandle&& other) noexcept {
    if (this != &other) {
        // Without this the old window would stay open, since its view still holds the state.
        if (state_) state_->close();
        state_ = std::move(other.state_);
    }
    return *this;
}

void WindowHandle::close() {
    if (state_) state_->close();
}

WindowHandle WindowHandle::open_with_backend(const WindowOpenOptions& requested, const MakeBackend& make_backend,
                                             const BuildHandler& build) {
    const double scale = checked_scale(requested.scale);
    WindowOpenOptions options = requested;
    if (!(std::isfinite(options.width) && options.width >= 0.0) ||
        !(std::isfinite(options.height) && options.height >= 0.0)) {
        plarn::log::warn("paneweld", "refused window size (not finite and non-negative); opening at 0 x 0");
        options.width = std::isfinite(options.width) ? std::max(0.0, options.width) : 0.0;
        options.height = std::isfinite(options.height) ? std::max(0.0, options.height) : 0.0;
    }
    std::shared_ptr<PaneweldView> view = create_view(options);
    auto state = std::make_shared<WindowState>(WindowState::Private{},
                                               WindowInfo::from_logical(options.width, options.height, scale));
    state->platform.view = view;
    state->platform.open = true;
    try {
        // The back end comes before the handler so that the build function can already ask the
        // window for its native handles.
        if (make_backend) state->platform.backend = make_backend(*state);
        state->handler_ = build(state->window);
    } catch (...) {
        state->close();
        throw;
    }
    view->paneweld_state = state;
    state->setup_timer();
    if (state->platform.backend) state->platform.backend->attach();
    return WindowHandle(std::move(state));
}

}  // namespace paneweld
