/*
 * Feeds synthetic signals to the per-channel meter followers and then publishes their state,
 * comparing what comes out with values worked out on the side. Samples enter through update() or
 * its strided, pair and four-lane forms, and the state they leave in a MeterBank is turned by
 * publishing into float readings at numbered slots. The scalar update() is the reference for the
 * lane forms, which have to reproduce it bit for bit across call boundaries. Publishing changes
 * what it reads: peaks restart from zero and held excesses decay, so a comparison of two
 * publications has to restore the state in between.
 */
#include "plugins/parvolent/dsp/meters.hpp"
#include "plugins/parvolent/dsp/meter_runs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace parvolent::engine {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Keeps the writes in arrival order, while by_slot() folds them into a map in which a later write
// to a slot replaces an earlier one. The sink carries a pointer to this object, so the recorder
// has to stay in place for as long as the sink is used.
struct Recorder {
    std::vector<std::pair<std::uint32_t, float>> writes;
    static void write(void* ctx, std::uint32_t id, float v) {
        static_cast<Recorder*>(ctx)->writes.emplace_back(id, v);
    }
    MeterSink sink() { return MeterSink{&Recorder::write, this}; }
    std::map<std::uint32_t, float> by_slot() const {
        std::map<std::uint32_t, float> m;
        // Keys are slot numbers relative to the base id. The subtraction is unsigned, so an id
        // below the base would wrap to a very large key and upset the checks on the size and the
        // last key.
        for (auto [id, v] : writes) m[id - kMeterIdBase] = v;
        return m;
    }
};

// The expected figures are times in samples at 48 kHz: 12000 is a 0.25 s time constant for the
// mean square, 14400 is 0.3 s for the fall and 24000 is a hold of 0.5 s. Half of 44100.5 is
// 22050.25, which tells truncation from rounding up. A negative or NaN rate has to give a hold of
// zero, since converting such a value straight to an unsigned integer is undefined in C++.
TEST(EngineMeters, BallisticsFollowTheHostRate) {
    const MeterBallistics b = meter_ballistics(48000.0);
    EXPECT_DOUBLE_EQ(b.rms_coeff, std::exp(-1.0 / 12000.0));
    EXPECT_DOUBLE_EQ(b.fall_coeff, std::exp(-1.0 / 14400.0));
    EXPECT_EQ(b.hold_samples, 24000u);
    EXPECT_EQ(meter_ballistics(44100.5).hold_samples, 22050u);  // truncated
    EXPECT_EQ(meter_ballistics(-1.0).hold_samples, 0u);
    EXPECT_EQ(meter_ballistics(std::nan("")).hold_samples, 0u);
}

// Five seconds are twenty time constants of the mean square, so what is left of the start is about
// e^-20, and the 2 kHz ripple of the squared sine stays well inside the 1e-3 tolerance. At 48
// samples per cycle, sample 12 falls exactly on the crest, which is why the peak can be held to
// 1e-9.
TEST(EngineMeters, FullScaleSineReadsPeakOneAndRmsTowardHalfRootTwo) {
    const double sr = 48000.0;
    const MeterBallistics b = meter_ballistics(sr);
    MeterChannel c;
    double running_max_ms = 0.0;
    for (int i = 0; i < 5 * 48000; ++i) {
        c.update(std::sin(2.0 * kPi * 1000.0 * i / sr), b);
        running_max_ms = std::max(running_max_ms, c.mean_square);
    }
    EXPECT_NEAR(c.peak, 1.0, 1e-9);
    EXPECT_NEAR(std::sqrt(c.mean_square), std::sqrt(0.5), 1e-3);
    // The mean square still creeps up from cycle to cycle, so its maximum is renewed long before
    // the half-second hold can run out. The held value therefore equals the running maximum
    // exactly, with no fall mixed in.
    EXPECT_DOUBLE_EQ(c.held_mean_square, running_max_ms);
    EXPECT_NEAR(std::sqrt(c.held_square), 1.0, 1e-9);
}

