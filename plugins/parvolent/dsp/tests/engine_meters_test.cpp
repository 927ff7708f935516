#include "plugins/parvolent/dsp/meters.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace parvolent::engine {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Recorder {
    std::vector<std::pair<std::uint32_t, float>> writes;
    static void write(void* ctx, std::uint32_t id, float v) {
        static_cast<Recorder*>(ctx)->writes.emplace_back(id, v);
    }
    MeterSink sink() { return MeterSink{&Recorder::write, this}; }
    std::map<std::uint32_t, float> by_slot() const {
        std::map<std::uint32_t, float> m;
        for (auto [id, v] : writes) m[id - kMeterIdBase] = v;
        return m;
    }
};

TEST(EngineMeters, BallisticsFollowTheHostRate) {
    const MeterBallistics b = meter_ballistics(48000.0);
    EXPECT_DOUBLE_EQ(b.rms_coeff, std::exp(-1.0 / 12000.0));
    EXPECT_DOUBLE_EQ(b.fall_coeff, std::exp(-1.0 / 14400.0));
    EXPECT_EQ(b.hold_samples, 24000u);
    EXPECT_EQ(meter_ballistics(44100.5).hold_samples, 22050u);  // truncated
    EXPECT_EQ(meter_ballistics(-1.0).hold_samples, 0u);
    EXPECT_EQ(meter_ballistics(std::nan("")).hold_samples, 0u);
}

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
    EXPECT_DOUBLE_EQ(c.held_mean_square, running_max_ms);
    EXPECT_NEAR(std::sqrt(c.held_square), 1.0, 1e-9);
}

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

struct Fixture {
    std::array<MeterChannel, kMeterChannels> channels{};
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
    for (std::size_t i = 0; i < kMeterChannels; ++i) f.channels[i].peak = 0.01 * double(i + 1);
    f.channels[13].mean_square = 0.25;
    f.a.detector_level_db = -12.0;
    f.b.feedback_delay_ms = 250.0;
    Recorder r;
    publish_meters(f.pub(), r.sink());
    auto m = r.by_slot();
    EXPECT_EQ(m.size(), kMeterCount);
    EXPECT_EQ(m.rbegin()->first, 89u);
    EXPECT_FLOAT_EQ(m[0], 0.01f);
    EXPECT_FLOAT_EQ(m[49], 0.14f);  // output group, second channel
    EXPECT_FLOAT_EQ(m[53], 0.5f);   // its RMS
    EXPECT_FLOAT_EQ(m[60], -12.0f);
    EXPECT_FLOAT_EQ(m[89], 250.0f);
    for (const MeterChannel& c : f.channels) EXPECT_EQ(c.peak, 0.0);
}

TEST(EngineMeters, CollapsedStripSkipsLevelAndTraceSlots) {
    Fixture f;
    f.channels[0].peak = 0.5;
    Recorder r;
    MeterPublication p = f.pub();
    p.collapsed = true;
    publish_meters(p, r.sink());
    auto m = r.by_slot();
    for (std::uint32_t s : {0u, 55u, 60u, 61u, 68u, 69u, 80u, 81u}) EXPECT_EQ(m.count(s), 0u) << s;
    for (std::uint32_t s : {56u, 59u, 62u, 67u, 70u, 79u, 82u, 89u}) EXPECT_EQ(m.count(s), 1u) << s;
    EXPECT_EQ(m.size(), kMeterCount - 56 - 6);
}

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
    EXPECT_DOUBLE_EQ(f.held[kClipPosA], 0.5 * 0.88);

    // Without a sink nothing is written, but the decay still runs.
    f.excess = ExcessAccumulator{};
    publish_meters(f.pub(), MeterSink{});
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
    b.hold_samples = 7;
    std::array<MeterChannel, 4> lanes{};
    std::array<MeterChannel, 4> plain{};
    constexpr std::size_t kRows = 29;
    double rows[kRows][6];
    std::uint64_t n = 0;
    for (int call = 0; call < 40; ++call) {
        for (std::size_t r = 0; r < kRows; ++r, ++n) {
            for (std::size_t c = 0; c < 6; ++c) {
                const double burst = ((n / (11 + 3 * c)) % 3) == 0 ? 0.0 : 0.8;
                rows[r][c] = burst * std::sin(0.05 * double(n) * double(c + 1)) - (c == 5 ? 0.1 : 0.0);
            }
        }
        MeterChannel::update_four(lanes.data(), &rows[0][1], 6, kRows, b);
        for (std::size_t c = 0; c < 4; ++c) plain[c].update_strided(&rows[0][c + 1], 6, kRows, b);
        for (std::size_t c = 0; c < 4; ++c) {
            ASSERT_EQ(std::memcmp(&lanes[c], &plain[c], sizeof(MeterChannel)), 0) << "call " << call << " channel " << c;
        }
    }
}

}  // namespace
}  // namespace parvolent::engine
