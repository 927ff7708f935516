// The block frame driven directly: channel use by channel counts, calls without
// channels or frames, the per-call tempo and the factor and quality set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "plarn/core/event_list.hpp"
#include "plarn/core/meter_store.hpp"
#include "plarn/core/transport_info.hpp"
#include "plarn/plugin/plugin_logic.hpp"
#include "plugins/parvolent/dsp/parvolent_dsp.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace parvolent::engine {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;

// Owns the channels of one call and drives the engine as the process step does.
struct Rig {
    ParvolentParams params;
    ParvolentDsp dsp;
    plarn::MeterStore meters;
    plarn::EventList out_events{4};
    plarn::TransportInfo transport;
    std::vector<std::vector<double>> in, out;

    Rig() {
        transport.set_tempo(120.0);
        params.set_sample_rate(kRate);
        params.snap_smoothers();
    }
    void reset() {
        dsp.set_sample_rate(kRate);
        dsp.reset_audio_state();
        dsp.update_lookahead(params, true);
    }
    int call(std::size_t n_in, std::size_t n_out, std::size_t frames, bool with_meters = true) {
        in.resize(n_in, std::vector<double>(frames, 0.0));
        out.assign(n_out, std::vector<double>(frames, 0.0));
        std::vector<std::span<const double>> ins(in.begin(), in.end());
        std::vector<std::span<double>> outs(out.begin(), out.end());
        plarn::AudioBuffer buffer;
        buffer.inputs = ins;
        buffer.outputs = outs;
        buffer.num_frames = frames;
        const plarn::LogicProcessContext context{transport, out_events, kRate, frames, plarn::ParamReader(&params),
                                                 plarn::MeterWriter(with_meters ? &meters : nullptr)};
        return dsp.process(params, buffer, context);
    }
    float meter(std::uint32_t slot) const { return meters.read(0x01000000u + slot); }
};

void tones(Rig& r, std::size_t channels, std::size_t frames) {
    r.in.assign(channels, std::vector<double>(frames));
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            r.in[c][i] = 0.1 * double(c + 1) * std::sin(2.0 * kPi * 1000.0 * double(i) / kRate + 0.3);
}

TEST(EngineFrame, ChannelUseFollowsTheChannelCounts) {
    // Per case: channel counts, then the input channel heard as main left, main right,
    // sidechain left and sidechain right (-1: silence).
    struct Case { std::size_t n, m; int main_l, main_r, side_l, side_r; };
    const Case cases[] = {
        {1, 2, 0, 0, -1, -1}, {1, 1, 0, 0, -1, -1}, {2, 1, 0, 0, 1, 1},  {2, 2, 0, 1, -1, -1},
        {3, 2, 0, 0, 1, 2},   {3, 1, 0, 0, 1, 2},   {4, 1, 0, 0, 1, 2},  {4, 2, 0, 1, 2, 3},
        {5, 3, 0, 1, 2, 3},
    };
    auto amplitude = [](int ch) { return ch < 0 ? 0.0 : 0.1 * double(ch + 1); };
    for (const Case& c : cases) {
        Rig r;
        // The detectors hear the key only, and the key is the external sidechain.
        r.params.sidechain_feed_source.set_index(1);
        for (int s = 0; s < 2; ++s) r.params.feed_mix_pct[s].clamp_plain(0.0);
        r.params.snap_smoothers();
        r.reset();
        tones(r, c.n, 4800);
        r.call(c.n, c.m, 4800);
        const bool mono = c.m == 1 || c.n == 1 || c.n == 3;
        EXPECT_EQ(r.params.mono_layout.load(), mono ? 1 : 0) << c.n << "/" << c.m;
        EXPECT_NEAR(r.meter(0), amplitude(c.main_l), 0.01) << c.n << "/" << c.m;
        EXPECT_NEAR(r.meter(1), amplitude(c.main_r), 0.01) << c.n << "/" << c.m;
        // Group 3: the detector signals (the 20 Hz high-pass adds a small onset overshoot).
        EXPECT_NEAR(r.meter(24), amplitude(c.side_l), 0.01) << c.n << "/" << c.m;
        EXPECT_NEAR(r.meter(25), amplitude(c.m == 1 ? c.side_l : c.side_r), 0.01) << c.n << "/" << c.m;
        if (c.m > 2) {
            for (double v : r.out[2]) ASSERT_EQ(v, 0.0);  // further outputs are not written
        }
    }
}

