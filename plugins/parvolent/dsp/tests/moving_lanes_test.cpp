// The lanes of a run across moving smoothers, formed straight from a series: Input Gain's
// lane takes the gain the coefficients would, for values in the range of the parameter
// and (through the clamped exponential) for any others a series could carry.
// The staged path's four-lane helpers are never called here (see fast_math.hpp).
#pragma GCC diagnostic ignored "-Wpsabi"

#include "plugins/parvolent/dsp/moving_lanes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace parvolent::engine::staged {
namespace {

bool same_bits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

TEST(MovingLanes, InputGainsLaneIsEachValuesGainInAndOutOfTheParametersRange) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float values[8];
    };
    const Case cases[] = {
        {"within the range", {0.0f, -0.0f, 3.0f, -10.0f, 10.0f, -2.5f, 0.125f, 7.75f}},
        {"beyond exp's clamps", {0.0f, 7000.0f, -7000.0f, 1e30f, -1e30f, 6.0f, -6.0f, 1.0f}},
        {"not finite", {1.0f, inf, -inf, nan, 2.0f, 3.0f, -4.0f, 5.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto ml = std::make_unique<MovingLanes>();
        RunConstants rc{};
        rc.gain = fast::Double2{0.5, 0.25};
        ModuleInputs resting;
        LaneSeries series[1];
        for (std::size_t h = 0; h < kLaneHosts + 4; ++h) series[0][h] = c.values[h < 8 ? h : 7];
        LaneSource a;
        a.resting = &resting;
        a.series = series;
        a.row[0] = 0;
        a.moving = kInputGainBit;
        LaneSource b;
        b.resting = &resting;
        MovingGroups g;
        g.condition = true;
        fill_lanes(*ml, g, rc, a, b, 8, 1);
        for (std::uint32_t h = 0; h < 8; ++h) {
            EXPECT_TRUE(same_bits(ml->gain.v[h][0], db_to_gain(static_cast<double>(c.values[h])))) << "host " << h;
            EXPECT_TRUE(same_bits(ml->gain.v[h][1], 0.25)) << "host " << h;
        }
    }
}

}  // namespace
}  // namespace parvolent::engine::staged
