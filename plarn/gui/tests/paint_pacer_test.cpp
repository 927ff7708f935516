/*
 * Drives PaintPacer with chosen acquire times and checks the track and the next paint time. Since
 * the pacer is handed the current time and reads no clock itself, the tests need no sleeping and
 * can compare exact nanoseconds.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "plarn/gui/paint_pacer.hpp"

namespace plarn::gui {
namespace {

using namespace std::chrono_literals;
using Clock = PaintPacer::Clock;

TEST(PaintPacer, StartsAndResetsWithNothingPending) {
    PaintPacer p;
    EXPECT_FALSE(p.next_paint());
    EXPECT_EQ(p.track(), 0ns);
    p.record_acquire(40ms, Clock::now());
    ASSERT_TRUE(p.next_paint());
    p.reset();
    EXPECT_FALSE(p.next_paint());
    EXPECT_EQ(p.track(), 0ns);
}

// Each row gets a new pacer, so the track starts at 0 and the acquire alone decides. The rows
// 7999999ns and 8ms sit on either side of the threshold, and 2s shows the cap.
TEST(PaintPacer, OneAcquireFromTheResetState) {
    const auto now = Clock::time_point(100s);
    const struct {
        std::chrono::nanoseconds acquire;
        std::optional<std::chrono::nanoseconds> ahead;
    } cases[] = {
        {0ns, std::nullopt},     {5ms, std::nullopt},
        {7999999ns, std::nullopt}, {8ms, 8ms},
        {20ms, 20ms},            {250ms, 250ms},
        {2s, 250ms},             {-3ms, std::nullopt},  // a clock that ran backwards
    };
    for (const auto& c : cases) {
        PaintPacer p;
        p.record_acquire(c.acquire, now);
        if (c.ahead) {
            ASSERT_TRUE(p.next_paint()) << c.acquire.count();
            EXPECT_EQ(*p.next_paint() - now, *c.ahead) << c.acquire.count();
        } else {
            EXPECT_FALSE(p.next_paint()) << c.acquire.count();
        }
    }
}

TEST(PaintPacer, TrackDecaysByHalfAfterFastAcquiresAndSlowlyAfterSlowOnes) {
    const auto now = Clock::time_point(100s);
    PaintPacer p;
    p.record_acquire(20ms, now);
    // 1 ms is fast, so the 20 ms track halves to 10 ms, which is still slow enough to hold paints
    // back.
    p.record_acquire(1ms, now);
    EXPECT_EQ(p.track(), 10ms);
    ASSERT_TRUE(p.next_paint());
    EXPECT_EQ(*p.next_paint() - now, 10ms);

    p.record_acquire(1ms, now);  // 5 ms: below the threshold
    EXPECT_EQ(p.track(), 5ms);
    EXPECT_FALSE(p.next_paint());

    // After a slow acquire the track keeps 0.85 (as single precision) of itself.
    PaintPacer q;
    q.record_acquire(100ms, now);
    // 9 ms counts as slow but lies far below the decayed 100 ms, so the track shows the decay:
    // 85000002 ns, the last 2 ns coming from single precision.
    q.record_acquire(9ms, now);
    EXPECT_EQ(q.track(), std::chrono::nanoseconds(std::llround(static_cast<double>(0.85f) * 0.1 * 1e9)));
    EXPECT_EQ(*q.next_paint() - now, q.track());
}

}  // namespace
}  // namespace plarn::gui