// The input meters (groups 0 and 1) against MeterChannel::update() fed sample by
// sample: calls of lengths that are and are not multiples of four, with bursts that
// set holds which then run out, and both channels apart so that a swap shows.
TEST(EngineFrame, InputMetersTakeEveryHostSampleInOrder) {
    Rig r;
    r.reset();
    const MeterBallistics b = meter_ballistics(kRate);
    MeterChannel expect[4];  // left, right, sum, difference
    std::uint64_t n = 0;
    for (std::size_t frames : {97u, 256u, 3u, 64u, 1u, 130u, 4u, 512u, 255u}) {
        r.in.assign(4, std::vector<double>(frames));
        for (std::size_t i = 0; i < frames; ++i, ++n) {
            const double t = double(n) / kRate;
            const double burst = (n / 300) % 3 == 0 ? 0.9 : 0.05;
            r.in[0][i] = burst * std::sin(2.0 * kPi * 440.0 * t);
            r.in[1][i] = 0.3 * std::sin(2.0 * kPi * 97.0 * t + 1.0) * (n % 7 == 0 ? 2.0 : 1.0);
            r.in[2][i] = 0.2 * std::sin(2.0 * kPi * 55.0 * t);
            r.in[3][i] = -0.1;
            const double l = r.in[0][i];
            const double rr = r.in[1][i];
            expect[0].update(l, b);
            expect[1].update(rr, b);
            expect[2].update(0.5 * (l + rr), b);
            expect[3].update(l - rr, b);
        }
        r.call(4, 2, frames);
        for (std::uint32_t g = 0; g < 2; ++g) {
            for (std::uint32_t ch = 0; ch < 2; ++ch) {
                MeterChannel& m = expect[2 * g + ch];
                const std::uint32_t slot = 8 * g + ch;
                EXPECT_EQ(r.meter(slot), static_cast<float>(m.peak)) << frames << " slot " << slot;
                EXPECT_EQ(r.meter(slot + 2), static_cast<float>(std::sqrt(m.held_square))) << frames << " slot " << slot;
                EXPECT_EQ(r.meter(slot + 4), static_cast<float>(std::sqrt(m.mean_square))) << frames << " slot " << slot;
                EXPECT_EQ(r.meter(slot + 6), static_cast<float>(std::sqrt(m.held_mean_square)))
                    << frames << " slot " << slot;
                m.peak = 0.0;
            }
        }
    }
}

TEST(EngineFrame, CallsWithoutChannelsChangeNothing) {
    Rig r;
    r.reset();
    tones(r, 2, 480);
    r.call(2, 2, 480);
    const float peak = r.meter(0);
    const double state = r.dsp.module_state(0).detector.mean;
    ASSERT_GT(state, 0.0);
    r.params.mono_layout.store(7);
    EXPECT_EQ(r.call(2, 0, 480), 0);
    EXPECT_EQ(r.call(0, 2, 480), 0);
    EXPECT_EQ(r.params.mono_layout.load(), 7);
    EXPECT_EQ(r.dsp.module_state(0).detector.mean, state);
    EXPECT_EQ(r.meter(0), peak);
}

TEST(EngineFrame, AZeroFrameCallStillPublishes) {
    Rig r;
    r.reset();
    tones(r, 4, 480);
    r.call(4, 2, 480);
    ASSERT_NE(r.meter(64), 0.0f);
    ASSERT_NE(r.meter(0), 0.0f);
    const float held = r.meter(2);
    const float knee = r.meter(62);
    r.call(4, 2, 0);
    for (std::uint32_t slot : {60u, 61u, 64u, 70u, 75u, 78u, 81u, 86u, 87u}) EXPECT_EQ(r.meter(slot), 0.0f) << slot;
    EXPECT_EQ(r.meter(0), 0.0f);     // peak reset by the previous publication
    EXPECT_EQ(r.meter(2), held);     // held values as they stand
    EXPECT_EQ(r.meter(62), knee);    // the auto-knee follower is state
}

