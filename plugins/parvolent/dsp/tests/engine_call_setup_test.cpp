// What a call keeps from the last one (delay and cutoff set-ups, meter ballistics,
// coefficients, the staged path's lane constants) against an engine that forms all
// of it afresh every call: a change of any input they are formed from must show on
// the very next call, so outputs, states, telemetry and every meter agree to the bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "plugins/parvolent/dsp/tests/engine_host.hpp"

namespace parvolent::engine {
namespace {

using testing::EngineHost;

constexpr double kPi = 3.14159265358979323846;

struct Change {
    const char* name;
    std::uint32_t oversampling;  // index: 0 = 1x, 2 = 4x
    void (*apply)(EngineHost&);
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
template <class T>
bool same_record(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// One input each; the set-up each feeds is named after it.
const Change kChanges[] = {
    // Mode snapshot and lane constants.
    {"filter_function", 0, [](EngineHost& h) { h.params().filter_function[0].set_index(1); }},
    {"filter_response", 0, [](EngineHost& h) { h.params().filter_response[1].set_index(2); }},
    {"gain_computer_input", 0, [](EngineHost& h) { h.params().gain_computer_input[0].set_index(1); }},
    {"knee_mode", 0, [](EngineHost& h) { h.params().knee_mode[1].set_index(2); }},
    {"attack_mode", 0, [](EngineHost& h) { h.params().attack_mode[0].set_index(2); }},
    {"release_mode", 0, [](EngineHost& h) { h.params().release_mode[1].set_index(0); }},
    {"output_gain_mode", 0, [](EngineHost& h) { h.params().output_gain_mode[0].set_index(1); }},
    {"diff_mix_mode", 0, [](EngineHost& h) { h.params().diff_mix_mode[1].set_index(1); }},
    {"ratio_polarity", 0, [](EngineHost& h) { h.params().ratio_polarity[0].set_index(1); }},
    {"upward_downward", 0, [](EngineHost& h) { h.params().upward_downward[1].set_index(0); }},
    {"expand_compress", 0, [](EngineHost& h) { h.params().expand_compress[0].set_index(0); }},
    {"warm_mode", 0, [](EngineHost& h) { h.params().warm_mode[1].set_index(0); }},
    {"warm_blend", 0, [](EngineHost& h) {
         h.params().warm_mode[0].set_index(0);
         h.params().warm_blend[0].set_index(1);
     }},
    {"stereo_mode", 0, [](EngineHost& h) { h.params().stereo_mode[0].set_index(1); }},
    {"routing_mode", 0, [](EngineHost& h) { h.params().routing_mode.set_index(1); }},
    {"dc_coupling", 0, [](EngineHost& h) { h.params().dc_coupling.set(true); }},
    {"sidechain_feed_source", 0, [](EngineHost& h) { h.params().sidechain_feed_source.set_index(1); }},
    // Smoothed floats (their smoothers then move for a while).
    {"threshold", 0, [](EngineHost& h) { h.params().threshold_db[0].clamp_plain(-40.0); }},
    {"attack_time", 0, [](EngineHost& h) { h.params().attack_time_ms[1].clamp_plain(2.0); }},
    {"feed_mix", 0, [](EngineHost& h) { h.params().feed_mix_pct[1].clamp_plain(0.5); }},
    {"wet_gain", 4, [](EngineHost& h) { h.params().wet_gain_db[0].clamp_plain(-9.0); }},
    // Delay lines and latency.
    {"lookahead", 0, [](EngineHost& h) { h.params().lookahead.set_index(3); }},
    {"feedback_delay_mode", 0, [](EngineHost& h) { h.params().feedback_delay_mode[0].set_index(1); }},
    {"feedback_delay_time", 0, [](EngineHost& h) {
         h.params().feedback_delay_mode[1].set_index(1);
         h.params().feedback_delay_time_ms[1].clamp_plain(1.5);
     }},
    {"feedback_division_and_tempo", 0, [](EngineHost& h) {
         h.params().feedback_delay_mode[0].set_index(1);
         h.params().feedback_delay_sync_mode[0].set_index(1);
         h.params().feedback_delay_division[0].set_index(2);
         h.transport().set_tempo(97.0);
     }},
    {"tempo", 0, [](EngineHost& h) { h.transport().set_tempo(140.0); }},
    // Cutoff set-up.
    {"filter_freq", 0, [](EngineHost& h) { h.params().filter_freq_hz[1].clamp_plain(950.0); }},
    {"filter_pitch_track", 0, [](EngineHost& h) {
         h.params().filter_pitch_track.set(true);
         h.params().filter_note[0].set_index(30);
     }},
    {"master_tuning", 0, [](EngineHost& h) {
         h.params().filter_pitch_track.set(true);
         h.params().master_tuning_hz.clamp_plain(432.0);
     }},
    {"note_offset", 0, [](EngineHost& h) {
         h.params().filter_pitch_track.set(true);
         h.dsp().set_note_offset(7.0);
     }},
    {"filter_freq_mod", 0, [](EngineHost& h) {
         h.params().filter_freq_mod_mode[0].set_index(5);
         h.params().filter_freq_mod_pct[0].clamp_plain(30.0);
     }},
    // Rates: the oversampling factor, its quality and the host rate.
    {"oversampling", 0, [](EngineHost& h) { h.params().oversampling.set_index(2); }},
    {"oversampling_quality", 2, [](EngineHost& h) { h.params().oversampling_quality.set_index(2); }},
    {"sample_rate", 0, [](EngineHost& h) { h.prepare_layout(44100.0, 0, 128); }},
    // The meters' own switch.
    {"utilities_collapsed", 0, [](EngineHost& h) { h.params().utilities_collapsed.store(1); }},
    // Every way a host or a state load writes the set, each on a set-up input, and the
    // smoothers moved without their values changing: a call that keeps the last call's
    // set-up while the set's change counter stands still must see each of them.
    {"host_set_plain_enum", 0, [](EngineHost& h) { h.params().set_plain(h.params().knee_mode[1].info().id, 2.0); }},
    {"host_set_normalized_float", 0,
     [](EngineHost& h) { h.params().set_normalized(h.params().filter_freq_hz[0].info().id, 0.7); }},
    {"host_returning_plain_enum", 0,
     [](EngineHost& h) { (void)h.params().set_normalized_returning_plain(h.params().stereo_mode[1].info().id, 1.0); }},
    {"state_restore_bool_and_enum", 0, [](EngineHost& h) {
         const plarn::IdValue values[] = {{h.params().dc_coupling.info().id, 1.0},
                                          {h.params().release_mode[0].info().id, 2.0}};
         h.params().restore_values(values);
     }},
    {"smoother_snapped_off_its_value", 0, [](EngineHost& h) { h.params().threshold_db[0].snap_to(-50.0); }},
    {"smoothers_snapped_after_a_load", 0, [](EngineHost& h) {
         h.params().ratio_pct[1].clamp_plain(0.2);
         h.params().snap_smoothers();
     }},
    {"tuning_snapped_off_its_value", 0, [](EngineHost& h) {
         h.params().filter_pitch_track.set(true);
         h.params().master_tuning_hz.snap_to(400.0);
     }},
    {"changed_and_changed_back", 0, [](EngineHost& h) {
         const std::uint32_t was = h.params().filter_response[0].index();
         h.params().filter_response[0].set_index(2);
         h.params().filter_response[0].set_index(was);
         h.params().attack_time_ms[0].snap_to(h.params().attack_time_ms[0].value());
     }},
};

// Every smoothed module input of both modules, automated to a new point of its range at
// the block's start: a call then keeps the set-up formed from the settings alone.
void automate_per_sample_floats(EngineHost& h, int b) {
    for (std::size_t j = 0; j < std::size(kPerSampleFloats); ++j) {
        for (std::size_t s = 0; s < 2; ++s) {
            const plarn::FloatParam& f = (h.params().*kPerSampleFloats[j])[s];
            const double w = 0.5 + 0.4 * std::sin(0.9 * static_cast<double>(b) + static_cast<double>(3 * j + s));
            h.change(f.info().id, f.lower_bound() + w * (f.upper_bound() - f.lower_bound()));
        }
    }
}

// moving: every smoothed module input moving throughout, so that only the settings'
// set-up is kept: it must read none of them, and every other input must still show on
// the next call.
void check_change(const Change& change, bool moving) {
    EngineHost kept;
    EngineHost fresh;
    for (EngineHost* h : {&kept, &fresh}) {
        h->params().oversampling.set_index(change.oversampling);
        h->params().threshold_db[1].clamp_plain(-30.0);
        h->params().snap_smoothers();
        h->prepare_layout(48000.0, 0, 128);
    }
    std::uint64_t n = 0;
    for (int b = 0; b < 24; ++b) {
        if (b == 8) {
            for (EngineHost* h : {&kept, &fresh}) change.apply(*h);
        }
        if (moving) {
            for (EngineHost* h : {&kept, &fresh}) automate_per_sample_floats(*h, b);
        }
        const std::size_t frames = b % 4 == 3 ? 77 : 32;
        for (std::size_t i = 0; i < frames; ++i, ++n) {
            const double t = static_cast<double>(n) / 48000.0;
            const double v[4] = {0.8 * std::sin(2.0 * kPi * 220.0 * t), 0.6 * std::sin(2.0 * kPi * 331.0 * t + 1.0),
                                 0.5 * std::sin(2.0 * kPi * 90.0 * t), 0.3 * std::sin(2.0 * kPi * 1200.0 * t)};
            for (EngineHost* h : {&kept, &fresh})
                for (std::size_t c = 0; c < 4; ++c) h->inputs()[c][i] = static_cast<float>(v[c]);
        }
        fresh.dsp().forget_call_setups();
        kept.run(frames);
        fresh.run(frames);
        const std::string where = std::string(change.name) + " block " + std::to_string(b);
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < frames; ++i)
                ASSERT_TRUE(same_bits(kept.outputs()[c][i], fresh.outputs()[c][i]))
                    << where << " channel " << c << " frame " << i;
        for (std::size_t m = 0; m < 2; ++m) {
            ASSERT_TRUE(same_record(kept.dsp().module_state(m), fresh.dsp().module_state(m))) << where << " module " << m;
            ASSERT_TRUE(same_record(kept.dsp().output_state(m), fresh.dsp().output_state(m))) << where << " output " << m;
        }
        for (std::size_t s = 0; s < 8; ++s)
            ASSERT_TRUE(same_bits(kept.dsp().telemetry()[s], fresh.dsp().telemetry()[s])) << where << " telemetry " << s;
        for (std::uint32_t slot = 0; slot < 90; ++slot)
            ASSERT_TRUE(same_bits(kept.meter(slot), fresh.meter(slot))) << where << " meter " << slot;
        ASSERT_EQ(kept.dsp().latency(), fresh.dsp().latency()) << where;
    }
}

class EngineCallSetup : public ::testing::TestWithParam<Change> {};

TEST_P(EngineCallSetup, AChangedInputShowsOnTheNextCall) { check_change(GetParam(), false); }
TEST_P(EngineCallSetup, AChangedInputShowsOnTheNextCallWhileSmoothedInputsMove) { check_change(GetParam(), true); }

// A smoother settling through runs that span host samples: its field stops changing
// (in single precision) while the smoother still moves, so a call can begin with the
// coefficients the last call ended on. A run across host samples forms its lane
// constants at its first host sample only, so they must be kept under that sample's
// coefficients, not the last one's. Calls of 1 and 2 frames follow calls whose last
// run spans many host samples.
TEST(EngineCallSetupSettling, SmoothersSettlingAcrossLongRunsKeepTheRightLaneConstants) {
    EngineHost kept;
    EngineHost fresh;
    for (EngineHost* h : {&kept, &fresh}) {
        h->params().snap_smoothers();
        h->prepare_layout(48000.0, 0, 256);
        h->params().threshold_db[0].clamp_plain(-45.0);
        h->params().input_gain_db[1].clamp_plain(4.0);
    }
    constexpr std::size_t kFrames[] = {127, 1, 191, 2, 120, 1};
    std::uint64_t n = 0;
    for (int b = 0; b < 1200; ++b) {
        const std::size_t frames = kFrames[b % std::size(kFrames)];
        for (std::size_t i = 0; i < frames; ++i, ++n) {
            const double t = static_cast<double>(n) / 48000.0;
            const double v = 0.7 * std::sin(2.0 * kPi * 180.0 * t);
            for (EngineHost* h : {&kept, &fresh})
                for (std::size_t c = 0; c < 4; ++c) h->inputs()[c][i] = static_cast<float>(c < 2 ? v : 0.5 * v);
        }
        fresh.dsp().forget_call_setups();
        kept.run(frames);
        fresh.run(frames);
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < frames; ++i)
                ASSERT_TRUE(same_bits(kept.outputs()[c][i], fresh.outputs()[c][i]))
                    << "block " << b << " channel " << c << " frame " << i;
    }
}

// Moving smoothers are stepped ahead for a group of host samples within a call, where
// a call of one frame steps each on its own: both must give the same bits, at every
// factor, with lane inputs (Threshold, Input Gain) and another (Attack) moving.
TEST(EngineCallSize, MovingSmoothersGiveInCallsOfOneFrameWhatTheyGiveInLongCalls) {
    for (const std::uint32_t oversampling : {0u, 1u, 4u, 6u}) {
        EngineHost long_calls;
        EngineHost single;
        for (EngineHost* h : {&long_calls, &single}) {
            h->params().oversampling.set_index(oversampling);
            h->params().snap_smoothers();
            h->prepare_layout(48000.0, 0, 128);
        }
        constexpr std::size_t kBlock = 97;
        std::vector<float> got[2];
        std::uint64_t n = 0;
        for (int b = 0; b < 12; ++b) {
            const double w = std::sin(0.9 * static_cast<double>(b));
            for (EngineHost* h : {&long_calls, &single}) {
                ParvolentParams& p = h->params();
                p.threshold_db[0].clamp_plain(-30.0 + 10.0 * w);
                p.input_gain_db[1].clamp_plain(3.0 * w);
                if (b % 3 == 1) p.attack_time_ms[0].clamp_plain(20.0 + 15.0 * w);
            }
            for (std::size_t i = 0; i < kBlock; ++i, ++n) {
                const double t = static_cast<double>(n) / 48000.0;
                const double v[4] = {0.8 * std::sin(2.0 * kPi * 220.0 * t), 0.6 * std::sin(2.0 * kPi * 331.0 * t + 1.0),
                                     0.5 * std::sin(2.0 * kPi * 90.0 * t), 0.3 * std::sin(2.0 * kPi * 1200.0 * t)};
                for (std::size_t c = 0; c < 4; ++c) {
                    long_calls.inputs()[c][i] = static_cast<float>(v[c]);
                    single.inputs()[c][0] = static_cast<float>(v[c]);
                }
                single.run(1);
                got[0].push_back(single.outputs()[0][0]);
                got[1].push_back(single.outputs()[1][0]);
            }
            long_calls.run(kBlock);
            const std::size_t start = got[0].size() - kBlock;
            for (std::size_t c = 0; c < 2; ++c)
                for (std::size_t i = 0; i < kBlock; ++i)
                    ASSERT_TRUE(same_bits(long_calls.outputs()[c][i], got[c][start + i]))
                        << "oversampling " << oversampling << " block " << b << " channel " << c << " frame " << i;
            for (std::size_t m = 0; m < 2; ++m)
                ASSERT_TRUE(same_record(long_calls.dsp().module_state(m), single.dsp().module_state(m)))
                    << "oversampling " << oversampling << " block " << b << " module " << m;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, EngineCallSetup, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace parvolent::engine