// At 1000 Hz the hold is 500 samples. The click sets it and is not itself counted, so 500 silent
// samples still read 1.0 and the 501st is the first to be multiplied by the fall coefficient.
TEST(EngineMeters, ClickHoldsHalfASecondThenFalls) {
    const double sr = 1000.0;
    const MeterBallistics b = meter_ballistics(sr);
    MeterChannel c;
    c.update(1.0, b);
    for (std::uint64_t i = 0; i < b.hold_samples; ++i) {
        c.update(0.0, b);
        ASSERT_EQ(c.held_square, 1.0) << "sample " << i;
    }
    c.update(0.0, b);
    EXPECT_DOUBLE_EQ(c.held_square, b.fall_coeff);
    c.update(0.0, b);
    EXPECT_DOUBLE_EQ(c.held_square, b.fall_coeff * b.fall_coeff);
}

// Owns all the state a publication points at. pub() copies no readings, so publishing changes the
// peaks and held excesses of this fixture in place, and the fixture must outlive the
// MeterPublication.
struct Fixture {
    MeterBank channels{};
    std::array<double, 8> held{};
    ExcessAccumulator excess;
    ModuleMeterValues a, b;
    MeterPublication pub() {
        MeterPublication p;
        p.channels = &channels;
        p.held_excess = &held;
        p.call_excess = &excess;
        p.module_a = &a;
        p.module_b = &b;
        return p;
    }
};

TEST(EngineMeters, PublishesEverySlotAndResetsPeaks) {
    Fixture f;
    // Distinct peaks make a misplaced channel visible. Index 13 is the second channel of group 6:
    // its peak of 0.14 belongs in slot 8 * 6 + 1 = 49 and its RMS, the root of 0.25, in slot 48 +
    // 4 + 1 = 53.
    for (std::size_t i = 0; i < kMeterChannels; ++i) f.channels.peak[i] = 0.01 * double(i + 1);
    f.channels.mean_square[13] = 0.25;
    f.a.detector_level_db = -12.0;
    f.b.feedback_delay_ms = 250.0;
    Recorder r;
    publish_meters(f.pub(), r.sink());
    auto m = r.by_slot();
    // The map has no duplicate keys, so the full count together with a last slot of 89 means that
    // slots 0 to 89 were written without a gap.
    EXPECT_EQ(m.size(), kMeterCount);
    EXPECT_EQ(m.rbegin()->first, 89u);
    EXPECT_FLOAT_EQ(m[0], 0.01f);
    EXPECT_FLOAT_EQ(m[49], 0.14f);  // output group, second channel
    EXPECT_FLOAT_EQ(m[53], 0.5f);   // its RMS
    EXPECT_FLOAT_EQ(m[60], -12.0f);
    EXPECT_FLOAT_EQ(m[89], 250.0f);
    for (std::size_t i = 0; i < kMeterChannels; ++i) EXPECT_EQ(f.channels.peak[i], 0.0) << i;
}

// A collapsed strip leaves out the 56 level slots 0 to 55 and three module pairs, 60/61, 68/69 and
// 80/81. The probes sit on the edges of the skipped and the kept ranges, and the final count
// catches a slot in between.
TEST(EngineMeters, CollapsedStripSkipsLevelAndTraceSlots) {
    Fixture f;
    f.channels.peak[0] = 0.5;
    Recorder r;
    MeterPublication p = f.pub();
    p.collapsed = true;
    publish_meters(p, r.sink());
    auto m = r.by_slot();
    for (std::uint32_t s : {0u, 55u, 60u, 61u, 68u, 69u, 80u, 81u}) EXPECT_EQ(m.count(s), 0u) << s;
    for (std::uint32_t s : {56u, 59u, 62u, 67u, 70u, 79u, 82u, 89u}) EXPECT_EQ(m.count(s), 1u) << s;
    EXPECT_EQ(m.size(), kMeterCount - 56 - 6);
}

// A sink that takes runs of slots, as the engine's writer does.
struct RunRecorder {
    // Mutable because the call operators of a sink are const, yet the recorder has to store what
    // it is given.
    mutable std::map<std::uint32_t, float> slots;
    explicit operator bool() const noexcept { return true; }
    // Single writes count as a failure here, so the publisher has to pick write_run() for a sink
    // that offers it.
    void operator()(std::uint32_t, double) const noexcept { ADD_FAILURE() << "a run sink gets runs"; }
    void write_run(std::uint32_t first, const float* values, std::size_t count) const noexcept {
        for (std::size_t i = 0; i < count; ++i) slots[static_cast<std::uint32_t>(first + i)] = values[i];
    }
};

