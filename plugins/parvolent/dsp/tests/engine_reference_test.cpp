// The engine against a straightforward rendition of the same frame: every smoother
// stepped, every coefficient rebuilt, the telemetry and both dB-to-gain conversions
// worked out at every sample. The engine skips that work where it would give the same
// bits, so the two must agree exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <span>
#include <vector>

#include "plarn/core/event_list.hpp"
#include "plarn/core/meter_store.hpp"
#include "plarn/core/transport_info.hpp"
#include "plugins/parvolent/dsp/feedback_delay.hpp"
#include "plugins/parvolent/dsp/module_path.hpp"
#include "plugins/parvolent/dsp/output_stage.hpp"
#include "plugins/parvolent/dsp/parvolent_dsp.hpp"
#include "plugins/parvolent/dsp/stereo_link.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"
#include "tolvane/dsp/division.hpp"
#include "tolvane/dsp/lookahead.hpp"

namespace parvolent::engine {
namespace {

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// Rounds to single precision and widens again. Smoothed values pass through this before they reach
// a coefficient, and keeping the full double would change low bits and break the exact match.
double f32(double v) { return static_cast<double>(static_cast<float>(v)); }

// Stereo layout, factor 1, Stereo routing: the frame written out plainly.
class Reference {
public:
    // Reads the feedback settings once to set the starting lengths, so the parameters must already
    // hold the case's settings when this is constructed.
    explicit Reference(ParvolentParams& p) : p_(p), look_(4, std::vector<double>(kLookCap)), fb_(2, std::vector<double>(kFbCap)) {
        for (int s = 0; s < 2; ++s) {
            FeedbackDelayParams fp = params(s);
            // The 120.0 here and in process() is the host tempo in BPM and must equal the tempo
            // the test sets on its transport, or synced delays would differ.
            const double ms = feedback_base_ms(fp, p_.master_tuning_hz.value(), 120.0);
            // A delay that is off has length 0. Otherwise the length is a whole number of samples,
            // capped two below the ring's capacity: a base of 3 ms gives 48000 * 3 / 1000 = 144.
            len_[s] = feedback_mode(fp.mode) == kDelayOff
                          ? 0.0
                          : double(std::min<std::uint64_t>(kFbCap - 2, tolvane::dsp::round_to_count(kRate * ms / 1000.0)));
        }
    }

