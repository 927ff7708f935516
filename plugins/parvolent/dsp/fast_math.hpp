#pragma once
// exp, ln and log10 for the per-sample path. The C library's versions branch on the
// input and (log10 above all) cost several times what the module arithmetic around
// them does. These are straight-line polynomial code without fused multiply-adds, so
// a value comes out with the same bits wherever and however often it is computed,
// within about one ulp of the exact result.
//
// Each function is one template over the lane type: a plain double, or Double2 (two
// doubles in one SSE2 register, which every x86-64 has) for the two modules side by
// side. A lane computes exactly the operations of the scalar code in the same order,
// so both give the same bits.
//
// Domain: any double. exp overflows to +inf and underflows to 0; ln and log10 give
// -inf for 0, NaN for negative input and NaN, +inf for +inf. Subnormal input is
// handled, though with flush-to-zero set around the engine it never arrives.
#include <bit>
#include <cstdint>
#include <limits>

// Double4 travels by value between always-inlined functions only, never across a
// call boundary of code built for different targets, so GCC's note that its passing
// differs with and without AVX does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace parvolent::engine::fast {

using Double2 = double __attribute__((vector_size(16)));
// Four lanes: two samples of both modules. One AVX2 register, two SSE2 ones.
using Double4 = double __attribute__((vector_size(32)));

// Lane masks for Double2: all bits set in a lane where its condition holds.
using LaneMask = std::int64_t __attribute__((vector_size(16)));
inline LaneMask lane_mask(bool a, bool b) noexcept { return LaneMask{a ? -1 : 0, b ? -1 : 0}; }
// Whether both or either lane of a mask is set: one sign-bit move and a compare,
// where taking the lanes apart costs two moves and an OR.
[[gnu::always_inline]] inline bool all_lanes(LaneMask m) noexcept {
#if defined(__SSE2__)
    return __builtin_ia32_movmskpd(std::bit_cast<Double2>(m)) == 3;
#else
    return (m[0] & m[1]) != 0;
#endif
}
[[gnu::always_inline]] inline bool any_lane(LaneMask m) noexcept {
#if defined(__SSE2__)
    return __builtin_ia32_movmskpd(std::bit_cast<Double2>(m)) != 0;
#else
    return (m[0] | m[1]) != 0;
#endif
}

namespace detail {

using Int2 = std::int64_t __attribute__((vector_size(16)));
using Uint2 = std::uint64_t __attribute__((vector_size(16)));

template <class T>
struct Lane;
template <>
struct Lane<double> {
    using U = std::uint64_t;
    static constexpr double splat(double v) noexcept { return v; }
    static double select(bool m, double a, double b) noexcept { return m ? a : b; }
};
template <>
struct Lane<Double2> {
    using U = Uint2;
    static constexpr Double2 splat(double v) noexcept { return Double2{v, v}; }
    static Double2 select(Int2 m, Double2 a, Double2 b) noexcept { return m ? a : b; }
};

using Int4 = std::int64_t __attribute__((vector_size(32)));
using Uint4 = std::uint64_t __attribute__((vector_size(32)));
template <>
struct Lane<Double4> {
    using U = Uint4;
    // Always inlined: a four-lane vector by value must not cross a call between code
    // built with and without AVX.
    [[gnu::always_inline]] static constexpr Double4 splat(double v) noexcept { return Double4{v, v, v, v}; }
    [[gnu::always_inline]] static Double4 select(Int4 m, Double4 a, Double4 b) noexcept { return m ? a : b; }
};

// The upper 21 significant bits: products with small integers and with other such
// halves are exact.
template <class T>
[[gnu::always_inline]] constexpr T upper_half(T x) noexcept {
    using U = typename Lane<T>::U;
    return std::bit_cast<T>(std::bit_cast<U>(x) & 0xffffffff00000000ULL);
}

constexpr long double kLn2L = 0.693147180559945309417232121458176568075500134360255254120L;
constexpr long double kInvLn10L = 0.434294481903251827651128918916605082294397005803666566114L;
constexpr long double kLog10Of2L = 0.301029995663981195213738894724493026768189881462108541310L;

constexpr double kLn2Hi = upper_half(static_cast<double>(kLn2L));
constexpr double kLn2Lo = static_cast<double>(kLn2L - static_cast<long double>(kLn2Hi));
constexpr double kInvLn10Hi = upper_half(static_cast<double>(kInvLn10L));
constexpr double kInvLn10Lo = static_cast<double>(kInvLn10L - static_cast<long double>(kInvLn10Hi));
constexpr double kLog10Of2Hi = upper_half(static_cast<double>(kLog10Of2L));
constexpr double kLog10Of2Lo = static_cast<double>(kLog10Of2L - static_cast<long double>(kLog10Of2Hi));
constexpr double kLog2e = 1.4426950408889634074;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ln(1 + f) for 1 + f in [sqrt(1/2), sqrt(2)), split as f - hfsq + tail so that the
// callers can add the leading f last. With s = f / (2 + f), ln(1 + f) = 2 atanh(s) =
// 2s + s R(s^2), and 2s = f - s f; the series of R is cut where its next term falls
// below 2^-60 of the result (|s| < 0.1716).
template <class T>
struct Log1pParts {
    T f;
    T hfsq;  // f^2 / 2
    T tail;  // s (hfsq + R)
};

template <class T>
[[gnu::always_inline]] inline Log1pParts<T> log1p_parts(T f) noexcept {
    const T hfsq = 0.5 * f * f;
    const T s = f / (2.0 + f);
    const T z = s * s;
    const T w = z * z;
    const T odd = z * (2.0 / 3.0 + w * (2.0 / 7.0 + w * (2.0 / 11.0 + w * (2.0 / 15.0 + w * (2.0 / 19.0)))));
    const T even = w * (2.0 / 5.0 + w * (2.0 / 9.0 + w * (2.0 / 13.0 + w * (2.0 / 17.0 + w * (2.0 / 21.0)))));
    return {f, hfsq, s * (hfsq + (odd + even))};
}

// x = 2^k (1 + f) with 1 + f in [sqrt(1/2), sqrt(2)); the offset added to the bits
// carries into the exponent exactly when the significand reaches sqrt(2).
template <class T>
struct Reduced {
    T k;
    T f;
};

template <class T>
[[gnu::always_inline]] inline Reduced<T> reduce(T x) noexcept {
    using L = Lane<T>;
    using U = typename L::U;
    const auto tiny = x < 0x1p-1022;
    const T xs = L::select(tiny, x * 0x1p54, x);
    U u = std::bit_cast<U>(xs);
    u += 0x3ff0000000000000ULL - 0x3fe6a09e00000000ULL;
    // The biased exponent (below 2^12) as the low bits of 2^52 turns into a double
    // by one exact subtraction: neither SSE2 nor AVX2 converts 64-bit integers.
    const T biased = std::bit_cast<T>((u >> 52) | 0x4330000000000000ULL);
    const T k = (biased - (0x1p52 + 1023.0)) - L::select(tiny, L::splat(54.0), L::splat(0.0));
    const T m = std::bit_cast<T>((u & 0x000fffffffffffffULL) + 0x3fe6a09e00000000ULL);
    return {k, m - 1.0};
}

// Results for the inputs outside the positive finite range.
template <class T>
[[gnu::always_inline]] inline T log_edges(T x, T r) noexcept {
    using L = Lane<T>;
    r = L::select(x == kInf, L::splat(kInf), r);
    r = L::select(x == 0.0, L::splat(-kInf), r);
    return L::select(x >= 0.0, r, L::splat(kNaN));
}

}  // namespace detail

