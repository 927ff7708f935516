// Non-finite and huge input samples, as a host's track may hand them over: the engine
// reads a NaN or an infinity as 0 and holds a huge finite sample at its limit, so the
// output is finite from the block after them on and no state keeps them, on the staged
// path and on the one-sample-at-a-time path alike. Ordinary input keeps its bits (the
// reference and staged tests compare those).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "plarn/core/event_list.hpp"
#include "plarn/core/meter_store.hpp"
#include "plarn/core/transport_info.hpp"
#include "plugins/parvolent/dsp/input_guard.hpp"
#include "plugins/parvolent/dsp/parvolent_dsp.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace parvolent::engine {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 128;

struct Config {
    const char* name;
    std::uint32_t oversampling;  // index: 0 = 1x, 2 = 4x
    void (*apply)(ParvolentParams&);
    bool moving = false;  // Threshold, Input Gain and more changed every block, so smoothers move
};
void PrintTo(const Config& config, std::ostream* os) { *os << config.name; }

void defaults(ParvolentParams&) {}

// DC coupling, 1 ms lookahead and both feedback delays on (one of them modulated by
// its telemetry), on the internal key.
void coupled_feedback(ParvolentParams& p) {
    p.dc_coupling.set(true);
    p.lookahead.set_index(2);
    p.feedback_delay_mode[0].set_index(1);  // Manual
    p.feedback_delay_time_ms[0].clamp_plain(3.0);
    p.feedback_delay_mode[1].set_index(4);  // RMS
    p.feedback_auto_mod_pct[1].clamp_plain(50.0);
    p.feed_mix_pct[1].clamp_plain(0.5);
}

// The same with the external key, Feed Mix below 100 % so the key reaches the
// detectors.
void external_key(ParvolentParams& p) {
    coupled_feedback(p);
    p.sidechain_feed_source.set_index(1);
    p.feed_mix_pct[0].clamp_plain(0.2);
}

// Both delays modulated by their telemetry (RMS and crest) and long enough for the
// staged path to read the keys ahead, Feed Mix below 100 %, with lookahead, Warm and
// sum/difference routing.
void delayed_feed(ParvolentParams& p) {
    p.lookahead.set_index(6);
    p.routing_mode.set_index(1);
    p.warm_mode[0].set_index(0);
    p.feedback_delay_mode[0].set_index(4);  // RMS
    p.feedback_auto_mod_pct[0].clamp_plain(50.0);
    p.feedback_delay_mode[1].set_index(2);  // Crest
    p.feedback_auto_mod_pct[1].clamp_plain(-40.0);
    p.feedback_delay_time_ms[1].clamp_plain(5.0);
    p.auto_release_pct[1].clamp_plain(0.5);
    p.feed_mix_pct[0].clamp_plain(0.5);
    p.feed_mix_pct[1].clamp_plain(0.3);
}

// Both cutoffs modulated by the envelope telemetry, which holds still until the gain
// reduction starts: the staged runs span host samples held to one cutoff.
void held_cutoff(ParvolentParams& p) {
    delayed_feed(p);
    for (std::size_t s = 0; s < 2; ++s) {
        p.filter_freq_mod_mode[s].set_index(5);  // Envelope
        p.filter_freq_mod_pct[s].clamp_plain(50.0);
    }
}
void held_cutoff_external(ParvolentParams& p) {
    held_cutoff(p);
    p.sidechain_feed_source.set_index(1);
}

// Crest-driven times on both modules under a threshold the tones stay below: the
// envelopes rest, and the staged runs skip their times until a bad block moves them.
void resting_envelopes(ParvolentParams& p) {
    held_cutoff(p);
    for (std::size_t s = 0; s < 2; ++s) {
        p.auto_attack_pct[s].clamp_plain(0.5);
        p.auto_release_pct[s].clamp_plain(0.5);
        p.threshold_db[s].clamp_plain(0.0);
    }
}

// A delay shorter than the staged runs at 1x, which must fall back.
void short_delay(ParvolentParams& p) {
    delayed_feed(p);
    p.feedback_delay_mode[0].set_index(1);  // Manual
    p.feedback_delay_time_ms[0].clamp_plain(0.5);
}

// An upward expander with the steepest negative ratio and all the makeup: the largest
// gain a huge level can ask of the VCA, with the blockers on.
void steep_upward(ParvolentParams& p) {
    p.sidechain_feed_source.set_index(1);
    p.lookahead.set_index(2);
    for (std::size_t s = 0; s < 2; ++s) {
        p.upward_downward[s].set_index(0);
        p.expand_compress[s].set_index(0);
        p.ratio_polarity[s].set_index(1);
        p.ratio_pct[s].clamp_plain(0.0);
        p.threshold_db[s].clamp_plain(-60.0);
        p.output_gain_db[s].clamp_plain(60.0);
        p.input_gain_db[s].clamp_plain(10.0);
        p.feed_mix_pct[s].clamp_plain(0.0);
        p.gain_computer_input[s].set_index(1);  // Peak, which holds the level
    }
}

