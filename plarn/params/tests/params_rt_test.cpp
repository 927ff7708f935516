// The audio-thread operations of the parameter types allocate nothing.
#include <gtest/gtest.h>

#include <limits>

#include "plarn/params/bool_param.hpp"
#include "plarn/params/enum_param.hpp"
#include "plarn/params/float_param.hpp"
#include "plarn/params/param_range.hpp"
#include "plarn/params/tests/param_fixtures.hpp"
#include "plarn/testing/alloc_counter.hpp"

namespace {

struct Three {
    static constexpr std::uint32_t variant_count() noexcept { return 3; }
    static std::string_view name(std::uint32_t) noexcept { return "x"; }
};

}  // namespace

namespace plarn {
namespace {

// Setup may allocate: ranges, names and parameters are all built before the scope opens. Whatever
// is added to the loop falls under the zero-allocation check, so new objects belong above it.
TEST(ParamsRealTime, AudioThreadOperationsDoNotAllocate) {
    const ParamRange ranges[] = {
        ParamRange::Linear{0.0, 10.0},
        ParamRange::Logarithmic{20.0, 20000.0},
        ParamRange::Skewed{0.0, 10.0, 2.0},
        ParamRange::SymmetricalSkewed{0.0, 10.0, 2.0, 3.0},
        ParamRange::Integer{0, 4},
        ParamRange::Enum{3},
        ParamRange::reversed(ParamRange::reversed(ParamRange::Linear{0.0, 10.0})),
    };
    FloatParam lin(test::make_info(ParamRange::Linear{-1.0, 1.0}), SmoothingStyle::Linear, 5.0);
    FloatParam expo(test::make_info(ParamRange::Linear{-1.0, 1.0}), SmoothingStyle::Exponential, 5.0);
    FloatParam loga(test::make_info(ParamRange::Logarithmic{20.0, 20000.0}, 20.0), SmoothingStyle::Logarithmic, 5.0);
    EnumParam<Three> e(test::make_info(ParamRange::Enum{3}, 0.0, "E", ParamUnit::None, ValueKind::Enum));
    BoolParam b(test::make_info(ParamRange::Integer{0, 1}, 0.0, "B", ParamUnit::None, ValueKind::Bool));

    // Gathers the results so that the calls have a use. It also catches a NaN result, which would
    // stick in the sum and fail the final comparison with 0.
    double sink = 0.0;
    testing::AllocationScope scope;
    for (int i = 0; i < 100; ++i) {
        // Dividing by 99 makes the 100 passes include both ends, 0 and 1.
        const double t = i / 99.0;
        for (const ParamRange& r : ranges) {
            sink += r.normalize(r.denormalize(t)) + r.min() + r.max() + r.step_count();
        }
        // The NaN path is run as well, since bad input can arrive on the audio thread; it adds 0
        // to the sum.
        sink += ranges[0].normalize(std::numeric_limits<double>::quiet_NaN());
        lin.clamp_plain(t);
        expo.clamp_plain(t);
        // Runs from 20 to 1020, inside the logarithmic range and clear of zero.
        loga.clamp_plain(20.0 + 1000.0 * t);
        lin.set_sample_rate(48000.0);
        expo.snap_to(0.5);
        sink += lin.smoothed_next() + expo.smoothed_next() + loga.smoothed_next();
        e.set_index(static_cast<std::uint32_t>(i % 3));
        b.set(i % 2 == 0);
        sink += e.index() + (b.value() ? 1.0 : 0.0);
    }
    // Read while the scope is still open, after the last audio operation.
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(sink, 0.0);
}

}  // namespace
}  // namespace plarn
