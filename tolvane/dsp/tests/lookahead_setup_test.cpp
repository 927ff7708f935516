/*
 * Checks how a lookahead request becomes ring sizes, delay lengths and latency. The first tests
 * cover the pure helpers: table lookups, rounding to a count, and the feedback base time for each
 * sync mode. The rest drive update_lookahead, which grows the two buffers it is given, returns the
 * computed lengths, and writes the delays into the buffers only when its last argument is true.
 * Some tests change one request step by step against the same buffers, so their calls depend on
 * the order they run in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tolvane/dsp/lookahead.hpp"

namespace tolvane::dsp {
namespace {

TEST(LookaheadTablesTest, IndicesAndFallbacks) {
    const double seconds[] = {0.0, 0.0005, 0.001, 0.002, 0.005, 0.01, 0.02};
    for (std::uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(lookahead_seconds(i), seconds[i]);
        EXPECT_EQ(oversampling_factor(i), 1u << i);
    }
    // An index past the seven entries reads as the first one, 0 s and a factor of 1. The
    // 0xFFFFFFFF case matters because the factor is a power of two of the index, and a shift that
    // wide would be undefined.
    EXPECT_EQ(lookahead_seconds(7), 0.0);
    EXPECT_EQ(oversampling_factor(7), 1u);
    EXPECT_EQ(oversampling_factor(0xFFFFFFFFu), 1u);
}

TEST(LookaheadTablesTest, RoundToCount) {
    struct Case {
        double x;
        std::uint64_t n;
    };
    // Halves round up, so 2.5 gives 3 where rounding to even would give 2. Negative values and NaN
    // give 0 and anything too large saturates, because converting such doubles straight to an
    // unsigned integer is undefined.
    const Case cases[] = {
        {220.5, 221}, {2.5, 3}, {2.4999, 2}, {0.0, 0}, {-0.5, 0}, {-7.0, 0},
        {std::nan(""), 0}, {1e30, std::numeric_limits<std::uint64_t>::max()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case& c : cases) EXPECT_EQ(round_to_count(c.x), c.n) << c.x;
}

TEST(FeedbackDelayBaseTest, SyncModes) {
    struct Case {
        std::uint32_t sync;
        double time_ms;
        double division;
        std::uint32_t pitch;
        double tuning;
        double tempo;
        double expect;
    };
    // In mode 1 the division is a fraction of a whole note: at 120 BPM a beat is 500 ms, four
    // beats are 2000 ms, and 0.125 of that is 250 ms. In mode 2 the time is one period of the
    // note, and the time and division columns play no part.
    const Case cases[] = {
        {0, 250.0, 1.0, 0, 440.0, 120.0, 250.0},
        {0, 0.0, 1.0, 0, 440.0, 120.0, 0.2},          // floor
        {0, 50000.0, 1.0, 0, 440.0, 120.0, 32000.0},  // ceiling
        {9, 75.0, 1.0, 0, 440.0, 120.0, 75.0},        // unknown sync mode is "Free"
        {1, 0.0, 0.125, 0, 440.0, 120.0, 250.0},      // 1/8 at 120 BPM
        {1, 0.0, 4.0, 0, 440.0, 120.0, 8000.0},
        {1, 0.0, 0.125, 0, 440.0, 60.0, 500.0},
        {2, 0.0, 1.0, 39, 440.0, 120.0, 1000.0 / 440.0},  // A4: one period
        {2, 0.0, 1.0, 51, 440.0, 120.0, 1000.0 / 220.0},  // an octave lower
        {2, 0.0, 1.0, 0, 0.0, 120.0, 20.0},               // no frequency
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(feedback_delay_base_ms(c.sync, c.time_ms, c.division, c.pitch, c.tuning,
                                           c.tempo),
                    c.expect, 1e-9)
            << "sync " << c.sync << " pitch " << c.pitch;
    }
    // The lowest note is 978.5 ms at 440 Hz; index 0 (and anything above 144) 0.239 ms.
    EXPECT_NEAR(feedback_delay_base_ms(2, 0, 1, 144, 440, 120), 978.5, 0.05);
    // Index 0 lies 39 semitones above the tuning note at index 39, a ratio of 2^(39/12), about
    // 9.5137. That gives 4186 Hz, or 0.239 ms.
    const double top = feedback_delay_base_ms(2, 0, 1, 0, 440, 120);
    EXPECT_NEAR(top, 1000.0 / (440.0 * 9.513656920021768), 1e-12);
    EXPECT_NEAR(top, 0.239, 5e-4);
    EXPECT_EQ(feedback_delay_base_ms(2, 0, 1, 145, 440, 120), top);
}

// The latency is counted at the host rate, while samples is the delay at the oversampled rate.
struct LatencyCase {
    const char* name;
    double rate;
    std::uint32_t factor;
    std::uint32_t lookahead_index;
    std::uint32_t latency;
    double samples;
};

TEST(UpdateLookaheadTest, LatencyAndLookaheadDelay) {
    // The two counts are rounded separately. In the last row 0.5 ms is 22.05 host samples, giving
    // 22, but 22.05 * 64 = 1411.2 gives 1411, not 22 * 64 = 1408.
    const LatencyCase cases[] = {
        {"Off", 48000.0, 4, 0, 0, 0.0},
        {"20 ms at 48 kHz x1", 48000.0, 1, 6, 960, 960.0},
        {"20 ms at 48 kHz x4", 48000.0, 4, 6, 960, 3840.0},
        {"5 ms at 44.1 kHz", 44100.0, 1, 4, 221, 221.0},  // round(220.5)
        {"0.5 ms at 44.1 kHz x64", 44100.0, 64, 1, 22, 1411.0},
    };
    for (const LatencyCase& c : cases) {
        SCOPED_TRACE(c.name);
        LookaheadBuffer look;
        LookaheadBuffer fb(2);
        LookaheadRequest req;
        req.host_rate = c.rate;
        req.factor = c.factor;
        req.lookahead_seconds = lookahead_seconds(c.lookahead_index);
        const LookaheadSetup s = update_lookahead(look, fb, req, true);
        EXPECT_EQ(s.latency, c.latency);
        EXPECT_EQ(s.lookahead_samples, c.samples);
        EXPECT_EQ(s.oversampled_rate, c.rate * c.factor);
        EXPECT_EQ(look.delay_a, c.samples);
        EXPECT_EQ(look.delay_b, c.samples);
    }
}

TEST(UpdateLookaheadTest, SizesBothBuffersForWhatTheRequestCanReach) {
    LookaheadBuffer look;
    LookaheadBuffer fb(2);
    LookaheadRequest req;
    req.host_rate = 44100.0;
    // Every call in this test passes false for the last argument, so it also shows that capacity
    // grows even when no delay is stored.
    update_lookahead(look, fb, req, false);
    EXPECT_EQ(look.capacity(), std::uint64_t{1} << 20);
    EXPECT_EQ(fb.capacity(), std::uint64_t{1} << 20);
    // The longest lookahead at 64x fits the smallest ring; feedback off keeps it there.
    req.host_rate = 48000.0;
    req.factor = 64;
    req.lookahead_seconds = 0.0005;
    update_lookahead(look, fb, req, false);
    EXPECT_EQ(look.capacity(), std::uint64_t{1} << 20);
    EXPECT_EQ(fb.capacity(), std::uint64_t{1} << 20);
    // A reach beyond the base times: 1 s at 64x is 3072000 samples.
    req.feedback_on_b = true;
    req.feedback_ms_b = 250.0;
    req.feedback_reach_ms = 1000.0;
    // The larger of the reach and the active base times decides the size. 2^21 is 2097152 and
    // falls short of 3072000, so the ring becomes 2^22.
    update_lookahead(look, fb, req, false);
    EXPECT_EQ(fb.capacity(), std::uint64_t{1} << 22);
    // A base time beyond the reach: 32 s at 64x.
    req.feedback_on_a = true;
    req.feedback_ms_a = 32000.0;
    // 32 s at 3072000 samples per second is 98304000 samples, above 2^26 (67108864), hence 2^27.
    update_lookahead(look, fb, req, false);
    EXPECT_EQ(fb.capacity(), std::uint64_t{1} << 27);
    // Going back down never shrinks.
    req.factor = 1;
    req.feedback_on_a = false;
    req.feedback_on_b = false;
    req.feedback_reach_ms = 0.0;
    update_lookahead(look, fb, req, false);
    EXPECT_EQ(fb.capacity(), std::uint64_t{1} << 27);
}

TEST(UpdateLookaheadTest, FeedbackLengthsPerSideAndReinit) {
    LookaheadBuffer look;
    LookaheadBuffer fb(2);
    // Marker values that no computed length in this test equals, so an unwanted store would show.
    fb.delay_a = 11.0;
    fb.delay_b = 12.0;
    look.delay_a = 13.0;
    LookaheadRequest req;
    req.host_rate = 48000.0;
    req.factor = 2;
    req.lookahead_seconds = 0.01;
    req.feedback_on_a = true;
    req.feedback_ms_a = feedback_delay_base_ms(1, 0.0, 0.125, 0, 440.0, 120.0);  // 250 ms
    req.feedback_on_b = false;
    req.feedback_ms_b = 500.0;  // ignored: the side is off
    LookaheadSetup s = update_lookahead(look, fb, req, false);
    EXPECT_EQ(s.feedback_samples, 24000.0);
    EXPECT_EQ(s.lookahead_samples, 960.0);
    // Without reinit nothing is stored.
    EXPECT_EQ(fb.delay_a, 11.0);
    EXPECT_EQ(fb.delay_b, 12.0);
    EXPECT_EQ(look.delay_a, 13.0);

    req.feedback_on_b = true;
    s = update_lookahead(look, fb, req, true);
    EXPECT_EQ(s.feedback_samples, 48000.0);  // the longer side
    EXPECT_EQ(fb.delay_a, 24000.0);
    EXPECT_EQ(fb.delay_b, 48000.0);

    // 32 s is the longest time and fits the ring that was sized for it.
    req.feedback_ms_b = 32000.0;
    // The ring has to grow within this call before the length is capped: 3072000 samples would not
    // fit in the smallest ring of 2^20.
    s = update_lookahead(look, fb, req, true);
    EXPECT_EQ(fb.delay_b, 32000.0 * 96.0);
    // The longest usable delay is two samples less than the capacity.
    EXPECT_LE(fb.delay_b, static_cast<double>(fb.capacity() - 2));
}

TEST(UpdateLookaheadTest, LengthsStayWithinCapacityWhenGrowthIsRefused) {
    // A rate too high to map: the buffers keep 2^20 and every length is capped to it.
    LookaheadBuffer look(1);
    LookaheadBuffer fb(1);
    LookaheadRequest req;
    req.host_rate = 1e15;
    req.factor = 64;
    req.lookahead_seconds = 0.02;
    req.feedback_on_a = true;
    req.feedback_ms_a = 1000.0;
    // The lookahead alone would need 1.28e15 samples. The latency is not tied to the ring: 1e15 *
    // 0.02 = 2e13 host samples exceeds 32 bits, so it saturates instead of wrapping.
    const LookaheadSetup s = update_lookahead(look, fb, req, true);
    EXPECT_EQ(look.capacity(), std::uint64_t{1} << 20);
    EXPECT_EQ(fb.capacity(), std::uint64_t{1} << 20);
    EXPECT_EQ(s.lookahead_samples, static_cast<double>((std::uint64_t{1} << 20) - 2));
    EXPECT_EQ(s.feedback_samples, static_cast<double>((std::uint64_t{1} << 20) - 2));
    EXPECT_EQ(s.latency, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace tolvane::dsp