struct Rig {
    ParvolentParams params;
    ParvolentDsp dsp;
    plarn::MeterStore meters;
    plarn::EventList out_events{4};
    plarn::TransportInfo transport;
    std::vector<std::vector<double>> in = std::vector<std::vector<double>>(4, std::vector<double>(kBlock));
    std::vector<std::vector<double>> out = std::vector<std::vector<double>>(2, std::vector<double>(kBlock));

    Rig(const Config& config, bool staged) {
        transport.set_tempo(120.0);
        params.set_sample_rate(kRate);
        params.oversampling.set_index(config.oversampling);
        config.apply(params);
        params.snap_smoothers();
        dsp.set_staged_oversampling(staged);
        dsp.set_sample_rate(kRate);
        dsp.reset_audio_state();
        dsp.update_lookahead(params, true);
    }
    void call() {
        std::vector<std::span<const double>> ins(in.begin(), in.end());
        std::vector<std::span<double>> outs(out.begin(), out.end());
        plarn::AudioBuffer buffer;
        buffer.inputs = ins;
        buffer.outputs = outs;
        buffer.num_frames = kBlock;
        const plarn::LogicProcessContext context{transport,        out_events, kRate, kBlock, plarn::ParamReader(&params),
                                                 plarn::MeterWriter(&meters)};
        dsp.process(params, buffer, context);
    }
    void tones(int block) {
        for (std::size_t c = 0; c < 4; ++c)
            for (std::size_t i = 0; i < kBlock; ++i) {
                const double t = static_cast<double>(static_cast<std::size_t>(block) * kBlock + i) / kRate;
                in[c][i] = 0.4 * std::sin(2.0 * kPi * (110.0 + 70.0 * static_cast<double>(c)) * t);
            }
    }
};

template <class T>
bool all_finite(const T& record) {
    static_assert(sizeof(T) % sizeof(double) == 0);
    double x[sizeof(T) / sizeof(double)];
    std::memcpy(x, &record, sizeof(T));
    for (double v : x)
        if (!std::isfinite(v)) return false;
    return true;
}

class EngineNonFinite : public ::testing::TestWithParam<Config> {};