// [any-thread] Natural logarithm.
template <class T>
[[gnu::always_inline]] inline T log(T x) noexcept {
    using namespace detail;
    const Reduced<T> red = reduce(x);
    const Log1pParts<T> p = log1p_parts(red.f);
    const T r = red.k * kLn2Hi - ((p.hfsq - (p.tail + red.k * kLn2Lo)) - p.f);
    return log_edges(x, r);
}

namespace detail {

// log10(2^k (1 + f)) from the reduced argument. The leading part of ln(1 + f) is kept
// to 21 bits so that its product with the upper half of 1/ln 10 is exact; everything
// rounded is gathered into a small correction added last.
template <class T>
[[gnu::always_inline]] inline T log10_reduced(T k, T f) noexcept {
    const Log1pParts<T> p = log1p_parts(f);
    const T hi = upper_half(T(p.f - p.hfsq));
    const T lo = (p.f - hi) - p.hfsq + p.tail;
    const T val_hi = hi * kInvLn10Hi;
    const T y = k * kLog10Of2Hi;
    T val_lo = k * kLog10Of2Lo + (lo + hi) * kInvLn10Lo + lo * kInvLn10Hi;
    const T sum = y + val_hi;
    val_lo += (y - sum) + val_hi;
    return val_lo + sum;
}

}  // namespace detail

// [any-thread] Base-10 logarithm.
template <class T>
[[gnu::always_inline]] inline T log10(T x) noexcept {
    using namespace detail;
    const Reduced<T> red = reduce(x);
    return log_edges(x, log10_reduced(red.k, red.f));
}

// [any-thread] log10() of x >= 2^-1022 (positive, normal) or +inf, with the same bits;
// any other input gives an unspecified value. For callers that discard the result
// below such a floor: the steps for subnormal, zero, negative and NaN inputs go.
template <class T>
[[gnu::always_inline]] inline T log10_normal(T x) noexcept {
    using namespace detail;
    using L = Lane<T>;
    using U = typename L::U;
    // reduce() without the subnormal scaling (whose correction of k is then 0).
    U u = std::bit_cast<U>(x);
    u += 0x3ff0000000000000ULL - 0x3fe6a09e00000000ULL;
    const T biased = std::bit_cast<T>((u >> 52) | 0x4330000000000000ULL);
    const T k = biased - (0x1p52 + 1023.0);
    const T m = std::bit_cast<T>((u & 0x000fffffffffffffULL) + 0x3fe6a09e00000000ULL);
    return L::select(x == kInf, L::splat(kInf), log10_reduced(k, T(m - 1.0)));
}

