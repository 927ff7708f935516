#include "plugins/parvolent/dsp/parvolent_dsp.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>
#include <type_traits>

#include "plugins/parvolent/dsp/input_guard.hpp"
#include "plugins/parvolent/dsp/stereo_link.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

// The staged path's four-lane vectors stay inside the frame (see fast_math.hpp).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace parvolent::engine {

namespace {

constexpr std::size_t kModuleA = 0;
constexpr std::size_t kModuleB = 1;

std::uint32_t quality_in_use(std::uint32_t stored) noexcept { return stored <= 2 ? stored : 0; }

// One smoother step of a float parameter; a smoother at rest on its target would
// return its current value unchanged, so the call is skipped then.
inline double smoothed(plarn::FloatParam& p) noexcept {
    const double current = p.current();
    if (std::bit_cast<std::uint64_t>(current) == std::bit_cast<std::uint64_t>(p.value()) &&
        (p.style() == plarn::SmoothingStyle::Exponential || p.style() == plarn::SmoothingStyle::None)) {
        return current;
    }
    return p.smoothed_next();
}

FeedbackDelayParams feedback_params(const ParvolentParams& p, std::size_t side) noexcept {
    FeedbackDelayParams fp;
    fp.mode = p.feedback_delay_mode[side].index();
    fp.sync_mode = p.feedback_delay_sync_mode[side].index();
    fp.time_ms = p.feedback_delay_time_ms[side].value();
    fp.division = p.feedback_delay_division[side].index();
    fp.pitch = p.feedback_delay_pitch[side].index();
    fp.auto_mod_pct = p.feedback_auto_mod_pct[side].value();
    fp.pitch_shift_pct = p.feedback_pitch_amount[side].value();
    return fp;
}

tolvane::dsp::LookaheadRequest lookahead_request(const ParvolentParams& p, double host_rate,
                                                 std::uint32_t factor, double tempo) noexcept {
    tolvane::dsp::LookaheadRequest r;
    r.host_rate = host_rate;
    r.factor = factor;
    r.lookahead_seconds = tolvane::dsp::lookahead_seconds(p.lookahead.index());
    const double tuning = p.master_tuning_hz.value();
    for (std::size_t side = 0; side < 2; ++side) {
        const FeedbackDelayParams fp = feedback_params(p, side);
        const bool on = feedback_mode(fp.mode) != kDelayOff;
        // The set-up sizes and initialises at 120 BPM; the host tempo applies per block.
        const double ms = feedback_base_ms(fp, tuning, 120.0);
        r.feedback_reach_ms = std::max(r.feedback_reach_ms, feedback_reach_ms(fp, tuning, tempo));
        if (side == 0) {
            r.feedback_on_a = on;
            r.feedback_ms_a = ms;
        } else {
            r.feedback_on_b = on;
            r.feedback_ms_b = ms;
        }
    }
    return r;
}

CutoffSetup cutoff_setup(const ParvolentParams& p, std::size_t side, double note_offset,
                         double tuning_f32) noexcept {
    return setup_filter_cutoff(p.filter_pitch_track.value(), p.filter_note[side].index(), tuning_f32,
                               p.filter_freq_hz[side].value(), note_offset,
                               p.filter_freq_mod_mode[side].index(), p.filter_freq_mod_pct[side].value());
}

// Cutoff of this host sample from the telemetry the last oversampled sample left.
inline double cutoff_now(const CutoffSetup& s, const std::array<double, 8>& telemetry, unsigned module) noexcept {
    if (s.unmodulated) return s.base_hz;
    return modulated_cutoff(s, telemetry_for_mode(telemetry.data(), module, s.mod_mode));
}

// The enumeration snapshot of one module, taken once per call.
struct ModuleModes {
    ModuleInputs inputs;  // the mode fields; the smoothed fields are filled per sample
    OutputCoeffs output;
};

ModuleModes module_modes(const ParvolentParams& p, std::size_t side, double oversampled_rate) noexcept {
    ModuleModes m;
    ModuleInputs& in = m.inputs;
    in.oversampled_rate = oversampled_rate;
    in.filter_function = mode_index(p.filter_function[side].index());
    in.filter_response = mode_index(p.filter_response[side].index());
    in.gc_input = mode_index(p.gain_computer_input[side].index());
    in.knee_mode = mode_index(p.knee_mode[side].index());
    in.attack_mode = mode_index(p.attack_mode[side].index());
    in.release_mode = mode_index(p.release_mode[side].index());
    in.output_gain_mode = mode_index(p.output_gain_mode[side].index());
    in.diff_mix_mode = mode_index(p.diff_mix_mode[side].index());
    in.negative = p.ratio_polarity[side].index() == 1;
    in.downward = p.upward_downward[side].index() == 1;
    in.compress = p.expand_compress[side].index() == 1;
    in.warm_blend = warm_blend_factor(p.warm_mode[side].index(), p.warm_blend[side].index());
    return m;
}

// The 15 smoothed floats of a module and the ModuleInputs field each one feeds.
using PairMember = std::array<plarn::FloatParam, 2> ParvolentParams::*;
struct SmoothedField {
    PairMember param;
    double ModuleInputs::*field;
};
constexpr SmoothedField kSmoothed[] = {
    {&ParvolentParams::input_gain_db, &ModuleInputs::input_gain_db},
    {&ParvolentParams::rms_time_ms, &ModuleInputs::rms_time_ms},
    {&ParvolentParams::feed_mix_pct, &ModuleInputs::feed_mix},
    {&ParvolentParams::threshold_db, &ModuleInputs::threshold_db},
    {&ParvolentParams::ratio_pct, &ModuleInputs::ratio},
    {&ParvolentParams::knee_db, &ModuleInputs::soft_knee_db},
    {&ParvolentParams::auto_knee_time_s, &ModuleInputs::auto_knee_smooth_s},
    {&ParvolentParams::attack_time_ms, &ModuleInputs::attack_ms},
    {&ParvolentParams::release_time_ms, &ModuleInputs::release_ms},
    {&ParvolentParams::auto_attack_pct, &ModuleInputs::auto_attack},
    {&ParvolentParams::auto_release_pct, &ModuleInputs::auto_release},
    {&ParvolentParams::output_gain_db, &ModuleInputs::output_gain_db},
    {&ParvolentParams::warm_gain_db, &ModuleInputs::warm_gain_db},
    {&ParvolentParams::diff_mix_pct, &ModuleInputs::diff_mix},
    {&ParvolentParams::wet_gain_db, &ModuleInputs::wet_gain_db},
};
constexpr std::size_t kSmoothedCount = std::size(kSmoothed);

// A module's smoothed inputs for one call. Smoothers resting at the start of the
// call (current equal to the target, bit for bit) would return the same bits at
// every step, so their fields are filled once; only the moving ones are stepped per
// host sample. A target changed by another thread in the middle of a call is thus
// picked up from the next call on; changes through the event list start a call of
// their own.
struct SmootherSet {
    std::array<plarn::FloatParam*, kSmoothedCount> moving{};
    std::array<double ModuleInputs::*, kSmoothedCount> moving_field{};
    std::size_t moving_count = 0;

    SmootherSet(ParvolentParams& p, std::size_t side, ModuleInputs& in) noexcept {
        for (std::size_t j = 0; j < kSmoothedCount; ++j) {
            plarn::FloatParam& fp = (p.*kSmoothed[j].param)[side];
            const double current = fp.current();
            const bool resting =
                std::bit_cast<std::uint64_t>(current) == std::bit_cast<std::uint64_t>(fp.value()) &&
                (fp.style() == plarn::SmoothingStyle::Exponential || fp.style() == plarn::SmoothingStyle::None);
            if (resting) {
                in.*kSmoothed[j].field = static_cast<double>(static_cast<float>(current));
            } else {
                moving[moving_count] = &fp;
                moving_field[moving_count] = kSmoothed[j].field;
                ++moving_count;
            }
        }
    }

