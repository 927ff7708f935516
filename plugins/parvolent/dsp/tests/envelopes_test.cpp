/*
 * Steps the attack and release envelopes sample by sample and compares them with closed-form
 * values and a plain formula, often to the last bit. Settings become coefficients in make, and
 * Runner adds a prepared setup and a running state. Gain reduction passes the release stage first
 * and its output feeds the attack stage, so attack alone slows a rise and release alone slows a
 * fall. State carries over between steps, so the number and order of steps are part of each
 * expected value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "plugins/parvolent/dsp/envelopes.hpp"

namespace parvolent::engine {
namespace {

constexpr double kFs = 48000.0;

// The automatic amounts come out of compute_module_coeffs as weights, which need not equal the
// amounts passed in.
ModuleCoeffs make(double attack_ms, double release_ms, double auto_attack, double auto_release,
                  bool downward = true, std::uint8_t attack_mode = kActive,
                  std::uint8_t release_mode = kActive) {
    ModuleInputs in;
    in.oversampled_rate = kFs;
    in.attack_ms = attack_ms;
    in.release_ms = release_ms;
    in.auto_attack = auto_attack;
    in.auto_release = auto_release;
    in.attack_mode = attack_mode;
    in.release_mode = release_mode;
    in.downward = downward;
    return compute_module_coeffs(in);
}

// The setup is derived once, at construction, so a later change to c does not reach s. Alter the
// coefficients first, then build the Runner.
struct Runner {
    ModuleCoeffs c;
    EnvelopeSetup s;
    EnvelopeState st;
    explicit Runner(const ModuleCoeffs& coeffs) : c(coeffs), s(prepare_envelopes(coeffs, kFs)) {}
    EnvelopeOutput step(double r, double log_crest = 0.0) {
        return run_envelopes(st, c, s, r, log_crest, kFs);
    }
};

TEST(EnvelopesTest, BaseTimesWithoutCrestWeight) {
    Runner run(make(20.0, 200.0, 0.0, 0.0));
    const EnvelopeOutput o = run.step(0.0, std::log(9.0));
    EXPECT_NEAR(o.attack_time_ms, 20.0, 1e-12);
    EXPECT_NEAR(o.release_time_ms, 200.0, 1e-12);
}

TEST(EnvelopesTest, CrestFactorShortensTimes) {
    const double ln4 = std::log(4.0);
    struct Case {
        double auto_amount;
        double divisor;
    };
    // A time is divided by exp(3 * log_crest * weight), as reference_step spells out. With ln 4
    // and weight 1 that is 4^3 = 64, so 20 ms becomes 0.3125 ms. The divisor 4 at amount 0.5
    // implies a weight of 1/3, so weight is not proportional to amount.
    for (const Case c : {Case{1.0, 64.0}, Case{0.5, 4.0}, Case{0.0, 1.0}}) {
        Runner run(make(20.0, 200.0, c.auto_amount, c.auto_amount));
        const EnvelopeOutput o = run.step(0.0, ln4);
        EXPECT_NEAR(o.attack_time_ms, 20.0 / c.divisor, 1e-12) << c.auto_amount;
        EXPECT_NEAR(o.release_time_ms, 200.0 / c.divisor, 1e-11) << c.auto_amount;
    }
}

TEST(EnvelopesTest, StepUpRisesWithAttackStepDownFallsWithRelease) {
    Runner run(make(20.0, 200.0, 0.0, 0.0));
    const int attack_samples = 960;  // 20 ms at 48 kHz
    EnvelopeOutput o{};
    for (int i = 0; i < attack_samples; ++i) o = run.step(10.0);
    EXPECT_EQ(run.st.release, 10.0);  // the release stage passes a rise at once
    // 960 steps are one time constant: each shrinks the remaining distance by exp(-1/960), which
    // leaves the output at about 6.32. The sign flips because a downward module reports reduction
    // as negative gain.
    EXPECT_NEAR(-o.gain_change_db, 10.0 * (1.0 - std::exp(-1.0)), 1e-9);
    // Twenty more time constants leave a gap of about 10 * exp(-21), or 8e-9, so the fall below
    // starts from practically 10.
    for (int i = 0; i < 20 * attack_samples; ++i) run.step(10.0);
    EXPECT_NEAR(run.st.attack, 10.0, 1e-6);

    o = run.step(0.0);
    // The attack stage passes a fall at once; the release stage decays.
    EXPECT_EQ(run.st.attack, run.st.release);
    // The single step above was the first of 9600, so the loop starts at 1. One release time
    // constant leaves about 3.68.
    for (int i = 1; i < 9600; ++i) o = run.step(0.0);  // 200 ms
    // The tolerance is zero because during a fall the attack stage copies the release output
    // exactly.
    EXPECT_NEAR(-o.gain_change_db, run.st.release, 0.0);
    EXPECT_NEAR(run.st.release, 10.0 * std::exp(-1.0), 1e-5);
}

TEST(EnvelopesTest, BypassFollowsStaticCurve) {
    Runner run(make(20.0, 200.0, 0.3, 0.3, true, kBypass, kBypass));
    EXPECT_EQ(run.c.attack_ms, 0.0);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> dist(0.0, 30.0);
    for (int i = 0; i < 200; ++i) {
        const double r = dist(rng);
        EXPECT_EQ(run.step(r, 0.5).gain_change_db, -r);
    }
}

TEST(EnvelopesTest, BypassModeWithTimeStillTracksState) {
    // A bypassed stage passes its input but keeps its state running, so leaving Bypass
    // continues from the current value.
    ModuleCoeffs c = make(20.0, 200.0, 0.0, 0.0);
    // Set after make, because make zeroes the time of a bypassed attack, as the previous test
    // checks. This way a bypassed release still has its 200 ms.
    c.release_mode = kBypass;
    Runner run(c);
    run.step(10.0);
    const EnvelopeOutput o = run.step(0.0);
    // One step of decay gives 10 * exp(-1/9600), about 9.999.
    EXPECT_GT(run.st.release, 9.9);
    EXPECT_EQ(run.st.attack, 0.0);  // the attack stage saw R = 0 directly
    EXPECT_EQ(o.gain_change_db, -0.0);
}

TEST(EnvelopesTest, TimesTenAndDirection) {
    Runner x10(make(200.0, 100.0, 0.0, 0.0, true, kTimesTen, kActive));
    EXPECT_NEAR(x10.step(1.0).attack_time_ms, 2000.0, 1e-9);

    Runner up(make(20.0, 200.0, 0.0, 0.0, false));
    Runner down(make(20.0, 200.0, 0.0, 0.0, true));
    for (int i = 0; i < 100; ++i) {
        const double u = up.step(6.0).gain_change_db;
        const double d = down.step(6.0).gain_change_db;
        EXPECT_GT(u, 0.0);
        EXPECT_EQ(u, -d);
    }
}

// The plain per-sample formula, without the hoisted coefficients.
double reference_step(EnvelopeState& st, const ModuleCoeffs& c, double r, double log_crest) {
    // Uses the fast:: functions, not std::, because the result is compared by bits and another exp
    // could differ in the last place. Regrouping the arithmetic could change bits too.
    const double h = 3.0 * log_crest;
    // A base time of 0 needs no special case: log gives -infinity and exp turns it back into 0,
    // which selects the pass-through branch.
    const double tr = fast::exp(fast::log(c.release_ms) - h * c.auto_release_weight);
    if (tr <= 0.0) {
        st.release = r;
    } else if (r > st.release) {
        st.release = r;
    } else {
        // One-pole decay towards r: at 200 ms a held 10 with r = 0 becomes about 9.99896. The
        // floor keeps the divisor above zero if 0.001 * tr underflows.
        st.release = r + fast::exp(-1.0 / (std::max(0.001 * tr, kDblMin) * kFs)) * (st.release - r);
    }
    // Bypass changes only what is passed on; the state has already advanced.
    const double o_r = c.release_mode == kBypass ? r : st.release;
    const double ta = fast::exp(fast::log(c.attack_ms) - h * c.auto_attack_weight);
    if (ta <= 0.0) {
        st.attack = o_r;
    } else if (st.attack > o_r) {
        st.attack = o_r;
    } else {
        st.attack = o_r + fast::exp(-1.0 / (std::max(0.001 * ta, kDblMin) * kFs)) * (st.attack - o_r);
    }
    const double o_a = c.attack_mode == kBypass ? o_r : st.attack;
    return c.downward != 0 ? -o_a : o_a;
}

TEST(EnvelopesTest, HoistedCoefficientsMatchThePerSampleFormulaBitForBit) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> level(0.0, 24.0);
    std::uniform_real_distribution<double> crest(0.0, 3.0);
    for (double w : {0.0, 0.5}) {
        for (double attack : {0.0, 0.1, 20.0}) {
            Runner run(make(attack, 150.0, w, 0.0));  // release weight 0: the fast path
            EnvelopeState ref;
            for (int i = 0; i < 2000; ++i) {
                // Samples 0 to 99 carry random levels, 100 to 199 are zero, and so on, so both
                // rising and falling branches run.
                const double r = (i / 100) % 2 == 0 ? level(rng) : 0.0;
                const double lc = crest(rng);
                const double a = run.step(r, lc).gain_change_db;
                const double b = reference_step(ref, run.c, r, lc);
                ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "sample " << i;
            }
        }
    }
}

// The engine steps both modules' envelopes together; each must get exactly what
// run_envelopes gives it alone, whichever of the two has fixed or crest-driven times.
TEST(EnvelopesTest, PairGivesEachModuleItsOwnBitsForBit) {
    const double inf = std::numeric_limits<double>::infinity();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> level(0.0, 24.0);
    std::uniform_real_distribution<double> crest(0.0, 3.0);
    struct Case {
        ModuleCoeffs a;
        ModuleCoeffs b;
    };
    const Case cases[] = {
        {make(20.0, 150.0, 0.0, 0.0), make(5.0, 60.0, 0.0, 0.0)},          // both fixed
        {make(20.0, 150.0, 0.5, 0.0), make(5.0, 60.0, 0.0, 0.0)},          // A crest-driven attack
        {make(20.0, 150.0, 0.0, 0.0), make(0.0, 60.0, 0.3, 0.7)},          // B both, zero attack
        {make(1.0, 150.0, 1.0, 0.25, false), make(5.0, 60.0, 0.5, 0.5, true, kTimesTen, kBypass)},
    };
    auto same = [](const EnvelopeOutput& x, const EnvelopeOutput& y) {
        // Comparing bits separates -0 from +0 and lets identical NaNs match, the reverse of ==.
        return std::memcmp(&x.gain_change_db, &y.gain_change_db, sizeof(double)) == 0 &&
               std::memcmp(&x.attack_time_ms, &y.attack_time_ms, sizeof(double)) == 0 &&
               std::memcmp(&x.release_time_ms, &y.release_time_ms, sizeof(double)) == 0;
    };
    for (const Case& c : cases) {
        Runner ra(c.a), rb(c.b);
        const EnvelopeSetup sa = ra.s, sb = rb.s;
        // The pair gets its own states while ra and rb advance theirs, so a difference in state
        // can carry into later samples and show there.
        EnvelopeState pa, pb;
        for (int i = 0; i < 3000; ++i) {
            const double r_a = (i / 100) % 2 == 0 ? level(rng) : 0.0;
            // Blocks of 70 against A's 100 make quiet and busy phases drift: at sample 80 only A
            // is busy, at 150 only B.
            const double r_b = (i / 70) % 2 == 0 ? level(rng) : 0.0;
            const double lc_a = i == 500 ? inf : crest(rng);  // one infinite crest factor
            const double lc_b = crest(rng);
            EnvelopeOutput oa, ob;
            run_envelope_pair({&pa, &c.a, &sa, r_a, lc_a}, {&pb, &c.b, &sb, r_b, lc_b}, kFs, oa, ob);
            ASSERT_TRUE(same(oa, ra.step(r_a, lc_a))) << "A, sample " << i;
            ASSERT_TRUE(same(ob, rb.step(r_b, lc_b))) << "B, sample " << i;
        }
    }
}

// Envelopes at rest skip their times: a sample whose gain reduction has the bits of
// both states must leave those bits and give -+R whatever the crest factor, in every
// mode; where that fails (-0 turns into +0 on the way, infinity into NaN) or the
// states differ, they are not at rest.
TEST(EnvelopesTest, EnvelopesAtRestKeepTheirStatesWhateverTheCrestFactor) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto bits = [](double v) {
        std::uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    };
    const ModuleCoeffs coeffs[] = {
        make(20.0, 200.0, 0.5, 0.5),
        make(0.0, 60.0, 1.0, 0.0, false),
        make(5.0, 0.0, 0.3, 1.0, true, kTimesTen, kBypass),
        make(20.0, 200.0, 0.0, 0.7, true, kBypass, kActive),
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> crest(0.0, 6.0);
    for (const ModuleCoeffs& c : coeffs) {
        for (const double v : {0.0, 3.5, 1e-300, 24.0}) {
            Runner run(c);
            run.st = EnvelopeState{v, v};
            ASSERT_TRUE(envelope_at_rest(run.st, run.c, run.s)) << v;
            for (int i = 0; i < 200; ++i) {
                // With r equal to the state, decay gives v + k * (v - v) = v for any factor k, so
                // the crest factor cannot matter.
                const double g = run.step(v, i == 7 ? 0.0 : crest(rng)).gain_change_db;
                ASSERT_EQ(bits(run.st.release), bits(v)) << v << ", sample " << i;
                ASSERT_EQ(bits(run.st.attack), bits(v)) << v << ", sample " << i;
                // For v = 0 a downward module must return -0, which only a comparison of bits can
                // tell from +0.
                ASSERT_EQ(bits(g), bits(c.downward != 0 ? -v : v)) << v << ", sample " << i;
            }
        }
        struct Refused {
            double release;
            double attack;
        };
        // The first three pairs have equal bits and are still refused; 0.0 and -0.0 are equal by
        // value but differ in bits.
        for (const Refused r : {Refused{-0.0, -0.0}, Refused{inf, inf}, Refused{nan, nan}, Refused{0.0, -0.0},
                                Refused{2.0, 2.5}}) {
            Runner run(c);
            run.st = EnvelopeState{r.release, r.attack};
            EXPECT_FALSE(envelope_at_rest(run.st, run.c, run.s)) << r.release << ", " << r.attack;
        }
    }
    // Why -0 is refused: a decaying stage turns it into +0.
    Runner run(make(20.0, 200.0, 0.5, 0.5));
    run.st = EnvelopeState{-0.0, -0.0};
    // The release stage computes -0 + k * (-0 - -0). The difference is +0, and -0 + +0 gives +0.
    run.step(-0.0, 0.4);
    EXPECT_EQ(bits(run.st.release), bits(0.0));
}

}  // namespace
}  // namespace parvolent::engine