// Comparing bit patterns lets a NaN match itself and tells negative from positive zero, neither of
// which == on floats does.
std::uint32_t bits_of(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

TEST(EngineMeters, EverySlotCarriesItsReadingRoundedOnceToFloat) {
    // Readings with no short float form, a NaN, a subnormal and a zero, so that a
    // root or a narrowing formed any other way shows in the bits.
    for (const bool collapsed : {false, true}) {
        // Built afresh for both values of collapsed, since publishing alters the state.
        Fixture f;
        for (std::size_t i = 0; i < kMeterChannels; ++i) {
            MeterChannel c;
            const double x = 0.1 + 0.037 * static_cast<double>(i);
            c.peak = x / 3.0;
            c.held_square = x * x / 7.0;
            c.mean_square = i == 5 ? std::nan("") : x / 11.0;
            // The root of the smallest subnormal is about 2.2e-162, far below the float range, so
            // that slot reads zero after narrowing. The NaN mean square of channel 5 should come
            // out in slot 8 * 2 + 4 + 1 = 21.
            c.held_mean_square = i == 9 ? 4.9e-324 : (i == 10 ? 0.0 : x / 13.0);
            f.channels.set_channel(i, c);
        }
        // The position in these two arrays is the field number that module_pair() takes below, so
        // the order must be the same in both and must match those calls.
        double* fields_a[] = {&f.a.detector_level_db, &f.a.auto_knee_db, &f.a.meter_slope, &f.a.knee_width_db,
                              &f.a.static_gain_db, &f.a.attack_ms, &f.a.release_ms, &f.a.auto_attack_weight,
                              &f.a.auto_release_weight, &f.a.makeup_db, &f.a.linked_gain_db, &f.a.wet_gain_db,
                              &f.a.feedback_delay_ms};
        double* fields_b[] = {&f.b.detector_level_db, &f.b.auto_knee_db, &f.b.meter_slope, &f.b.knee_width_db,
                              &f.b.static_gain_db, &f.b.attack_ms, &f.b.release_ms, &f.b.auto_attack_weight,
                              &f.b.auto_release_weight, &f.b.makeup_db, &f.b.linked_gain_db, &f.b.wet_gain_db,
                              &f.b.feedback_delay_ms};
        // Module A gets negative values and module B positive ones, so exchanged modules show in
        // the sign as well as in the size.
        for (std::size_t i = 0; i < std::size(fields_a); ++i) {
            *fields_a[i] = -1.0 / (3.0 + static_cast<double>(i));
            *fields_b[i] = 1.0 / (7.0 + static_cast<double>(i));
        }
        for (std::size_t i = 0; i < 8; ++i) f.held[i] = 0.01 + 1.0 / (17.0 + static_cast<double>(i));
        // Two thirds is above every held value, the largest being about 0.069, so this one excess
        // must replace its held value. A positive sample leaves the negative side alone.
        f.excess.add(kClipPosA, kClipNegA, 2.0 / 3.0);

        // What each slot must read: the reading (its root for the level values) as a
        // double, rounded to float.
        std::map<std::uint32_t, float> expected;
        // Module readings come in neighbouring slots, A first and then B.
        auto module_pair = [&](std::uint32_t slot, std::size_t field) {
            expected[slot] = static_cast<float>(*fields_a[field]);
            expected[slot + 1] = static_cast<float>(*fields_b[field]);
        };
        if (!collapsed) {
            for (std::uint32_t g = 0; g < kMeterGroups; ++g) {
                // A group spans eight slots, two channels for each of four readings: peak at +0,
                // held peak at +2, RMS at +4 and held RMS at +6. The root is taken in double and
                // narrowed afterwards; narrowing the square first would round twice and could
                // change the last bit.
                for (std::uint32_t ch = 0; ch < 2; ++ch) {
                    const MeterChannel c = f.channels.channel(2 * g + ch);
                    expected[8 * g + ch] = static_cast<float>(c.peak);
                    expected[8 * g + 2 + ch] = static_cast<float>(std::sqrt(c.held_square));
                    expected[8 * g + 4 + ch] = static_cast<float>(std::sqrt(c.mean_square));
                    expected[8 * g + 6 + ch] = static_cast<float>(std::sqrt(c.held_mean_square));
                }
            }
            module_pair(60, 0);
            module_pair(68, 4);
            module_pair(80, 10);
        }
        module_pair(62, 1);
        module_pair(64, 2);
        module_pair(66, 3);
        module_pair(70, 5);
        module_pair(72, 6);
        module_pair(74, 7);
        module_pair(76, 8);
        module_pair(78, 9);
        module_pair(86, 11);
        module_pair(88, 12);
        // The excess slots are not contiguous: held values 0 to 3 go to slots 56 to 59 and values
        // 4 to 7 to slots 82 to 85, on the far side of the module readings.
        const std::uint32_t excess_slots[8] = {56, 57, 58, 59, 82, 83, 84, 85};
        for (std::size_t i = 0; i < 8; ++i) {
            // The reading is the larger of the held value and this call's peak, taken before the
            // decay.
            const double held = i == kClipPosA ? std::max(f.held[i], 2.0 / 3.0) : f.held[i];
            expected[excess_slots[i]] = static_cast<float>(held);
        }

        // Both kinds of sink see the same bits; the second publication starts from
        // the same state.
        const Fixture start = f;
        Recorder one_by_one;
        MeterPublication p = f.pub();
        p.collapsed = collapsed;
        publish_meters(p, one_by_one.sink());
        // The first publication has zeroed the peaks and decayed the held excesses. Assigning in
        // place also keeps the addresses in fields_a and fields_b valid.
        f = start;
        RunRecorder runs;
        p = f.pub();
        p.collapsed = collapsed;
        publish_meters_with(p, runs);
        const std::map<std::uint32_t, float> singles = one_by_one.by_slot();
        // Equal counts here and a successful at() for each expected slot below prove that the two
        // sets of slots are identical, so a collapsed strip cannot write an extra one unnoticed.
        ASSERT_EQ(singles.size(), expected.size()) << collapsed;
        ASSERT_EQ(runs.slots.size(), expected.size()) << collapsed;
        for (const auto& [slot, value] : expected) {
            EXPECT_EQ(bits_of(singles.at(slot)), bits_of(value)) << "slot " << slot << (collapsed ? " collapsed" : "");
            EXPECT_EQ(bits_of(runs.slots.at(slot)), bits_of(value)) << "slot " << slot << (collapsed ? " collapsed" : "");
        }
    }
}

// Excess is kept by sign as a magnitude: 0.5 lands on the positive side in slot 56 and -0.25 on
// the negative side as 0.25 in slot 58. A NaN must not stick in a held value, so slot 83 stays at
// zero.
TEST(EngineMeters, HeldExcessTakesTheCallPeakThenDecaysPerCall) {
    Fixture f;
    f.excess.add(kClipPosA, kClipNegA, 0.5);
    f.excess.add(kClipPosA, kClipNegA, -0.25);
    f.excess.add(kLimitPosB, kLimitNegB, std::nan(""));
    Recorder r;
    publish_meters(f.pub(), r.sink());
    auto m = r.by_slot();
    EXPECT_FLOAT_EQ(m[56], 0.5f);
    EXPECT_FLOAT_EQ(m[58], 0.25f);
    EXPECT_FLOAT_EQ(m[83], 0.0f);
    // The slot showed the full 0.5, while the stored value has already decayed to 0.44 for the
    // next call.
    EXPECT_DOUBLE_EQ(f.held[kClipPosA], 0.5 * 0.88);

    // Without a sink nothing is written, but the decay still runs.
    f.excess = ExcessAccumulator{};
    publish_meters(f.pub(), MeterSink{});
    // The emptied accumulator brings no new peak, so the second call only decays: 0.44 becomes
    // 0.3872 and 0.22 becomes 0.1936.
    EXPECT_DOUBLE_EQ(f.held[kClipPosA], 0.5 * 0.88 * 0.88);
    EXPECT_DOUBLE_EQ(f.held[kClipNegA], 0.25 * 0.88 * 0.88);
}

}  // namespace
}  // namespace parvolent::engine