    // [audio-thread] One step of every moving smoother; answers whether any moved.
    [[gnu::always_inline]] bool step(ModuleInputs& in) noexcept {
        for (std::size_t j = 0; j < moving_count; ++j) {
            in.*moving_field[j] = static_cast<double>(static_cast<float>(moving[j]->smoothed_next()));
        }
        return moving_count != 0;
    }
};

inline OutputCoeffs output_coeffs(const ModuleCoeffs& c) noexcept {
    OutputCoeffs o;
    o.warm_blend = c.warm_blend;
    o.warm_drive = c.warm_drive;
    o.wet_gain = c.wet_gain;
    o.dry_weight = c.diff_dry_weight;
    o.wet_weight = c.diff_wet_weight;
    o.diff_mix_mode = c.diff_mix_mode;
    return o;
}

// Calls f with std::bool_constant<b>: a per-call flag becomes a constant of each copy
// of the loop f holds, so the loop carries no test of it.
template <class F>
[[gnu::always_inline]] inline void with_flag(bool b, F&& f) {
    if (b) {
        f(std::true_type{});
    } else {
        f(std::false_type{});
    }
}

// with_flag() over several flags: f gets one bool constant per flag, in order.
template <class F>
[[gnu::always_inline]] inline void with_flags(F&& f) {
    f();
}
template <class F, class... Rest>
[[gnu::always_inline]] inline void with_flags(F&& f, bool first, Rest... rest) {
    with_flag(first, [&](auto c) __attribute__((always_inline)) {
        with_flags([&](auto... cs) __attribute__((always_inline)) { f(c, cs...); }, rest...);
    });
}

// Out of line: the frame's loop keeps only the call on its rarely taken side.
[[gnu::noinline]] double guarded_sample(std::span<const double> s, std::uint64_t i) noexcept {
    return i < s.size() ? guard_input(s[i]) : 0.0;
}

void meter_sink_write(void* ctx, std::uint32_t id, float value) {
    (*static_cast<plarn::MeterWriter*>(ctx))(id, value);
}

// The module meters read from the last oversampled sample of the call.
void record_module_meters(ModuleMeterValues& meters, const ModuleSample& sample, double linked_gain_db) {
    meters.detector_level_db = sample.detector.level_db;
    meters.knee_width_db = sample.gain.knee_width;
    meters.static_gain_db = sample.gain.gain;
    meters.attack_ms = sample.envelope.attack_time_ms;
    meters.release_ms = sample.envelope.release_time_ms;
    meters.linked_gain_db = linked_gain_db;
}

}  // namespace

ParvolentDsp::ParvolentDsp() : lookahead_(4), feedback_delay_(2) {
    upsampler_.set_quality(applied_quality_);
    downsampler_.set_quality(applied_quality_);
}

void ParvolentDsp::reset_audio_state() noexcept {
    module_a_ = {};
    output_a_ = {};
    module_b_ = {};
    output_b_ = {};
    excess_peaks_ = {};
    meter_channels_ = {};
    telemetry_ = {};
    note_offset_ = 0.0;
    upsampler_.clear();
    downsampler_.clear();
    // The feedback line is sized for the settings by update_lookahead(), which a reset
    // calls next.
    const double f = static_cast<double>(std::max<std::uint64_t>(applied_factor_, 1));
    (void)lookahead_.ensure_capacity(
        tolvane::dsp::round_to_count(tolvane::dsp::kLongestLookaheadSeconds * sample_rate_ * f));
    lookahead_.clear();
    feedback_delay_.clear();
    coeff_cache_a_.valid = false;
    coeff_cache_b_.valid = false;
}

tolvane::dsp::LookaheadSetup ParvolentDsp::update_lookahead(const ParvolentParams& params, bool reinit,
                                                            double tempo) noexcept {
    const std::uint32_t factor = tolvane::dsp::oversampling_factor(params.oversampling.index());
    const tolvane::dsp::LookaheadSetup setup = tolvane::dsp::update_lookahead(
        lookahead_, feedback_delay_, lookahead_request(params, sample_rate_, factor, tempo), reinit);
    latency_ = setup.latency;
    return setup;
}