TEST_P(EngineNonFinite, BadBlocksLeaveTheOutputAndEveryStateFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Bad {
        const char* name;
        double value;
    };
    const Bad bads[] = {{"NaN", nan}, {"+inf", inf}, {"-inf", -inf}, {"1e200", 1e200}, {"-1e200", -1e200},
                        {"largest", std::numeric_limits<double>::max()}};
    for (const bool staged : {true, false}) {
        for (const Bad& bad : bads) {
            Rig rig(GetParam(), staged);
            const std::string where =
                std::string(GetParam().name) + (staged ? " staged " : " one at a time ") + bad.name;
            auto check = [&](int block) {
                for (std::size_t c = 0; c < 2; ++c)
                    for (std::size_t i = 0; i < kBlock; ++i)
                        ASSERT_TRUE(std::isfinite(rig.out[c][i])) << where << " block " << block << " channel " << c
                                                                 << " frame " << i << ": " << rig.out[c][i];
                for (std::size_t m = 0; m < 2; ++m) {
                    ASSERT_TRUE(all_finite(rig.dsp.module_state(m))) << where << " block " << block << " module " << m;
                    ASSERT_TRUE(all_finite(rig.dsp.output_state(m))) << where << " block " << block << " output " << m;
                }
                for (double t : rig.dsp.telemetry()) ASSERT_TRUE(std::isfinite(t)) << where << " block " << block;
                // The level meters, which a staged run feeds from its own values.
                for (std::uint32_t slot = 0; slot < 56; ++slot)
                    ASSERT_TRUE(std::isfinite(rig.meters.read(kMeterIdBase + slot)))
                        << where << " block " << block << " meter " << slot;
            };
            int block = 0;
            for (; block < 8; ++block) {
                rig.tones(block);
                rig.call();
            }
            // A whole block of it on every channel, then a block of tones with one such
            // sample on each channel, then tones.
            for (auto& c : rig.in) std::fill(c.begin(), c.end(), bad.value);
            rig.call();
            ASSERT_NO_FATAL_FAILURE(check(block));
            for (++block; block < 40; ++block) {
                if (GetParam().moving) {
                    for (std::size_t m = 0; m < 2; ++m) {
                        rig.params.threshold_db[m].clamp_plain(-40.0 + 3.0 * (block % 5));
                        rig.params.input_gain_db[m].clamp_plain(-2.0 + (block % 3));
                        rig.params.ratio_pct[m].clamp_plain(0.5 + 0.1 * (block % 4));
                        rig.params.output_gain_db[m].clamp_plain(20.0 + 5.0 * (block % 3));
                        rig.params.wet_gain_db[m].clamp_plain(-3.0 * (block % 2));
                    }
                }
                rig.tones(block);
                if (block == 9)
                    for (std::size_t c = 0; c < 4; ++c) rig.in[c][10 + 17 * c] = bad.value;
                rig.call();
                ASSERT_NO_FATAL_FAILURE(check(block));
            }
            // Neither delay line holds a non-finite sample in what the run wrote.
            const std::uint64_t written = static_cast<std::uint64_t>(block) * kBlock
                                          << GetParam().oversampling;
            for (const tolvane::dsp::LookaheadBuffer* ring : {&rig.dsp.lookahead_buffer(), &rig.dsp.feedback_buffer()})
                for (std::size_t c = 0; c < ring->channels(); ++c)
                    for (std::uint64_t i = 0; i < std::min(written, ring->capacity()); ++i)
                        ASSERT_TRUE(std::isfinite(ring->channel(c)[i])) << where << " ring channel " << c << " at " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Configs, EngineNonFinite,
                         ::testing::Values(Config{"defaults_1x", 0, &defaults},
                                           Config{"coupled_feedback_4x", 2, &coupled_feedback},
                                           Config{"external_key_1x", 0, &external_key},
                                           Config{"external_key_4x", 2, &external_key},
                                           Config{"steep_upward_1x", 0, &steep_upward},
                                           Config{"delayed_feed_1x", 0, &delayed_feed},
                                           Config{"delayed_feed_16x", 4, &delayed_feed},
                                           Config{"short_delay_1x", 0, &short_delay},
                                           Config{"held_cutoff_16x", 4, &held_cutoff},
                                           Config{"held_cutoff_external_4x", 2, &held_cutoff_external},
                                           Config{"resting_envelopes_16x", 4, &resting_envelopes},
                                           Config{"moving_resting_envelopes_1x", 0, &resting_envelopes, true},
                                           Config{"moving_delayed_feed_4x", 2, &delayed_feed, true},
                                           Config{"moving_1x", 0, &defaults, true},
                                           Config{"moving_16x", 4, &defaults, true},
                                           Config{"moving_steep_upward_1x", 0, &steep_upward, true},
                                           Config{"moving_external_key_4x", 2, &external_key, true},
                                           Config{"moving_external_key_16x", 4, &external_key, true},
                                           Config{"moving_steep_upward_8x", 3, &steep_upward, true}),
                         [](const ::testing::TestParamInfo<Config>& param_info) { return std::string(param_info.param.name); });

TEST(InputGuard, ReadsNonFiniteAsZeroAndHoldsHugeValuesAtTheLimit) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double in, out;
    };
    const Case cases[] = {{0.0, 0.0},         {-0.0, -0.0},         {1e6, 1e6},          {-1e6, -1e6},
                          {kInputLimit, kInputLimit}, {1e200, kInputLimit}, {-1e200, -kInputLimit},
                          {inf, 0.0},         {-inf, 0.0},          {std::numeric_limits<double>::quiet_NaN(), 0.0},
                          {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::denorm_min()}};
    for (const Case& c : cases) {
        const double got = guard_input(c.in);
        EXPECT_EQ(std::memcmp(&got, &c.out, sizeof got), 0) << c.in << " -> " << got;
    }
    // The block test finds a bad sample at every position, on any channel, for every
    // length.
    for (std::size_t n = 1; n <= 19; ++n) {
        for (std::size_t at = 0; at < n; ++at) {
            for (const double bad : {inf, -1e200, std::nextafter(kInputLimit, inf),
                                     std::numeric_limits<double>::quiet_NaN()}) {
                std::vector<std::vector<double>> x(3, std::vector<double>(n, -0.5));
                const double* channels[3] = {x[0].data(), x[1].data(), x[2].data()};
                EXPECT_TRUE(inputs_within_limit(channels, 3, n));
                x[at % 3][at] = 3.0;  // loud but within the limit
                EXPECT_TRUE(inputs_within_limit(channels, 3, n));
                x[at % 3][at] = bad;
                EXPECT_FALSE(inputs_within_limit(channels, 3, n)) << n << " " << at << " " << bad;
            }
        }
    }
}

}  // namespace
}  // namespace parvolent::engine
