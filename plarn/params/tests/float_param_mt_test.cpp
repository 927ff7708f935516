// Host, editor and audio thread share one parameter without locks: every cell
// is read and written whole, and a mixed step settles on the next ones.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "plarn/params/bool_param.hpp"
#include "plarn/params/float_param.hpp"
#include "plarn/params/tests/param_fixtures.hpp"

namespace plarn {
namespace {

TEST(FloatParamConcurrency, WritersAndTheSmootherShareCellsSafely) {
    FloatParam p(test::make_info(ParamRange::Linear{-1.0, 1.0}), SmoothingStyle::Linear, 2.0);
    BoolParam b(test::make_info(ParamRange::Integer{0, 1}, 0.0, "B", ParamUnit::None, ValueKind::Bool));
    std::atomic<bool> stop{false};

    std::thread audio([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            const double v = p.smoothed_next();
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_LE(std::abs(v), 1.0 + 1e-12);
            (void)b.value();
        }
    });
    std::thread host([&] {
        for (int i = 0; i < 20000; ++i) {
            p.clamp_plain((i % 2 == 0) ? 1.0 : -1.0);
            b.set(i % 3 == 0);
        }
    });
    std::thread reset([&] {
        for (int i = 0; i < 2000; ++i) {
            p.set_sample_rate(i % 2 == 0 ? 48000.0 : 96000.0);
            p.snap_to(p.value());
        }
    });
    host.join();
    reset.join();
    stop.store(true, std::memory_order_relaxed);
    audio.join();

    // Once the writers are quiet the ramp settles on the last value.
    p.clamp_plain(0.25);
    for (int i = 0; i < 1000; ++i) p.smoothed_next();
    EXPECT_EQ(p.current(), 0.25);
}

}  // namespace
}  // namespace plarn