namespace parvolent::engine {
namespace {

// Four channels in the lanes of one vector against one channel at a time: bursts and
// silences so that holds start, run out and fall, a short hold so they do it often.
TEST(EngineMeters, FourLaneUpdateMatchesOneChannelAtATime) {
    MeterBallistics b = meter_ballistics(48000.0);
    // Shorter than the silences of 14 samples and more in the four lanes, so holds run out and the
    // fall is exercised many times in the run.
    b.hold_samples = 7;
    MeterBank lanes{};  // channels 8 .. 11, against plain[0 .. 3]
    std::array<MeterChannel, 4> plain{};
    // An odd count that is a multiple of neither the four lanes nor the hold, so holds begin and
    // end at shifting places within a call.
    constexpr std::size_t kRows = 29;
    double rows[kRows][6];
    std::uint64_t n = 0;
    for (int call = 0; call < 40; ++call) {
        // The running index continues from call to call, so bursts and countdowns straddle the
        // boundaries and the state carried over is tested too.
        for (std::size_t r = 0; r < kRows; ++r, ++n) {
            for (std::size_t c = 0; c < 6; ++c) {
                const double burst = ((n / (11 + 3 * c)) % 3) == 0 ? 0.0 : 0.8;
                rows[r][c] = burst * std::sin(0.05 * double(n) * double(c + 1)) - (c == 5 ? 0.1 : 0.0);
            }
        }
        // Lanes 0 to 3 read columns 1 to 4 of rows six wide. Columns 0 and 5 hold other signals,
        // so a wrong offset or stride changes the result.
        lanes.update_four(8, &rows[0][1], 6, kRows, b);
        for (std::size_t c = 0; c < 4; ++c) plain[c].update_strided(&rows[0][c + 1], 6, kRows, b);
        for (std::size_t c = 0; c < 4; ++c) {
            const MeterChannel lane = lanes.channel(8 + c);
            // A byte comparison takes in the hold countdowns as well, which would show a drift
            // before it reached a reading.
            ASSERT_EQ(std::memcmp(&lane, &plain[c], sizeof(MeterChannel)), 0) << "call " << call << " channel " << c;
        }
    }
}

}  // namespace
}  // namespace parvolent::engine

