#pragma once
// The key source of both modules: either the external sidechain or each module's
// own undelayed wet output fed back through a delay line of up to 32 s, whose time
// can follow the host tempo or a note period, be modulated by the module's
// telemetry, and glides toward new values.
#include <array>
#include <cmath>
#include <cstdint>

#include "plugins/parvolent/dsp/fast_math.hpp"

namespace parvolent::engine {

// "Feedback Delay Mode" values; a stored index of 6 or more counts as kDelayOff.
enum FeedbackDelayMode : std::uint8_t {
    kDelayOff = 0,
    kDelayManual = 1,
    kDelayCrest = 2,
    kDelayPeak = 3,
    kDelayRms = 4,
    kDelayEnvelope = 5,
};

// Tempo the block uses: the host's when finite and 10 < tempo < 1000, else 120.
// [any-thread] pure
double effective_tempo(double host_tempo) noexcept;

// Plain values of one side's delay parameters, as the engine reads them.
struct FeedbackDelayParams {
    std::uint32_t mode = 0;        // "Feedback Delay Mode"
    std::uint32_t sync_mode = 0;   // "Free", "Host", "Pitch"
    double time_ms = 20.0;         // "Feedback Delay Time"
    std::uint32_t division = 15;   // `BeatDivision` index
    std::uint32_t pitch = 48;      // `DelayPitchNote` index
    double auto_mod_pct = 0.0;     // "Feedback Auto Mod", -100..100
    double pitch_shift_pct = 100.0;  // "Feedback Pitch Shift", 0..100
};

// Base delay time in ms, clamped to 0.2..32000, at the given tempo.
// [any-thread] pure
double feedback_base_ms(const FeedbackDelayParams& p, double tuning_hz, double tempo) noexcept;

// The longest time in ms the delay can reach with these settings (0 when it is
// "Off"): the base time at the set-up's 120 BPM or at the block's tempo, whichever is
// longer (the glide passes between them), raised by the most its telemetry
// modulation can add, at most 32000.
// [any-thread] pure
double feedback_reach_ms(const FeedbackDelayParams& p, double tuning_hz, double tempo) noexcept;

// Delay mode with out-of-range indices folded to Off.
inline std::uint8_t feedback_mode(std::uint32_t stored) noexcept {
    return stored <= kDelayEnvelope ? static_cast<std::uint8_t>(stored) : std::uint8_t{kDelayOff};
}

// Once-per-call set-up of one module's delay.
struct FeedbackModuleSetup {
    double base_ms = 0.0;
    double depth = 0.0;    // Auto Mod / 100 * ln 10000
    double ln_base = 0.0;  // ln(max(base, 0.2))
    double glide_coeff = 0.0;
    std::uint8_t mode = kDelayOff;
    bool unmodulated = true;
    bool glide = false;
};

struct FeedbackCallSetup {
    FeedbackModuleSetup a;
    FeedbackModuleSetup b;
    double oversampled_rate = 0.0;
    std::uint64_t longest = 0;  // capacity - 2
};

// [any-thread] pure. Once per call and module, at the block's tempo.
FeedbackModuleSetup feedback_module_setup(const FeedbackDelayParams& p, double tuning_hz,
                                          double tempo, double oversampled_rate) noexcept;

// The delay time of this oversampled sample; telemetry is the module's value of the
// mode's name as the detectors left it after the previous oversampled sample.
// [audio-thread]
inline double feedback_time_ms(const FeedbackModuleSetup& s, double telemetry) noexcept {
    if (s.mode == kDelayOff) return 0.0;
    if (s.mode == kDelayManual || s.unmodulated) return s.base_ms;
    const double t = fast::exp(telemetry * s.depth + s.ln_base);
    return std::fmin(std::fmax(t, 0.2), 32000.0);
}

// Nearest whole number of samples (halves away from zero) as unsigned, negative
// and NaN giving 0 and overflow the largest value. std::round() is a library call,
// and this runs twice per oversampled sample; below 2^52 the fraction x - trunc(x) is
// exact, so comparing it with 1/2 rounds as std::round() does, and from 2^52 on
// every double is whole.
// [any-thread] pure
inline std::uint64_t round_to_samples(double x) noexcept {
    if (!(x >= 0.5)) return 0;
    if (x >= 18446744073709551615.0) return UINT64_MAX;  // 2^64
    if (x >= 4503599627370496.0) return static_cast<std::uint64_t>(x);  // 2^52
    const auto whole = static_cast<std::int64_t>(x);
    return static_cast<std::uint64_t>(whole) + (x - static_cast<double>(whole) >= 0.5 ? 1u : 0u);
}

// Length glided toward target n; returns the new length c.
// [audio-thread]
inline double glide_length(const FeedbackModuleSetup& s, double c, std::uint64_t n) noexcept {
    const double target = static_cast<double>(n);
    if (!s.glide) return target;
    const double delta = target - c;
    const double step = delta * s.glide_coeff;
    if (std::fabs(delta) > 0.0001 && std::fabs(step) < std::fabs(delta)) return c + step;
    return target;
}

// The two rings of the feedback line the key source uses (channels 0 and 1).
struct FeedbackRing {
    double* ch0 = nullptr;
    double* ch1 = nullptr;
    std::uint64_t capacity = 0;  // power of two
    std::uint64_t mask = 0;
};

// Fractional read i + f samples behind index w (the sample written at w is 0 behind).
// [audio-thread]
inline double ring_read(const double* buf, std::uint64_t capacity, std::uint64_t mask,
                        std::uint64_t w, double delay) noexcept {
    if (delay <= 0.0001) return buf[w];
    // std::fmin() without the library call: a NaN delay gets here too and, as there,
    // reads at the longest length.
    const double longest = static_cast<double>(capacity - 2);
    const double e = delay < longest ? delay : longest;
    const double fi = std::floor(e);
    const double f = e - fi;
    // 0 <= fi < 2^63: the signed conversion is one instruction, the unsigned one a
    // branch and several.
    const auto i = static_cast<std::uint64_t>(static_cast<std::int64_t>(fi));
    const std::uint64_t p = (capacity + w - i) & mask;
    const std::uint64_t q = (p - 1) & mask;
    return (1.0 - f) * buf[p] + f * buf[q];
}

// A delay above 0.0001 taken apart once for the many reads of a call, as ring_read()
// takes it apart.
struct RingTap {
    std::uint64_t whole = 0;
    double fraction = 0.0;
};
inline RingTap ring_tap(std::uint64_t capacity, double delay) noexcept {
    const double longest = static_cast<double>(capacity - 2);
    const double e = delay < longest ? delay : longest;
    const double fi = std::floor(e);
    return RingTap{static_cast<std::uint64_t>(static_cast<std::int64_t>(fi)), e - fi};
}
// [audio-thread] ring_read() at a tap: the same samples and weights, so the same bits.
inline double ring_read(const double* buf, std::uint64_t mask, std::uint64_t w, RingTap tap) noexcept {
    const std::uint64_t p = (w - tap.whole) & mask;
    const std::uint64_t q = (p - 1) & mask;
    return (1.0 - tap.fraction) * buf[p] + tap.fraction * buf[q];
}

// [audio-thread] ring_read() at a tap of four lines at one index, into lo (lines 0
// and 1) and hi (2 and 3), lane by lane: the same samples and weights, so the same bits.
[[gnu::always_inline]] inline void ring_read_four(double* const (&ch)[4], std::uint64_t mask, std::uint64_t w,
                                                  RingTap tap, fast::Double2& lo, fast::Double2& hi) noexcept {
    const std::uint64_t p = (w - tap.whole) & mask;
    const std::uint64_t q = (p - 1) & mask;
    const fast::Double4 a{ch[0][p], ch[1][p], ch[2][p], ch[3][p]};
    const fast::Double4 b{ch[0][q], ch[1][q], ch[2][q], ch[3][q]};
    const fast::Double4 v = (1.0 - tap.fraction) * a + tap.fraction * b;
    lo = fast::Double2{v[0], v[1]};
    hi = fast::Double2{v[2], v[3]};
}

// [audio-thread] ring_read() of two rings at their own delays, lane by lane: the same
// samples and weights, so the same bits.
[[gnu::always_inline]] inline fast::Double2 ring_read_pair(const double* ch0, const double* ch1, std::uint64_t capacity,
                                                           std::uint64_t mask, std::uint64_t w,
                                                           fast::Double2 delay) noexcept {
    using fast::Double2;
    const fast::LaneMask at_w = delay <= 0.0001;
    const double longest = static_cast<double>(capacity - 2);
    Double2 e = delay < longest ? delay : Double2{longest, longest};  // NaN: the longest, as there
    e = at_w ? Double2{0.0, 0.0} : e;  // a lane read at w takes no index
    // floor(e) for 0 <= e < 2^52: the nearest whole number, less one where that is above e.
    const Double2 nearest = (e + 0x1p52) - 0x1p52;
    const Double2 fi = nearest > e ? nearest - 1.0 : nearest;
    const Double2 f = e - fi;
    const auto i0 = static_cast<std::uint64_t>(static_cast<std::int64_t>(fi[0]));
    const auto i1 = static_cast<std::uint64_t>(static_cast<std::int64_t>(fi[1]));
    const std::uint64_t p0 = (capacity + w - i0) & mask;
    const std::uint64_t p1 = (capacity + w - i1) & mask;
    const Double2 a{ch0[p0], ch1[p1]};
    const Double2 b{ch0[(p0 - 1) & mask], ch1[(p1 - 1) & mask]};
    const Double2 v = (1.0 - f) * a + f * b;
    return at_w ? Double2{ch0[w], ch1[w]} : v;
}

struct KeyPair {
    double a = 0.0;
    double b = 0.0;
};

// One oversampled sample of the feedback key, both modules, A before B: target
// lengths, glide, write of the feedback sources at `write`, read of both keys. The
// caller then advances the shared write index. length_a/b are the glided lengths
// kept in the ring's delay fields.
// [audio-thread]
inline KeyPair feedback_key_step(const FeedbackCallSetup& s, const FeedbackRing& ring,
                                 std::uint64_t write, double& length_a, double& length_b,
                                 double telemetry_a, double telemetry_b, double source_a,
                                 double source_b) noexcept {
    const double t_a = feedback_time_ms(s.a, telemetry_a);
    const double t_b = feedback_time_ms(s.b, telemetry_b);
    // "Off" gives no delay; skipping the rounding call is the same 0.
    std::uint64_t n_a = t_a == 0.0 ? 0 : round_to_samples(t_a * 0.001 * s.oversampled_rate);
    std::uint64_t n_b = t_b == 0.0 ? 0 : round_to_samples(t_b * 0.001 * s.oversampled_rate);
    if (n_a > s.longest) n_a = s.longest;
    if (n_b > s.longest) n_b = s.longest;
    length_a = glide_length(s.a, length_a, n_a);
    length_b = glide_length(s.b, length_b, n_b);

    ring.ch0[write] = source_a;
    ring.ch1[write] = source_b;
    KeyPair k;
    k.a = ring_read(ring.ch0, ring.capacity, ring.mask, write, length_a);
    k.b = ring_read(ring.ch1, ring.capacity, ring.mask, write, length_b);
    return k;
}

// Telemetry slot (crest A, crest B, peak A, peak B, RMS A, RMS B, envelope A,
// envelope B) a mode reads for module 0 (A) or 1 (B); modes without one give 8.
inline std::uint32_t telemetry_index(std::uint8_t mode, std::uint32_t module) noexcept {
    if (mode < kDelayCrest) return 8;
    return 2u * (mode - kDelayCrest) + module;
}

}  // namespace parvolent::engine