// [any-thread] e^x for x within [-746, 710] (so no NaN either): exp() without its
// clamps, which change nothing there; its caller makes sure of the range.
// x = k ln 2 + r with |r| <= ln 2 / 2 (ln 2 in two parts, the first exact in products
// with k); e^r by its Taylor series to r^13 / 13!, whose first omitted term is below
// 2^-57; then 2^k in two exact steps so that k may reach the subnormal range.
template <class T>
[[gnu::always_inline]] inline T exp_within(T xc) noexcept {
    using namespace detail;
    using L = Lane<T>;
    using U = typename L::U;
    constexpr double kShift = 0x1.8p52;  // adding it rounds to an integer in the low bits
    const T t = xc * kLog2e + kShift;
    const T kd = t - kShift;
    const T hi = xc - kd * kLn2Hi;
    const T lo = kd * kLn2Lo;
    const T r = hi - lo;
    const T r2 = r * r;
    // (e^r - 1 - r) / r^2 = 1/2! + r/3! + ... + r^11/13!, paired in r and summed in r^2.
    const T b0 = 1.0 / 2.0 + r * (1.0 / 6.0);
    const T b1 = 1.0 / 24.0 + r * (1.0 / 120.0);
    const T b2 = 1.0 / 720.0 + r * (1.0 / 5040.0);
    const T b3 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
    const T b4 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
    const T b5 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
    const T q = b0 + r2 * (b1 + r2 * (b2 + r2 * (b3 + r2 * (b4 + r2 * b5))));
    const T e = 1.0 + (r + r2 * q);
    // 2^k1 and 2^k2 with k1 = floor(k / 2), k2 = k - k1, built with adds and a left
    // shift only (SSE2 and AVX2 have no 64-bit arithmetic right shift): k/2 - 1/4
    // rounds to floor(k / 2) when the shifted constant is added, and the biased
    // exponents k1 + 1023 and k2 + 1023 are then the low bits of t1 and of t - t1
    // (plus 2046).
    const T t1 = (kd * 0.5 - 0.25) + (kShift + 1023.0);
    const U t1_bits = std::bit_cast<U>(t1);
    const T s1 = std::bit_cast<T>(t1_bits << 52);
    const T s2 = std::bit_cast<T>((std::bit_cast<U>(t) - t1_bits + 2046) << 52);
    return e * s1 * s2;
}

// [any-thread] e^x for any x: below -746 and above 710 it saturates to 0 and +inf as
// exp_within() of the bound does; NaN stays NaN.
template <class T>
[[gnu::always_inline]] inline T exp(T x) noexcept {
    using L = detail::Lane<T>;
    T xc = L::select(x < -746.0, L::splat(-746.0), x);
    xc = L::select(xc > 710.0, L::splat(710.0), xc);
    xc = L::select(xc == xc, xc, L::splat(0.0));
    return L::select(x == x, exp_within(xc), x);
}

// [any-thread] Hyperbolic tangent, branch-free. Below 0.55 (where tanh passes 1/2)
// x + x^3 P(x^2), P fitted to (tanh x - x) / x^3 on that interval so that tiny and
// subnormal inputs come back exactly; above it 1 - 2 / (e^2|x| + 1), where the
// subtraction loses nothing because the result is at least 1/2. Both are computed and
// one is chosen, so the lanes of a vector may take either side. NaN stays NaN, +-inf
// gives +-1 and the sign of zero is kept.
template <class T>
[[gnu::always_inline]] inline T tanh(T x) noexcept {
    using L = detail::Lane<T>;
    using U = typename L::U;
    const U bits = std::bit_cast<U>(x);
    const U sign = bits & 0x8000000000000000ULL;
    const T a = std::bit_cast<T>(bits & 0x7fffffffffffffffULL);
    const T z = a * a;
    const T p =
        -0.3333333333333333 +
        z * (0.13333333333332714 +
             z * (-0.053968253967434016 +
                  z * (0.021869488493666944 +
                       z * (-0.008863234397814355 +
                            z * (0.003592110378689024 +
                                 z * (-0.001455661830100716 +
                                      z * (0.0005889360520074057 +
                                           z * (-0.0002346347410887237 +
                                                z * (8.511313685577672e-05 + z * -2.060276537636634e-05)))))))));
    const T small = a + (a * z) * p;
    const T big = 1.0 - 2.0 / (exp(T(2.0 * a)) + 1.0);
    // Both sides are worked on |x| and the sign put back last, so tanh(-x) is -tanh(x)
    // to the bit and -0 stays -0.
    return std::bit_cast<T>(std::bit_cast<U>(L::select(a < 0.55, small, big)) | sign);
}

}  // namespace parvolent::engine::fast

#pragma GCC diagnostic pop
