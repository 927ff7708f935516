/*
 * Exercises a float parameter through two cells: the plain value a caller stores and the output
 * that the smoother moves towards it. clamp_plain writes the first, smoothed_next advances the
 * second by one step, and snap_to places the second directly. Many tests pick a duration and
 * sample rate that give a known coefficient, then compare outputs exactly where the arithmetic
 * permits and with a tolerance elsewhere. The last two tests run the batch and caller-driven forms
 * beside single steps and compare bits, so the forms must stay arithmetically identical.
 */
#include "plarn/params/float_param.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "plarn/params/fatal.hpp"
#include "plarn/params/tests/param_fixtures.hpp"

namespace plarn {
namespace {

using test::make_info;
// NaN is unequal even to itself, so the tests look for it with isnan or compare bytes.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FloatParam, ConstructionClampsTheDefault) {
    struct Case {
        std::string what;
        ParamRange range;
        double default_plain;
        double value;
    };
    // The bounds are put in order before clamping, so {10, -10} acts as -10..10. A non-finite
    // default counts as no default and goes to the lower bound, which is why +inf ends at -10 and
    // not at 10. With bounds {NaN, 4} both ends become 4, so 9 gives 4. Enum{3} has the indices
    // 0..2, so 7 gives 2.
    const std::vector<Case> cases = {
        {"inside", ParamRange::Linear{-10.0, 10.0}, 3.0, 3.0},
        {"above", ParamRange::Linear{-10.0, 10.0}, 50.0, 10.0},
        {"below", ParamRange::Linear{-10.0, 10.0}, -50.0, -10.0},
        {"NaN default gives the lower bound", ParamRange::Linear{-10.0, 10.0}, kNaN, -10.0},
        {"infinite default gives the lower bound", ParamRange::Linear{-10.0, 10.0}, kInf, -10.0},
        {"descending bounds", ParamRange::Linear{10.0, -10.0}, 50.0, 10.0},
        {"descending bounds, NaN default", ParamRange::Linear{10.0, -10.0}, kNaN, -10.0},
        {"reversed range clamps on the inner bounds", ParamRange::reversed(ParamRange::Linear{0.0, 1.0}), 2.0,
         1.0},
        {"one NaN bound gives way to the other", ParamRange::Linear{kNaN, 4.0}, 9.0, 4.0},
        {"enum bounds", ParamRange::Enum{3}, 7.0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FloatParam p(make_info(c.range, c.default_plain), SmoothingStyle::None, 0.0);
        EXPECT_EQ(p.value(), c.value);
        // The output starts on the value, so a new parameter does not ramp up from somewhere else.
        // A NaN last target means that no ramp has been set up yet.
        EXPECT_EQ(p.current(), c.value);
        EXPECT_EQ(p.smoother_rate(), 44100.0);
        EXPECT_EQ(p.linear_step(), 0.0);
        EXPECT_TRUE(std::isnan(p.last_target()));
    }
}

TEST(FloatParam, BothBoundsNaNFailsAtConstruction) {
    const std::string message = "min > max, or either was NaN. min = NaN, max = NaN";
    // Also with a non-finite default, which would otherwise store NaN and leave the
    // failure for the first clamp on the audio thread.
    for (const double d : {0.0, kNaN, kInf}) {
        SCOPED_TRACE(d);
        // The wrapped range must fail in the same way, because the bounds are taken from the
        // innermost range.
        for (const ParamRange& r : {ParamRange{ParamRange::Linear{kNaN, kNaN}},
                                    ParamRange::reversed(ParamRange::Logarithmic{kNaN, kNaN})}) {
            try {
                FloatParam p(make_info(r, d), SmoothingStyle::Exponential, 5.0);
                ADD_FAILURE() << "no failure";
            } catch (const Fatal& e) {
                EXPECT_EQ(e.what(), message);
            }
        }
    }
}

TEST(FloatParam, CoefficientPerStyle) {
    struct Case {
        std::string what;
        SmoothingStyle style;
        double ms;
        double rate;  // 0: the construction rate
        double coefficient;
    };
    // The duration in samples is ms / 1000 * rate: 5 ms at 44100 Hz is 220.5. The exponential and
    // logarithmic styles use 1 - exp(-1 / samples), the linear style 1 / samples, so 10 ms gives 1
    // / 441. A duration or rate of 0 leaves no samples to spread the move over, and the
    // coefficient is 1: the target is reached in one step.
    const std::vector<Case> cases = {
        {"exponential 5 ms", SmoothingStyle::Exponential, 5.0, 0.0, 1.0 - std::exp(-1.0 / 220.5)},
        {"logarithmic 5 ms", SmoothingStyle::Logarithmic, 5.0, 0.0, 1.0 - std::exp(-1.0 / 220.5)},
        {"exponential 0 ms", SmoothingStyle::Exponential, 0.0, 0.0, 1.0},
        {"linear 10 ms", SmoothingStyle::Linear, 10.0, 0.0, 1.0 / 441.0},
        {"linear of one sample", SmoothingStyle::Linear, 1000.0 / 44100.0, 0.0, 1.0},
        {"none", SmoothingStyle::None, 5.0, 0.0, 1.0},
        {"exponential at 48 kHz", SmoothingStyle::Exponential, 5.0, 48000.0, 1.0 - std::exp(-1.0 / 240.0)},
        {"linear at 4 kHz", SmoothingStyle::Linear, 1.0, 4000.0, 0.25},
        {"linear at 1 kHz", SmoothingStyle::Linear, 1.0, 1000.0, 1.0},
        {"exponential at rate 0", SmoothingStyle::Exponential, 5.0, -1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FloatParam p(make_info(ParamRange::Linear{0.0, 1.0}), c.style, c.ms);
        if (c.rate != 0.0) {
            // In the table 0 already means that the rate is left alone, so a negative entry stands
            // for a real rate of 0.
            const double rate = c.rate < 0.0 ? 0.0 : c.rate;
            p.set_sample_rate(rate);
            EXPECT_EQ(p.smoother_rate(), rate);
        }
        EXPECT_DOUBLE_EQ(p.coefficient(), c.coefficient);
    }
}

TEST(FloatParam, SetSampleRateKeepsTheSmootherRunning) {
    FloatParam p(make_info(ParamRange::Linear{0.0, 1.0}), SmoothingStyle::Linear, 1.0);
    p.set_sample_rate(4000.0);
    p.clamp_plain(1.0);
    p.smoothed_next();
    ASSERT_EQ(p.current(), 0.25);
    // A rate change replaces the coefficient and forgets the last target, but keeps the output,
    // the value and the old step. The NaN last target makes the next call compute a new step: 0.75
    // / 8 = 0.09375, which brings the output to 0.34375. Clearing the output instead would make a
    // running sound jump.
    p.set_sample_rate(8000.0);
    EXPECT_EQ(p.current(), 0.25);
    EXPECT_EQ(p.value(), 1.0);
    EXPECT_EQ(p.linear_step(), 0.25);
    EXPECT_TRUE(std::isnan(p.last_target()));
    // The ramp restarts from where it is with the new coefficient (1/8).
    EXPECT_EQ(p.smoothed_next(), 0.25 + 0.75 / 8.0);
}

TEST(FloatParam, ClampPlainIgnoresNonFiniteValues) {
    FloatParam p(make_info(ParamRange::Linear{-60.0, 0.0}, -30.0), SmoothingStyle::Exponential, 5.0);
    struct Step {
        double input;
        double value;
    };
    // The steps build on each other: an ignored input is expected to leave the value of the row
    // before. So -inf keeps -12.5 and is not clamped to -60, unlike a non-finite default at
    // construction, which goes to the lower bound.
    for (const Step s : std::vector<Step>{{-80.0, -60.0}, {kNaN, -60.0}, {kInf, -60.0}, {-12.5, -12.5},
                                          {-kInf, -12.5}, {3.0, 0.0}}) {
        p.clamp_plain(s.input);
        EXPECT_EQ(p.value(), s.value) << "input " << s.input;
    }
    EXPECT_EQ(p.current(), -30.0) << "the smoother is not touched";
}

// Linear ramp with coefficient 0.25 (1 ms at 4 kHz), from 0.
struct LinearQuarter {
    // The member below is initialised before this body runs, so the rate is set on a complete
    // parameter. A coefficient of 1/4 is exact in binary, which lets the tests compare whole ramps
    // with ==.
    LinearQuarter() { p.set_sample_rate(4000.0); }
    FloatParam p{make_info(ParamRange::Linear{-1.0, 1.0}, 0.0), SmoothingStyle::Linear, 1.0};
};

// Collects n outputs and moves the smoother on by n steps; some callers want only the movement and
// drop the list.
std::vector<double> steps(FloatParam& p, int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back(p.smoothed_next());
    return out;
}

TEST(FloatParamSmoothing, LinearReachesTheTargetExactlyWithoutOvershoot) {
    LinearQuarter fixture;
    FloatParam& p = fixture.p;
    p.clamp_plain(1.0);
    // The step is fixed when the ramp starts, (1 - 0) * 0.25, and not taken from the remaining
    // distance, so the fourth output arrives. The last target stays at 1 afterwards, which tells a
    // finished ramp from one never set up.
    EXPECT_EQ(steps(p, 6), (std::vector<double>{0.25, 0.5, 0.75, 1.0, 1.0, 1.0}));
    EXPECT_EQ(p.last_target(), 1.0);

    // A step that does not divide the distance lands on the target, not past it.
    FloatParam q(make_info(ParamRange::Linear{0.0, 1.0}, 0.0), SmoothingStyle::Linear, 1.0);
    q.set_sample_rate(3000.0);
    q.clamp_plain(1.0);
    // 1 ms at 3000 Hz is 3 samples, and 1/3 has no exact double. The first two outputs may carry
    // that rounding; the third must be the target itself, hence the exact comparison.
    const std::vector<double> got = steps(q, 4);
    EXPECT_DOUBLE_EQ(got[0], 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(got[1], 2.0 / 3.0);
    EXPECT_EQ(got[2], 1.0);
    EXPECT_EQ(got[3], 1.0);
}

TEST(FloatParamSmoothing, LinearTargetChangeRecomputesFromThePresentValue) {
    LinearQuarter fixture;
    FloatParam& p = fixture.p;
    p.clamp_plain(1.0);
    steps(p, 2);
    ASSERT_EQ(p.current(), 0.5);
    p.clamp_plain(-1.0);
    // The distance from 0.5 to -1 is -1.5, a quarter of it is -0.375, and four such steps arrive
    // exactly. Keeping the old step of 0.25 would move the output away from the new target.
    EXPECT_EQ(steps(p, 5), (std::vector<double>{0.125, -0.25, -0.625, -1.0, -1.0}));
    EXPECT_EQ(p.linear_step(), -0.375);
}

TEST(FloatParamSmoothing, LinearSnapsWithinTolerance) {
    LinearQuarter fixture;
    FloatParam& p = fixture.p;
    // Two thresholds are needed: the relative one shrinks to nothing at a target of 0, where the
    // absolute one takes over.
    p.snap_to(5e-9);
    EXPECT_EQ(p.smoothed_next(), 0.0);  // |d| < 1e-8 around a target of 0

    p.clamp_plain(1.0);
    p.snap_to(1.0 - 5e-7);
    EXPECT_EQ(p.smoothed_next(), 1.0);  // |d| < |target| * 1e-6

    p.snap_to(1.0 - 5e-3);
    // 0.005 lies outside both thresholds, so an ordinary step of 0.00125 follows and the output is
    // 0.99625.
    EXPECT_LT(p.smoothed_next(), 1.0);
}

TEST(FloatParamSmoothing, ExponentialApproachesGeometrically) {
    FloatParam p(make_info(ParamRange::Linear{0.0, 1.0}, 0.0), SmoothingStyle::Exponential, 5.0);
    const double c = 1.0 - std::exp(-1.0 / 220.5);
    p.clamp_plain(1.0);
    // Each step covers the share c of what is left, so after n steps the distance is (1 - c)^n.
    // The later outputs get a small tolerance because the closed form rounds differently from the
    // repeated step.
    const std::vector<double> got = steps(p, 3);
    EXPECT_DOUBLE_EQ(got[0], c);
    EXPECT_NEAR(got[1], 1.0 - (1.0 - c) * (1.0 - c), 1e-16);
    EXPECT_NEAR(got[2], 1.0 - std::pow(1.0 - c, 3.0), 1e-16);
    double last = got[2];
    // 20000 steps are about 90 time constants of 220.5 samples, far more than a double can
    // resolve. On the way the output must neither fall back nor pass the target.
    for (int i = 0; i < 20000; ++i) {
        const double v = p.smoothed_next();
        ASSERT_GE(v, last);
        ASSERT_LE(v, 1.0);
        last = v;
    }
    // It settles where a step falls below half an ulp, a few ulps short of the
    // target, and stays there.
    EXPECT_NEAR(last, 1.0, 1e-13);
    EXPECT_EQ(p.smoothed_next(), last);
}

TEST(FloatParamSmoothing, LogarithmicMovesInTheLogDomain) {
    FloatParam p(make_info(ParamRange::Logarithmic{20.0, 20000.0}, 20.0), SmoothingStyle::Logarithmic, 5.0);
    const double c = p.coefficient();
    p.clamp_plain(2000.0);
    const double first = p.smoothed_next();
    // The step is a share of the distance between the logarithms, so the output grows by a ratio:
    // from 20 towards 2000 the first step gives about 20.42, where the same share of the plain
    // distance would give about 28.96.
    EXPECT_NEAR(first, std::exp(std::log(20.0) + (std::log(2000.0) - std::log(20.0)) * c), 1e-9);
    const double second = p.smoothed_next();
    // The second step starts from the first output, so its ratio follows from the log distance
    // that was left then.
    EXPECT_NEAR(std::log(second / first), (std::log(2000.0) - std::log(first)) * c, 1e-12);
    for (int i = 0; i < 20000; ++i) p.smoothed_next();
    EXPECT_NEAR(p.current(), 2000.0, 1e-9);
}

TEST(FloatParamSmoothing, LogarithmicJumpsAtZeroOrNegative) {
    struct Case {
        std::string what;
        double from;
        double to;
    };
    // A logarithm needs both ends above 0. If either is not, the smoother goes to the target in
    // one step, since the log formula would give NaN or an infinity. The linear range from -10 to
    // 10 lets these values through the clamp.
    for (const Case& c : std::vector<Case>{{"towards 0", 10.0, 0.0},
                                           {"towards a negative target", 10.0, -3.0},
                                           {"from a negative value", -5.0, 10.0},
                                           {"from 0", 0.0, 10.0}}) {
        SCOPED_TRACE(c.what);
        FloatParam p(make_info(ParamRange::Linear{-10.0, 10.0}, c.from), SmoothingStyle::Logarithmic, 5.0);
        p.clamp_plain(c.to);
        EXPECT_EQ(p.smoothed_next(), c.to);
    }
}

TEST(FloatParamSmoothing, NoneJumpsAtOnce) {
    // The 5 ms have no effect in this style.
    FloatParam p(make_info(ParamRange::Linear{0.0, 100.0}, 0.0), SmoothingStyle::None, 5.0);
    p.clamp_plain(70.0);
    EXPECT_EQ(steps(p, 2), (std::vector<double>{70.0, 70.0}));
}

TEST(FloatParamSmoothing, NonFiniteCellsRecover) {
    // A bound at -inf leaves a NaN default on -inf: the smoother holds still.
    FloatParam held(make_info(ParamRange::Linear{-kInf, 0.0}, kNaN), SmoothingStyle::Exponential, 5.0);
    ASSERT_EQ(held.value(), -kInf);
    held.snap_to(-3.0);
    // There is no finite distance to an infinite target, so the output stays where it was snapped.
    EXPECT_EQ(held.smoothed_next(), -3.0);

    // A NaN output (snapped by a caller) jumps to the target and drops the ramp.
    LinearQuarter fixture;
    FloatParam& p = fixture.p;
    p.clamp_plain(1.0);
    p.smoothed_next();
    p.snap_to(kNaN);
    // A NaN output would stay NaN under any step computed from it, so the only way back is to take
    // the target directly.
    EXPECT_EQ(p.smoothed_next(), 1.0);
    // With the last target forgotten, the next target change starts from a newly computed step
    // instead of the 0.25 of the dropped ramp.
    EXPECT_TRUE(std::isnan(p.last_target()));
}

TEST(FloatParamSmoothing, SnapToRestsOnTheValue) {
    LinearQuarter fixture;
    FloatParam& p = fixture.p;
    p.clamp_plain(1.0);
    p.smoothed_next();
    // Snapping to the stored value ends the ramp at once: the output goes from 0.25 to 1, and the
    // next step finds no distance left.
    p.snap_to(p.value());
    EXPECT_EQ(p.current(), 1.0);
    EXPECT_TRUE(std::isnan(p.last_target()));
    EXPECT_EQ(p.smoothed_next(), 1.0);
}

// n steps at once answer what n single steps answer, and leave the same cells, for
// every style, from a smoother at rest, moving, with a non-finite output or target.
TEST(FloatParamSmoothing, StepsAtOnceMatchSingleSteps) {
    struct Case {
        const char* what;
        SmoothingStyle style;
        double start;   // snapped output
        double target;  // clamped plain value
    };
    // In the nearly-there case the output starts one ulp above 5. A step covers about 0.0042 of
    // that ulp, which rounds away, so the output rests beside the target instead of on it, and the
    // batch must do the same.
    const Case cases[] = {
        {"exponential, moving", SmoothingStyle::Exponential, -30.0, -12.0},
        {"exponential, at rest", SmoothingStyle::Exponential, 4.0, 4.0},
        {"exponential, from a NaN output", SmoothingStyle::Exponential, kNaN, 3.0},
        {"exponential, from an infinite output", SmoothingStyle::Exponential, -kInf, 3.0},
        {"exponential, nearly there: comes to rest on the way", SmoothingStyle::Exponential,
         std::nextafter(5.0, 6.0), 5.0},
        {"none", SmoothingStyle::None, 1.0, 2.0},
        {"linear", SmoothingStyle::Linear, -20.0, 20.0},
        {"logarithmic", SmoothingStyle::Logarithmic, 2.0, 30.0},
    };
    for (const Case& c : cases) {
        // A count of 0 must write nothing. 300 is longer than the 240 samples of 5 ms at 48 kHz,
        // so the linear ramp arrives within the batch and the steps after arrival are compared
        // too.
        for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{300}}) {
            FloatParam one(make_info(ParamRange::Linear{-40.0, 40.0}, 0.0), c.style, 5.0);
            FloatParam many(make_info(ParamRange::Linear{-40.0, 40.0}, 0.0), c.style, 5.0);
            for (FloatParam* p : {&one, &many}) {
                p->set_sample_rate(48000.0);
                // snap_to sets only the output and clamp_plain only the value, so the smoother can
                // be started from any state, even a NaN output that no clamp would let through.
                p->snap_to(c.start);
                p->clamp_plain(c.target);
            }
            // One slot more than asked for, holding a marker that must survive the call.
            std::vector<double> got(n + 1, -1.0);
            many.smoothed_next_n(got.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                const double want = one.smoothed_next();
                // Comparing bytes is stricter than ==: it tells 0.0 from -0.0 and lets equal NaNs
                // match.
                ASSERT_EQ(std::memcmp(&got[i], &want, sizeof want), 0) << c.what << " step " << i;
            }
            EXPECT_EQ(got[n], -1.0) << c.what << ": nothing written past n";
            // The single-precision form converts the same steps.
            FloatParam narrow(make_info(ParamRange::Linear{-40.0, 40.0}, 0.0), c.style, 5.0);
            // A parameter of its own is needed because `many` has already moved. The smoother must
            // go on in double precision and narrow only what it writes; keeping a float between
            // steps would let the two sequences drift apart.
            narrow.set_sample_rate(48000.0);
            narrow.snap_to(c.start);
            narrow.clamp_plain(c.target);
            std::vector<float> got_f(n + 1, -1.0f);
            narrow.smoothed_next_n(got_f.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                const float want = static_cast<float>(got[i]);
                ASSERT_EQ(std::memcmp(&got_f[i], &want, sizeof want), 0) << c.what << " float step " << i;
            }
            const double current_one = one.current(), current_many = many.current();
            // Equal outputs are not enough: the cells left behind decide how the next call
            // continues, so a batch and single steps can be mixed freely only if these agree as
            // well.
            EXPECT_EQ(std::memcmp(&current_one, &current_many, sizeof current_one), 0) << c.what;
            EXPECT_EQ(std::isnan(one.last_target()), std::isnan(many.last_target())) << c.what;
            if (!std::isnan(one.last_target())) {
                EXPECT_EQ(one.last_target(), many.last_target()) << c.what;
            }
        }
    }
}

// A caller that takes the exponential steps itself, where begin_exponential_steps()
// lets it, gets what smoothed_next() gives and leaves the same output; it is refused
// wherever the step would need a test (another style, a non-finite output or target).
TEST(FloatParamSmoothing, CallerTakenStepsMatchSingleSteps) {
    struct Case {
        const char* what;
        SmoothingStyle style;
        double start;
        double target;
        bool taken;
    };
    const Case cases[] = {
        {"exponential, moving", SmoothingStyle::Exponential, -30.0, -12.0, true},
        {"exponential, at rest", SmoothingStyle::Exponential, 4.0, 4.0, true},
        {"exponential, from a NaN output", SmoothingStyle::Exponential, kNaN, 3.0, false},
        {"exponential, from an infinite output", SmoothingStyle::Exponential, kInf, 3.0, false},
        {"linear", SmoothingStyle::Linear, -20.0, 20.0, false},
        {"logarithmic", SmoothingStyle::Logarithmic, 2.0, 30.0, false},
        {"none", SmoothingStyle::None, 1.0, 2.0, false},
    };
    for (const Case& c : cases) {
        FloatParam one(make_info(ParamRange::Linear{-40.0, 40.0}, 0.0), c.style, 5.0);
        FloatParam taken(make_info(ParamRange::Linear{-40.0, 40.0}, 0.0), c.style, 5.0);
        for (FloatParam* p : {&one, &taken}) {
            p->set_sample_rate(48000.0);
            p->snap_to(c.start);
            p->clamp_plain(c.target);
        }
        double current = 0.0, target = 0.0, coefficient = 0.0;
        // On success the three locals receive the output, the target and the coefficient. The
        // refused cases end here, with nothing to compare.
        ASSERT_EQ(taken.begin_exponential_steps(current, target, coefficient), c.taken) << c.what;
        if (!c.taken) continue;
        for (int i = 0; i < 200; ++i) {
            // The expression has to keep this shape. A rearranged form such as current * (1 -
            // coefficient) + target * coefficient can round differently in the last bit and fail
            // the byte comparison.
            current = current + (target - current) * coefficient;
            const double want = one.smoothed_next();
            ASSERT_EQ(std::memcmp(&current, &want, sizeof want), 0) << c.what << " step " << i;
        }
        // The loop worked on a local copy, so the parameter learns its new output only here;
        // without this call it would go on from the old one.
        taken.end_exponential_steps(current);
        const double current_one = one.current(), current_taken = taken.current();
        EXPECT_EQ(std::memcmp(&current_one, &current_taken, sizeof current_one), 0) << c.what;
    }
}

}  // namespace
}  // namespace plarn
