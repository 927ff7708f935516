#include "plugins/parvolent/dsp/parvolent_dsp.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "plarn/core/target_clones.hpp"
#include "plugins/parvolent/dsp/call_inputs.hpp"
#include "plugins/parvolent/dsp/call_keys.hpp"
#include "plugins/parvolent/dsp/feedback_path.hpp"
#include "plugins/parvolent/dsp/frame_calls.hpp"
#include "plugins/parvolent/dsp/input_guard.hpp"
#include "plugins/parvolent/dsp/meter_runs.hpp"
#include "plugins/parvolent/dsp/moving_lanes.hpp"
#include "plugins/parvolent/dsp/staged_path.hpp"
#include "plugins/parvolent/dsp/stereo_link.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

// The staged path's four-lane vectors stay inside the frame (see fast_math.hpp).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace parvolent::engine {

namespace {

constexpr std::size_t kModuleA = 0;
constexpr std::size_t kModuleB = 1;

std::uint32_t quality_in_use(std::uint32_t stored) noexcept { return stored <= 2 ? stored : 0; }

// The inputs of the coefficient fields the meters read (record_coeff_meters below):
// the slope, the makeup, the crest weights and the wet gain.
constexpr std::uint32_t kMeterCoeffInputs =
    kRatioBit | kThresholdBit | kOutputGainBit | kAutoAttackBit | kAutoReleaseBit | kWetGainBit;

// Cutoff of this host sample from the telemetry the last oversampled sample left.
inline double cutoff_now(const CutoffSetup& s, const std::array<double, 8>& telemetry, unsigned module) noexcept {
    if (s.unmodulated) return s.base_hz;
    return modulated_cutoff(s, telemetry_for_mode(telemetry.data(), module, s.mod_mode));
}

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

// Built twice, chosen once at load time: the AVX2 build's three-operand forms drop the
// register copies the per-sample arithmetic is full of.
PLARN_TARGET_CLONES int ParvolentDsp::process(ParvolentParams& p,
                                                                    const plarn::AudioBuffer& buffer,
                          const plarn::LogicProcessContext& context) noexcept {
    const std::size_t n_in = buffer.inputs.size();
    const std::size_t n_out = buffer.outputs.size();
    if (n_in == 0 || n_out == 0) return 0;

    // Before any value of the set is read: a write it does not count is seen next call.
    const std::uint64_t generation = p.generation().load();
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

    // Once per call: the enumeration snapshot and everything derived from it, or all of
    // it as it was last formed when no setting has moved since (only per-sample floats);
    // and, with every smoother still resting as then, the module inputs too.
    const std::array<std::uint64_t, 5> kept_key = {bits(rate), bits(tempo), bits(note_offset_), lookahead_.capacity(),
                                                  feedback_delay_.capacity()};
    const bool key_same = kept_call_.valid && same_key(kept_key, kept_call_.key);
    const bool kept = key_same && kept_call_.at_rest && kept_call_.generation == generation;
    const std::uint64_t settings = kept ? kept_call_.settings : p.settings_generation().load();  // as above
    const bool setup_kept = kept || (key_same && kept_call_.settings == settings);
    ModuleModes modes_a = setup_kept ? ModuleModes{kept_call_.inputs_a} : ModuleModes{};
    ModuleModes modes_b = setup_kept ? ModuleModes{kept_call_.inputs_b} : ModuleModes{};
    bool dc_coupled, external_key, routing_sum_diff;
    double tuning_f32;
    StereoLinkWeights link;
    bool tuning_rests = true;
    if (setup_kept) {
        dc_coupled = kept_call_.dc_coupled;
        external_key = kept_call_.external_key;
        routing_sum_diff = kept_call_.routing_sum_diff;
        tuning_f32 = kept_call_.tuning_f32;
        link = StereoLinkWeights{kept_call_.link_own, kept_call_.link_other};
        latency_ = setup_cache_.look.latency;
    } else {
        take_module_modes(modes_a, p, kModuleA, rate);
        take_module_modes(modes_b, p, kModuleB, rate);
        dc_coupled = p.dc_coupling.value();
        external_key = p.sidechain_feed_source.index() == 1;
        routing_sum_diff = p.routing_mode.index() == 1;
        tuning_rests = resting(p.master_tuning_hz);
        tuning_f32 = static_cast<double>(static_cast<float>(smoothed(p.master_tuning_hz)));
        link = stereo_link_weights(p.stereo_mode[kModuleA].index(), p.stereo_mode[kModuleB].index());
    }
    const bool sum_diff = routing_sum_diff && !mono;

    // Sizes the feedback line for this block's settings and tempo first (growing it
    // only when they reach further than it holds).
    const CallSetupCache& delays = setup_kept ? setup_cache_ : call_delay_setup(p, factor, tempo);
    FeedbackCallSetup fb;
    fb.a = delays.fb_a;
    fb.b = delays.fb_b;
    fb.oversampled_rate = rate;
    const CutoffSetup cut_a = setup_kept ? setup_cache_.cut[kModuleA] : call_cutoff_setup(p, kModuleA, tuning_f32);
    const CutoffSetup cut_b = setup_kept ? setup_cache_.cut[kModuleB] : call_cutoff_setup(p, kModuleB, tuning_f32);

    const bool equal_link = link.own == link.other;
    fb.longest = feedback_delay_.capacity() - 2;
    const double look_delay = delays.look.lookahead_samples > 0.0001 ? delays.look.lookahead_samples : 0.0;
    lookahead_.delay_a = look_delay;
    lookahead_.delay_b = look_delay;

    if (!setup_cache_.rate_valid || setup_cache_.rate_key[0] != bits(sample_rate_) ||
        setup_cache_.rate_key[1] != bits(rate)) {
        setup_cache_.ballistics = meter_ballistics(sample_rate_);
        setup_cache_.dc_coeff = dc_blocker_coeff(rate);
        setup_cache_.rate_key = {bits(sample_rate_), bits(rate)};
        setup_cache_.rate_valid = true;
    }
    const MeterBallistics ballistics = setup_cache_.ballistics;
    const double dc_coeff = setup_cache_.dc_coeff;
    const OutputCallSettings out_call{dc_coeff, dc_coupled};

    ExcessAccumulator excess;
    ModuleMeterValues meters_a;
    ModuleMeterValues meters_b;
    const plarn::MeterWriter writer = context.meter_writer;
    const WriterSink sink{&writer};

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
        publish_call_meters(pub, sink);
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
        // Each channel once, however the layout repeats them (without branches: a small
        // call pays for every one).
        const double* const c0 = in0.data();
        const double* const c1 = main_r.data();
        const double* const c2 = side_l.data();
        const double* const c3 = side_r.data();
        const double* distinct[4] = {c0};
        std::size_t count = 1;
        distinct[count] = c1;
        count += c1 != c0;
        distinct[count] = c2;
        count += c2 != c0 && c2 != c1;
        distinct[count] = c3;
        count += c3 != c0 && c3 != c1 && c3 != c2;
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
    // A cutoff modulated by the envelope telemetry holds still while the gain change
    // does (no gain reduction, or 24 dB and more).
    auto cut_reads_envelope = [&](const CutoffSetup& s) { return cut_reads(s) && s.mod_mode == 5; };
    const bool cut_env_a = cut_reads_envelope(cut_a);
    const bool cut_env_b = cut_reads_envelope(cut_b);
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
    // At 2x and up the upsampler's input (64 hosts at most), dead once a group is
    // raised; the group's staged runs then form their sum/difference frames there.
    alignas(32) double host_frames[kRunMax][4];
    double (*const encoded)[4] = host_frames;
    ModuleSample ms_a;
    ModuleSample ms_b;

    // The loop works on local copies of the states: stores through the channel and
    // ring pointers could otherwise alias them and force a reload after every write.
    ModuleState mod_a = module_a_;
    ModuleState mod_b = module_b_;
    OutputState out_a = output_a_;
    OutputState out_b = output_b_;
    std::array<double, 8> tel = telemetry_;
    // Level meters of groups 0..5 are fed in batches after the module work, so their
    // twelve independent one-poles overlap instead of queueing behind the module path.
    // The batch update holds the accumulators in registers, so they need no local copy.
    // Room for a whole staged run at 1x, so that the batch does not cut it short.
    constexpr std::size_t kPendingMeters = kRunMax;
    constexpr std::size_t kMeteredChannels = 2 * kGroupOutput;
    double pending[kPendingMeters][kMeteredChannels];
    std::size_t pending_count = 0;
    auto flush_meters = [&]() noexcept {
        static_assert(kMeteredChannels % 4 == 0);
        meter_batch(meter_channels_, pending, pending_count, ballistics);
        pending_count = 0;
    };
    SmootherSet smoothers_a = kept ? SmootherSet(SmootherSet::AllResting{}) : SmootherSet(p, kModuleA, modes_a.inputs);
    SmootherSet smoothers_b = kept ? SmootherSet(SmootherSet::AllResting{}) : SmootherSet(p, kModuleB, modes_b.inputs);
    const bool any_moving = smoothers_a.moving_count + smoothers_b.moving_count != 0;
    // A call keeps its set-up for the next, and one at rest its module inputs too, once
    // its coefficient caches hold them (after its first host sample; a call of no frames
    // forms none).
    enum class Keep : std::uint8_t { kNothing, kSetup, kWholeCall };
    const Keep keep = kept || !tuning_rests || !setup_cache_.lines_held ? Keep::kNothing
                      : !any_moving                                  ? Keep::kWholeCall
                      : setup_kept                                   ? Keep::kNothing
                                                                     : Keep::kSetup;
    if (!kept) {
        kept_call_.valid = setup_kept;
        kept_call_.at_rest = false;
        if (keep != Keep::kNothing) {
            kept_call_ = KeptCall{generation, settings, kept_key, setup_kept, false, modes_a.inputs, modes_b.inputs,
                                  tuning_f32, link.own, link.other, dc_coupled, external_key, routing_sum_diff};
        }
    }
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
    // The internal key through a feedback delay is read ahead of each run
    // (feedback_path.hpp). A delay shorter than a run sends it back to the frame below,
    // and the call's later runs go there straight away; a delay switched off and
    // settled at 0 would send every run back.
    const staged::DelayedFeed feed = staged::delayed_feed(fb, ring);
    auto settled_off = [](const FeedbackModuleSetup& s, double length) { return s.mode == kDelayOff && length == 0.0; };
    const bool delayed_feed = staged_ && !external_key && !internal_closed && feed.stageable &&
                              !settled_off(fb.a, feedback_delay_.delay_a) && !settled_off(fb.b, feedback_delay_.delay_b);
    bool delayed_tries = delayed_feed;
    // Built only for a call that reads the delayed feed: most calls never touch it (and
    // an empty std::optional of it would still be zeroed whole).
    static_assert(std::is_trivially_destructible_v<staged::LengthPredictor>);
    alignas(staged::LengthPredictor) unsigned char predictor_bytes[sizeof(staged::LengthPredictor)];
    staged::LengthPredictor* predictor = nullptr;
    if (delayed_feed) {
        predictor = ::new (predictor_bytes) staged::LengthPredictor;
        predictor->prepare(feed);
    }
    const bool stage_call =
        staged_ && (delayed_feed || (!telemetry_each_sample && (external_key || internal_closed)));
    staged::StagedValues st;
    // The slots of the call's last host sample that come from the coefficients.
    auto record_coeff_meters = [&]() noexcept __attribute__((always_inline)) {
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
    };
    // The lane constants are a function of both modules' coefficients alone, so a
    // call whose coefficients are those they were formed from takes them as they were
    // kept; the loops read a local copy, which no store through a channel pointer can
    // alias.
    static_assert(std::is_trivially_copyable_v<staged::RunConstants> &&
                  sizeof(staged::RunConstants) <= sizeof(RunConstantsCache::bytes) &&
                  alignof(staged::RunConstants) <= alignof(RunConstantsCache));
    static_assert(std::is_trivially_copyable_v<staged::MovingLanes> &&
                  sizeof(staged::MovingLanes) <= sizeof(MovingLanesStore::bytes) &&
                  alignof(staged::MovingLanes) <= alignof(MovingLanesStore));
    staged::MovingLanes& ml = *std::launder(reinterpret_cast<staged::MovingLanes*>(moving_lanes_.bytes.data()));
    staged::RunConstants rc;
    bool rc_formed = false;
    bool rc_refreshed = false;
    // The coefficients rc was last formed from: a run across moving smoothers steps
    // the caches on without forming rc again, so the call's end keeps rc under these.
    std::array<std::uint64_t, 2> rc_generations{};
    auto prepare_run_constants = [&] {
        const std::array<std::uint64_t, 2> generations{coeff_cache_a_.generation, coeff_cache_b_.generation};
        rc_generations = generations;
        if (rc_formed) {
            staged::refresh_run_values(rc, *ka, *kb, oc_a, oc_b);
            rc_refreshed = true;
            return;
        }
        if (run_constants_.valid && run_constants_.generations == generations) {
            copy_run_constants(rc, run_constants_.bytes.data());
        } else {
            staged::fill_run_constants(rc, *ka, *kb, oc_a, oc_b);
            // With smoothers moving, the next call's coefficients are seldom these,
            // so the copy kept stays the one of the last call at rest.
            if (!any_moving) {
                std::memcpy(run_constants_.bytes.data(), &rc, sizeof rc);
                run_constants_.generations = generations;
                run_constants_.valid = true;
            }
        }
        rc_formed = true;
    };
    // Answers false, with every state as it was, when the run must be redone.
    // The run starts at oversampled frame run_base of up and down.
    // cutoffs_held: the run spans host samples on the assumption that the envelope
    // telemetry, and with it each cutoff, holds the value it has at the run's start;
    // where it does not, the run is dropped before anything outside it has changed (the
    // caller redoes any such run that fails one host sample at a time).
    bool cutoff_runs_fit = true;  // no run held to its cutoff was too long for a delay
    auto staged_run = [&](std::uint64_t run_base, std::uint32_t n, bool last_host, bool telemetry_now,
                          const staged::MovingGroups& lanes, bool cutoffs_held) __attribute__((always_inline)) {
        using fast::Double2;
        using fast::Double4;

        // For the wind-back; the key filter's states stay in locals until the end.
        const ModuleState saved_a = mod_a;
        const ModuleState saved_b = mod_b;
        const double saved_length_a = feedback_delay_.delay_a;
        const double saved_length_b = feedback_delay_.delay_b;

        // Conditioning, detector filter and detector recursions.
        staged::ConditionState cs{Double2{mod_a.filter.dc_input, mod_b.filter.dc_input},
                                  Double2{mod_a.filter.dc_key, mod_b.filter.dc_key},
                                  Double2{mod_a.filter.lowpass, mod_b.filter.lowpass},
                                  Double2{mod_a.filter.bandpass, mod_b.filter.bandpass},
                                  Double2{mod_a.detector.mean, mod_b.detector.mean},
                                  Double2{mod_a.detector.peak, mod_b.detector.peak},
                                  Double2{excess.peak[kClipPosA], excess.peak[kClipPosB]},
                                  Double2{excess.peak[kClipNegA], excess.peak[kClipNegB]}};
        // Sum and difference formed ahead, into a copy: a redo reads the frames as
        // they came.
        const double (*const run_up)[4] = up + run_base;
        double (*const run_down)[2] = down + run_base;
        const double (*frames_in)[4] = run_up;
        // The delayed feed's chain forms the main pair's itself, and reads no sidechain.
        if (sum_diff && !delayed_feed) {
            for (std::uint32_t k = 0; k < n; ++k) {
                const StereoPair m = sum_diff_encode(run_up[k][0], run_up[k][1]);
                const StereoPair sc = sum_diff_encode(run_up[k][2], run_up[k][3]);
                encoded[k][0] = m.a;
                encoded[k][1] = m.b;
                encoded[k][2] = sc.a;
                encoded[k][3] = sc.b;
            }
            frames_in = encoded;
        }
        // The plain routing keeps the band alone (see StagedValues::dry_lanes()); the
        // delayed feed's conditioning keeps all three.
        const bool band_is_dry = rc.plain_routing && !delayed_feed;
        if (delayed_feed) {
            double length_a = feedback_delay_.delay_a;
            double length_b = feedback_delay_.delay_b;
            if (!staged::condition_delayed(st, frames_in, n, dc_coeff, rc, cs, dc_coupled, sum_diff, feed,
                                           feedback_delay_.write_position(),
                                           Double2{out_a.wet_undelayed, out_b.wet_undelayed}, length_a, length_b,
                                           tel.data(), *predictor)) {
                // Too long a run for the delay: as runs of one host sample it may fit.
                if (cutoffs_held) {
                    cutoff_runs_fit = false;
                } else {
                    delayed_tries = false;
                }
                return false;
            }
            feedback_delay_.delay_a = length_a;
            feedback_delay_.delay_b = length_b;
        } else {
            staged::condition(st, frames_in, n, dc_coeff, rc, cs, dc_coupled, external_key, ml, lanes.condition);
        }
        mod_a.detector = DetectorState{cs.mean[0], cs.peak[0]};
        mod_b.detector = DetectorState{cs.mean[1], cs.peak[1]};
        if (dc_coupled) cs.dci = Double2{0.0, 0.0};

        const staged::LevelsOutcome levels =
            staged::levels(st, n, *ka, *kb, telemetry_now, mod_a.envelope, mod_b.envelope);
        GainPairOutput last_gain;
        Double2 last_release_ms, last_attack_ms;
        staged::gain_envelopes(st, n, rc, mod_a, mod_b, *ka, *kb, rate, levels, last_gain, last_release_ms,
                               last_attack_ms, ml, lanes.gain);
        if (cutoffs_held) {
            // The envelope telemetry each later host sample's cutoff reads, as
            // read_telemetry() forms it, against the one the run's cutoff came from.
            if ((cut_env_a && !envelope_held(st.change, 0, tel[kEnvelopeA], factor, n)) ||
                (cut_env_b && !envelope_held(st.change, 1, tel[kEnvelopeB], factor, n))) {
                mod_a = saved_a;
                mod_b = saved_b;
                feedback_delay_.delay_a = saved_length_a;
                feedback_delay_.delay_b = saved_length_b;
                return false;
            }
        }
        const Double2 last_db = staged::linked_gains(st, n, rc.makeup, link, ml, lanes.makeup);

        // Output stage, both modules in the lanes of one vector, with the keys of the
        // internal feed checked on the way. Its states and the excess peaks stay in
        // locals until every key has passed.
        const std::uint64_t look_start = lookahead_.write_position();
        const std::uint64_t fb_start = feedback_delay_.write_position();
        OutputPairState out_state = OutputPairState::of(out_a, out_b);
        LimitPeaks limit_peaks{Double2{excess.peak[kLimitPosA], excess.peak[kLimitPosB]},
                               Double2{excess.peak[kLimitNegA], excess.peak[kLimitNegB]}};
        // The write positions stay in locals for the run. A key that breaks the
        // assumption is only looked for once the run is done: every sample written up
        // to it is exact, and those after it are written again by the redo before
        // anything reads them.
        std::uint64_t fb_write = fb_start;
        std::uint64_t look_write = look_start;
        const bool key_differs = staged::output(st, n, rc, out_state, limit_peaks, cs.dck, dc_coeff, ring,
                                                fb_write, look_ch, look_cap, look_mask, look_write, look_delay, run_down,
                                                external_key, dc_coupled, ml, lanes.output, delayed_feed, band_is_dry);
        if (key_differs) {
            mod_a = saved_a;
            mod_b = saved_b;
            return false;
        }
        if (sum_diff) {
            for (std::uint32_t k = 0; k < n; ++k) {
                const StereoPair lr = sum_diff_decode(run_down[k][0], run_down[k][1]);
                run_down[k][0] = lr.a;
                run_down[k][1] = lr.b;
            }
        }
        lookahead_.set_write_position(look_write);
        feedback_delay_.set_write_position(fb_write);
        out_state.store(out_a, out_b);
        excess.peak[kClipPosA] = cs.clip_pos[0];
        excess.peak[kClipPosB] = cs.clip_pos[1];
        excess.peak[kLimitPosA] = limit_peaks.pos[0];
        excess.peak[kLimitPosB] = limit_peaks.pos[1];
        excess.peak[kClipNegA] = cs.clip_neg[0];
        excess.peak[kClipNegB] = cs.clip_neg[1];
        excess.peak[kLimitNegA] = limit_peaks.neg[0];
        excess.peak[kLimitNegB] = limit_peaks.neg[1];
        mod_a.filter.dc_input = cs.dci[0];
        mod_b.filter.dc_input = cs.dci[1];
        mod_a.filter.dc_key = dc_coupled ? 0.0 : cs.dck[0];
        mod_b.filter.dc_key = dc_coupled ? 0.0 : cs.dck[1];
        mod_a.filter.lowpass = cs.lp[0];
        mod_b.filter.lowpass = cs.lp[1];
        mod_a.filter.bandpass = cs.bp[0];
        mod_b.filter.bandpass = cs.bp[1];
        // The last sample's record, as the one-at-a-time path leaves it; only the
        // telemetry and the meters read it, so a run that feeds neither skips it.
        if (telemetry_now || last_host) [[unlikely]] {
            const std::uint32_t last = n - 1;
            for (int m = 0; m < 2; ++m) {
                ModuleSample& ms = m == 0 ? ms_a : ms_b;
                // The clip excess is taken into the peaks on the way and read from
                // no record.
                ms.conditioned = ConditionedSample{st.f.v[last][m], st.band.v[last][m],
                                                   st.dry_lanes(band_is_dry).v[last][m], 0.0};
                const double f = st.f.v[last][m];
                const DetectorState& det = m == 0 ? mod_a.detector : mod_b.detector;
                ms.detector = DetectorReading{f * f, det.mean, det.peak, st.crest.v[last][m], st.log_crest.v[last][m],
                                              st.level.v[last][m]};
                ms.gain = GainComputerOutput{last_gain.reduction[m], last_gain.gain[m], last_gain.knee_width[m]};
                ms.envelope = EnvelopeOutput{st.change.v[last][m], last_attack_ms[m], last_release_ms[m]};
            }
            if (telemetry_now) {
                TelemetryReading t_a;
                TelemetryReading t_b;
                read_telemetry_pair(ms_a.detector, ms_a.envelope.gain_change_db, ms_b.detector,
                                    ms_b.envelope.gain_change_db, t_a, t_b);
                store_telemetry(tel.data(), t_a, t_b);
            }
            if (last_host) {
                record_module_meters(meters_a, ms_a, last_db[0]);
                record_module_meters(meters_b, ms_b, last_db[1]);
            }
        }
        return true;
    };

    // The host samples go in groups of up to kRunMax oversampled samples (what one
    // converter call takes; no more host samples than the meter batch has room for),
    // raised and brought down together. Within a group, runs of host samples that
    // share their coefficients (no smoother moving, the cutoffs fixed for the call) go
    // through the staged path together; otherwise each host sample is a run of its
    // own, its coefficients stepped before it.
    const bool chunk_hosts =
        stage_call && smoothers_a.moving_count == 0 && smoothers_b.moving_count == 0 && !telemetry_each_host;
    // With smoothers moving, runs of host samples still go together when every
    // moving input feeds only values the staged steps can read per sample
    // (moving_lanes.hpp); the smoothers of a run are stepped ahead.
    const std::uint32_t moving_bits = smoothers_a.moving_bits | smoothers_b.moving_bits;
    const bool lane_runs = factor <= staged::kLaneFactorMax && stage_call && !delayed_feed && !chunk_hosts &&
                           !telemetry_each_host &&
                           (moving_bits & ~staged::kLaneInputs) == 0 &&
                           (external_key || (moving_bits & kFeedMixBit) == 0);
    const staged::MovingGroups lane_groups = staged::moving_groups(moving_bits);
    // With smoothers at rest and every modulated cutoff reading the envelope, a host
    // sample whose cutoff did not change starts a run of the group's remaining host
    // samples, held to that cutoff (see staged_run); a miss is redone as runs of one.
    const bool cutoff_runs = stage_call && smoothers_a.moving_count == 0 && smoothers_b.moving_count == 0 &&
                             telemetry_each_host && (cut_env_a || !cut_reads(cut_a)) &&
                             (cut_env_b || !cut_reads(cut_b));
    bool cutoff_redo = false;
    const std::uint64_t chunk_max = kRunMax / factor;
    // Where the runs stay one host sample long with smoothers moving, the smoothers of
    // a group are stepped ahead at its first host sample all the same (side by side,
    // four to a vector), and each later host sample takes its values from there.
    const bool ahead_each = !lane_runs && !chunk_hosts && chunk_max <= staged::kLaneHosts &&
                            smoothers_a.moving_count + smoothers_b.moving_count != 0;
    staged::LaneSeries ahead_a[kSmoothedCount];
    staged::LaneSeries ahead_b[kSmoothedCount];
    // Inputs within the guard's limit at 1x, metered and in stereo.
    const bool plain_inputs = full_inputs && factor == 1 && !collapsed && !mono;
    for (std::uint64_t i = 0; i < frames;) {
        const std::uint64_t hosts = std::min<std::uint64_t>({chunk_max, frames - i, kPendingMeters - pending_count});
        if (plain_inputs) {
            // The usual case in a loop of its own, without the tests of the others:
            // four host samples of each channel to a vector, turned into four frames
            // and four meter rows (the sum and difference formed lane by lane).
            using fast::Double4;
            std::uint64_t h = 0;
            for (; h + 4 <= hosts; h += 4) {
                const std::uint64_t host = i + h;
                Double4 l, r, a, b;
                std::memcpy(&l, in0.data() + host, sizeof l);
                std::memcpy(&r, main_r.data() + host, sizeof r);
                std::memcpy(&a, side_l.data() + host, sizeof a);
                std::memcpy(&b, side_r.data() + host, sizeof b);
                const Double4 sum = 0.5 * (l + r);
                const Double4 diff = l - r;
                const Double4 lr02 = __builtin_shufflevector(l, r, 0, 4, 2, 6);
                const Double4 lr13 = __builtin_shufflevector(l, r, 1, 5, 3, 7);
                const Double4 ab02 = __builtin_shufflevector(a, b, 0, 4, 2, 6);
                const Double4 ab13 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
                const Double4 sd02 = __builtin_shufflevector(sum, diff, 0, 4, 2, 6);
                const Double4 sd13 = __builtin_shufflevector(sum, diff, 1, 5, 3, 7);
                static_assert(kGroupInputSumDiff == kGroupInput + 1);
                auto put = [](double* to, Double4 v) __attribute__((always_inline)) { std::memcpy(to, &v, sizeof v); };
                double(*const metered)[kMeteredChannels] = pending + pending_count + h;
                put(up[h], __builtin_shufflevector(lr02, ab02, 0, 1, 4, 5));
                put(up[h + 1], __builtin_shufflevector(lr13, ab13, 0, 1, 4, 5));
                put(up[h + 2], __builtin_shufflevector(lr02, ab02, 2, 3, 6, 7));
                put(up[h + 3], __builtin_shufflevector(lr13, ab13, 2, 3, 6, 7));
                put(metered[0] + 2 * kGroupInput, __builtin_shufflevector(lr02, sd02, 0, 1, 4, 5));
                put(metered[1] + 2 * kGroupInput, __builtin_shufflevector(lr13, sd13, 0, 1, 4, 5));
                put(metered[2] + 2 * kGroupInput, __builtin_shufflevector(lr02, sd02, 2, 3, 6, 7));
                put(metered[3] + 2 * kGroupInput, __builtin_shufflevector(lr13, sd13, 2, 3, 6, 7));
            }
            for (; h < hosts; ++h) {
                const std::uint64_t host = i + h;
                const double in_l = in0[host];
                const double in_r = main_r[host];
                double* const metered = pending[pending_count + h];
                metered[2 * kGroupInput] = in_l;
                metered[2 * kGroupInput + 1] = in_r;
                metered[2 * kGroupInputSumDiff] = 0.5 * (in_l + in_r);
                metered[2 * kGroupInputSumDiff + 1] = in_l - in_r;
                up[h][0] = in_l;
                up[h][1] = in_r;
                up[h][2] = side_l[host];
                up[h][3] = side_r[host];
            }
        }
        for (std::uint64_t h = 0; h < hosts && !plain_inputs; ++h) {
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

        for (std::uint64_t run = 0; run < hosts;) {
            const double cutoff_a = cutoff_now(cut_a, tel, 0);
            const double cutoff_b = cutoff_now(cut_b, tel, 1);
            const bool cutoff_changed_a = std::bit_cast<std::uint64_t>(cutoff_a) !=
                                          std::bit_cast<std::uint64_t>(modes_a.inputs.filter_cutoff_hz);
            const bool cutoff_changed_b = std::bit_cast<std::uint64_t>(cutoff_b) !=
                                          std::bit_cast<std::uint64_t>(modes_b.inputs.filter_cutoff_hz);
            modes_a.inputs.filter_cutoff_hz = cutoff_a;
            modes_b.inputs.filter_cutoff_hz = cutoff_b;
            bool moved_a, moved_b;
            if (ahead_each && run != 0) {
                smoothers_a.load_ahead(modes_a.inputs, ahead_a, run);
                smoothers_b.load_ahead(modes_b.inputs, ahead_b, run);
                moved_a = smoothers_a.moving_count != 0;
                moved_b = smoothers_b.moving_count != 0;
            } else {
                moved_a = smoothers_a.step(modes_a.inputs);
                moved_b = smoothers_b.step(modes_b.inputs);
                if (ahead_each && hosts > 1) {
                    SmootherSet::step_ahead_pair(smoothers_a, ahead_a, modes_a.inputs, smoothers_b, ahead_b,
                                                 modes_b.inputs, hosts);
                }
            }
            // The first update of a call compares every input; later ones only the
            // moving smoothers' and the cutoff, the rest being fixed for the call.
            const bool changed_a = moved_a || cutoff_changed_a || ka == nullptr;
            // A kept call's inputs are those the caches were last updated from, but for
            // the cutoff.
            if (changed_a) {
                const std::uint32_t may_change =
                    ka == nullptr ? kAllCoeffInputs : smoothers_a.moving_bits | (cutoff_changed_a ? kCutoffBit : 0u);
                ka = kept && ka == nullptr ? &coeff_cache_a_.update_cutoff_only(modes_a.inputs)
                                           : &coeff_cache_a_.update(modes_a.inputs, may_change);
                oc_a = output_coeffs(ka->c);
            }
            const bool changed_b = moved_b || cutoff_changed_b || kb == nullptr;
            if (changed_b) {
                const std::uint32_t may_change =
                    kb == nullptr ? kAllCoeffInputs : smoothers_b.moving_bits | (cutoff_changed_b ? kCutoffBit : 0u);
                kb = kept && kb == nullptr ? &coeff_cache_b_.update_cutoff_only(modes_b.inputs)
                                           : &coeff_cache_b_.update(modes_b.inputs, may_change);
                oc_b = output_coeffs(kb->c);
            }
            if (stage_call && (changed_a || changed_b)) prepare_run_constants();

            const bool stage_run =
                stage_call &&
                (external_key || (delayed_feed ? delayed_tries : ka->c.feed_mix == 1.0 && kb->c.feed_mix == 1.0));
            const bool held = stage_run && cutoff_runs && cutoff_runs_fit && !cutoff_redo && !cutoff_changed_a &&
                              !cutoff_changed_b && hosts - run > 1;
            cutoff_redo = false;
            const std::uint64_t run_hosts =
                chunk_hosts || held
                    ? hosts - run
                    : (lane_runs ? std::min<std::uint64_t>(hosts - run, staged::kLaneHosts) : 1);
            const std::uint64_t run_base = run * factor;
            const bool run_last = i + run + run_hosts == frames;
            const bool laned = lane_runs && run_hosts > 1;
            if (laned) {
                // This host sample's values are in place; the others' are stepped ahead,
                // and the lanes formed from them.
                SmootherSet::step_ahead_pair(smoothers_a, ahead_a, modes_a.inputs, smoothers_b, ahead_b,
                                             modes_b.inputs, run_hosts);
                staged::fill_lanes(ml, lane_groups, rc, smoothers_a.lane_source(modes_a.inputs, ahead_a),
                                   smoothers_b.lane_source(modes_b.inputs, ahead_b),
                                   static_cast<std::uint32_t>(run_hosts), factor);
            }
            const bool staged =
                stage_run &&
                staged_run(run_base, static_cast<std::uint32_t>(run_hosts * factor), run_last,
                           telemetry_each_host || run_last || delayed_feed,
                           laned ? lane_groups : staged::MovingGroups{}, held);
            if (held && !staged) {
                // Redone from the same host sample as a run of one.
                cutoff_redo = true;
                continue;
            }
            // The coefficients of the run's last host sample, for the meters; a run
            // wound back forms each host sample's again as it redoes it. Only the
            // inputs the meters read are brought to that host sample: the others stay
            // as the cache holds them (its inputs with them), and the next call's
            // first update compares every input.
            if (laned && staged && run_last) {
                const std::uint32_t meter_a = smoothers_a.moving_bits & kMeterCoeffInputs;
                const std::uint32_t meter_b = smoothers_b.moving_bits & kMeterCoeffInputs;
                if (meter_a != 0) {
                    smoothers_a.load_ahead(modes_a.inputs, ahead_a, run_hosts - 1, meter_a);
                    ka = &coeff_cache_a_.update(modes_a.inputs, meter_a);
                }
                if (meter_b != 0) {
                    smoothers_b.load_ahead(modes_b.inputs, ahead_b, run_hosts - 1, meter_b);
                    kb = &coeff_cache_b_.update(modes_b.inputs, meter_b);
                }
            }

            // A staged run over the whole group feeds the level meters from where its
            // values lie, instead of copying each host sample's into the batch. Only
            // up to 4x, where a group is 32 host samples or more: the short groups of
            // the higher factors would pay a batch's set-up for a few host samples.
            if (staged && factor <= 4 && run_hosts == hosts && (collapsed || (!mono && n_out > 1))) {
                if (!collapsed) {
                    meter_run_in_place(meter_channels_, pending, pending_count, hosts, st, down, factor, ballistics);
                    pending_count = 0;
                }
                if (run_last) record_coeff_meters();
                run += run_hosts;
                continue;
            }

            for (std::uint64_t h = run; h < run + run_hosts; ++h) {
                const std::uint64_t host = i + h;
                const bool last_host = host + 1 == frames;
                const std::uint64_t base = h * factor;
                double band_a = 0.0, band_b = 0.0, left = 0.0, right = 0.0;
                double wet_a = 0.0, wet_b = 0.0;
                double det_a = 0.0, det_b = 0.0;
                if (laned && !staged && h > run) {
                    smoothers_a.load_ahead(modes_a.inputs, ahead_a, h - run);
                    smoothers_b.load_ahead(modes_b.inputs, ahead_b, h - run);
                    ka = &coeff_cache_a_.update(modes_a.inputs, smoothers_a.moving_bits);
                    kb = &coeff_cache_b_.update(modes_b.inputs, smoothers_b.moving_bits);
                    oc_a = output_coeffs(ka->c);
                    oc_b = output_coeffs(kb->c);
                }
                if (staged) {
                    const std::uint64_t k = base + factor - 1;
                    const std::uint64_t ks = k - run_base;  // the staged values start at the run
                    band_a = st.band.v[ks][0];
                    band_b = st.band.v[ks][1];
                    det_a = st.f.v[ks][0];
                    det_b = st.f.v[ks][1];
                    wet_a = st.wet.v[ks][0];
                    wet_b = st.wet.v[ks][1];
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

                if (last_host) record_coeff_meters();
            }
            run += run_hosts;
        }
        // The group's output brought down in one go; at 1x the module path's output is
        // the host sample's.
        if (factor != 1) downsampler_.process_run(down, hosts, stages);
        // As the input loop: the output channels never overlap the frame's arrays (and
        // where the two outputs are one, the second store lands last, as in order).
#pragma GCC ivdep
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

    if (pending_count != 0) flush_meters();
    if (keep != Keep::kNothing) {
        kept_call_.valid = true;
        kept_call_.at_rest = keep == Keep::kWholeCall;
    }
    if (rc_refreshed) {
        // Formed again within the call: kept for the coefficients it ended with.
        std::memcpy(run_constants_.bytes.data(), &rc, sizeof rc);
        run_constants_.generations = rc_generations;
    }
    module_a_ = mod_a;
    module_b_ = mod_b;
    output_a_ = out_a;
    output_b_ = out_b;
    telemetry_ = tel;

    if (!collapsed) {
        meter_output(meter_channels_, out0.data(), n_out > 1 ? out1 : out0, frames, ballistics);
    }
    publish();
    return 0;
}

}  // namespace parvolent::engine