    // Settings that hold for a whole call are gathered first, then every frame is worked out in
    // full. Filters, envelopes, rings and telemetry live in members, so successive calls continue
    // one stream. Channels 0 and 1 of the input are the signal, 2 and 3 the external key.
    void process(const std::vector<std::vector<double>>& in, std::vector<std::vector<double>>& out, std::size_t frames) {
        ModuleInputs mi[2];
        CutoffSetup cut[2];
        OutputCoeffs oc[2];
        FeedbackCallSetup fb;
        // Stepped once per call, unlike the smoothers in the frame loop. Only the cutoff setup
        // takes this smoothed value; the feedback setup below reads the plain one.
        const double tuning_f32 = f32(p_.master_tuning_hz.smoothed_next());
        for (int s = 0; s < 2; ++s) {
            ModuleInputs& m = mi[s];
            m.oversampled_rate = kRate;
            m.filter_function = mode_index(p_.filter_function[s].index());
            m.filter_response = mode_index(p_.filter_response[s].index());
            m.gc_input = mode_index(p_.gain_computer_input[s].index());
            m.knee_mode = mode_index(p_.knee_mode[s].index());
            m.attack_mode = mode_index(p_.attack_mode[s].index());
            m.release_mode = mode_index(p_.release_mode[s].index());
            m.output_gain_mode = mode_index(p_.output_gain_mode[s].index());
            m.diff_mix_mode = mode_index(p_.diff_mix_mode[s].index());
            m.negative = p_.ratio_polarity[s].index() == 1;
            m.downward = p_.upward_downward[s].index() == 1;
            m.compress = p_.expand_compress[s].index() == 1;
            m.warm_blend = warm_blend_factor(p_.warm_mode[s].index(), p_.warm_blend[s].index());
            cut[s] = setup_filter_cutoff(p_.filter_pitch_track.value(), p_.filter_note[s].index(), tuning_f32,
                                         p_.filter_freq_hz[s].value(), 0.0, p_.filter_freq_mod_mode[s].index(),
                                         p_.filter_freq_mod_pct[s].value());
        }
        fb.a = feedback_module_setup(params(0), p_.master_tuning_hz.value(), 120.0, kRate);
        fb.b = feedback_module_setup(params(1), p_.master_tuning_hz.value(), 120.0, kRate);
        fb.oversampled_rate = kRate;
        fb.longest = kFbCap - 2;
        const StereoLinkWeights link = stereo_link_weights(p_.stereo_mode[0].index(), p_.stereo_mode[1].index());
        // A whole number of samples kept as a double, because ring_read takes its delay in that
        // form.
        const double look = double(tolvane::dsp::round_to_count(kRate * tolvane::dsp::lookahead_seconds(p_.lookahead.index())));
        const OutputCallSettings oset{dc_blocker_coeff(kRate), p_.dc_coupling.value()};
        FeedbackRing ring{fb_[0].data(), fb_[1].data(), kFbCap, kFbCap - 1};

        for (std::size_t i = 0; i < frames; ++i) {
            ModuleHostCoeffs k[2];
            for (int s = 0; s < 2; ++s) {
                ModuleInputs& m = mi[s];
                // The telemetry is what the previous frame stored, since this frame's is written
                // only after both modules have run. The very first frame reads zeros.
                m.filter_cutoff_hz = cut[s].unmodulated
                                         ? cut[s].base_hz
                                         : modulated_cutoff(cut[s], telemetry_for_mode(tel_, unsigned(s), cut[s].mod_mode));
                // Each smoothed_next() call advances its smoother, so each must run exactly once
                // per module and frame. Leaving one out when its value seems unused would put
                // later frames behind.
                m.input_gain_db = f32(p_.input_gain_db[s].smoothed_next());
                m.rms_time_ms = f32(p_.rms_time_ms[s].smoothed_next());
                m.feed_mix = f32(p_.feed_mix_pct[s].smoothed_next());
                m.threshold_db = f32(p_.threshold_db[s].smoothed_next());
                m.ratio = f32(p_.ratio_pct[s].smoothed_next());
                m.soft_knee_db = f32(p_.knee_db[s].smoothed_next());
                m.auto_knee_smooth_s = f32(p_.auto_knee_time_s[s].smoothed_next());
                m.attack_ms = f32(p_.attack_time_ms[s].smoothed_next());
                m.release_ms = f32(p_.release_time_ms[s].smoothed_next());
                m.auto_attack = f32(p_.auto_attack_pct[s].smoothed_next());
                m.auto_release = f32(p_.auto_release_pct[s].smoothed_next());
                m.output_gain_db = f32(p_.output_gain_db[s].smoothed_next());
                m.warm_gain_db = f32(p_.warm_gain_db[s].smoothed_next());
                m.diff_mix = f32(p_.diff_mix_pct[s].smoothed_next());
                m.wet_gain_db = f32(p_.wet_gain_db[s].smoothed_next());
                // The gain computer and envelope coefficients are derived from this result, so it
                // has to be computed first.
                k[s].c = compute_module_coeffs(m);
                k[s].gain = prepare_gain_computer(k[s].c);
                k[s].envelope = prepare_envelopes(k[s].c, kRate);
                oc[s] = OutputCoeffs{k[s].c.warm_blend, k[s].c.warm_drive, k[s].c.wet_gain,
                                     k[s].c.diff_dry_weight, k[s].c.diff_wet_weight, k[s].c.diff_mix_mode};
            }
            const double x[2] = {in[0][i], in[1][i]};
            const double sc[2] = {in[2][i], in[3][i]};
            double key[2] = {sc[0], sc[1]};
            // With the external key (index 1) the feedback step is skipped and its write position
            // stands still. Otherwise the key comes from out_, which still holds the previous
            // frame's wet signal because output_module runs last; that one-sample delay is what
            // closes the loop.
            if (p_.sidechain_feed_source.index() != 1) {
                const KeyPair kp = feedback_key_step(fb, ring, fb_write_, len_[0], len_[1],
                                                     telemetry_for_mode(tel_, 0, fb.a.mode),
                                                     telemetry_for_mode(tel_, 1, fb.b.mode),
                                                     out_[0].wet_undelayed, out_[1].wet_undelayed);
                // Masking wraps the position without a branch: 2097151 + 1 becomes 0.
                fb_write_ = (fb_write_ + 1) & (kFbCap - 1);
                key[0] = kp.a;
                key[1] = kp.b;
            }
            ConditionedSample cs[2];
            DetectorReading dr[2];
            EnvelopeOutput env[2];
            // Each module runs filter, detector, gain computer and envelope in that order, each
            // stage feeding the next. The outputs wait for a second loop because linking needs the
            // gain change of both modules.
            for (int s = 0; s < 2; ++s) {
                cs[s] = condition_sample(mod_[s].filter, k[s].c, x[s], key[s], oset.dc_coeff, oset.dc_coupled);
                dr[s] = run_detectors(mod_[s].detector, cs[s].detector, k[s].c.rms_coeff, k[s].c.gc_input);
                const GainComputerOutput g = compute_gain(mod_[s].gain, k[s].c, k[s].gain, dr[s].level_db);
                env[s] = run_envelopes(mod_[s].envelope, k[s].c, k[s].envelope, g.reduction, dr[s].log_crest, kRate);
            }
            // Stored for both modules together, so neither can see the other's new reading within
            // the same frame.
            store_telemetry(tel_, read_telemetry(dr[0], env[0].gain_change_db), read_telemetry(dr[1], env[1].gain_change_db));
            const LinkedGains lg = link_gains(link, env[0].gain_change_db, k[0].c.makeup_db, env[1].gain_change_db,
                                              k[1].c.makeup_db);
            // Bands first, then dry signals, which is why module s later takes delayed[s] and
            // delayed[2 + s].
            const double written[4] = {cs[0].band, cs[1].band, cs[0].dry, cs[1].dry};
            double delayed[4];
            for (int c = 0; c < 4; ++c) {
                // The current sample goes into the line before the read, and the position advances
                // only once all four channels are done, so they share one write index.
                look_[c][look_write_] = written[c];
                // The delay is a whole count, so the small threshold merely tells 0 from 1 or
                // more. Without lookahead the sample bypasses the read, though the line is still
                // filled.
                delayed[c] = look > 0.0001 ? ring_read(look_[c].data(), kLookCap, kLookCap - 1, look_write_, look)
                                           : written[c];
            }
            look_write_ = (look_write_ + 1) & (kLookCap - 1);
            const double v[2] = {lg.gain_a, lg.gain_b};
            // The undelayed band goes in beside the delayed pair. Besides the audible output this
            // leaves wet_undelayed in out_, which the next frame uses as its internal key.
            for (int s = 0; s < 2; ++s)
                out[s][i] = output_module(out_[s], oc[s], oset, v[s], cs[s].band, delayed[s], delayed[2 + s]).out;
        }
    }

private:
    // Both capacities must stay powers of two, because positions wrap by masking with capacity -
    // 1. At 48 kHz they hold about 21.8 s and 43.7 s.
    static constexpr std::uint64_t kLookCap = std::uint64_t{1} << 20;
    static constexpr std::uint64_t kFbCap = std::uint64_t{1} << 21;