TEST(EngineFrame, HostSyncedDelayFallsBackTo120Bpm) {
    const double cases[][2] = {{120, 250}, {240, 125}, {5, 250}, {0, 250}, {1000, 250}, {NAN, 250}, {999, 30.03}};
    for (const auto& c : cases) {
        Rig r;
        for (int s = 0; s < 2; ++s) {
            r.params.feedback_delay_mode[s].set_index(1);
            r.params.feedback_delay_sync_mode[s].set_index(1);
            r.params.feedback_pitch_amount[s].clamp_plain(0.0);  // no glide
        }
        r.reset();
        r.transport.set_tempo(c[0]);
        r.call(4, 2, 16);
        EXPECT_NEAR(r.meter(88), c[1], 0.01) << c[0];
        EXPECT_NEAR(r.meter(89), c[1], 0.01) << c[0];
    }
}

TEST(EngineFrame, FactorChangesReinitialiseTheDelaysAndQualityChangesReload) {
    Rig r;
    r.params.feedback_delay_mode[0].set_index(1);
    r.params.feedback_delay_time_ms[0].clamp_plain(100.0);
    r.params.lookahead.set_index(6);
    r.reset();
    EXPECT_EQ(r.dsp.feedback_buffer().delay_a, 4800.0);
    EXPECT_EQ(r.dsp.lookahead_buffer().delay_a, 960.0);
    EXPECT_EQ(r.dsp.latency(), 960u);

    r.params.oversampling.set_index(2);  // 4x
    r.call(4, 2, 1);
    EXPECT_EQ(r.dsp.applied_factor(), 4u);
    // Set directly to the new target: no glide follows a factor change.
    EXPECT_EQ(r.dsp.feedback_buffer().delay_a, 19200.0);
    EXPECT_EQ(r.dsp.lookahead_buffer().delay_a, 3840.0);
    EXPECT_EQ(r.dsp.latency(), 960u);

    EXPECT_EQ(r.dsp.applied_quality(), 1);
    r.params.oversampling_quality.set_index(2);
    r.call(4, 2, 1);
    EXPECT_EQ(r.dsp.applied_quality(), 2);
    r.params.oversampling_quality.set_index(9);  // unknown values load Economy
    r.call(4, 2, 1);
    EXPECT_EQ(r.dsp.applied_quality(), 0);
}

TEST(EngineFrame, FeedbackKeyIsThePreviousUndelayedWetSample) {
    // Feed Mix 0, Sidechain Feed "Wet Out", delay "Off", blockers bypassed: the detector
    // filter's input is the module's own wet output of the previous oversampled sample.
    Rig r;
    for (int s = 0; s < 2; ++s) {
        r.params.feed_mix_pct[s].clamp_plain(0.0);
        r.params.filter_freq_hz[s].clamp_plain(20000.0);
    }
    r.params.dc_coupling.set(true);
    r.params.lookahead.set_index(5);  // the key must not pass the lookahead delay
    r.params.snap_smoothers();
    r.reset();
    tones(r, 4, 64);
    r.call(4, 2, 64);
    const double wet = r.dsp.output_state(0).wet_undelayed;
    const double s1 = r.dsp.module_state(0).filter.lowpass;
    ASSERT_NE(wet, 0.0);
    r.in.assign(4, std::vector<double>(1, 0.0));
    r.call(4, 2, 1);
    const double q = std::exp(20000.0 * -6.283185307179586 / kRate);
    EXPECT_DOUBLE_EQ(r.dsp.module_state(0).filter.lowpass, wet + q * (s1 - wet));
}

}  // namespace
}  // namespace parvolent::engine