// Built twice, chosen once at load time: the AVX2 build's three-operand forms drop the
// register copies the per-sample arithmetic is full of. Contraction stays off, so both
// give the same bits. ThreadSanitizer's runtime is not up yet when the loader runs the
// clone resolver, so that build keeps the single default version.
#if defined(PARVOLENT_TSAN)
#define PARVOLENT_FRAME_CLONES
#else
#define PARVOLENT_FRAME_CLONES [[gnu::target_clones("avx2", "default")]]
#endif
PARVOLENT_FRAME_CLONES int ParvolentDsp::process(ParvolentParams& p,
                                                                    const plarn::AudioBuffer& buffer,
                          const plarn::LogicProcessContext& context) noexcept {
    const std::size_t n_in = buffer.inputs.size();
    const std::size_t n_out = buffer.outputs.size();
    if (n_in == 0 || n_out == 0) return 0;

    const bool mono = n_out == 1 || n_in == 1 || n_in == 3;
    p.mono_layout.store(mono ? 1 : 0, std::memory_order_relaxed);

    const std::uint32_t factor = tolvane::dsp::oversampling_factor(p.oversampling.index());
    const unsigned stages = static_cast<unsigned>(std::countr_zero(factor));
    const double rate = static_cast<double>(factor) * sample_rate_;
    if (factor != applied_factor_) {
        applied_factor_ = factor;
        (void)update_lookahead(p, true, effective_tempo(context.transport.tempo()));
    }
    const std::uint32_t quality = quality_in_use(p.oversampling_quality.index());
    if (quality != applied_quality_) {
        upsampler_.set_quality(quality);
        downsampler_.set_quality(quality);
        applied_quality_ = static_cast<std::uint8_t>(quality);
    }
    const bool collapsed = p.utilities_collapsed.load(std::memory_order_relaxed) != 0;
    const double tempo = effective_tempo(context.transport.tempo());

    // Once per call: the enumeration snapshot and everything derived from it.
    ModuleModes modes_a = module_modes(p, kModuleA, rate);
    ModuleModes modes_b = module_modes(p, kModuleB, rate);
    const bool dc_coupled = p.dc_coupling.value();
    const bool external_key = p.sidechain_feed_source.index() == 1;
    const bool sum_diff = p.routing_mode.index() == 1 && !mono;
    const double tuning_f32 = static_cast<double>(static_cast<float>(smoothed(p.master_tuning_hz)));
    const double tuning_plain = p.master_tuning_hz.value();

    FeedbackCallSetup fb;
    fb.a = feedback_module_setup(feedback_params(p, kModuleA), tuning_plain, tempo, rate);
    fb.b = feedback_module_setup(feedback_params(p, kModuleB), tuning_plain, tempo, rate);
    fb.oversampled_rate = rate;
    const CutoffSetup cut_a = cutoff_setup(p, kModuleA, note_offset_, tuning_f32);
    const CutoffSetup cut_b = cutoff_setup(p, kModuleB, note_offset_, tuning_f32);
    const StereoLinkWeights link = stereo_link_weights(p.stereo_mode[kModuleA].index(), p.stereo_mode[kModuleB].index());

    const bool equal_link = link.own == link.other;
    // Sizes the feedback line for this block's settings and tempo first (growing it
    // only when they reach further than it holds).
    const tolvane::dsp::LookaheadSetup look = update_lookahead(p, false, tempo);
    fb.longest = feedback_delay_.capacity() - 2;
    const double look_delay = look.lookahead_samples > 0.0001 ? look.lookahead_samples : 0.0;
    lookahead_.delay_a = look_delay;
    lookahead_.delay_b = look_delay;

    const MeterBallistics ballistics = meter_ballistics(sample_rate_);
    const double dc_coeff = dc_blocker_coeff(rate);
    const OutputCallSettings out_call{dc_coeff, dc_coupled};

    ExcessAccumulator excess;
    ModuleMeterValues meters_a;
    ModuleMeterValues meters_b;
    plarn::MeterWriter writer = context.meter_writer;
    const MeterSink sink{&meter_sink_write, &writer};

    const std::uint64_t frames = buffer.num_frames;
    auto publish = [&] {
        meters_a.auto_knee_db = module_a_.gain.auto_knee;
        meters_b.auto_knee_db = module_b_.gain.auto_knee;
        meters_a.feedback_delay_ms = feedback_delay_.delay_a * 1000.0 / rate;
        meters_b.feedback_delay_ms = feedback_delay_.delay_b * 1000.0 / rate;
        MeterPublication pub;
        pub.channels = &meter_channels_;
        pub.held_excess = &excess_peaks_;
        pub.call_excess = &excess;
        pub.module_a = &meters_a;
        pub.module_b = &meters_b;
        pub.collapsed = collapsed;
        publish_meters(pub, sink);
    };
    if (frames == 0) {
        publish();
        return 0;
    }

    // Channel use by channel counts alone (the layout index is never consulted).
    const std::span<const double> in0 = buffer.input(0);
    std::span<const double> main_r = in0;
    std::span<const double> side_l;
    std::span<const double> side_r;
    if (n_in == 2) {
        if (n_out == 1) {
            side_l = buffer.input(1);
            side_r = side_l;
        } else {
            main_r = buffer.input(1);
        }
    } else if (n_in == 3 || (n_in >= 4 && n_out == 1)) {
        side_l = buffer.input(1);
        side_r = buffer.input(2);
    } else if (n_in >= 4) {
        main_r = buffer.input(1);
        side_l = buffer.input(2);
        side_r = buffer.input(3);
    }
    const std::span<double> out0 = buffer.output(0);
    const std::span<double> out1 = n_out > 1 ? buffer.output(1) : std::span<double>{};
    // A channel shorter than the call reads 0 past its end; each sample goes through
    // guard_input(), unless the whole call's inputs are known to pass it unchanged.
    auto sample_at = [](std::span<const double> s, std::uint64_t i) noexcept { return guarded_sample(s, i); };
    bool full_inputs =
        in0.size() >= frames && main_r.size() >= frames && side_l.size() >= frames && side_r.size() >= frames;
    if (full_inputs) {
        const double* distinct[4] = {in0.data()};
        std::size_t count = 1;
        for (const double* c : {main_r.data(), side_l.data(), side_r.data()})
            if (std::find(distinct, distinct + count, c) == distinct + count) distinct[count++] = c;
        full_inputs = inputs_within_limit(distinct, count, frames);
    }

    // Telemetry is read by a modulated feedback delay every oversampled sample and
    // by a modulated filter cutoff once per host sample; otherwise it only has to be
    // right for the next call, so it is worked out at the call's last sample.
    auto fb_reads = [&](const FeedbackModuleSetup& s) {
        return s.mode >= kDelayCrest && !s.unmodulated;
    };
    const bool telemetry_each_sample = !external_key && (fb_reads(fb.a) || fb_reads(fb.b));
    auto cut_reads = [](const CutoffSetup& s) { return !s.unmodulated && s.mod_mode >= 2 && s.mod_mode <= 5; };
    const bool telemetry_each_host = cut_reads(cut_a) || cut_reads(cut_b);
    const bool fb_closed = !external_key && fb.a.mode == kDelayOff && fb.b.mode == kDelayOff;
    const std::uint32_t fb_slot_a = telemetry_index(fb.a.mode, 0);
    const std::uint32_t fb_slot_b = telemetry_index(fb.b.mode, 1);

    double* const look_ch[4] = {lookahead_.channel(0), lookahead_.channel(1), lookahead_.channel(2),
                                lookahead_.channel(3)};
    const std::uint64_t look_cap = lookahead_.capacity();
    const std::uint64_t look_mask = lookahead_.mask();
    FeedbackRing ring{feedback_delay_.channel(0), feedback_delay_.channel(1), feedback_delay_.capacity(),
                      feedback_delay_.mask()};

    // A staged run holds up to two host samples at 64x (128 oversampled samples): the
    // set-up of a run costs about as much as a few oversampled samples. The frame's
    // arrays take about 50 KB of stack.
    constexpr std::size_t kRunMax = tolvane::dsp::kMaxRunFrames;
    alignas(32) double up[kRunMax][4];
    alignas(32) double down[kRunMax][2];
    alignas(32) double host_frames[tolvane::dsp::kMaxOversampling][4];  // at 2x and up: 64 hosts at most
    alignas(32) double encoded[kRunMax][4];  // staged runs' sum/difference frames
    ModuleSample ms_a;
    ModuleSample ms_b;

    // The loop works on local copies of the states: stores through the channel and
    // ring pointers could otherwise alias them and force a reload after every write.
    ModuleState mod_a = module_a_;
    ModuleState mod_b = module_b_;
    OutputState out_a = output_a_;
    OutputState out_b = output_b_;
    std::array<double, 8> tel = telemetry_;
    std::array<MeterChannel, kMeterChannels> chan = meter_channels_;
    // Level meters of groups 0..5 are fed in batches after the module work, so their
    // twelve independent one-poles overlap instead of queueing behind the module path.
    // Room for a whole staged run at 1x, so that the batch does not cut it short.
    constexpr std::size_t kPendingMeters = kRunMax;
    constexpr std::size_t kMeteredChannels = 2 * kGroupOutput;
    double pending[kPendingMeters][kMeteredChannels];
    std::size_t pending_count = 0;
    auto flush_meters = [&]() noexcept {
        static_assert(kMeteredChannels % 4 == 0);
        for (std::size_t c = 0; c < kMeteredChannels; c += 4)
            MeterChannel::update_four(&chan[c], &pending[0][c], kMeteredChannels, pending_count, ballistics);
        pending_count = 0;
    };
    SmootherSet smoothers_a(p, kModuleA, modes_a.inputs);
    SmootherSet smoothers_b(p, kModuleB, modes_b.inputs);
    const ModuleHostCoeffs* ka = nullptr;
    const ModuleHostCoeffs* kb = nullptr;
    OutputCoeffs oc_a;
    OutputCoeffs oc_b;

    // The staged path: the oversampled samples of one host sample run step by step
    // across all of them (conditioning and detectors, logarithms, gain computer and
    // envelopes, linked gains, output stage) instead of sample by sample, so that the
    // logarithms and exponentials of different samples overlap instead of queueing
    // behind the recursions. That needs each key ahead of the module path: an external
    // key, or an internal one (the previous sample's wet signal, with both feedback
    // delays off and settled) that Feed Mix 100 % weighs by 0. Then each sample's
    // blend is taken to be the clipped input alone, and checked against the full
    // blend once the keys are known; should one differ (a non-finite key, or the sign
    // of a zero) the host sample is wound back and redone one sample at a time.
    const bool internal_closed = !external_key && fb_closed && feedback_delay_.delay_a == 0.0 &&
                                 feedback_delay_.delay_b == 0.0;
    const bool stage_call = staged_ && !telemetry_each_sample && (external_key || internal_closed);
    // The staged path's values, both modules side by side in each (A, B); two
    // consecutive samples make one aligned four-lane vector.
    struct alignas(32) StagedLanes {
        fast::Double2 v[kRunMax];
    };
    // One object, so that the loops reach every array from one base register.
    struct StagedValues {
        StagedLanes f, band, dry, clip_excess, clipped;  // conditioning
        StagedLanes level_power, crest, log_crest, level;  // detectors
        StagedLanes change;  // envelopes
        StagedLanes gain, wet;  // link and output stage
    } st;
    auto load4 = [](const StagedLanes& l, std::uint32_t k) __attribute__((always_inline)) {
        fast::Double4 v;
        __builtin_memcpy(&v, &l.v[k], sizeof v);
        return v;
    };
    auto store4 = [](StagedLanes& l, std::uint32_t k, fast::Double4 v) __attribute__((always_inline)) {
        __builtin_memcpy(&l.v[k], &v, sizeof v);
    };
    // What a staged run takes from both modules' coefficients, in lanes; formed again
    // only when either module's coefficients change, not for every run.
    struct RunConstants {
        fast::Double2 gain, mix, filter_q, rms_q, makeup;
        LaneMask response_lowpass, response_bandpass, function_band, function_multiband, input_peak, input_rms;
        GainPairSetup gain_pair;
        EnvelopePairModes envelope_modes;
        fast::Double2 fixed_release_ms, fixed_release_coeff, fixed_attack_ms, fixed_attack_coeff;
        OutputPairCoeffs out_pair;
        // The usual set-ups, each with a copy of its loop with the lane choices fixed:
        // "Sidechain" filtering and the magnitude into the gain computer; a downward
        // compressor with neither stage bypassed; Warm off and the wet signal out.
        bool plain_routing, compressor, plain_out;
    } rc;
    auto prepare_run_constants = [&] {
        const ModuleCoeffs& ca = ka->c;
        const ModuleCoeffs& cb = kb->c;
        rc.gain = fast::Double2{ca.input_gain, cb.input_gain};
        rc.mix = fast::Double2{ca.feed_mix, cb.feed_mix};
        rc.filter_q = fast::Double2{ca.filter_coeff, cb.filter_coeff};
        rc.rms_q = fast::Double2{ca.rms_coeff, cb.rms_coeff};
        rc.makeup = fast::Double2{ca.makeup_db, cb.makeup_db};
        rc.response_lowpass = lane_mask(ca.filter_response == kLowpass, cb.filter_response == kLowpass);
        rc.response_bandpass = lane_mask(ca.filter_response == kBandpass, cb.filter_response == kBandpass);
        rc.function_band = lane_mask(ca.filter_function == kMultiband || ca.filter_function == kDynEq,
                                     cb.filter_function == kMultiband || cb.filter_function == kDynEq);
        rc.function_multiband = lane_mask(ca.filter_function == kMultiband, cb.filter_function == kMultiband);
        rc.input_peak = lane_mask(ca.gc_input == kPeak, cb.gc_input == kPeak);
        rc.input_rms = lane_mask(ca.gc_input == kRms, cb.gc_input == kRms);
        rc.gain_pair = prepare_gain_pair(ca, ka->gain, cb, kb->gain);
        rc.envelope_modes = envelope_pair_modes(ca, cb);
        rc.fixed_release_ms = fast::Double2{ka->envelope.fixed_release_ms, kb->envelope.fixed_release_ms};
        rc.fixed_release_coeff = fast::Double2{ka->envelope.fixed_release_coeff, kb->envelope.fixed_release_coeff};
        rc.fixed_attack_ms = fast::Double2{ka->envelope.fixed_attack_ms, kb->envelope.fixed_attack_ms};
        rc.fixed_attack_coeff = fast::Double2{ka->envelope.fixed_attack_coeff, kb->envelope.fixed_attack_coeff};
        rc.out_pair = output_pair_coeffs(oc_a, oc_b);
        auto all = [](LaneMask m) { return (m[0] & m[1]) != 0; };
        auto none = [](LaneMask m) { return (m[0] | m[1]) == 0; };
        rc.plain_routing = none(rc.function_band) && none(rc.function_multiband) && none(rc.input_peak) &&
                           none(rc.input_rms);
        rc.compressor = none(rc.gain_pair.below) && all(rc.gain_pair.downward) && all(rc.envelope_modes.downward) &&
                        none(rc.envelope_modes.release_bypass) && none(rc.envelope_modes.attack_bypass);
        rc.plain_out = !rc.out_pair.any_warm && all(rc.out_pair.wet_out);
    };
    // Answers false, with every state as it was, when the run must be redone.
    auto staged_run = [&](std::uint32_t n, bool last_host, bool telemetry_now) __attribute__((always_inline)) {
        using fast::Double2;
        using fast::Double4;
        const ModuleCoeffs& ca = ka->c;
        const ModuleCoeffs& cb = kb->c;
        const Double2 gain2 = rc.gain;
        const Double2 mix2 = rc.mix;
        const Double2 q2 = rc.filter_q;

        // For the wind-back; the key filter's states stay in locals until the end.
        const ModuleState saved_a = mod_a;
        const ModuleState saved_b = mod_b;

        // Conditioning, detector filter and detector recursions.
        Double2 dci{mod_a.filter.dc_input, mod_b.filter.dc_input};
        Double2 dck{mod_a.filter.dc_key, mod_b.filter.dc_key};
        Double2 lp{mod_a.filter.lowpass, mod_b.filter.lowpass};
        Double2 bp{mod_a.filter.bandpass, mod_b.filter.bandpass};
        Double2 mean{mod_a.detector.mean, mod_b.detector.mean};
        Double2 peak{mod_a.detector.peak, mod_b.detector.peak};
        const Double2 rms_q = rc.rms_q;
        const LaneMask response_lowpass = rc.response_lowpass;
        const LaneMask response_bandpass = rc.response_bandpass;
        const LaneMask function_band = rc.function_band;
        const LaneMask function_multiband = rc.function_multiband;
        const LaneMask input_peak = rc.input_peak;
        const LaneMask input_rms = rc.input_rms;
        // Sum and difference formed ahead, into a copy: a redo reads the frames as
        // they came.
        const double (*frames_in)[4] = up;
        if (sum_diff) {
            for (std::uint32_t k = 0; k < n; ++k) {
                const StereoPair m = sum_diff_encode(up[k][0], up[k][1]);
                const StereoPair sc = sum_diff_encode(up[k][2], up[k][3]);
                encoded[k][0] = m.a;
                encoded[k][1] = m.b;
                encoded[k][2] = sc.a;
                encoded[k][3] = sc.b;
            }
            frames_in = encoded;
        }
        auto condition_run = [&](auto coupled_flag, auto external_flag, auto plain_flag)
                                 __attribute__((always_inline)) {
        constexpr bool kCoupled = decltype(coupled_flag)::value;
        constexpr bool kExternal = decltype(external_flag)::value;
        constexpr bool kPlain = decltype(plain_flag)::value;
        for (std::uint32_t k = 0; k < n; ++k) {
            const double main_a = frames_in[k][0], main_b = frames_in[k][1];
            const double key_a = frames_in[k][2], key_b = frames_in[k][3];
            const Double2 x{main_a, main_b};
            Double2 xb = x;
            if constexpr (!kCoupled) {
                const Double2 si = x + dc_coeff * (dci - x);
                xb = x - si;
                dci = si;
            }
            const Double2 y = xb * gain2;
            const Double2 clipped = detail::soft_clip2(y);
            Double2 d;
            if constexpr (kExternal) {
                const Double2 key{key_a, key_b};
                Double2 kd = key;
                if constexpr (!kCoupled) {
                    const Double2 sk = key + dc_coeff * (dck - key);
                    kd = key - sk;
                    dck = sk;
                }
                d = kd * (1.0 - mix2) + clipped * mix2;
            } else {
                d = clipped;
                st.clipped.v[k] = clipped;
            }
            lp = d + q2 * (lp - d);
            const Double2 h = d - lp;
            bp = h + q2 * (bp - h);
            // detail::split_bands(), detector_powers() and level_power() lane by lane.
            const Double2 f = response_lowpass ? lp : (response_bandpass ? bp : h);
            const Double2 e = f * f;
            mean = e + rms_q * (mean - e);
            peak = peak < e ? e : e + rms_q * (peak - e);
            const Double2 floor = mean < kDblMin ? Double2{kDblMin, kDblMin} : mean;
            const Double2 ratio = peak / floor;
            st.f.v[k] = f;
            if constexpr (kPlain) {
                st.band.v[k] = clipped;
                st.dry.v[k] = clipped;
            } else {
                st.band.v[k] = function_band ? f : clipped;
                st.dry.v[k] = function_multiband ? clipped - f : clipped;
            }
            st.clip_excess.v[k] = y - clipped;
            st.crest.v[k] = ratio < 1.0 ? Double2{1.0, 1.0} : ratio;
            if constexpr (kPlain) {
                st.level_power.v[k] = e;
            } else {
                st.level_power.v[k] = input_peak ? peak : (input_rms ? mean : e);
            }
        }
        };
        with_flags(condition_run, dc_coupled, external_key, rc.plain_routing);
        mod_a.detector = DetectorState{mean[0], peak[0]};
        mod_b.detector = DetectorState{mean[1], peak[1]};
        if (dc_coupled) dci = Double2{0.0, 0.0};

        // Logarithms: independent from sample to sample, two samples of both modules
        // in the four lanes of one vector, an odd last one in two. level_db_from_log()
        // lane by lane, which keeps the logarithm only above 1e-12 (so its normal-range
        // form serves); whether every crest factor of the run is finite on the way (C
        // is at least 1 or NaN).
        const std::uint32_t n_even = n & ~1U;
        fast::detail::Int4 crest_finite{-1, -1, -1, -1};
        for (std::uint32_t k = 0; k < n_even; k += 2) {
            const Double4 x = load4(st.level_power, k);
            const Double4 l = fast::log10_normal(x);
            store4(st.level, k, x > 1e-12 ? 20.0 * l * 0.5 : Double4{} + kLevelFloorDb);
            crest_finite &= load4(st.crest, k) < fast::detail::kInf;
        }
        bool all_crests_finite = (crest_finite[0] & crest_finite[1] & crest_finite[2] & crest_finite[3]) != 0;
        if (n_even != n) {
            const Double2 x = st.level_power.v[n - 1];
            const Double2 l = fast::log10_normal(x);
            st.level.v[n - 1] = x > 1e-12 ? 20.0 * l * 0.5 : Double2{kLevelFloorDb, kLevelFloorDb};
            all_crests_finite = all_crests_finite && st.crest.v[n - 1][0] < fast::detail::kInf &&
                                st.crest.v[n - 1][1] < fast::detail::kInf;
        }
        // ln C where the envelopes or the telemetry read it, or the crest factor is not
        // finite, else 0. Without crest-driven times and with finite crests alone, only
        // the telemetry's last sample needs it, and nothing reads the others.
        const bool crest_times = ka->reads_crest || kb->reads_crest;
        const std::uint32_t log_from = crest_times || !all_crests_finite ? 0 : n - 1;
        for (std::uint32_t k = log_from; k < n; ++k) {
            const Double2 crest = st.crest.v[k];
            const bool telemetry = telemetry_now && k + 1 == n;
            const bool log_a = telemetry || ka->reads_crest || !std::isfinite(crest[0]);
            const bool log_b = telemetry || kb->reads_crest || !std::isfinite(crest[1]);
            Double2 log_crest{0.0, 0.0};
            if (log_a || log_b) {
                const Double2 logs = fast::log(crest);
                if (log_a) log_crest[0] = logs[0];
                if (log_b) log_crest[1] = logs[1];
            }
            st.log_crest.v[k] = log_crest;
        }
        // Gain computer and envelopes, both modules in the two lanes throughout.
        const GainPairSetup& gain_pair = rc.gain_pair;
        const EnvelopePairModes& envelope_modes = rc.envelope_modes;
        Double2 auto_knee{mod_a.gain.auto_knee, mod_b.gain.auto_knee};
        Double2 release{mod_a.envelope.release, mod_b.envelope.release};
        Double2 attack{mod_a.envelope.attack, mod_b.envelope.attack};
        // With both crest weights 0 and every ln C finite (0 where it was not taken),
        // every sample's times are the fixed ones.
        const bool times_fixed = !crest_times && all_crests_finite;
        const Double2 fixed_release_ms = rc.fixed_release_ms;
        const Double2 fixed_release_coeff = rc.fixed_release_coeff;
        const Double2 fixed_attack_ms = rc.fixed_attack_ms;
        const Double2 fixed_attack_coeff = rc.fixed_attack_coeff;
        // Copies of the loop for fixed or crest-driven times, with or without an auto
        // knee, and for the compressor set-up, so that none is tested per sample. The
        // last sample runs on its own, so that only it keeps the values its record
        // needs.
        auto gain_envelope = [&](auto fixed_flag, const GainPairSetup& pair, const EnvelopePairModes& modes,
                                 std::uint32_t k, GainPairOutput& g, Double2& tr_out, Double2& ta_out)
                                 __attribute__((always_inline)) {
            g = compute_gain_pair(auto_knee, pair, st.level.v[k]);
            Double2 tr = fixed_release_ms, br = fixed_release_coeff, ta = fixed_attack_ms, ba = fixed_attack_coeff;
            if constexpr (!decltype(fixed_flag)::value) {
                EnvelopeTimes t_a;
                EnvelopeTimes t_b;
                envelope_times_pair({&mod_a.envelope, &ca, &ka->envelope, 0.0, st.log_crest.v[k][0]},
                                    {&mod_b.envelope, &cb, &kb->envelope, 0.0, st.log_crest.v[k][1]}, rate, t_a,
                                    t_b);
                tr = Double2{t_a.release_ms, t_b.release_ms};
                br = Double2{t_a.release_coeff, t_b.release_coeff};
                ta = Double2{t_a.attack_ms, t_b.attack_ms};
                ba = Double2{t_a.attack_coeff, t_b.attack_coeff};
            }
            st.change.v[k] = envelope_stages_pair(release, attack, modes, g.reduction, tr, br, ta, ba);
            tr_out = tr;
            ta_out = ta;
        };
        GainPairOutput last_gain;
        Double2 last_release_ms, last_attack_ms;
        with_flags(
            [&](auto fixed, auto automatic, auto compressing) __attribute__((always_inline)) {
                GainPairSetup pair = gain_pair;
                EnvelopePairModes modes = envelope_modes;
                pair.any_automatic = decltype(automatic)::value;
                if constexpr (decltype(compressing)::value) {
                    pair.below = LaneMask{0, 0};
                    pair.downward = LaneMask{-1, -1};
                    modes.downward = LaneMask{-1, -1};
                    modes.release_bypass = LaneMask{0, 0};
                    modes.attack_bypass = LaneMask{0, 0};
                }
                for (std::uint32_t k = 0; k + 1 < n; ++k) {
                    GainPairOutput g;
                    Double2 tr, ta;
                    gain_envelope(fixed, pair, modes, k, g, tr, ta);
                }
                gain_envelope(fixed, pair, modes, n - 1, last_gain, last_release_ms, last_attack_ms);
            },
            times_fixed, gain_pair.any_automatic, rc.compressor);
        mod_a.gain.auto_knee = auto_knee[0];
        mod_b.gain.auto_knee = auto_knee[1];
        mod_a.envelope.release = release[0];
        mod_b.envelope.release = release[1];
        mod_a.envelope.attack = attack[0];
        mod_b.envelope.attack = attack[1];
        // Linked gains as link_gains() and db_to_gain() form them: D_A = own P_A +
        // other P_B and D_B = other P_A + own P_B, the latter's sum taken the other way
        // round, which changes no bit; with equal weights D_B is then D_A itself. The
        // exponentials four lanes at a time.
        const Double2 makeup = rc.makeup;
        auto linked_db = [&](std::uint32_t k) __attribute__((always_inline)) {
            const Double2 pre = st.change.v[k] + makeup;
            const Double2 pre_swapped{pre[1], pre[0]};
            return link.own * pre + link.other * pre_swapped;
        };
        // The last sample's D of both modules, for the meters.
        const Double2 last_db = linked_db(n - 1);
        const std::uint32_t n_four = n & ~3U;
        if (equal_link) {
            // Both lanes hold the same D: one exponential per sample, four samples in
            // the lanes of one vector, formed straight from the changes of four samples
            // (the A lanes and the B lanes of two loads, in the sample order 0, 2, 1,
            // 3 that the unpacking gives), with the same operations per lane.
            const Double4 makeup_a = Double4{} + makeup[0];
            const Double4 makeup_b = Double4{} + makeup[1];
            for (std::uint32_t k = 0; k < n_four; k += 4) {
                const Double4 c01 = load4(st.change, k);
                const Double4 c23 = load4(st.change, k + 2);
                const Double4 pre_a = __builtin_shufflevector(c01, c23, 0, 4, 2, 6) + makeup_a;
                const Double4 pre_b = __builtin_shufflevector(c01, c23, 1, 5, 3, 7) + makeup_b;
                const Double4 g = fast::exp((link.own * pre_a + link.other * pre_b) * kDbToGain);
                store4(st.gain, k, __builtin_shufflevector(g, g, 0, 0, 2, 2));
                store4(st.gain, k + 2, __builtin_shufflevector(g, g, 1, 1, 3, 3));
            }
            // exp works lane by lane, so the padding of a short last vector touches
            // nothing.
            if (n_four != n) {
                Double4 d{};
                for (std::uint32_t j = 0; n_four + j < n; ++j) d[j] = linked_db(n_four + j)[0];
                const Double4 g = fast::exp(d * kDbToGain);
                for (std::uint32_t j = 0; n_four + j < n; ++j) st.gain.v[n_four + j] = Double2{g[j], g[j]};
            }
        } else {
            for (std::uint32_t k = 0; k < n_even; k += 2) {
                const Double2 d0 = linked_db(k);
                const Double2 d1 = linked_db(k + 1);
                store4(st.gain, k, fast::exp(Double4{d0[0], d0[1], d1[0], d1[1]} * kDbToGain));
            }
            if (n_even != n) st.gain.v[n - 1] = fast::exp(last_db * kDbToGain);
        }

        // Output stage, both modules in the lanes of one vector, with the keys of the
        // internal feed checked on the way. Its states and the excess peaks stay in
        // locals until every key has passed.
        const std::uint64_t look_start = lookahead_.write_position();
        const std::uint64_t fb_start = feedback_delay_.write_position();
        const OutputPairCoeffs& out_pair = rc.out_pair;
        OutputPairState out_state = OutputPairState::of(out_a, out_b);
        Double4 excess_pos{excess.peak[kClipPosA], excess.peak[kClipPosB], excess.peak[kLimitPosA],
                           excess.peak[kLimitPosB]};
        Double4 excess_neg{excess.peak[kClipNegA], excess.peak[kClipNegB], excess.peak[kLimitNegA],
                           excess.peak[kLimitNegB]};
        // The write positions stay in locals for the run. A key that breaks the
        // assumption is only looked for once the run is done: every sample written up
        // to it is exact, and those after it are written again by the redo before
        // anything reads them.
        std::uint64_t fb_write = fb_start;
        std::uint64_t look_write = look_start;
        const std::uint64_t fb_mask = ring.mask;
        using Bits = std::uint64_t __attribute__((vector_size(16)));
        Bits key_differs{0, 0};
        // Without lookahead the delayed band is the band itself; once both VCA
        // blockers agree, the undelayed path is the delayed one (see output_pair()).
        const Bits blockers_differ =
            std::bit_cast<Bits>(out_state.dc_vca) != std::bit_cast<Bits>(out_state.dc_vca_undelayed);
        const bool tracking = !(look_delay > 0.0) && (blockers_differ[0] | blockers_differ[1]) == 0;
        auto output_run = [&](auto external_flag, auto coupled_flag, auto look_flag, auto tracking_flag,
                              auto plain_flag) __attribute__((always_inline)) {
        constexpr bool kExternal = decltype(external_flag)::value;
        constexpr bool kCoupled = decltype(coupled_flag)::value;
        constexpr bool kLook = decltype(look_flag)::value;
        constexpr bool kTracking = decltype(tracking_flag)::value;
        const OutputCallSettings call{dc_coeff, kCoupled};
        OutputPairCoeffs coeffs = out_pair;
        if constexpr (decltype(plain_flag)::value) {
            coeffs.any_warm = false;
            coeffs.mix_out = LaneMask{0, 0};
            coeffs.wet_out = LaneMask{-1, -1};
        }
        for (std::uint32_t k = 0; k < n; ++k) {
            if constexpr (!kExternal) {
                const Double2 key = out_state.wet_undelayed;
                ring.ch0[fb_write] = key[0];
                ring.ch1[fb_write] = key[1];
                fb_write = (fb_write + 1) & fb_mask;
                Double2 kd = key;
                if constexpr (!kCoupled) {
                    const Double2 sk = key + dc_coeff * (dck - key);
                    kd = key - sk;
                    dck = sk;
                }
                // The blend at Feed Mix 100 % (the only one staged on this feed):
                // kd (1 - 1) + clipped 1, the product by 1 being clipped itself.
                const Double2 d = kd * 0.0 + st.clipped.v[k];
                key_differs |= std::bit_cast<Bits>(d) != std::bit_cast<Bits>(st.clipped.v[k]);
            }
            const Double2 x = st.band.v[k];
            const Double2 dry = st.dry.v[k];
            look_ch[0][look_write] = x[0];
            look_ch[1][look_write] = x[1];
            look_ch[2][look_write] = dry[0];
            look_ch[3][look_write] = dry[1];
            Double2 xd = x, dd = dry;
            if constexpr (kLook) {
                xd = Double2{ring_read(look_ch[0], look_cap, look_mask, look_write, look_delay),
                             ring_read(look_ch[1], look_cap, look_mask, look_write, look_delay)};
                dd = Double2{ring_read(look_ch[2], look_cap, look_mask, look_write, look_delay),
                             ring_read(look_ch[3], look_cap, look_mask, look_write, look_delay)};
            }
            look_write = (look_write + 1) & look_mask;

            const OutputPairSample o = output_pair<kTracking>(out_state, coeffs, call, st.gain.v[k], x, xd, dd);
            const Double2 clip_excess = st.clip_excess.v[k];
            const Double4 e{clip_excess[0], clip_excess[1], o.limiter_excess[0], o.limiter_excess[1]};
            excess_pos = e > excess_pos ? e : excess_pos;
            excess_neg = -e > excess_neg ? -e : excess_neg;
            down[k][0] = o.out[0];
            down[k][1] = o.out[1];
            st.wet.v[k] = o.wet_blocked;
        }
        };
        // Tracking only arises without lookahead, so its copies are only built there.
        with_flags(
            [&](auto ext, auto dc, auto plain) __attribute__((always_inline)) {
                if (look_delay > 0.0) {
                    output_run(ext, dc, std::true_type{}, std::false_type{}, plain);
                } else {
                    with_flag(tracking, [&](auto tracks) __attribute__((always_inline)) {
                        output_run(ext, dc, std::false_type{}, tracks, plain);
                    });
                }
            },
            external_key, dc_coupled, rc.plain_out);
        if ((key_differs[0] | key_differs[1]) != 0) {
            mod_a = saved_a;
            mod_b = saved_b;
            return false;
        }
        if (sum_diff) {
            for (std::uint32_t k = 0; k < n; ++k) {
                const StereoPair lr = sum_diff_decode(down[k][0], down[k][1]);
                down[k][0] = lr.a;
                down[k][1] = lr.b;
            }
        }
        lookahead_.set_write_position(look_write);
        feedback_delay_.set_write_position(fb_write);
        out_state.store(out_a, out_b);
        excess.peak[kClipPosA] = excess_pos[0];
        excess.peak[kClipPosB] = excess_pos[1];
        excess.peak[kLimitPosA] = excess_pos[2];
        excess.peak[kLimitPosB] = excess_pos[3];
        excess.peak[kClipNegA] = excess_neg[0];
        excess.peak[kClipNegB] = excess_neg[1];
        excess.peak[kLimitNegA] = excess_neg[2];
        excess.peak[kLimitNegB] = excess_neg[3];
        mod_a.filter.dc_input = dci[0];
        mod_b.filter.dc_input = dci[1];
        mod_a.filter.dc_key = dc_coupled ? 0.0 : dck[0];
        mod_b.filter.dc_key = dc_coupled ? 0.0 : dck[1];
        mod_a.filter.lowpass = lp[0];
        mod_b.filter.lowpass = lp[1];
        mod_a.filter.bandpass = bp[0];
        mod_b.filter.bandpass = bp[1];
        // The last sample's record, as the one-at-a-time path leaves it.
        const std::uint32_t last = n - 1;
        for (int m = 0; m < 2; ++m) {
            ModuleSample& ms = m == 0 ? ms_a : ms_b;
            ms.conditioned = ConditionedSample{st.f.v[last][m], st.band.v[last][m], st.dry.v[last][m],
                                               st.clip_excess.v[last][m]};
            const double f = st.f.v[last][m];
            const DetectorState& det = m == 0 ? mod_a.detector : mod_b.detector;
            ms.detector = DetectorReading{f * f, det.mean, det.peak, st.crest.v[last][m], st.log_crest.v[last][m],
                                          st.level.v[last][m]};
            ms.gain = GainComputerOutput{last_gain.reduction[m], last_gain.gain[m], last_gain.knee_width[m]};
            ms.envelope = EnvelopeOutput{st.change.v[last][m], last_attack_ms[m], last_release_ms[m]};
        }
        if (telemetry_now) {
            store_telemetry(tel.data(), read_telemetry(ms_a.detector, ms_a.envelope.gain_change_db),
                            read_telemetry(ms_b.detector, ms_b.envelope.gain_change_db));
        }
        if (last_host) {
            record_module_meters(meters_a, ms_a, last_db[0]);
            record_module_meters(meters_b, ms_b, last_db[1]);
        }
        return true;
    };

    // Runs of host samples that share their coefficients (no smoother moving, the
    // cutoffs fixed for the call) go through the staged path together: up to kRunMax
    // oversampled samples (what one converter call takes), and no more host samples
    // than the meter batch has room for.
    const bool chunk_hosts =
        stage_call && smoothers_a.moving_count == 0 && smoothers_b.moving_count == 0 && !telemetry_each_host;
    const std::uint64_t chunk_max = kRunMax / factor;
    for (std::uint64_t i = 0; i < frames;) {
        const double cutoff_a = cutoff_now(cut_a, tel, 0);
        const double cutoff_b = cutoff_now(cut_b, tel, 1);
        bool changed_a = std::bit_cast<std::uint64_t>(cutoff_a) !=
                         std::bit_cast<std::uint64_t>(modes_a.inputs.filter_cutoff_hz);
        bool changed_b = std::bit_cast<std::uint64_t>(cutoff_b) !=
                         std::bit_cast<std::uint64_t>(modes_b.inputs.filter_cutoff_hz);
        modes_a.inputs.filter_cutoff_hz = cutoff_a;
        modes_b.inputs.filter_cutoff_hz = cutoff_b;
        changed_a = smoothers_a.step(modes_a.inputs) || changed_a || ka == nullptr;
        if (changed_a) {
            ka = &coeff_cache_a_.update(modes_a.inputs);
            oc_a = output_coeffs(ka->c);
        }
        changed_b = smoothers_b.step(modes_b.inputs) || changed_b || kb == nullptr;
        if (changed_b) {
            kb = &coeff_cache_b_.update(modes_b.inputs);
            oc_b = output_coeffs(kb->c);
        }
        if (stage_call && (changed_a || changed_b)) prepare_run_constants();

        std::uint64_t hosts = 1;
        if (chunk_hosts) hosts = std::min<std::uint64_t>({chunk_max, frames - i, kPendingMeters - pending_count});
        for (std::uint64_t h = 0; h < hosts; ++h) {
            const std::uint64_t host = i + h;
            const double in_l = full_inputs ? in0[host] : sample_at(in0, host);
            const double in_r = full_inputs ? main_r[host] : sample_at(main_r, host);
            const double sc_l = full_inputs ? side_l[host] : sample_at(side_l, host);
            const double sc_r = full_inputs ? side_r[host] : sample_at(side_r, host);
            if (!collapsed) {
                double* const metered = pending[pending_count + h];
                metered[2 * kGroupInput] = in_l;
                metered[2 * kGroupInput + 1] = in_r;
                metered[2 * kGroupInputSumDiff] = mono ? 0.0 : 0.5 * (in_l + in_r);
                metered[2 * kGroupInputSumDiff + 1] = mono ? 0.0 : in_l - in_r;
            }
            // At 1x the frames are the module path's input; otherwise the upsampler's,
            // raised together below.
            double* const frame = factor == 1 ? up[h] : host_frames[h];
            frame[0] = in_l;
            frame[1] = in_r;
            frame[2] = sc_l;
            frame[3] = sc_r;
        }
        if (factor != 1) upsampler_.process_run(host_frames, hosts, stages, up);
        const bool chunk_last = i + hosts == frames;
        const bool staged = stage_call && (external_key || (ka->c.feed_mix == 1.0 && kb->c.feed_mix == 1.0)) &&
                            staged_run(static_cast<std::uint32_t>(hosts * factor), chunk_last,
                                       telemetry_each_host || chunk_last);

        for (std::uint64_t h = 0; h < hosts; ++h) {
            const std::uint64_t host = i + h;
            const bool last_host = host + 1 == frames;
            const std::uint64_t base = h * factor;
            double band_a = 0.0, band_b = 0.0, left = 0.0, right = 0.0;
            double wet_a = 0.0, wet_b = 0.0;
            double det_a = 0.0, det_b = 0.0;
            if (staged) {
                const std::uint64_t k = base + factor - 1;
                band_a = st.band.v[k][0];
                band_b = st.band.v[k][1];
                det_a = st.f.v[k][0];
                det_b = st.f.v[k][1];
                wet_a = st.wet.v[k][0];
                wet_b = st.wet.v[k][1];
                left = down[k][0];
                right = down[k][1];
            } else {
                for (std::uint32_t k = 0; k < factor; ++k) {
                const bool last_os = k + 1 == factor;
                double main_a = up[base + k][0], main_b = up[base + k][1], key_a = up[base + k][2], key_b = up[base + k][3];
                if (sum_diff) {
                    const StereoPair m = sum_diff_encode(main_a, main_b);
                    const StereoPair sc = sum_diff_encode(key_a, key_b);
                    main_a = m.a;
                    main_b = m.b;
                    key_a = sc.a;
                    key_b = sc.b;
                }
                if (fb_closed && feedback_delay_.delay_a == 0.0 && feedback_delay_.delay_b == 0.0) {
                    // Both delays "Off" and settled at 0: each key is the source just
                    // written, exactly what the full step reads back.
                    const std::uint64_t w = feedback_delay_.write_position();
                    ring.ch0[w] = out_a.wet_undelayed;
                    ring.ch1[w] = out_b.wet_undelayed;
                    feedback_delay_.advance();
                    key_a = out_a.wet_undelayed;
                    key_b = out_b.wet_undelayed;
                } else if (!external_key) {
                    const double ta = fb_slot_a < 8 ? tel[fb_slot_a] : 0.0;
                    const double tb = fb_slot_b < 8 ? tel[fb_slot_b] : 0.0;
                    const KeyPair keys = feedback_key_step(fb, ring, feedback_delay_.write_position(),
                                                           feedback_delay_.delay_a,
                                                           feedback_delay_.delay_b, ta, tb,
                                                           out_a.wet_undelayed, out_b.wet_undelayed);
                    feedback_delay_.advance();
                    key_a = keys.a;
                    key_b = keys.b;
                }

                const bool telemetry_read_now = telemetry_each_sample || (last_os && (telemetry_each_host || last_host));
                module_pair_step(mod_a, *ka, mod_b, *kb, rate, dc_coeff, dc_coupled, main_a, key_a, main_b, key_b,
                                 telemetry_read_now, ms_a, ms_b);
                if (telemetry_read_now) {
                    store_telemetry(tel.data(), read_telemetry(ms_a.detector, ms_a.envelope.gain_change_db),
                                    read_telemetry(ms_b.detector, ms_b.envelope.gain_change_db));
                }

                double d_a, d_b, v_a, v_b;
                if (equal_link) {
                    // Equal weights make both linked gains the same expression, so one
                    // conversion serves both modules (the default "Stereo" pair).
                    const double p_a = ms_a.envelope.gain_change_db + ka->c.makeup_db;
                    const double p_b = ms_b.envelope.gain_change_db + kb->c.makeup_db;
                    d_a = link.own * p_a + link.other * p_b;
                    d_b = d_a;
                    v_a = db_to_gain(d_a);
                    v_b = v_a;
                } else {
                    const LinkedGains linked = link_gains(link, ms_a.envelope.gain_change_db, ka->c.makeup_db,
                                                          ms_b.envelope.gain_change_db, kb->c.makeup_db);
                    d_a = linked.db_a;
                    d_b = linked.db_b;
                    v_a = linked.gain_a;
                    v_b = linked.gain_b;
                }

                // Lookahead: band and dry of both modules, delayed against the gains.
                const std::uint64_t look_write = lookahead_.write_position();
                const double x_a = ms_a.conditioned.band;
                const double x_b = ms_b.conditioned.band;
                look_ch[0][look_write] = x_a;
                look_ch[1][look_write] = x_b;
                look_ch[2][look_write] = ms_a.conditioned.dry;
                look_ch[3][look_write] = ms_b.conditioned.dry;
                double xd_a = x_a, xd_b = x_b, dd_a = ms_a.conditioned.dry, dd_b = ms_b.conditioned.dry;
                if (look_delay > 0.0) {
                    xd_a = ring_read(look_ch[0], look_cap, look_mask, look_write, look_delay);
                    xd_b = ring_read(look_ch[1], look_cap, look_mask, look_write, look_delay);
                    dd_a = ring_read(look_ch[2], look_cap, look_mask, look_write, look_delay);
                    dd_b = ring_read(look_ch[3], look_cap, look_mask, look_write, look_delay);
                }
                lookahead_.advance();

                const OutputSample oa = output_module(out_a, oc_a, out_call, v_a, x_a, xd_a, dd_a);
                const OutputSample ob = output_module(out_b, oc_b, out_call, v_b, x_b, xd_b, dd_b);
                excess.add(kClipPosA, kClipNegA, ms_a.conditioned.clip_excess);
                excess.add(kClipPosB, kClipNegB, ms_b.conditioned.clip_excess);
                excess.add(kLimitPosA, kLimitNegA, oa.limiter_excess);
                excess.add(kLimitPosB, kLimitNegB, ob.limiter_excess);

                if (sum_diff) {
                    const StereoPair lr = sum_diff_decode(oa.out, ob.out);
                    left = lr.a;
                    right = lr.b;
                } else {
                    left = oa.out;
                    right = ob.out;
                }
                down[base + k][0] = left;
                down[base + k][1] = right;

                if (last_os) {
                    band_a = x_a;
                    band_b = x_b;
                    wet_a = oa.wet_blocked;
                    wet_b = ob.wet_blocked;
                    if (last_host) {
                        record_module_meters(meters_a, ms_a, d_a);
                        record_module_meters(meters_b, ms_b, d_b);
                    }
                }
            }

                det_a = ms_a.conditioned.detector;
                det_b = ms_b.conditioned.detector;
            }

            if (!collapsed) {
                const bool one_out = n_out == 1;
                double* const metered = pending[pending_count];
                metered[2 * kGroupDry] = band_a;
                metered[2 * kGroupDry + 1] = one_out ? band_a : band_b;
                metered[2 * kGroupSidechain] = det_a;
                metered[2 * kGroupSidechain + 1] = one_out ? det_a : det_b;
                metered[2 * kGroupWet] = wet_a;
                metered[2 * kGroupWet + 1] = one_out ? wet_a : wet_b;
                metered[2 * kGroupOutputSumDiff] = mono ? 0.0 : 0.5 * (left + right);
                metered[2 * kGroupOutputSumDiff + 1] = mono ? 0.0 : left - right;
                if (++pending_count == kPendingMeters) flush_meters();
            }

            if (last_host) {
                meters_a.meter_slope = ka->c.meter_slope;
                meters_b.meter_slope = kb->c.meter_slope;
                meters_a.auto_attack_weight = ka->c.auto_attack_weight;
                meters_b.auto_attack_weight = kb->c.auto_attack_weight;
                meters_a.auto_release_weight = ka->c.auto_release_weight;
                meters_b.auto_release_weight = kb->c.auto_release_weight;
                meters_a.makeup_db = ka->c.makeup_db;
                meters_b.makeup_db = kb->c.makeup_db;
                meters_a.wet_gain_db = ka->c.wet_gain_db;
                meters_b.wet_gain_db = kb->c.wet_gain_db;
            }
        }
        // The run's output brought down in one go; at 1x the module path's output is
        // the host sample's.
        if (factor != 1) downsampler_.process_run(down, hosts, stages);
        for (std::uint64_t h = 0; h < hosts; ++h) {
            const std::uint64_t host = i + h;
            const double out_l = down[h][0];
            const double out_r = down[h][1];
            if (n_out == 1) {
                out0[host] = 0.5 * (out_l + out_r);
            } else {
                out0[host] = out_l;
                if (host < out1.size()) out1[host] = out_r;
            }
        }
        i += hosts;
    }

    flush_meters();
    module_a_ = mod_a;
    module_b_ = mod_b;
    output_a_ = out_a;
    output_b_ = out_b;
    telemetry_ = tel;
    meter_channels_ = chan;

    if (!collapsed) {
        MeterChannel& left_meter = meter_channels_[2 * kGroupOutput];
        MeterChannel& right_meter = meter_channels_[2 * kGroupOutput + 1];
        if (n_out > 1 && out1.size() >= frames) {
            MeterChannel::update_pair(left_meter, right_meter, out0.data(), out1.data(), frames, ballistics);
        } else {
            for (std::uint64_t i = 0; i < frames; ++i) {
                const double o0 = out0[i];
                left_meter.update(o0, ballistics);
                right_meter.update(n_out > 1 && i < out1.size() ? out1[i] : o0, ballistics);
            }
        }
    }
    publish();
    return 0;
}

}  // namespace parvolent::engine
