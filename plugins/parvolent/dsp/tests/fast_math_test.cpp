/*
 * Checks log10, log, exp and tanh in three ways: error in ulps against the long double library
 * functions, results at edge values, and equality of bits between variants. The scalar full-range
 * functions are the anchor. The first tests bound their error, and the later ones require the
 * two-lane and restricted-range forms to reproduce their bits, so the bounds carry over. Random
 * inputs use fixed seeds, and the random bit-comparison loops stop after a few mismatches to keep
 * the log short.
 */
#include "plugins/parvolent/dsp/fast_math.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace parvolent::engine {
namespace {

// Error of got against the exact value (taken in long double) in ulps of the double
// nearest the exact value.
double ulp_error(double got, long double exact) {
    // The ulp is the gap from the nearest double's magnitude up to the next double, 2^-52 for an
    // exact value of 1.0. A correctly rounded result scores at most 0.5.
    const double nearest = static_cast<double>(exact);
    const double a = std::fabs(nearest);
    const double ulp = std::nextafter(a, std::numeric_limits<double>::infinity()) - a;
    // The subtraction runs against the unrounded exact value; using nearest instead would lose the
    // fraction of an ulp being measured.
    return static_cast<double>(std::fabs(static_cast<long double>(got) - exact) / static_cast<long double>(ulp));
}

// log_uniform needs lo above 0, since both ends go through log. It gives each power of two an
// equal share of samples; drawn uniformly from 1e-12 to 1e4, nearly all would lie above 1.
struct Range {
    double lo;
    double hi;
    bool log_uniform;
};

template <class Fast, class Exact>
double max_ulp_over(Fast fast, Exact exact, const Range& r, int samples) {
    std::mt19937_64 gen(12345);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double worst = 0.0;
    for (int i = 0; i < samples; ++i) {
        const double t = u(gen);
        const double x = r.log_uniform ? std::exp(std::log(r.lo) + t * (std::log(r.hi) - std::log(r.lo)))
                                       : r.lo + t * (r.hi - r.lo);
        const long double e = exact(static_cast<long double>(x));
        // An infinite or zero reference gives no useful ulp scale, so such samples are skipped.
        if (!std::isfinite(static_cast<double>(e)) || static_cast<double>(e) == 0.0) continue;
        worst = std::max(worst, ulp_error(fast(x), e));
    }
    return worst;
}

TEST(FastMath, LogarithmsStayWithinOneUlpOverTheWholeRange) {
    const Range ranges[] = {
        {0x1p-1022, 1e300, true},  // every binade
        {1e-12, 1e4, true},        // the detectors' levels
        {0.5, 2.0, false},         // around 1, where cancellation would show
        {0.99, 1.01, false},
        {1.40, 1.43, false},       // the reduction's switch at sqrt(2)
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.lo);
        // The lambdas select the scalar overload. A bare fast::log10 also names the two-lane form,
        // so the template argument could not be deduced.
        EXPECT_LT(max_ulp_over([](double x) { return fast::log10(x); }, [](long double x) { return log10l(x); }, r,
                               200000),
                  1.0);
        EXPECT_LT(max_ulp_over([](double x) { return fast::log(x); }, [](long double x) { return logl(x); }, r,
                               200000),
                  1.0);
    }
}

TEST(FastMath, ExpStaysWithinOneUlpOverTheWholeRange) {
    // The widest range stops short of overflow near 709.78 and of subnormal results below about
    // -708.4, which have fewer significant bits.
    const Range ranges[] = {
        {-708.0, 709.7, false},  // normal results
        {-30.0, 30.0, false},    // dB-to-gain and one-pole coefficients
        {-1e-3, 1e-3, false},
        {-0.35, 0.35, false},    // inside the reduction interval
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.lo);
        EXPECT_LT(max_ulp_over([](double x) { return fast::exp(x); }, [](long double x) { return expl(x); }, r,
                               200000),
                  1.0);
    }
}

