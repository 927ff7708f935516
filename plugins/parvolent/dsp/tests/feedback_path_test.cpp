// The delayed feed's length predictor against the full form of the one-sample-at-a-time
// frame: every length it answers must be the one the telemetry, the delay time and the
// rounding give, near rounding edges and clamps too.
// The staged path's four-lane vectors stay inside always-inlined functions.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "plugins/parvolent/dsp/feedback_path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

namespace parvolent::engine::staged {
namespace {

using fast::Double2;

struct Case {
    const char* name;
    std::uint8_t mode;  // of both modules
    double auto_mod_pct_a, auto_mod_pct_b;
    double base_ms;
    double rate;
    std::uint64_t longest;
    double q_lo, q_hi;  // where the walks start, log-uniform
    double step;        // largest relative step of a walk
    double min_share;   // of the samples that must come predicted
};

FeedbackModuleSetup module(std::uint8_t mode, double auto_mod_pct, double base_ms) {
    FeedbackModuleSetup s;
    s.mode = mode;
    s.unmodulated = false;
    s.base_ms = base_ms;
    s.depth = auto_mod_pct / 100.0 * 9.210340371976184;
    s.ln_base = std::log(std::fmax(base_ms, 0.2));
    return s;
}

// The length the one-sample-at-a-time frame forms from the source q of the telemetry.
std::uint64_t full_length(const FeedbackCallSetup& call, const FeedbackModuleSetup& s, double q) {
    const double unit = s.mode == kDelayCrest ? std::min(std::max(fast::log(q) / 5.991464547107982, 0.0), 1.0)
                                              : detail::power_to_unit(q);
    const double t = feedback_time_ms(s, unit);
    std::uint64_t n = t == 0.0 ? 0 : round_to_samples(t * 0.001 * call.oversampled_rate);
    return n > call.longest ? call.longest : n;
}

class LengthPredictorTest : public ::testing::TestWithParam<Case> {};

TEST_P(LengthPredictorTest, AnswersOnlyTheLengthsOfTheFullForm) {
    const Case& c = GetParam();
    FeedbackCallSetup call;
    call.a = module(c.mode, c.auto_mod_pct_a, c.base_ms);
    call.b = module(c.mode, c.auto_mod_pct_b, c.base_ms * 1.37);
    call.oversampled_rate = c.rate;
    call.longest = c.longest;
    const DelayedFeed feed = delayed_feed(call, FeedbackRing{});
    const DelayLanes lanes(feed);
    LengthPredictor predictor;
    predictor.prepare(feed);

    std::mt19937_64 gen(777);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::uint64_t predicted = 0, samples = 0;
    for (int walk = 0; walk < 40; ++walk) {
        Double2 q;
        for (int l = 0; l < 2; ++l) q[l] = std::exp(std::log(c.q_lo) + u(gen) * (std::log(c.q_hi) - std::log(c.q_lo)));
        for (int k = 0; k < 2000; ++k, ++samples) {
            for (int l = 0; l < 2; ++l) {
                q[l] *= 1.0 + c.step * (2.0 * u(gen) - 1.0);
                if (c.mode == kDelayCrest && q[l] < 1.0) q[l] = 1.0;
            }
            Double2 n;
            if (predictor.lengths(lanes.reads, q, n)) {
                ++predicted;
                ASSERT_EQ(n[0], static_cast<double>(full_length(call, call.a, q[0]))) << c.name << " A at " << q[0];
                ASSERT_EQ(n[1], static_cast<double>(full_length(call, call.b, q[1]))) << c.name << " B at " << q[1];
            } else {
                // The full form of the chain, which becomes the anchor.
                const Double2 m = delay_telemetry(lanes, q, q, q);
                const Double2 t = delay_times(lanes, m);
                predictor.anchor(lanes.reads, q, m, t, t * 0.001 * c.rate);
            }
        }
    }
    // Each walk also passes the predicted path, so that its answers are checked there.
    EXPECT_GE(static_cast<double>(predicted), c.min_share * static_cast<double>(samples)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Walks, LengthPredictorTest,
    ::testing::Values(
        // Slow walks away from the clamps, up and down modulation, at 16x and 64x.
        Case{"rms_16x", kDelayRms, 50.0, -70.0, 20.0, 768000.0, 1u << 24, 1e-4, 1e-1, 1e-4, 0.8},
        Case{"peak_64x_full_depth", kDelayPeak, 100.0, -100.0, 3.0, 3072000.0, 1u << 26, 1e-5, 0.5, 3e-4, 0.2},
        Case{"crest_16x", kDelayCrest, 80.0, -60.0, 8.0, 768000.0, 1u << 24, 1.01, 300.0, 1e-4, 0.5},
        // Faster walks: anchors are left often, and the cubic bound matters.
        Case{"rms_fast", kDelayRms, 100.0, 30.0, 50.0, 192000.0, 1u << 24, 1e-5, 1.0, 9e-3, 0.1},
        // Across the unit's clamps: power at -60 dB and 0 dB, crest factor at 1 and 400.
        Case{"rms_low_clamp", kDelayRms, 60.0, -60.0, 10.0, 768000.0, 1u << 24, 0.9e-6, 1.1e-6, 1e-3, 0.05},
        Case{"rms_high_clamp", kDelayRms, 60.0, 30.0, 10.0, 768000.0, 1u << 24, 0.9, 1.1, 1e-3, 0.05},
        Case{"crest_low_clamp", kDelayCrest, 60.0, -60.0, 10.0, 768000.0, 1u << 24, 1.0, 1.01, 1e-3, 0.3},
        Case{"crest_high_clamp", kDelayCrest, 60.0, 30.0, 10.0, 768000.0, 1u << 24, 390.0, 410.0, 1e-3, 0.05},
        // Across the time's clamps (0.2 ms and 32 s) and the longest length of the line.
        Case{"time_floor", kDelayRms, -60.0, 20.0, 1.0, 12288000.0, 1u << 24, 5.2e-5, 6e-5, 1e-3, 0.05},
        Case{"time_ceiling", kDelayRms, 100.0, 90.0, 3200.0, 48000.0, 1u << 24, 1.5e-5, 7e-5, 1e-3, 0.05},
        Case{"longest", kDelayRms, 100.0, -100.0, 10.0, 768000.0, 15000, 1.5e-6, 5e-6, 1e-3, 0.05}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// NaN and infinite sources and a lane that reads nothing never take a predicted length.
TEST(LengthPredictor, LeavesNonFiniteSourcesToTheFullForm) {
    FeedbackCallSetup call;
    call.a = module(kDelayRms, 50.0, 20.0);
    call.b = module(kDelayRms, 50.0, 20.0);
    call.oversampled_rate = 768000.0;
    call.longest = 1u << 24;
    const DelayedFeed feed = delayed_feed(call, FeedbackRing{});
    const DelayLanes lanes(feed);
    LengthPredictor predictor;
    predictor.prepare(feed);
    Double2 n;
    const Double2 q{0.01, 0.02};
    EXPECT_FALSE(predictor.lengths(lanes.reads, q, n)) << "no anchor yet";
    const Double2 m = delay_telemetry(lanes, q, q, q);
    const Double2 t = delay_times(lanes, m);
    predictor.anchor(lanes.reads, q, m, t, t * 0.001 * call.oversampled_rate);
    EXPECT_TRUE(predictor.lengths(lanes.reads, q, n));
    for (double bad : {std::nan(""), fast::detail::kInf, 0.0, -0.01}) {
        EXPECT_FALSE(predictor.lengths(lanes.reads, Double2{bad, 0.02}, n)) << bad;
        EXPECT_FALSE(predictor.lengths(lanes.reads, Double2{0.01, bad}, n)) << bad;
    }
    // An anchor taken at a NaN source is no anchor.
    const Double2 nan_q{std::nan(""), 0.02};
    const Double2 nan_m = delay_telemetry(lanes, nan_q, nan_q, nan_q);
    const Double2 nan_t = delay_times(lanes, nan_m);
    predictor.anchor(lanes.reads, nan_q, nan_m, nan_t, nan_t * 0.001 * call.oversampled_rate);
    EXPECT_FALSE(predictor.lengths(lanes.reads, Double2{0.01, 0.02}, n));
}

}  // namespace
}  // namespace parvolent::engine::staged
