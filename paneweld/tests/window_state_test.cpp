// Window state: opening, the frame timer on a fake clock, deferred delivery, resizing
// and closing, over a back end that only records.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "paneweld/tests/recording_handler.hpp"
#include "paneweld/window.hpp"
#include "plarn/core/log.hpp"

namespace paneweld {
namespace {

using std::chrono::milliseconds;
using testing::Recorder;

// Drives window state without a display: a test opens a window on a FakeRunLoop, mostly through
// Fixture and over a TestBackend, then moves the fake clock or calls the WindowState directly.
// Results show up in two places, the Recorder for what the handler was told and BackendLog for
// what the back end was asked, and the order of entries is part of what is checked. The log is
// shared by test and back end, so it can be read after the window has closed. Time moves only when
// a test advances the loop, which makes exact frame counts possible.
struct BackendLog {
    std::vector<std::string> calls;
    bool closed = false;
};

class TestBackend final : public Backend {
public:
    explicit TestBackend(std::shared_ptr<BackendLog> log) : log_(std::move(log)) {}
    void resize(Size logical, const WindowInfo& info) override {
        // The casts cut off fractions, so a width of 100.5 that came here unrounded would be
        // logged as 100 and not as the expected 101.
        log_->calls.push_back("resize " + std::to_string(static_cast<int>(logical.width)) + "x" +
                              std::to_string(static_cast<int>(logical.height)) + " px " +
                              std::to_string(info.physical_width) + "x" + std::to_string(info.physical_height));
    }
    void close() override {
        // A repeated close adds no entry; closed stays set for tests that just ask whether it
        // came.
        if (!log_->closed) log_->calls.emplace_back("close");
        log_->closed = true;
    }
    void attach() override { log_->calls.emplace_back("attach"); }
    void after_tick() override { log_->calls.emplace_back("after_tick"); }
    // 77 is a marker: a window that reports it has asked its back end, and a closed one reports 0.
    RawWindowHandle raw_window_handle() const override { return RawWindowHandle{nullptr, 77, 0}; }

private:
    std::shared_ptr<BackendLog> log_;
};

struct Fixture {
    explicit Fixture(WindowOpenOptions opts = {WindowScalePolicy::system(), "t", 100, 50}) {
        // The loop is current just while the window opens. That is enough for the frame timer to
        // be put on it; later the tests drive the loop directly.
        ScopedCurrentRunLoop scope(&loop);
        handle = WindowHandle::open_with_backend(
            opts, [this](WindowState&) { return std::make_unique<TestBackend>(backend); }, testing::record_into(rec));
    }
    // Declared before handle, so the handle goes first and the window closes while its loop,
    // recorder and log still exist.
    FakeRunLoop loop;
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    std::shared_ptr<BackendLog> backend = std::make_shared<BackendLog>();
    WindowHandle handle;
};

TEST(WindowOpen, InitialWindowInfoFollowsTheScalePolicy) {
    Fixture two({WindowScalePolicy::scale_factor(2.0), "t", 100, 50});
    EXPECT_EQ(two.handle.window().pixel_width(), 200U);
    EXPECT_EQ(two.handle.window().pixel_height(), 100U);
    EXPECT_EQ(two.handle.window().backing_scale(), 2.0);
    Fixture sys;
    EXPECT_EQ(sys.handle.window().pixel_width(), 100U);
    EXPECT_EQ(sys.handle.window().backing_scale(), 1.0);
    // Opening sets the size without a resize call to the back end.
    EXPECT_EQ(sys.backend->calls, std::vector<std::string>{"attach"});
    EXPECT_EQ(sys.handle.state().platform.view->paneweld_state, sys.handle.shared_state());
    EXPECT_EQ(sys.handle.window().raw_window_handle().window, 77U);
    {
        plarn::log::ScopedCapture capture;
        Fixture bad({WindowScalePolicy::scale_factor(-1.0), "t", 10, 10});
        // A negative scale does not stop the window from opening: it logs one message and falls
        // back to 1.
        EXPECT_EQ(bad.handle.window().backing_scale(), 1.0);
        EXPECT_EQ(capture.count("paneweld"), 1U);
    }
}

TEST(WindowTimer, TicksAtTheFixedRateAndStopsAtClose) {
    Fixture f;
    EXPECT_EQ(f.loop.timer_count(), 1U);
    EXPECT_EQ(f.handle.state().timer_loop(), &f.loop);
    f.loop.run_pass();
    EXPECT_EQ(f.rec->frames, 1);
    f.loop.run_for(milliseconds(150));
    // The first pass ticked at once, with no time gone by. Ten more ticks fit into 150 ms, as a
    // period of 15 ms gives, so the total is 11.
    EXPECT_EQ(f.rec->frames, 11);
    // A long stall gives one tick, not a burst.
    f.loop.advance(milliseconds(1000));
    EXPECT_EQ(f.rec->frames, 12);
    EXPECT_EQ(f.backend->calls.back(), "after_tick");
    f.handle.close();
    EXPECT_EQ(f.loop.timer_count(), 0U);
    f.loop.run_for(milliseconds(100));
    EXPECT_EQ(f.rec->frames, 12);
}

TEST(WindowTimer, NoCurrentLoopMeansNoTicks) {
    auto rec = std::make_shared<Recorder>();
    // The empty second argument means no back end, and no loop is current; the window still opens.
    WindowHandle h = WindowHandle::open_with_backend({WindowScalePolicy::system(), "t", 10, 10}, {},
                                                     testing::record_into(rec));
    EXPECT_FALSE(h.state().has_timer());
    EXPECT_TRUE(h.window().is_open());
}

TEST(WindowResize, InsideOnFrameTheResizedEventComesInTheSameTick) {
    Fixture f;
    // The recorder counts the frame before it calls on_frame, so the first tick sees 1 here. The
    // check limits the resize to that tick.
    f.rec->on_frame = [&](Window& w) {
        if (f.rec->frames == 1) w.resize(100.5, 50.4);
    };
    f.loop.run_pass();
    // Delivered after on_frame returned and before the tick ended.
    EXPECT_EQ(f.rec->log, (std::vector<std::string>{"frame", "Resized 101x50 @1"}));
    // The back end is resized within the tick, before after_tick. 100.5 rounds up to 101 and 50.4
    // down to 50, and at scale 1 the pixels are the same.
    EXPECT_EQ(f.backend->calls, (std::vector<std::string>{"attach", "resize 101x50 px 101x50", "after_tick"}));
    EXPECT_EQ(f.handle.state().platform.view->bounds(), (Size{101, 50}));
    EXPECT_TRUE(f.handle.state().platform.view->needs_display());
    EXPECT_EQ(f.handle.state().deferred_count(), 0U);
}

TEST(WindowResize, BadSizesAreRefusedOrClamped) {
    Fixture f;
    plarn::log::ScopedCapture capture;
    // NaN and infinity are refused with one message each, and the old 100x50 stays. The single
    // Resized entry checked further down shows that neither was reported to the handler.
    f.handle.window().resize(std::nan(""), 10);
    f.handle.window().resize(10, HUGE_VAL);
    EXPECT_EQ(capture.count("paneweld"), 2U);
    EXPECT_EQ(f.handle.state().platform.view->bounds(), (Size{100, 50}));
    // A negative length is clamped to 0, not refused, and the other side is still applied.
    f.handle.window().resize(-5, 20);
    EXPECT_EQ(f.handle.state().platform.view->bounds(), (Size{0, 20}));
    EXPECT_EQ(f.rec->matching("Resized"), std::vector<std::string>{"Resized 0x20 @1"});
    // Opening has no earlier size to keep, so here NaN ends up as 0, just like the negative
    // height.
    Fixture nan_open({WindowScalePolicy::system(), "t", std::nan(""), -3});
    EXPECT_EQ(nan_open.handle.state().platform.view->bounds(), (Size{0, 0}));
}

TEST(WindowDispatch, EventsDuringAHandlerCallAreQueuedInOrder) {
    Fixture f;
    WindowState& state = f.handle.state();
    std::vector<EventStatus> direct_answers;
    f.rec->on_event = [&](Window&, const Event& e) {
        // Reacts to CursorEntered alone; the queued events pass through this same handler and
        // would otherwise queue more of themselves.
        if (std::holds_alternative<MouseEvent>(e) &&
            std::holds_alternative<mouse::CursorEntered>(std::get<MouseEvent>(e))) {
            state.trigger_deferrable_event(WindowEvent{window::Focused{}});
            // The handler is busy, so this call queues the event and returns ignored at once.
            // CursorLeft still arrives later, behind Focused, which was queued first.
            direct_answers.push_back(state.trigger_event(MouseEvent{mouse::CursorLeft{}}));
            state.frame_tick();  // a tick inside a handler call is skipped
        }
        return EventStatus::accept_drop(DropEffect::Move);
    };
    const EventStatus status = state.trigger_event(MouseEvent{mouse::CursorEntered{}});
    EXPECT_EQ(status, EventStatus::accept_drop(DropEffect::Move));
    EXPECT_EQ(direct_answers, std::vector<EventStatus>{EventStatus::ignored()});
    EXPECT_EQ(f.rec->log, (std::vector<std::string>{"CursorEntered", "Focused", "CursorLeft"}));
    EXPECT_EQ(f.rec->frames, 0);
    EXPECT_FALSE(state.handler_busy());
}

TEST(WindowDispatch, AThrowingHandlerLeavesTheStateUsable) {
    Fixture f;
    bool once = true;
    f.rec->on_frame = [&](Window&) {
        if (std::exchange(once, false)) throw std::runtime_error("boom");
    };
    EXPECT_THROW(f.handle.state().frame_tick(), std::runtime_error);
    EXPECT_FALSE(f.handle.state().handler_busy());
    // If the busy flag had survived the exception, this tick would be skipped and the count would
    // stay at 1.
    f.handle.state().frame_tick();
    EXPECT_EQ(f.rec->frames, 2);
}

TEST(WindowClose, TwiceAndResizeAfterCloseDoNothing) {
    Fixture f;
    // A weak pointer, so that the test does not itself keep the view alive past the close. The
    // name has to be read while the view still exists.
    std::weak_ptr<PaneweldView> view = f.handle.state().platform.view;
    const std::string name = view.lock()->name();
    f.handle.window().close();
    EXPECT_FALSE(f.handle.window().is_open());
    EXPECT_TRUE(view.expired());  // released with its name
    const auto names = live_view_names();
    EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end());
    f.handle.window().close();
    f.handle.window().resize(300, 300);
    f.handle.window().set_backing_scale(2.0);
    EXPECT_EQ(f.handle.window().raw_window_handle().window, 0U);
    EXPECT_FALSE(f.handle.window().take_exposed());
    EXPECT_EQ(f.backend->calls, (std::vector<std::string>{"attach", "close"}));
    // The closed window keeps its last size: neither the resize to 300 nor the scale of 2 changed
    // it.
    EXPECT_EQ(f.handle.window().pixel_width(), 100U);
}

TEST(WindowClose, DroppingTheHandleClosesAndFreesTheState) {
    FakeRunLoop loop;
    std::weak_ptr<WindowState> weak;
    auto backend = std::make_shared<BackendLog>();
    {
        ScopedCurrentRunLoop scope(&loop);
        WindowHandle h = WindowHandle::open_with_backend(
            {WindowScalePolicy::system(), "t", 10, 10},
            [&](WindowState&) { return std::make_unique<TestBackend>(backend); },
            testing::record_into(std::make_shared<Recorder>()));
        weak = h.shared_state();
    }
    // Expires only if nothing else, such as the view or the timer on the loop, still owns the
    // state. The loop outlives the block, so a leftover timer would show in its count.
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(backend->closed);
    EXPECT_EQ(loop.timer_count(), 0U);
}

TEST(WindowClose, ClosingFromInsideTheHandler) {
    Fixture f;
    f.rec->on_frame = [](Window& w) { w.close(); };
    // The tick goes on after on_frame returns, now with a closed window, and has to notice that.
    f.loop.run_pass();
    EXPECT_FALSE(f.handle.window().is_open());
    EXPECT_EQ(f.loop.timer_count(), 0U);
    EXPECT_EQ(f.backend->calls.back(), "close");  // no after_tick on a closed window
}

TEST(WindowOpen, AFailingBuildLeavesNothingOpen) {
    FakeRunLoop loop;
    ScopedCurrentRunLoop scope(&loop);
    auto backend = std::make_shared<BackendLog>();
    // Compared as a difference, since other views may be alive in the process.
    const std::size_t views_before = live_view_names().size();
    EXPECT_THROW(WindowHandle::open_with_backend(
                     {WindowScalePolicy::system(), "t", 10, 10},
                     [&](WindowState&) { return std::make_unique<TestBackend>(backend); },
                     [](Window&) -> std::unique_ptr<WindowHandler> { throw std::runtime_error("no GPU"); }),
                 std::runtime_error);
    // closed starts out false and is set by TestBackend::close(), so this also shows that the back
    // end had been made before the build step threw.
    EXPECT_TRUE(backend->closed);
    EXPECT_EQ(loop.timer_count(), 0U);
    EXPECT_EQ(live_view_names().size(), views_before);
}

TEST(WindowScale, SetBackingScaleKeepsTheLogicalSize) {
    Fixture f;
    f.handle.state().platform.view->view_will_move_to_window(ViewWindowFacts{1, true, 1.0, true});
    {
        plarn::log::ScopedCapture capture;
        // Zero and NaN are refused with a message each and change nothing; the log below holds the
        // 1.5 step alone.
        f.handle.window().set_backing_scale(0.0);
        f.handle.window().set_backing_scale(std::nan(""));
        EXPECT_EQ(capture.count("paneweld"), 2U);
    }
    f.handle.window().set_backing_scale(1.5);
    EXPECT_EQ(f.rec->log, std::vector<std::string>{"Resized 150x75 @1.5"});
    // The logical size stays 100x50 and the pixels follow: 100 x 1.5 = 150 and 50 x 1.5 = 75.
    EXPECT_EQ(f.backend->calls.back(), "resize 100x50 px 150x75");
    const SurfaceTarget t = f.handle.window().surface_target();
    EXPECT_EQ(t.pixel_width, 150U);
    EXPECT_EQ(t.backing_scale, 1.5);
}

}  // namespace
}  // namespace paneweld