namespace parvolent::engine {
namespace {

// A lane's input at global row n: lane 0 bursts and silences, lane 1 ties the held
// square (rises on equality), lanes 2 and 3 reach NaN, infinities, negative zero,
// underflowing and overflowing squares, late so that the means are finite before.
double edge_input(std::uint64_t n, std::size_t lane) {
    const double inf = std::numeric_limits<double>::infinity();
    switch (lane) {
        case 0: return ((n / 5) % 3) == 0 ? 0.0 : 0.9 * std::sin(0.7 * double(n));
        case 1: return ((n / 9) % 2) == 0 ? (n % 2 == 0 ? 0.5 : -0.5) : 0.0;
        case 2:
            if (n == 150) return std::nan("");
            if (n == 160) return inf;
            if (n == 161) return -inf;
            return ((n / 4) % 4) == 0 ? 0.3 * std::cos(double(n)) : -0.0;
        default:
            if (n % 23 == 5) return 1e-160;
            if (n == 155) return -1e200;
            return ((n / 6) % 2) == 0 ? -0.0 : 0.2 * std::sin(1.3 * double(n));
    }
}

// The engine runs the lane updates built for AVX2 and for the default target.
struct LaneUpdates {
    void (*four)(MeterBank&, std::size_t, const double*, std::size_t, std::size_t, const MeterBallistics&);
    void (*pair)(MeterBank&, std::size_t, const double*, const double*, std::size_t, const MeterBallistics&);
};
// The attribute governs code generated inside this function, so the update gets AVX2 instructions
// where it is inlined here. It may run only on a processor that has them, which the test checks
// before it calls.
[[gnu::target("avx2")]] void four_avx2(MeterBank& m, std::size_t first, const double* x, std::size_t stride,
                                       std::size_t count, const MeterBallistics& b) {
    m.update_four(first, x, stride, count, b);
}
[[gnu::target("avx2")]] void pair_avx2(MeterBank& m, std::size_t first, const double* xa, const double* xb,
                                       std::size_t count, const MeterBallistics& b) {
    m.update_pair(first, xa, xb, count, b);
}
void four_default(MeterBank& m, std::size_t first, const double* x, std::size_t stride, std::size_t count,
                  const MeterBallistics& b) {
    m.update_four(first, x, stride, count, b);
}
void pair_default(MeterBank& m, std::size_t first, const double* xa, const double* xb, std::size_t count,
                  const MeterBallistics& b) {
    m.update_pair(first, xa, xb, count, b);
}

// update_four and update_pair against update() one sample at a time, all six fields
// bit for bit, over call lengths around the holds (0, 1, 2, 7 and ones no batch
// reaches) and entry countdowns from 0 through 2^64 - 1.
class LaneUpdateEdges : public ::testing::TestWithParam<bool> {};

TEST_P(LaneUpdateEdges, MatchOneSampleAtATime) {
    // The check comes before any lane call, because an AVX2 instruction on a processor without it
    // would end the whole test program.
    if (GetParam() && !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    const LaneUpdates run = GetParam() ? LaneUpdates{four_avx2, pair_avx2} : LaneUpdates{four_default, pair_default};
    const MeterBallistics rate = meter_ballistics(48000.0);
    struct Case {
        const char* name;
        MeterBallistics b;
    };
    // A fall coefficient of 0.5 halves exactly and moves the held value far at every step, so a
    // fall that starts one sample early or late cannot hide. The last two cases reach a hold of
    // zero through the rate.
    const Case cases[] = {
        {"hold 0", {rate.rms_coeff, 0.5, 0}},
        {"hold 1", {rate.rms_coeff, 0.5, 1}},
        {"hold 2", {rate.rms_coeff, 0.5, 2}},
        {"hold 7", {rate.rms_coeff, 0.5, 7}},
        {"hold 64", {rate.rms_coeff, 0.5, 64}},
        {"hold 2^63", {rate.rms_coeff, 0.5, std::uint64_t{1} << 63}},
        {"hold 2^64 - 1", {rate.rms_coeff, 0.5, UINT64_MAX}},
        {"48 kHz", rate},
        {"NaN rate", meter_ballistics(std::nan(""))},
        {"negative rate", meter_ballistics(-48000.0)},
    };
    // Countdowns around 2^63 separate unsigned from signed comparison: AVX2 compares 64-bit
    // integers as signed, so from 2^63 on a plain comparison would take the count for negative.
    // UINT64_MAX would wrap to zero if one were added.
    constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
    const std::uint64_t countdowns[] = {0, 1, 2, 3, 6, 7, 8, 9, 63, 64, 65, 66, 1000,
                                        kTop - 1, kTop, kTop + 1, UINT64_MAX - 1, UINT64_MAX};
    constexpr std::size_t kCountdowns = std::size(countdowns);
    const std::size_t calls[] = {3, 1, 0, 7, 8, 2, 64, 1, 65, 5, 9, 6};
    constexpr std::size_t kStride = 5;  // a lane row sits at offset 1 of a wider row

    for (const Case& c : cases) {
        for (std::size_t start = 0; start < kCountdowns; ++start) {
            // plain[i] is channel 4 + i of `four` and 12 + i of `pair` (the output pair
            // and the spare lanes past it).
            MeterBank four{}, pair{};
            std::array<MeterChannel, 4> plain{};
            // The two countdowns of a lane start at different entries: with start 0, lane 0 gets 0
            // and 7 and lane 1 gets 1 and 63. As start runs through the whole table, every lane
            // meets every entry in both roles. The negative zero in lane 3 compares equal to
            // positive zero, but its bits show whether it was replaced.
            for (std::size_t i = 0; i < 4; ++i) {
                plain[i].held_square = 0.75;
                plain[i].held_mean_square = i == 3 ? -0.0 : 0.125;
                plain[i].held_square_countdown = countdowns[(start + i) % kCountdowns];
                plain[i].held_mean_square_countdown = countdowns[(start + 3 * i + 5) % kCountdowns];
            }
            for (std::size_t i = 0; i < 4; ++i) {
                four.set_channel(4 + i, plain[i]);
                pair.set_channel(12 + i, plain[i]);
            }
            std::uint64_t n0 = 0;
            for (std::size_t call = 0; call < std::size(calls); ++call) {
                const std::size_t len = calls[call];
                // The extra element keeps rows.data() + 1 a valid pointer in the call of no
                // samples, where the vector would otherwise be empty.
                std::vector<double> rows(len * kStride + 1);
                std::array<std::vector<double>, 4> lanes;
                for (std::size_t i = 0; i < 4; ++i) {
                    for (std::size_t r = 0; r < len; ++r) {
                        rows[r * kStride + 1 + i] = edge_input(n0 + r, i);
                        lanes[i].push_back(edge_input(n0 + r, i));
                    }
                }
                n0 += len;
                // Both lane forms get the same samples, the first from interleaved rows and the
                // second from separate arrays, two channels at a time.
                run.four(four, 4, rows.data() + 1, kStride, len, c.b);
                run.pair(pair, 12, lanes[0].data(), lanes[1].data(), len, c.b);
                run.pair(pair, 14, lanes[2].data(), lanes[3].data(), len, c.b);
                for (std::size_t i = 0; i < 4; ++i) {
                    // The reference advances once per lane and call, and then serves both
                    // comparisons. Because bytes are compared, even a NaN has to have the same
                    // bits in the vector and scalar results.
                    for (double x : lanes[i]) plain[i].update(x, c.b);
                    SCOPED_TRACE(testing::Message() << c.name << ", start " << start << ", call " << call
                                                    << ", lane " << i);
                    const MeterChannel in_four = four.channel(4 + i);
                    const MeterChannel in_pair = pair.channel(12 + i);
                    ASSERT_EQ(std::memcmp(&in_four, &plain[i], sizeof(MeterChannel)), 0) << "update_four";
                    ASSERT_EQ(std::memcmp(&in_pair, &plain[i], sizeof(MeterChannel)), 0) << "update_pair";
                }
            }
        }
    }
}

// The output pair in each layout the frame hands it: both channels full, one output
// channel (read for both), and a second channel shorter than the call (read as the
// first past its end), over calls that end mid-hold and one of no frames.
TEST(EngineMeters, OutputPairMatchesOneSampleAtATimeInEveryLayout) {
    MeterBallistics b = meter_ballistics(48000.0);
    b.hold_samples = 5;
    struct Case {
        const char* name;
        bool one_output;
        std::size_t second_length;  // of each call's second channel; SIZE_MAX: the call's
    };
    const Case cases[] = {{"stereo", false, SIZE_MAX}, {"one output", true, SIZE_MAX}, {"short second", false, 3}};
    const std::size_t calls[] = {7, 0, 1, 13, 6, 32};
    for (const Case& c : cases) {
        MeterBank bank{};
        MeterChannel left, right;
        std::uint64_t n = 0;
        for (std::size_t call = 0; call < std::size(calls); ++call) {
            const std::size_t frames = calls[call];
            // With a second length of 3, the call of 7 frames gives the right channel three
            // samples of its own and takes samples 3 to 6 from the first output. SIZE_MAX leaves
            // the minimum at the frame count. In the call of 0 frames both vectors are empty and
            // the state must stay as it was.
            std::vector<double> out0(frames), out1(std::min(frames, c.second_length));
            for (std::size_t i = 0; i < frames; ++i, ++n) {
                out0[i] = ((n / 4) % 3) == 0 ? 0.0 : 0.9 * std::sin(0.3 * double(n));
                if (i < out1.size()) out1[i] = 0.5 * std::cos(0.2 * double(n));
            }
            meter_output(bank, out0.data(), c.one_output ? std::span<const double>(out0) : std::span<const double>(out1),
                         frames, b);
            for (std::size_t i = 0; i < frames; ++i) {
                left.update(out0[i], b);
                // Spells out the fallback sample by sample: the second channel where it exists and
                // is long enough, otherwise the first.
                right.update(!c.one_output && i < out1.size() ? out1[i] : out0[i], b);
            }
            const MeterChannel got_left = bank.channel(2 * kGroupOutput);
            const MeterChannel got_right = bank.channel(2 * kGroupOutput + 1);
            SCOPED_TRACE(testing::Message() << c.name << ", call " << call);
            ASSERT_EQ(std::memcmp(&got_left, &left, sizeof(MeterChannel)), 0);
            ASSERT_EQ(std::memcmp(&got_right, &right, sizeof(MeterChannel)), 0);
        }
    }
}

// Both variants are registered on every machine, and the AVX2 one decides at run time whether to
// skip. The suffix names the build in the test report.
INSTANTIATE_TEST_SUITE_P(EngineMeters, LaneUpdateEdges, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Avx2" : "Default"; });

}  // namespace
}  // namespace parvolent::engine
