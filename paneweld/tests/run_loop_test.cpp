// Run loops: the fixed-rate schedule, callbacks that change the tables they run from,
// and the poll loop's descriptor watches.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <vector>

#include "paneweld/run_loop.hpp"

namespace paneweld {
namespace {

using std::chrono::milliseconds;

TEST(RunLoopSchedule, NextFireKeepsTheGridAndSkipsMissedTimes) {
    const Clock::time_point t0{};
    const Duration ms15 = milliseconds(15);
    EXPECT_EQ(next_fire_time(t0, ms15, t0), t0 + ms15);
    EXPECT_EQ(next_fire_time(t0, ms15, t0 + milliseconds(3)), t0 + ms15);       // woke a little late
    EXPECT_EQ(next_fire_time(t0, ms15, t0 + milliseconds(15)), t0 + milliseconds(30));
    EXPECT_EQ(next_fire_time(t0, ms15, t0 + milliseconds(50)), t0 + milliseconds(60));  // two missed
}

TEST(FakeRunLoop, FirstFireOnTheNextPassThenFixedRateWithoutBursts) {
    FakeRunLoop loop;
    const Clock::time_point start = loop.now();
    std::vector<Duration> fires;
    loop.add_timer(milliseconds(15), [&] { fires.push_back(loop.now() - start); });
    EXPECT_TRUE(fires.empty());  // not on adding
    loop.run_pass();
    ASSERT_EQ(fires.size(), 1U);  // due at once
    loop.run_pass();
    EXPECT_EQ(fires.size(), 1U);  // not again before 15 ms
    loop.advance(milliseconds(16));   // late by 1 ms
    loop.advance(milliseconds(13));   // 29 ms: the 30 ms fire is not due yet
    loop.advance(milliseconds(1));    // 30 ms: on the grid, not 31
    loop.advance(milliseconds(100));  // 130 ms: five missed times, one fire
    loop.run_for(milliseconds(20));   // the next ones on the grid: 135, 150
    const std::vector<Duration> want = {milliseconds(0), milliseconds(16), milliseconds(30), milliseconds(130),
                                        milliseconds(135), milliseconds(150)};
    EXPECT_EQ(fires, want);
}

TEST(FakeRunLoop, CallbacksMayRemoveAndAddTimers) {
    FakeRunLoop loop;
    int a = 0;
    int b = 0;
    int c = 0;
    RunLoop::Id id_b = 0;
    RunLoop::Id id_a = loop.add_timer(milliseconds(15), [&] {
        ++a;
        loop.remove_timer(id_b);  // later in the same pass: not called
        loop.remove_timer(id_a);  // itself, while running
        loop.add_timer(milliseconds(15), [&] { ++c; });  // waits for the next pass
    });
    id_b = loop.add_timer(milliseconds(15), [&] { ++b; });
    loop.run_pass();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(loop.timer_count(), 1U);
    loop.run_pass();
    EXPECT_EQ(c, 1);
    loop.remove_timer(12345);  // unknown ids are ignored
}

TEST(FakeRunLoop, WatchesAreCalledPerDescriptor) {
    FakeRunLoop loop;
    int calls = 0;
    const RunLoop::Id id = loop.add_fd_watch(5, [&] { ++calls; });
    EXPECT_EQ(loop.add_fd_watch(-1, [] {}), 0U);
    EXPECT_TRUE(loop.watches_fd(5));
    EXPECT_EQ(loop.make_readable(5), 1U);
    EXPECT_EQ(loop.make_readable(6), 0U);
    loop.remove_fd_watch(id);
    EXPECT_FALSE(loop.watches_fd(5));
    EXPECT_EQ(calls, 1);
}

TEST(CurrentRunLoop, IsPerThreadAndScoped) {
    EXPECT_EQ(current_run_loop(), nullptr);
    FakeRunLoop loop;
    {
        ScopedCurrentRunLoop scope(&loop);
        EXPECT_EQ(current_run_loop(), &loop);
    }
    EXPECT_EQ(current_run_loop(), nullptr);
}

TEST(PollRunLoop, WatchesDescriptorsRunsTimersAndQuits) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    PollRunLoop loop;
    int ticks = 0;
    int before = 0;
    std::vector<char> got;
    loop.add_fd_watch(
        fds[0],
        [&] {
            char ch = 0;
            if (::read(fds[0], &ch, 1) == 1) got.push_back(ch);
            if (ch == 'q') loop.quit();
        },
        [&] { ++before; });
    loop.add_timer(milliseconds(15), [&] {
        if (++ticks == 3) {
            const char q[] = {'x', 'q'};
            ASSERT_EQ(::write(fds[1], q, 2), 2);
        }
    });
    const auto t0 = Clock::now();
    loop.run_for(std::chrono::seconds(10));  // ends with the quit, not the time-out
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(got, (std::vector<char>{'x', 'q'}));
    EXPECT_GE(before, 3);

    // run_for returns after its time even with nothing to do.
    const auto t1 = Clock::now();
    loop.run_for(milliseconds(40));
    EXPECT_GE(Clock::now() - t1, milliseconds(40));
    EXPECT_GT(ticks, 3);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace paneweld