    FeedbackDelayParams params(int s) const {
        FeedbackDelayParams fp;
        fp.mode = p_.feedback_delay_mode[s].index();
        fp.sync_mode = p_.feedback_delay_sync_mode[s].index();
        fp.time_ms = p_.feedback_delay_time_ms[s].value();
        fp.division = p_.feedback_delay_division[s].index();
        fp.pitch = p_.feedback_delay_pitch[s].index();
        fp.auto_mod_pct = p_.feedback_auto_mod_pct[s].value();
        fp.pitch_shift_pct = p_.feedback_pitch_amount[s].value();
        return fp;
    }

    // Not owned, and changed by process(), which steps its smoothers. The engine therefore needs a
    // set of its own; sharing one would step every smoother twice.
    ParvolentParams& p_;
    std::vector<std::vector<double>> look_;
    std::vector<std::vector<double>> fb_;
    std::uint64_t look_write_ = 0;
    std::uint64_t fb_write_ = 0;
    // Feedback lengths in samples, handed to feedback_key_step on each frame that uses the
    // internal key.
    double len_[2] = {0.0, 0.0};
    ModuleState mod_[2];
    OutputState out_[2];
    double tel_[8] = {};
};

struct Config {
    const char* name;
    void (*apply)(ParvolentParams&);
};

// Names the case in test listings; the default would print the record's bytes,
// pointers included, so the names would change from build to build.
void PrintTo(const Config& config, std::ostream* os) { *os << config.name; }

void defaults(ParvolentParams&) {}
// Turns on many options at once, differently per module. Routing and oversampling are left alone
// because Reference models just one form of each; a setting added here must be one that it reads.
void busy(ParvolentParams& p) {
    p.stereo_mode[0].set_index(1);  // unequal link weights
    p.feedback_delay_mode[0].set_index(4);
    p.feedback_auto_mod_pct[0].clamp_plain(60.0);
    p.feedback_delay_mode[1].set_index(1);
    p.feedback_delay_time_ms[1].clamp_plain(3.0);
    p.feed_mix_pct[0].clamp_plain(0.4);
    p.feed_mix_pct[1].clamp_plain(0.7);
    p.filter_freq_mod_mode[1].set_index(5);
    p.filter_freq_mod_pct[1].clamp_plain(40.0);
    p.filter_function[0].set_index(0);
    p.filter_response[0].set_index(1);
    p.filter_freq_hz[0].clamp_plain(800.0);
    p.auto_attack_pct[0].clamp_plain(0.3);
    p.auto_release_pct[1].clamp_plain(0.6);
    p.knee_mode[1].set_index(2);
    p.gain_computer_input[1].set_index(1);
    p.warm_mode[0].set_index(1);
    p.diff_mix_mode[1].set_index(1);
    p.lookahead.set_index(2);
}
// Covers the branch where the key comes from input channels 2 and 3 and the feedback ring is never
// touched, together with DC coupling.
void sidechain(ParvolentParams& p) {
    p.sidechain_feed_source.set_index(1);
    p.feed_mix_pct[0].clamp_plain(0.0);
    p.dc_coupling.set(true);
    p.knee_mode[0].set_index(1);
}

class EngineReference : public ::testing::TestWithParam<Config> {};

TEST_P(EngineReference, MatchesTheStraightforwardFrameBitForBit) {
    ParvolentParams engine_params;
    ParvolentParams reference_params;
    for (ParvolentParams* p : {&engine_params, &reference_params}) {
        // The settings go in before the snap, so that the smoothers start at rest on the case's
        // values and not on a glide from the defaults.
        GetParam().apply(*p);
        p->set_sample_rate(kRate);
        p->snap_smoothers();
    }
    ParvolentDsp dsp;
    dsp.set_sample_rate(kRate);
    dsp.reset_audio_state();
    dsp.update_lookahead(engine_params, true);
    Reference ref(reference_params);

    plarn::MeterStore meters;
    plarn::EventList out_events(4);
    plarn::TransportInfo transport;
    transport.set_tempo(120.0);
    // Sixty blocks of 160 frames make 9600 frames, or 0.2 s.
    const std::size_t block = 160;
    std::vector<std::vector<double>> in(4, std::vector<double>(block));
    std::vector<std::vector<double>> out(2, std::vector<double>(block));
    std::vector<std::vector<double>> want(2, std::vector<double>(block));
    std::uint64_t n = 0;
    for (int b = 0; b < 60; ++b) {
        if (b == 20 || b == 40) {
            // A change mid-stream sets the smoothers moving in both sets alike.
            for (ParvolentParams* p : {&engine_params, &reference_params}) {
                // No snap follows, so the values glide. The changes land at frames 3200 and 6400,
                // one in a loud stretch and one in a quiet one.
                p->threshold_db[0].clamp_plain(b == 20 ? -45.0 : -20.0);
                p->wet_gain_db[1].clamp_plain(b == 20 ? -6.0 : 0.0);
                p->attack_time_ms[1].clamp_plain(b == 20 ? 2.0 : 50.0);
            }
        }
        for (std::size_t i = 0; i < block; ++i, ++n) {
            const double t = double(n) / kRate;
            // The level switches every 2400 frames (50 ms), starting quiet: frame 2399 gives 0.05
            // and frame 2400 gives 1.0. The steps drive both attack and release.
            const double burst = (n / 2400) % 2 ? 1.0 : 0.05;
            in[0][i] = burst * 0.6 * std::sin(2.0 * kPi * 220.0 * t);
            in[1][i] = burst * 0.4 * std::sin(2.0 * kPi * 331.0 * t + 1.0);
            in[2][i] = 0.5 * std::sin(2.0 * kPi * 90.0 * t);
            in[3][i] = 0.3 * std::sin(2.0 * kPi * 1200.0 * t);
        }
        // Views onto in and out, so the engine writes straight into the vectors compared below.
        std::vector<std::span<const double>> ins(in.begin(), in.end());
        std::vector<std::span<double>> outs(out.begin(), out.end());
        plarn::AudioBuffer buffer;
        buffer.inputs = ins;
        buffer.outputs = outs;
        buffer.num_frames = block;
        const plarn::LogicProcessContext context{transport, out_events, kRate, block,
                                                 plarn::ParamReader(&engine_params), plarn::MeterWriter(&meters)};
        dsp.process(engine_params, buffer, context);
        ref.process(in, want, block);
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < block; ++i)
                ASSERT_EQ(out[c][i], want[c][i]) << GetParam().name << " block " << b << " channel " << c << " frame " << i;
    }
}

// The last argument supplies the test name suffix, so config names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Configs, EngineReference,
                         ::testing::Values(Config{"defaults", &defaults}, Config{"busy", &busy},
                                           Config{"sidechain", &sidechain}),
                         [](const ::testing::TestParamInfo<Config>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace parvolent::engine