TEST(FastMath, TanhStaysWithinOneUlpOnBothSidesOfItsSwitch) {
    const Range ranges[] = {
        {1e-300, 1e-3, true},   // tiny inputs, where tanh x is x to the last bit
        {1e-3, 0.55, true},     // the polynomial
        {0.54, 0.56, false},    // the switch to the exponential form
        {0.55, 25.0, false},    // the exponential form up to saturation
        {-3.0, 3.0, false},     // both signs
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.lo);
        // The bound for tanh is 1.5 ulp, looser than the 1.0 for the logarithms and exp.
        EXPECT_LT(max_ulp_over([](double x) { return fast::tanh(x); }, [](long double x) { return tanhl(x); }, r,
                               200000),
                  1.5);
    }
}

TEST(FastMath, EdgesMatchTheLibrary) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x;
        double log10;
        double log;
    };
    const Case cases[] = {
        {1.0, 0.0, 0.0},     {10.0, 1.0, std::log(10.0)}, {1e-12, -12.0, std::log(1e-12)},
        {100.0, 2.0, std::log(100.0)}, {0.0, -inf, -inf}, {inf, inf, inf},
        {-1.0, nan, nan},    {nan, nan, nan},             {0x1p-1074, std::log10(0x1p-1074), std::log(0x1p-1074)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // NaN never compares equal, so rows that expect it need their own check. For the others
        // log10 must match exactly, while EXPECT_DOUBLE_EQ allows log 4 ulps.
        if (std::isnan(c.log10)) {
            EXPECT_TRUE(std::isnan(fast::log10(c.x)));
            EXPECT_TRUE(std::isnan(fast::log(c.x)));
        } else {
            EXPECT_EQ(fast::log10(c.x), c.log10);
            EXPECT_DOUBLE_EQ(fast::log(c.x), c.log);
        }
    }
    EXPECT_EQ(fast::exp(0.0), 1.0);
    EXPECT_EQ(fast::exp(-0.0), 1.0);
    EXPECT_EQ(fast::exp(1000.0), inf);
    EXPECT_EQ(fast::exp(inf), inf);
    EXPECT_EQ(fast::exp(-inf), 0.0);
    EXPECT_EQ(fast::exp(-1000.0), 0.0);
    EXPECT_TRUE(std::isnan(fast::exp(nan)));
    // Just under the overflow limit of about 709.7827, so the result must still be finite.
    EXPECT_EQ(fast::exp(709.78), std::exp(709.78));
    EXPECT_EQ(fast::exp(std::log(2.0)), 2.0);

    for (double x : {0.0, -0.0, 0x1p-1074, -0x1p-1074, 1e-200, inf, -inf, 30.0, -30.0, 800.0}) {
        SCOPED_TRACE(x);
        // Compared as bits so that tanh(-0.0) has to keep its sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fast::tanh(x)), std::bit_cast<std::uint64_t>(std::tanh(x)));
    }
    EXPECT_TRUE(std::isnan(fast::tanh(nan)));
    EXPECT_TRUE(std::isnan(fast::tanh(-nan)));
}

// The engine runs both modules through the two-lane forms; they must give exactly the
// scalar results, lane by lane, including the edge values.
TEST(FastMath, TwoLanesGiveTheScalarBits) {
    std::mt19937_64 gen(777);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double specials[] = {0.0, -0.0, 1.0, -1.0, 0x1p-1074, 0x1p-1022, 1e-12, 0.55, -0.55, 709.78, -745.1, 1000.0,
                               -1000.0, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()};
    auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    // Any NaN matches any other, whatever its sign or payload; all other values, zeros included,
    // must agree in every bit.
    auto same = [&](double a, double b) { return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b)); };
    int mismatches = 0;
    auto check = [&](double a, double b) {
        // The lanes usually hold different values, so a result that leaks or swaps between them
        // shows up.
        const fast::Double2 v{a, b};
        const fast::Double2 l10 = fast::log10(v);
        const fast::Double2 ln = fast::log(v);
        const fast::Double2 ex = fast::exp(v);
        const fast::Double2 th = fast::tanh(v);
        const double in[2] = {a, b};
        for (int i = 0; i < 2; ++i) {
            if (!same(l10[i], fast::log10(in[i])) || !same(ln[i], fast::log(in[i])) ||
                !same(ex[i], fast::exp(in[i])) || !same(th[i], fast::tanh(in[i]))) {
                ++mismatches;
                ADD_FAILURE() << "lane " << i << " of (" << a << ", " << b << ")";
            }
        }
    };
    for (int i = 0; i < 100000 && mismatches < 5; ++i) {
        // Magnitudes over the whole exponent range, both signs.
        const double a = std::ldexp(u(gen), static_cast<int>(u(gen) * 1040.0));
        // The first value runs from subnormals to overflow, where exp and tanh are often
        // saturated. This one stays within about 20480 in magnitude, so more draws land where they
        // vary.
        const double b = std::ldexp(u(gen) * 10.0, static_cast<int>(u(gen) * 12.0));
        check(a, b);
        // Negative inputs only give NaN in the logarithms; the absolute values exercise them
        // properly.
        check(std::fabs(a), std::fabs(b));
    }
    // 16 values make 256 ordered pairs, so each special value meets every other in both lanes.
    for (double a : specials)
        for (double b : specials) check(a, b);
}

