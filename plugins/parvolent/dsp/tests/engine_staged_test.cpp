// The staged path (each step run across all oversampled samples of a host sample,
// or of a run of host samples) against the one-sample-at-a-time path: outputs, every module and
// output state and the telemetry must agree to the bit, including the host samples
// the staged path has to wind back and redo (negative zeros, non-finite input).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include "plugins/parvolent/dsp/tests/engine_host.hpp"

namespace parvolent::engine {
namespace {

using testing::EngineHost;

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

struct Config {
    const char* name;
    std::uint32_t oversampling;  // index: 0 = 1x, 1 = 2x, 4 = 16x, 6 = 64x
    void (*apply)(ParvolentParams&);
    std::size_t short_block = 97;  // frames of the blocks that are not 256 long
    // Called before block 16 (changes through events land in the middle of it).
    void (*midway)(EngineHost&) = nullptr;
    // Parameter events queued into block b of `frames` frames (both engines alike).
    void (*automate)(EngineHost&, int b, std::size_t frames) = nullptr;
};

// Names the case in test listings; the default would print the record's bytes,
// pointers included, so the names would change from build to build.
void PrintTo(const Config& config, std::ostream* os) { *os << config.name; }

void defaults(ParvolentParams&) {}

// An external key with DC coupling, Feed Mix below 100 %.
void sidechain(ParvolentParams& p) {
    p.sidechain_feed_source.set_index(1);
    p.dc_coupling.set(true);
    p.feed_mix_pct[0].clamp_plain(0.3);
    p.knee_mode[0].set_index(1);
    p.gain_computer_input[1].set_index(1);
    p.diff_mix_mode[1].set_index(0);
    p.filter_function[1].set_index(1);  // DynEq
    p.filter_response[1].set_index(2);  // Lowpass
    p.output_gain_db[0].clamp_plain(12.0);  // into the output limiter
}

// The internal feed at 100 % with most of the path's options on: lookahead,
// sum/difference routing, Warm, auto knee, crest-driven times, unequal link weights,
// cutoff modulation read every host sample, the difference mix.
void busy(ParvolentParams& p) {
    p.lookahead.set_index(3);
    p.routing_mode.set_index(1);
    p.stereo_mode[0].set_index(1);
    p.warm_mode[0].set_index(0);
    p.warm_mode[1].set_index(1);
    p.knee_mode[1].set_index(2);
    p.auto_attack_pct[0].clamp_plain(0.4);
    p.auto_release_pct[1].clamp_plain(0.6);
    p.filter_freq_mod_mode[1].set_index(5);
    p.filter_freq_mod_pct[1].clamp_plain(40.0);
    p.filter_function[0].set_index(0);
    p.filter_response[0].set_index(1);
    p.gain_computer_input[0].set_index(2);
    p.diff_mix_mode[1].set_index(1);
    p.threshold_db[0].clamp_plain(-30.0);
    p.threshold_db[1].clamp_plain(-24.0);
    p.attack_mode[1].set_index(2);
    p.release_mode[0].set_index(0);
}

// busy() with an unmodulated cutoff, so that runs span host samples with the smoothers
// moving.
void busy_unmodulated(ParvolentParams& p) {
    busy(p);
    p.filter_freq_mod_mode[1].set_index(0);
}

// The staged loops are built once per combination of key source, DC coupling,
// lookahead and routing, and of fixed or crest-driven times with or without an auto
// knee; these two cover the pairings the others leave out.
void sidechain_lookahead(ParvolentParams& p) {
    p.sidechain_feed_source.set_index(1);
    p.lookahead.set_index(2);
    p.routing_mode.set_index(1);
    p.feed_mix_pct[1].clamp_plain(0.6);
    p.knee_mode[0].set_index(2);  // auto knee, fixed times
}
void internal_coupled(ParvolentParams& p) {
    p.dc_coupling.set(true);
    p.threshold_db[0].clamp_plain(-30.0);
    p.auto_release_pct[0].clamp_plain(0.5);  // crest-driven times, no auto knee
    p.upward_downward[1].set_index(0);         // and an upward module beside a downward one
}

// Every form the makeup takes across the modes, one module each way, for runs whose
// makeup lane is formed from moving smoothers: "-" gain with an upward module and "+"
// gain; "Auto" with a negative ratio on a downward stage, and with upward expansion.
void makeup_plain_forms(ParvolentParams& p) {
    p.output_gain_mode[0].set_index(0);
    p.output_gain_mode[1].set_index(2);
    p.upward_downward[1].set_index(0);
}
void makeup_auto_forms(ParvolentParams& p) {
    p.ratio_polarity[0].set_index(1);
    p.upward_downward[1].set_index(0);
    p.expand_compress[1].set_index(0);
}

// Both modules into the output limiter on the internal feed, with the key's DC blocker
// running: the samples the limiter changes are worked out apart from the others, and
// the keys, the lines and the blockers' states must come out as if they were not.
void limited(ParvolentParams& p) {
    for (std::size_t s = 0; s < 2; ++s) p.output_gain_db[s].clamp_plain(14.0);
    p.warm_mode[1].set_index(0);
}
void limited_lookahead(ParvolentParams& p) {
    limited(p);
    p.lookahead.set_index(3);
}

// Feed Mix below 100 % on the internal feed: the staged path must stay out.
void internal_blend(ParvolentParams& p) {
    p.feed_mix_pct[1].clamp_plain(0.5);
    p.threshold_db[1].clamp_plain(-30.0);
}

// Both feedback delays on (one modulated by its telemetry, one synced to the host)
// on the internal key: every sample one at a time, on both engines.
void feedback(ParvolentParams& p) {
    p.lookahead.set_index(2);
    p.feedback_delay_mode[0].set_index(4);
    p.feedback_auto_mod_pct[0].clamp_plain(40.0);
    p.feedback_delay_time_ms[0].clamp_plain(2.0);
    p.feedback_delay_mode[1].set_index(1);
    p.feedback_delay_sync_mode[1].set_index(1);
    p.feedback_delay_division[1].set_index(3);
    p.feed_mix_pct[1].clamp_plain(0.7);
}

// The internal key through feedback delays that the staged path reads ahead of each
// run: both modulated by their RMS telemetry and gliding, Feed Mix below 100 %, with
// the costly options on (lookahead, Multiband/Bandpass, auto knee and times, Warm,
// cutoff modulation by the envelope, sum/difference, the difference mix).
void delay_rms(ParvolentParams& p) {
    for (std::size_t s = 0; s < 2; ++s) {
        p.warm_mode[s].set_index(0);
        p.feedback_delay_mode[s].set_index(4);
        p.feedback_auto_mod_pct[s].clamp_plain(s == 0 ? 50.0 : -70.0);
        p.filter_freq_mod_mode[s].set_index(5);
        p.filter_freq_mod_pct[s].clamp_plain(50.0);
        p.filter_function[s].set_index(0);
        p.filter_response[s].set_index(1);
        p.filter_freq_hz[s].clamp_plain(1000.0);
        p.knee_mode[s].set_index(2);
        p.auto_attack_pct[s].clamp_plain(0.5);
        p.auto_release_pct[s].clamp_plain(0.5);
        p.gain_computer_input[s].set_index(2);
        p.diff_mix_mode[s].set_index(1);
        p.feed_mix_pct[s].clamp_plain(0.5);
        p.threshold_db[s].clamp_plain(-30.0);
    }
    p.lookahead.set_index(6);
    p.oversampling_quality.set_index(2);
    p.routing_mode.set_index(1);
}

// Crest telemetry with a short glide on one side, peak telemetry without glide on the
// other; one side's blend at 100 %, no cutoff modulation (so runs span host samples);
// DC coupling with lookahead, one module into the output limiter and blending Warm.
void delay_crest_peak(ParvolentParams& p) {
    p.feedback_delay_mode[0].set_index(2);
    p.feedback_auto_mod_pct[0].clamp_plain(-60.0);
    p.feedback_pitch_amount[0].clamp_plain(30.0);
    p.feedback_delay_time_ms[0].clamp_plain(8.0);
    p.feedback_delay_mode[1].set_index(3);
    p.feedback_auto_mod_pct[1].clamp_plain(80.0);
    p.feedback_pitch_amount[1].clamp_plain(0.0);
    p.feedback_delay_time_ms[1].clamp_plain(3.0);
    p.feed_mix_pct[0].clamp_plain(0.2);
    p.threshold_db[0].clamp_plain(-30.0);
    p.threshold_db[1].clamp_plain(-36.0);
    p.knee_mode[1].set_index(2);
    p.dc_coupling.set(true);
    p.lookahead.set_index(3);
    p.output_gain_db[1].clamp_plain(12.0);  // into the output limiter
    p.warm_mode[1].set_index(1);
}

// Delays shorter than a run at the low factors (0.5 ms fixed; a modulation down to the
// 0.2 ms floor), which the staged path must leave to the one-at-a-time frame.
void delay_short(ParvolentParams& p) {
    p.feedback_delay_mode[0].set_index(1);
    p.feedback_delay_time_ms[0].clamp_plain(0.5);
    p.feedback_delay_mode[1].set_index(4);
    p.feedback_auto_mod_pct[1].clamp_plain(-100.0);
    p.feedback_delay_time_ms[1].clamp_plain(1.0);
    p.feed_mix_pct[0].clamp_plain(0.4);
    p.feed_mix_pct[1].clamp_plain(0.6);
    p.threshold_db[1].clamp_plain(-30.0);
    p.lookahead.set_index(2);
}

// A delay read by the envelope telemetry beside a host-synced one: every call one
// sample at a time.
void delay_envelope(ParvolentParams& p) {
    p.feedback_delay_mode[0].set_index(5);
    p.feedback_auto_mod_pct[0].clamp_plain(40.0);
    p.feedback_delay_mode[1].set_index(1);
    p.feedback_delay_sync_mode[1].set_index(1);
    p.feed_mix_pct[0].clamp_plain(0.5);
    p.threshold_db[0].clamp_plain(-30.0);
}

// Midway: a jump of one delay time and a new tempo for a synced one in the middle of
// a block, later a module's delay switched off (its length glides to 0, so its key
// becomes the previous sample's wet signal).
void delay_moves(EngineHost& h) {
    ParvolentParams& p = h.params();
    h.change(p.feedback_delay_time_ms[0].info().id, 40.0, 60);
    h.change(p.feedback_delay_time_ms[1].info().id, 0.3, 75);
    h.transport().set_tempo(97.0);
}
void synced(ParvolentParams& p) {
    delay_rms(p);
    p.feedback_delay_sync_mode[1].set_index(1);
    p.feedback_delay_division[1].set_index(5);
}

// The envelope-modulated cutoff holding still: no gain reduction through the silence
// of the first blocks (and again after the reset), so runs span host samples held to
// one cutoff, until the tones move the envelope inside such a run and it is redone host
// sample by host sample.
void cutoff_held(ParvolentParams& p) {
    delay_rms(p);
    for (std::size_t s = 0; s < 2; ++s) p.threshold_db[s].clamp_plain(-45.0);
}
// The same with delays shorter than the held runs at 1x (the runs go back to one host
// sample each, the delayed feed staying staged), and beside it 24 dB or more of gain
// reduction, which holds the envelope telemetry at full scale.
void cutoff_held_short(ParvolentParams& p) {
    delay_short(p);
    for (std::size_t s = 0; s < 2; ++s) {
        p.filter_freq_mod_mode[s].set_index(5);
        p.filter_freq_mod_pct[s].clamp_plain(-40.0);
        p.threshold_db[s].clamp_plain(-20.0);
    }
    p.threshold_db[1].clamp_plain(-60.0);
    p.ratio_pct[1].clamp_plain(1.0);
}

// Automation: parameter events inside the blocks, so that the driver cuts them into
// calls and the smoothers move through them.
using PairMember = std::array<plarn::FloatParam, 2> ParvolentParams::*;
void move(EngineHost& h, PairMember param, std::size_t side, double plain, std::size_t offset) {
    h.change((h.params().*param)[side].info().id, plain, static_cast<std::uint32_t>(offset));
}
double wave(int b, double speed, double phase) { return std::sin(speed * static_cast<double>(b) + phase); }

// Every smoothed input the lanes carry, in both modules, at three points of each
// block (one of them at its start).
void automate_many(EngineHost& h, int b, std::size_t frames) {
    for (const std::size_t at : {std::size_t{0}, frames / 3, 2 * frames / 3 + 5}) {
        const double phase = static_cast<double>(at) / static_cast<double>(frames);
        for (std::size_t s = 0; s < 2; ++s) {
            const double w = wave(b, 0.7, phase + static_cast<double>(s));
            move(h, &ParvolentParams::threshold_db, s, -30.0 + 12.0 * w, at);
            move(h, &ParvolentParams::input_gain_db, s, 4.0 * w, at);
            move(h, &ParvolentParams::ratio_pct, s, 0.6 + 0.35 * w, at);
            move(h, &ParvolentParams::knee_db, s, 30.0 + 20.0 * w, at);
            move(h, &ParvolentParams::auto_knee_time_s, s, 2.0 + 1.5 * w, at);
            move(h, &ParvolentParams::rms_time_ms, s, 300.0 + 250.0 * w, at);
            move(h, &ParvolentParams::output_gain_db, s, 30.0 + 20.0 * w, at);
            move(h, &ParvolentParams::warm_gain_db, s, 10.0 + 8.0 * w, at);
            move(h, &ParvolentParams::diff_mix_pct, s, 0.3 * w, at);
            move(h, &ParvolentParams::wet_gain_db, s, -10.0 + 9.0 * w, at);
        }
    }
}
// Threshold and Input Gain of module A alone, every other block, off the block's start.
void automate_one(EngineHost& h, int b, std::size_t frames) {
    if (b % 2 != 0) return;
    move(h, &ParvolentParams::threshold_db, 0, -36.0 + 10.0 * wave(b, 0.9, 0.0), 7);
    move(h, &ParvolentParams::input_gain_db, 0, 3.0 * wave(b, 0.4, 1.0), frames / 2);
}
// Two changes, each left to settle over the blocks after it: the smoothed values come
// to rest (in the precision the coefficients take them) inside a run.
void automate_settle(EngineHost& h, int b, std::size_t frames) {
    if (b == 5 || b == 21) {
        move(h, &ParvolentParams::threshold_db, 1, b == 5 ? -42.0 : -20.0, frames / 4);
        move(h, &ParvolentParams::ratio_pct, 0, b == 5 ? 0.9 : 0.5, frames / 4);
    }
    if (b == 5) move(h, &ParvolentParams::wet_gain_db, 0, -0.001, 3);
}
// Input Gain of module A moved at each block's start, so that every call's runs take
// lanes, while RMS Time of both modules jumps to a new resting value every other block:
// the lanes the engine keeps from call to call must not hold the old constant.
void automate_snapped(EngineHost& h, int b, std::size_t) {
    move(h, &ParvolentParams::input_gain_db, 0, 3.0 * wave(b, 0.5, 0.0), 0);
    if (b % 2 != 0) return;
    for (std::size_t s = 0; s < 2; ++s) {
        plarn::FloatParam& p = h.params().rms_time_ms[s];
        p.clamp_plain(200.0 + 150.0 * wave(b, 0.8, static_cast<double>(s)));
        p.snap_to(p.value());
    }
}
// The envelope times and Feed Mix move too: their host samples stay runs of one,
// beside the others' lanes.
void automate_times(EngineHost& h, int b, std::size_t frames) {
    automate_one(h, b, frames);
    if (b % 3 == 1) {
        move(h, &ParvolentParams::attack_time_ms, 1, 20.0 + 15.0 * wave(b, 0.5, 0.0), frames / 5);
        move(h, &ParvolentParams::auto_release_pct, 0, 0.5 + 0.4 * wave(b, 0.3, 0.0), frames / 5 + 1);
        move(h, &ParvolentParams::feed_mix_pct, 1, 0.8 + 0.2 * wave(b, 0.6, 0.0), frames / 2 + 3);
    }
}

// The makeup's inputs (Output Gain, Threshold, Ratio) moved one or two at a time and
// left to settle, in turn per module, so that the makeup lanes are formed from every
// mix of moving and resting inputs.
void automate_makeup_parts(EngineHost& h, int b, std::size_t frames) {
    const double w = wave(b, 0.6, 0.0);
    const std::size_t side = static_cast<std::size_t>(b / 4) % 2;
    const std::size_t at = frames / 4;
    switch (b % 4) {
        case 0: move(h, &ParvolentParams::output_gain_db, side, 30.0 + 20.0 * w, at); break;
        case 1: move(h, &ParvolentParams::ratio_pct, side, 0.6 + 0.3 * w, at); break;
        case 2:
            move(h, &ParvolentParams::threshold_db, side, -30.0 + 10.0 * w, at);
            move(h, &ParvolentParams::output_gain_db, side, 30.0 - 20.0 * w, at);
            break;
        default:
            move(h, &ParvolentParams::ratio_pct, side, 0.6 - 0.3 * w, at);
            move(h, &ParvolentParams::threshold_db, side, -30.0 - 10.0 * w, at);
            break;
    }
}

// Bit for bit, except that any two NaNs match: which NaN an operation with two NaN
// operands passes on depends on the operand order the compiler picked, which is free
// for commutative operations.
bool same_bits(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

// Records made of doubles only.
template <class T>
bool same_record(const T& a, const T& b) {
    static_assert(sizeof(T) % sizeof(double) == 0);
    double x[sizeof(T) / sizeof(double)];
    double y[sizeof(T) / sizeof(double)];
    std::memcpy(x, &a, sizeof(T));
    std::memcpy(y, &b, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T) / sizeof(double); ++i)
        if (!same_bits(x[i], y[i])) return false;
    return true;
}

// The samples a block wrote into both lines (lookahead: band and dry of both modules;
// feedback: both sources), from the write position before it to the one after.
::testing::AssertionResult same_line_writes(const tolvane::dsp::LookaheadBuffer& a,
                                            const tolvane::dsp::LookaheadBuffer& b, std::uint64_t from) {
    if (a.write_position() != b.write_position() || a.capacity() != b.capacity())
        return ::testing::AssertionFailure() << "write positions or capacities differ";
    for (std::uint64_t i = from; i != a.write_position(); i = (i + 1) & a.mask())
        for (std::size_t c = 0; c < a.channels(); ++c)
            if (!same_bits(a.channel(c)[i], b.channel(c)[i]))
                return ::testing::AssertionFailure() << "channel " << c << " index " << i << ": " << a.channel(c)[i]
                                                     << " vs " << b.channel(c)[i];
    return ::testing::AssertionSuccess();
}

class EngineStaged : public ::testing::TestWithParam<Config> {};

TEST_P(EngineStaged, MatchesTheOneSampleAtATimePathBitForBit) {
    EngineHost staged;
    EngineHost plain;
    plain.dsp().set_staged_oversampling(false);
    for (EngineHost* h : {&staged, &plain}) {
        h->params().oversampling.set_index(GetParam().oversampling);
        GetParam().apply(h->params());
        h->params().snap_smoothers();
        h->prepare_layout(kRate, 0, 256);
    }
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Blocks 0..3 are negative zeros, then tones with bursts; a change mid-stream sets
    // smoothers moving, a later one turns lookahead off; blocks 30 and 31 carry an infinity and a NaN into one channel,
    // after which a reset starts the tones again.
    std::uint64_t n = 0;
    for (int b = 0; b < 40; ++b) {
        if (b == 12) {
            for (EngineHost* h : {&staged, &plain}) {
                h->params().threshold_db[0].clamp_plain(-40.0);
                h->params().input_gain_db[1].clamp_plain(12.0);
            }
        }
        // Lookahead off where it was on: the two VCA blockers differ until they meet.
        if (b == 20) {
            for (EngineHost* h : {&staged, &plain}) h->params().lookahead.set_index(0);
        }
        if (b == 16 && GetParam().midway != nullptr) {
            for (EngineHost* h : {&staged, &plain}) GetParam().midway(*h);
        }
        if (b == 24 && GetParam().midway != nullptr) {
            for (EngineHost* h : {&staged, &plain}) h->params().feedback_delay_mode[1].set_index(0);
        }
        if (b == 33) {
            for (EngineHost* h : {&staged, &plain}) h->dsp().reset_audio_state();
        }
        const std::size_t frames = b % 3 == 0 ? 256 : GetParam().short_block;
        if (GetParam().automate != nullptr) {
            for (EngineHost* h : {&staged, &plain}) GetParam().automate(*h, b, frames);
        }
        for (std::size_t i = 0; i < frames; ++i, ++n) {
            const double t = double(n) / kRate;
            const double burst = (n / 1500) % 2 ? 1.4 : 0.05;
            double v[4] = {burst * std::sin(2.0 * kPi * 220.0 * t), burst * 0.7 * std::sin(2.0 * kPi * 331.0 * t + 1.0),
                           0.5 * std::sin(2.0 * kPi * 90.0 * t), 0.3 * std::sin(2.0 * kPi * 1200.0 * t)};
            if (b < 4) v[0] = v[1] = v[2] = v[3] = -0.0;
            if (b == 30 && i == 40) v[0] = inf;
            if (b == 31 && i == 10) v[1] = nan;
            for (EngineHost* h : {&staged, &plain})
                for (std::size_t c = 0; c < 4; ++c) h->inputs()[c][i] = static_cast<float>(v[c]);
        }
        const std::uint64_t look_from = staged.dsp().lookahead_buffer().write_position();
        const std::uint64_t fb_from = staged.dsp().feedback_buffer().write_position();
        staged.run(frames);
        plain.run(frames);
        const std::string where = std::string(GetParam().name) + " block " + std::to_string(b);
        ASSERT_TRUE(same_line_writes(staged.dsp().lookahead_buffer(), plain.dsp().lookahead_buffer(), look_from))
            << where << " lookahead line";
        ASSERT_TRUE(same_line_writes(staged.dsp().feedback_buffer(), plain.dsp().feedback_buffer(), fb_from))
            << where << " feedback line";
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < frames; ++i)
                ASSERT_TRUE(same_bits(staged.outputs()[c][i], plain.outputs()[c][i]))
                    << where << " channel " << c << " frame " << i << ": " << staged.outputs()[c][i] << " vs "
                    << plain.outputs()[c][i];
        for (std::size_t m = 0; m < 2; ++m) {
            ASSERT_TRUE(same_record(staged.dsp().module_state(m), plain.dsp().module_state(m))) << where << " module " << m;
            ASSERT_TRUE(same_record(staged.dsp().output_state(m), plain.dsp().output_state(m))) << where << " output " << m;
        }
        for (std::size_t s = 0; s < 8; ++s)
            ASSERT_TRUE(same_bits(staged.dsp().telemetry()[s], plain.dsp().telemetry()[s])) << where << " telemetry " << s;
        const tolvane::dsp::LookaheadBuffer& fb_staged = staged.dsp().feedback_buffer();
        const tolvane::dsp::LookaheadBuffer& fb_plain = plain.dsp().feedback_buffer();
        ASSERT_TRUE(same_bits(fb_staged.delay_a, fb_plain.delay_a)) << where << " feedback length A";
        ASSERT_TRUE(same_bits(fb_staged.delay_b, fb_plain.delay_b)) << where << " feedback length B";
        ASSERT_EQ(fb_staged.write_position(), fb_plain.write_position()) << where;
        // Every slot: the level meters of both modules too, peaks, holds and RMS.
        for (std::uint32_t slot = 0; slot < 90; ++slot)
            ASSERT_TRUE(same_bits(staged.meter(slot), plain.meter(slot))) << where << " meter " << slot;
    }
}

INSTANTIATE_TEST_SUITE_P(Configs, EngineStaged,
                         ::testing::Values(Config{"defaults_1x", 0, &defaults}, Config{"sidechain_1x", 0, &sidechain},
                                           Config{"busy_1x", 0, &busy}, Config{"defaults_2x", 1, &defaults}, Config{"defaults_16x", 4, &defaults},
                                           Config{"defaults_64x", 6, &defaults}, Config{"sidechain_4x", 2, &sidechain},
                                           Config{"sidechain_16x", 4, &sidechain}, Config{"busy_8x", 3, &busy},
                                           Config{"busy_32x", 5, &busy}, Config{"blend_16x", 4, &internal_blend},
                                           Config{"sidechain_lookahead_8x", 3, &sidechain_lookahead},
                                           Config{"internal_coupled_2x", 1, &internal_coupled},
                                           Config{"limited_1x", 0, &limited}, Config{"limited_16x", 4, &limited},
                                           Config{"limited_lookahead_4x", 2, &limited_lookahead},
                                           Config{"feedback_1x", 0, &feedback}, Config{"feedback_4x", 2, &feedback},
                                           Config{"defaults_1x_b32", 0, &defaults, 32},
                                           Config{"busy_1x_b32", 0, &busy, 32},
                                           Config{"sidechain_16x_b32", 4, &sidechain, 32},
                                           Config{"delay_rms_1x", 0, &delay_rms, 97, &delay_moves},
                                           Config{"delay_rms_16x", 4, &delay_rms, 97, &delay_moves},
                                           Config{"delay_rms_64x", 6, &delay_rms, 97, &delay_moves},
                                           Config{"delay_crest_peak_1x", 0, &delay_crest_peak, 97, &delay_moves},
                                           Config{"delay_crest_peak_16x", 4, &delay_crest_peak, 97, &delay_moves},
                                           Config{"delay_short_1x", 0, &delay_short},
                                           Config{"delay_short_4x", 2, &delay_short},
                                           Config{"delay_short_16x", 4, &delay_short, 97, &delay_moves},
                                           Config{"delay_envelope_16x", 4, &delay_envelope},
                                           Config{"cutoff_held_16x", 4, &cutoff_held, 97, &delay_moves},
                                           Config{"cutoff_held_64x", 6, &cutoff_held},
                                           Config{"cutoff_held_short_1x", 0, &cutoff_held_short},
                                           Config{"cutoff_held_short_4x", 2, &cutoff_held_short},
                                           Config{"delay_synced_16x_b32", 4, &synced, 32, &delay_moves},
                                           Config{"automated_many_1x", 0, &defaults, 97, nullptr, &automate_many},
                                           Config{"automated_many_16x", 4, &defaults, 97, nullptr, &automate_many},
                                           Config{"automated_busy_1x", 0, &busy, 97, nullptr, &automate_many},
                                           Config{"automated_busy_unmodulated_1x", 0, &busy_unmodulated, 97,
                                                  nullptr, &automate_many},
                                           Config{"automated_busy_unmodulated_4x", 2, &busy_unmodulated, 97,
                                                  nullptr, &automate_many},
                                           Config{"automated_blend_1x", 0, &internal_blend, 97, nullptr, &automate_many},
                                           Config{"automated_sidechain_1x", 0, &sidechain, 97, nullptr, &automate_many},
                                           Config{"automated_sidechain_lookahead_8x", 3, &sidechain_lookahead, 97,
                                                  nullptr, &automate_many},
                                           Config{"automated_coupled_2x", 1, &internal_coupled, 97, nullptr, &automate_many},
                                           Config{"automated_one_1x", 0, &defaults, 97, nullptr, &automate_one},
                                           Config{"automated_one_16x", 4, &defaults, 97, nullptr, &automate_one},
                                           Config{"automated_one_64x", 6, &defaults, 97, nullptr, &automate_one},
                                           Config{"automated_settle_1x", 0, &defaults, 97, nullptr, &automate_settle},
                                           Config{"automated_settle_16x", 4, &busy_unmodulated, 97, nullptr, &automate_settle},
                                           Config{"automated_times_1x", 0, &defaults, 97, nullptr, &automate_times},
                                           Config{"automated_snapped_1x", 0, &defaults, 97, nullptr, &automate_snapped},
                                           Config{"automated_snapped_4x", 2, &defaults, 97, nullptr, &automate_snapped},
                                           Config{"automated_times_sidechain_4x", 2, &sidechain, 97, nullptr, &automate_times},
                                           Config{"automated_many_1x_b32", 0, &defaults, 32, nullptr, &automate_many},
                                           Config{"automated_makeup_plain_1x", 0, &makeup_plain_forms, 97, nullptr,
                                                  &automate_many},
                                           Config{"automated_makeup_auto_1x", 0, &makeup_auto_forms, 97, nullptr,
                                                  &automate_many},
                                           Config{"automated_makeup_auto_4x", 2, &makeup_auto_forms, 97, nullptr,
                                                  &automate_many},
                                           Config{"automated_makeup_parts_1x", 0, &defaults, 97, nullptr,
                                                  &automate_makeup_parts},
                                           Config{"automated_makeup_parts_auto_1x", 0, &makeup_auto_forms, 97,
                                                  nullptr, &automate_makeup_parts},
                                           Config{"automated_makeup_parts_plain_4x", 2, &makeup_plain_forms, 97,
                                                  nullptr, &automate_makeup_parts},
                                           Config{"automated_busy_unmodulated_8x", 3, &busy_unmodulated, 97,
                                                  nullptr, &automate_many},
                                           Config{"automated_busy_unmodulated_16x", 4, &busy_unmodulated, 97,
                                                  nullptr, &automate_many},
                                           Config{"automated_makeup_auto_16x", 4, &makeup_auto_forms, 97, nullptr,
                                                  &automate_many},
                                           Config{"automated_snapped_16x", 4, &defaults, 97, nullptr, &automate_snapped},
                                           Config{"automated_times_sidechain_16x", 4, &sidechain, 97, nullptr,
                                                  &automate_times},
                                           Config{"automated_coupled_16x", 4, &internal_coupled, 97, nullptr,
                                                  &automate_many},
                                           Config{"automated_many_32x", 5, &defaults, 97, nullptr, &automate_many}),
                         [](const ::testing::TestParamInfo<Config>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace parvolent::engine
