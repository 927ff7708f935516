// An idle frame tick allocates nothing: not the timer, not the dispatch, not the
// drain of the X queue at its end.
#include <gtest/gtest.h>

#include "paneweld/tests/x11_fixture.hpp"
#include "paneweld/window.hpp"
#include "plarn/testing/alloc_counter.hpp"
#include "plarn/testing/x11_display.hpp"

namespace paneweld {
namespace {

using std::chrono::milliseconds;

// A handler that does what an idle editor does with a tick: looks at the window.
class IdleHandler final : public WindowHandler {
public:
    explicit IdleHandler(int& frames) : frames_(frames) {}
    void on_frame(Window& window) override {
        ++frames_;
        exposed_ |= window.take_exposed();
        width_ = window.pixel_width();
    }
    EventStatus on_event(Window&, const Event&) override { return EventStatus::captured(); }

private:
    int& frames_;
    bool exposed_ = false;
    std::uint32_t width_ = 0;
};

BuildHandler idle_into(int& frames) {
    return [&frames](Window&) -> std::unique_ptr<WindowHandler> { return std::make_unique<IdleHandler>(frames); };
}

TEST(IdleTick, OnTheFakeClockAllocatesNothing) {
    FakeRunLoop loop;
    ScopedCurrentRunLoop scope(&loop);
    int frames = 0;
    WindowHandle h = WindowHandle::open_with_backend({WindowScalePolicy::system(), "t", 100, 100}, {}, idle_into(frames));
    loop.run_for(milliseconds(30));
    plarn::testing::AllocationScope allocations;
    loop.run_for(milliseconds(1500));
    EXPECT_EQ(allocations.count(), 0U);
    EXPECT_GE(frames, 100);
}

TEST(IdleTick, OnTheXServerAllocatesNothing) {
    PLARN_REQUIRE_X11_DISPLAY();
    testing::HostWindow host;
    ASSERT_NE(host.dpy, nullptr);
    PollRunLoop loop;
    ScopedCurrentRunLoop scope(&loop);
    int frames = 0;
    WindowHandle h = WindowHandle::open_parented(plarn::NativeParentView{host.window},
                                                 {WindowScalePolicy::system(), "t", 100, 100}, idle_into(frames));
    loop.run_for(milliseconds(100));  // mapping, exposure and the loop's own tables settle
    const int before = frames;
    plarn::testing::AllocationScope allocations;
    loop.run_for(milliseconds(300));
    EXPECT_EQ(allocations.count(), 0U);
    EXPECT_GE(frames - before, 10);
}

}  // namespace
}  // namespace paneweld