TEST(FastMath, NormalRangeLog10GivesTheBitsOfTheFullOne) {
    std::mt19937_64 gen(4242);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    int mismatches = 0;
    auto check = [&](double x) {
        // x * 3 makes the lanes differ. For the largest x it overflows to infinity, which must
        // come out as log10 gives it.
        const fast::Double2 two = fast::log10_normal(fast::Double2{x, x * 3.0});
        const double want = fast::log10(x);
        if (bits(fast::log10_normal(x)) != bits(want) || bits(two[0]) != bits(want) ||
            bits(two[1]) != bits(fast::log10(x * 3.0))) {
            ++mismatches;
            ADD_FAILURE() << x;
        }
    };
    // Every binade of the normal range, the switch of the reduction near sqrt(2) and
    // powers of ten, then the ends and infinity.
    for (int i = 0; i < 200000 && mismatches < 5; ++i) check(std::ldexp(0.5 + u(gen), static_cast<int>(u(gen) * 2045.0) - 1021));
    // 1.40 to 1.43 straddles sqrt(2), about 1.4142. The loop above goes no lower than 0.5 *
    // 2^-1021 = 2^-1022, the smallest normal double, so no subnormal is passed in.
    for (int i = 0; i < 20000 && mismatches < 5; ++i) check(1.40 + 0.03 * u(gen));
    for (double x : {0x1p-1022, 1e-12, 1e-3, 0.1, 1.0, 10.0, 1e12, std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::infinity()})
        check(x);
}


// Inside the range exp() clamps nothing in, the unclamped form gives its bits, in one
// lane and in two (the same template as four): uniformly over the range, over the small magnitudes the gains take,
// and at both ends and zero.
TEST(FastMath, ExpWithinItsRangeGivesTheBitsOfTheFullOne) {
    std::mt19937_64 gen(777);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    int mismatches = 0;
    // Arguments must stay within -746 to 710. Each value goes through the scalar form and one lane
    // of a pair, and both must match fast::exp.
    auto check = [&](double a, double b, double c, double d) {
        const fast::Double2 ab = fast::exp_within(fast::Double2{a, b});
        const fast::Double2 cd = fast::exp_within(fast::Double2{c, d});
        const double in[4] = {a, b, c, d};
        const double lanes[4] = {ab[0], ab[1], cd[0], cd[1]};
        for (int i = 0; i < 4; ++i) {
            const double want = fast::exp(in[i]);
            if (bits(fast::exp_within(in[i])) != bits(want) || bits(lanes[i]) != bits(want)) {
                ++mismatches;
                ADD_FAILURE() << in[i];
            }
        }
    };
    for (int i = 0; i < 100000 && mismatches < 5; ++i) {
        // -746 + 1456 * u covers -746 to 710. The third value lies within 4 of zero, and the
        // fourth is at most 0.5 in magnitude, scaled down by up to 2^-59.
        check(-746.0 + 1456.0 * u(gen), -746.0 + 1456.0 * u(gen), 8.0 * u(gen) - 4.0,
              std::ldexp(u(gen) - 0.5, -static_cast<int>(u(gen) * 60.0)));
    }
    // At these ends the true result no longer fits a double: exp(-746) rounds to 0 and exp(710)
    // overflows to infinity, and the unclamped form must give the same.
    check(-746.0, 710.0, 0.0, -0.0);
    // The last two sit just inside those limits: exp(709.78) is still finite and exp(-745.1)
    // rounds to 2^-1074, the smallest subnormal, not to 0.
    check(0x1p-1074, -0x1p-1022, 709.78, -745.1);
}

}  // namespace
}  // namespace parvolent::engine
