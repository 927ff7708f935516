/*
 * Checks the feedback delay from its parameters to the samples read back. Tempo, sync mode and
 * pitch give a base time in milliseconds, a module setup adds modulation and glide, and the
 * resulting length in samples selects where a ring buffer is read. The early tests exercise these
 * calculations one at a time; the later ones run the whole key step on a small ring, where each
 * expected sample can be counted by hand. The faster read forms are held to the bits of the plain
 * one, so a change to one form must be carried into the others.
 */
#include "plugins/parvolent/dsp/feedback_delay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace parvolent::engine {
namespace {

TEST(EngineFeedbackDelay, TempoOutsideTheOpenRangeCountsAs120) {
    const double inf = std::numeric_limits<double>::infinity();
    // Both limits are excluded: 10 and 1000 become 120, while 10.5 and 999 pass unchanged. NaN
    // also ends at 120, which a range test must ensure because every ordered comparison with NaN
    // is false.
    const double cases[][2] = {{5, 120},     {0, 120},   {10, 120},  {1000, 120}, {NAN, 120},
                               {inf, 120},   {-inf, 120}, {10.5, 10.5}, {999, 999}, {140, 140}};
    for (const auto& c : cases) EXPECT_EQ(effective_tempo(c[0]), c[1]) << c[0];
}

TEST(EngineFeedbackDelay, BaseTimeBySyncMode) {
    struct Case { std::uint32_t sync; double time; std::uint32_t div, pitch; double tempo; double ms; double tol; };
    // At 120 BPM a quarter note lasts 500 ms, so 1/8 is 250 ms and 1/256 is 2000 / 256 = 7.8125
    // ms. Pitch indices run downwards by semitone: 39 is the reference itself, 0 lies 39 semitones
    // above it (about 4186 Hz, 0.239 ms), and 144 lies 105 below (about 1.02 Hz, 978.5 ms).
    const Case cases[] = {
        {0, 20.0, 15, 48, 120, 20.0, 0},
        {0, 0.01, 15, 48, 120, 0.2, 0},            // floor
        {1, 20.0, 15, 48, 120, 250.0, 0},          // 1/8 at 120 BPM
        {1, 20.0, 148, 48, 60, 16000.0, 0},        // 4/1 at 60 BPM
        {1, 20.0, 149, 48, 120, 7.8125, 0},        // out-of-range division reads as 1/256
        {2, 20.0, 15, 39, 120, 1000.0 / 440.0, 1e-12},
        {2, 20.0, 15, 144, 120, 978.5, 0.05},      // lowest note
        {2, 20.0, 15, 0, 120, 0.239, 0.0005},      // highest note, above the floor
        {2, 20.0, 15, 145, 120, 0.239, 0.0005},    // out-of-range note reads as index 0
        {7, 33.0, 15, 48, 120, 33.0, 0},           // unknown sync mode is Free
    };
    for (const Case& c : cases) {
        FeedbackDelayParams p;
        p.sync_mode = c.sync;
        p.time_ms = c.time;
        p.division = c.div;
        p.pitch = c.pitch;
        // A tolerance of 0 demands the exact value; only the pitch cases, which go through a power
        // of two, are given some room.
        EXPECT_NEAR(feedback_base_ms(p, 440.0, c.tempo), c.ms, c.tol) << c.sync << " " << c.pitch;
    }
    FeedbackDelayParams p;
    p.sync_mode = 2;
    // A reference of 0 Hz has no period to derive, so the result is a finite 20 ms instead of a
    // division by zero.
    EXPECT_EQ(feedback_base_ms(p, 0.0, 120.0), 20.0);  // no positive frequency
}

TEST(EngineFeedbackDelay, ModulationSpansFourDecadesWithinTheLimits) {
    FeedbackDelayParams p;
    p.mode = kDelayPeak;
    p.time_ms = 20.0;
    // Full depth multiplies the base time by 10^(4 * telemetry). From 20 ms, telemetry 0.25 gives
    // 200 ms, and telemetry 1 would give 200000 ms, which the 32000 ms limit cuts.
    p.auto_mod_pct = 100.0;
    FeedbackModuleSetup s = feedback_module_setup(p, 440.0, 120.0, 48000.0);
    EXPECT_FALSE(s.unmodulated);
    EXPECT_NEAR(feedback_time_ms(s, 1.0), 32000.0, 0);  // 200000 ms capped
    EXPECT_NEAR(feedback_time_ms(s, 0.25), 20.0 * 10.0, 1e-9);
    EXPECT_DOUBLE_EQ(feedback_time_ms(s, 0.0), 20.0);
    p.time_ms = 1.0;
    s = feedback_module_setup(p, 440.0, 120.0, 48000.0);
    EXPECT_NEAR(feedback_time_ms(s, 1.0), 10000.0, 1e-6);
    // Negative depth divides instead: 1000 ms / 10^4 = 0.1 ms, raised to the 0.2 ms floor, while
    // 10000 ms gives 1 ms and stays clear of it.
    p.auto_mod_pct = -100.0;
    p.time_ms = 1000.0;
    s = feedback_module_setup(p, 440.0, 120.0, 48000.0);
    EXPECT_NEAR(feedback_time_ms(s, 1.0), 0.2, 1e-12);  // 0.1 ms floored
    p.time_ms = 10000.0;
    s = feedback_module_setup(p, 440.0, 120.0, 48000.0);
    EXPECT_NEAR(feedback_time_ms(s, 1.0), 1.0, 1e-9);

    // Off gives no delay, Manual and a tiny depth the base time, whatever the telemetry.
    p.auto_mod_pct = 5e-7;
    p.time_ms = 20.0;
    for (std::uint32_t mode : {0u, 1u, 2u, 5u, 6u, 99u}) {
        p.mode = mode;
        // The setup is rebuilt for each mode because feedback_time_ms() sees the setup, not the
        // parameters.
        s = feedback_module_setup(p, 440.0, 120.0, 48000.0);
        const double want = (mode == 0 || mode >= 6) ? 0.0 : 20.0;
        EXPECT_EQ(feedback_time_ms(s, 0.7), want) << mode;
    }
}

TEST(EngineFeedbackDelay, GlideMovesGraduallyAndZeroPitchShiftJumps) {
    FeedbackDelayParams p;
    p.pitch_shift_pct = 100.0;  // 50 ms glide
    const double fs = 48000.0;
    FeedbackModuleSetup s = feedback_module_setup(p, 440.0, 120.0, fs);
    ASSERT_TRUE(s.glide);
    // 50 ms at 48 kHz are 2400 samples, so each call covers 1 - exp(-1 / 2400) of the remaining
    // distance, about 20 samples on the first step towards 48000.
    EXPECT_DOUBLE_EQ(s.glide_coeff, 1.0 - std::exp(-1.0 / (0.05 * fs)));
    double c = 0.0;
    c = glide_length(s, c, 48000);
    EXPECT_NEAR(c, 48000.0 * s.glide_coeff, 1e-9);  // one step of the one-pole
    // With the step above this makes 2401 calls; the extra one shifts the result by under 0.0002,
    // inside the tolerance.
    for (int i = 0; i < 2400; ++i) c = glide_length(s, c, 48000);  // one time constant
    EXPECT_NEAR(c / 48000.0, 1.0 - std::exp(-1.0), 1e-3);
    for (int i = 0; i < 200000; ++i) c = glide_length(s, c, 48000);
    // The glide has to arrive at the target exactly, not stay a rounding error short of it.
    EXPECT_EQ(c, 48000.0);

    p.pitch_shift_pct = 0.0;
    s = feedback_module_setup(p, 440.0, 120.0, fs);
    EXPECT_FALSE(s.glide);
    // Without glide the current length is ignored and a single call returns the target.
    EXPECT_EQ(glide_length(s, 0.0, 48000), 48000.0);
}

TEST(EngineFeedbackDelay, RoundingToSamples) {
    // Halves round away from zero, not to the nearest even number.
    EXPECT_EQ(round_to_samples(2.5), 3u);
    EXPECT_EQ(round_to_samples(2.4999), 2u);
    EXPECT_EQ(round_to_samples(-3.0), 0u);
    EXPECT_EQ(round_to_samples(NAN), 0u);
    EXPECT_EQ(round_to_samples(1e30), UINT64_MAX);
    // The same as std::round() around every boundary of the inline form.
    auto by_library = [](double x) -> std::uint64_t {
        const double r = std::round(x);
        // Written as a negated comparison so that NaN gives 0 along with zero and negative values.
        if (!(r > 0.0)) return 0;
        // This literal is not representable as a double and becomes 2^64. Values from there up
        // must be caught before the cast, which is undefined for them.
        if (r >= 18446744073709551615.0) return UINT64_MAX;
        return static_cast<std::uint64_t>(r);
    };
    // From 2^52 upwards a double has no fractional part, so adding 0.5 there can change the
    // integer instead of rounding it.
    const double two52 = 4503599627370496.0;
    const double two64 = 18446744073709551616.0;
    const double inf = std::numeric_limits<double>::infinity();
    // 0.49999999999999994 is the largest double below 0.5. Adding 0.5 to it rounds up to 1.0, so a
    // plain floor(x + 0.5) would return 1 where std::round() returns 0.
    for (double x : {0.0, -0.0, 0.49999999999999994, 0.5, 1.0, 1.4999999999999998, 1.5, 2.5, 1e-310, -0.5, -1e30,
                     two52 - 0.5, two52 - 1.5, two52, two52 + 1.0, 2.0 * two52 + 2.0, 9223372036854775808.0, two64,
                     std::nextafter(two64, 0.0), 1e300, inf, -inf, std::numeric_limits<double>::quiet_NaN(), 15359.5, 15360.49999999}) {
        for (double v : {x, std::nextafter(x, inf), std::nextafter(x, -inf)})
            EXPECT_EQ(round_to_samples(v), by_library(v)) << v;
    }
}

// Holds the storage, write position and current lengths that the key step needs between samples.
// The ring points into the two vectors, so a Line must be used in place: a copy would still refer
// to the storage of its source.
struct Line {
    std::vector<double> a, b;
    FeedbackRing ring;
    std::uint64_t write = 0;
    double len_a = 0.0, len_b = 0.0;
    explicit Line(std::uint64_t cap) : a(cap), b(cap) {
        // The capacity must be a power of two, since cap - 1 serves as the wrap mask. The vectors
        // start zeroed, so reads from before the first sample return 0.
        ring = FeedbackRing{a.data(), b.data(), cap, cap - 1};
    }
    KeyPair step(const FeedbackCallSetup& s, double src_a, double src_b) {
        const KeyPair k = feedback_key_step(s, ring, write, len_a, len_b, 0, 0, src_a, src_b);
        // The position advances after the step, so between steps the newest sample sits at write -
        // 1.
        write = (write + 1) & ring.mask;
        return k;
    }
};

FeedbackCallSetup manual(double ms_a, double ms_b, double fs, std::uint64_t cap) {
    FeedbackCallSetup s;
    FeedbackDelayParams p;
    p.mode = kDelayManual;
    // No pitch shift means no glide, so the lengths apply from the first sample and keys can be
    // predicted exactly.
    p.pitch_shift_pct = 0.0;
    p.time_ms = ms_a;
    s.a = feedback_module_setup(p, 440.0, 120.0, fs);
    p.time_ms = ms_b;
    s.b = feedback_module_setup(p, 440.0, 120.0, fs);
    s.oversampled_rate = fs;
    s.longest = cap - 2;
    return s;
}

TEST(EngineFeedbackDelay, KeysAreTheSourcesDelayedPerModule) {
    const double fs = 1000.0;  // 1 sample per ms
    Line line(64);
    const FeedbackCallSetup s = manual(3.0, 5.0, fs, 64);
    std::vector<KeyPair> keys;
    for (int i = 0; i < 20; ++i) {
        keys.push_back(line.step(s, i + 1.0, -(i + 1.0)));
    }
    EXPECT_EQ(line.len_a, 3.0);
    EXPECT_EQ(line.len_b, 5.0);
    EXPECT_EQ(keys[2].a, 0.0);
    // Step i writes i + 1, so a delay of 3 first returns the value 1 at step 3. At step 10 module
    // a reads step 7, value 8, and module b reads step 5, value -6.
    EXPECT_EQ(keys[3].a, 1.0);
    EXPECT_EQ(keys[10].a, 8.0);
    EXPECT_EQ(keys[10].b, -6.0);
    EXPECT_EQ(line.write, 20u);
}

TEST(EngineFeedbackDelay, OffModeKeysTheSampleJustWritten) {
    Line line(64);
    FeedbackCallSetup s = manual(3.0, 3.0, 1000.0, 64);
    // Off overrides the 3 ms time already in the setup. The key equals the source of the same
    // step, which requires the ring to be written before it is read.
    s.a.mode = kDelayOff;
    s.b.mode = kDelayOff;
    const KeyPair k = line.step(s, 0.5, 0.25);
    EXPECT_EQ(k.a, 0.5);
    EXPECT_EQ(k.b, 0.25);
}

TEST(EngineFeedbackDelay, LengthsBeyondTheRingReadAtCapacityMinusTwo) {
    const std::uint64_t cap = 16;
    Line line(cap);
    const FeedbackCallSetup s = manual(1000.0, 1000.0, 1000.0, cap);
    // Forty steps wrap the 16 slots twice, so the reads also cross the end of the buffer.
    for (int i = 0; i < 40; ++i) {
        const KeyPair k = line.step(s, i + 1.0, 0.0);
        // The requested 1000 samples are held to 14, so step 14 is the first to reach back to step
        // 0.
        if (i >= 14) {
            EXPECT_EQ(k.a, i + 1.0 - 14.0) << i;
        }
    }
    EXPECT_EQ(line.len_a, 14.0);
    // A fractional length interpolates between its two neighbours.
    EXPECT_DOUBLE_EQ(ring_read(line.a.data(), cap, cap - 1, (line.write - 1) & (cap - 1), 2.25),
                     0.75 * 38.0 + 0.25 * 37.0);
    // Past the ring, infinite and NaN lengths all read at capacity - 2.
    const std::uint64_t last = (line.write - 1) & (cap - 1);
    const double longest = ring_read(line.a.data(), cap, cap - 1, last, 14.0);
    for (const double d : {15.5, 1e300, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(ring_read(line.a.data(), cap, cap - 1, last, d), longest) << d;
    // A tap taken once reads what the per-read form reads, at every write position.
    for (const double d : {0.00011, 0.5, 1.0, 2.25, 7.999999999, 13.75, 14.0, 15.5, 1e300,
                           std::numeric_limits<double>::infinity()}) {
        // A tap depends on the capacity and delay but not on the write position, so one serves all
        // positions.
        const RingTap tap = ring_tap(cap, d);
        for (std::uint64_t w = 0; w < cap; ++w) {
            const double by_tap = ring_read(line.a.data(), cap - 1, w, tap);
            const double direct = ring_read(line.a.data(), cap, cap - 1, w, d);
            // Comparing bytes also tells 0.0 from -0.0, which == would accept as equal.
            EXPECT_EQ(std::memcmp(&by_tap, &direct, sizeof by_tap), 0) << d << " at " << w;
        }
    }
}

// The lane forms read what ring_read() reads, bit for bit: both lanes at their own
// delays (each one at w, fractional, whole, past the ring, non-finite), and four lines
// at one tap.
TEST(EngineFeedbackDelay, LaneReadsMatchTheSingleReads) {
    const std::uint64_t cap = 16;
    // Four different curves, so a lane that reads the wrong line gives a different value.
    std::vector<double> a(cap), b(cap), c(cap), d(cap);
    for (std::uint64_t i = 0; i < cap; ++i) {
        a[i] = std::sin(0.7 * static_cast<double>(i)) * 3.1;
        b[i] = -0.3 * static_cast<double>(i) + 1e-7;
        c[i] = std::cos(1.3 * static_cast<double>(i));
        d[i] = 1.0 / (1.0 + static_cast<double>(i));
    }
    const double inf = std::numeric_limits<double>::infinity();
    // The values cluster around 0.0001, where reads change from the sample at w to interpolation,
    // and around 14, the longest readable delay for this capacity.
    const double delays[] = {0.0, -0.0, 0.00005, 0.0001, 0.00011, 0.5, 1.0, 2.25, 7.999999999, 8.5, 13.75,
                             14.0, 14.5, 15.5, 1e300, inf, -1.5, -inf, std::nan("")};
    auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    for (std::uint64_t w = 0; w < cap; ++w) {
        for (const double da : delays) {
            // Each delay is paired with each other one, so the two lanes often need different
            // treatment in the same call, such as one interpolating while the other is clamped.
            for (const double db : delays) {
                const fast::Double2 r = ring_read_pair(a.data(), b.data(), cap, cap - 1, w, fast::Double2{da, db});
                EXPECT_TRUE(same(r[0], ring_read(a.data(), cap, cap - 1, w, da))) << da << " at " << w;
                EXPECT_TRUE(same(r[1], ring_read(b.data(), cap, cap - 1, w, db))) << db << " at " << w;
            }
            // Taps are compared only for delays above the 0.0001 limit. The negated form skips NaN
            // too, while infinity goes through.
            if (!(da > 0.0001)) continue;
            double* const lines[4] = {a.data(), b.data(), c.data(), d.data()};
            const RingTap tap = ring_tap(cap, da);
            fast::Double2 lo, hi;
            ring_read_four(lines, cap - 1, w, tap, lo, hi);
            const double four[4] = {lo[0], lo[1], hi[0], hi[1]};
            for (int l = 0; l < 4; ++l)
                EXPECT_TRUE(same(four[l], ring_read(lines[l], cap - 1, w, tap))) << da << " line " << l << " at " << w;
        }
    }
}

}  // namespace
}  // namespace parvolent::engine
