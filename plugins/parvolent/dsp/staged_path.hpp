#pragma once
// The engine's staged path: the oversampled samples of a run (one host sample, or a
// run of host samples sharing their coefficients) go step by step across all of them
// (conditioning and detectors, logarithms, gain computer and envelopes, linked gains,
// output stage) instead of sample by sample, so that the logarithms and exponentials
// of different samples overlap instead of queueing behind the recursions. Each step
// matches the one-sample-at-a-time frame (module_path.hpp, output_stage.hpp) bit for
// bit; ParvolentDsp::process() runs the steps and winds a run back when its keys
// break the assumption.
//
// Every function is always inlined into the frame, so the four-lane vectors never
// cross a call.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "plugins/parvolent/dsp/fast_math.hpp"
#include "plugins/parvolent/dsp/feedback_delay.hpp"
#include "plugins/parvolent/dsp/module_path.hpp"
#include "plugins/parvolent/dsp/output_stage.hpp"
#include "plugins/parvolent/dsp/stereo_link.hpp"
#include "tolvane/dsp/halfband.hpp"

namespace parvolent::engine {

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

namespace staged {

using fast::LaneMask;

// A run holds up to two host samples at 64x (128 oversampled samples), what one
// converter call takes.
inline constexpr std::size_t kRunMax = tolvane::dsp::kMaxRunFrames;

// The staged path's values, both modules side by side in each (A, B); two
// consecutive samples make one aligned four-lane vector.
struct alignas(32) StagedLanes {
    fast::Double2 v[kRunMax];
};
// One object, so that the loops reach every array from one base register.
struct StagedValues {
    StagedLanes f, band, dry, clipped;                 // conditioning
    StagedLanes level_power, crest, log_crest, level;  // detectors
    StagedLanes change;                                // envelopes
    StagedLanes release_coeff, attack_coeff;           // crest-driven times, with the two below
    StagedLanes gain, wet;                             // link and output stage

    // The envelopes have read the crest-driven times before the link and the output
    // stage write theirs, so two of the times share those lanes: the frame's stack
    // stays within its budget.
    StagedLanes& release_ms() noexcept { return gain; }
    StagedLanes& attack_ms() noexcept { return wet; }
    // The output stage's feedback sources, each the key of its sample on the internal
    // feed, share the lanes of the levels' powers, which the logarithms have read.
    StagedLanes& keys() noexcept { return level_power; }
    // The keys after their DC blocker, for the check once the run is done; the
    // envelopes have read the release coefficients by then.
    StagedLanes& blocked_keys() noexcept { return release_coeff; }
    // With the plain routing of condition() the band is the dry signal and the clipped
    // input as well, and only `band` holds them.
    const StagedLanes& dry_lanes(bool plain_routing) const noexcept { return plain_routing ? band : dry; }
    const StagedLanes& clipped_lanes(bool plain_routing) const noexcept { return plain_routing ? band : clipped; }
};

[[gnu::always_inline]] inline fast::Double4 load4(const StagedLanes& l, std::uint32_t k) noexcept {
    fast::Double4 v;
    __builtin_memcpy(&v, &l.v[k], sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store4(StagedLanes& l, std::uint32_t k, fast::Double4 v) noexcept {
    __builtin_memcpy(&l.v[k], &v, sizeof v);
}

// [audio-thread] Lane 0 of l.v[0 .. n) into ch0 and lane 1 into ch1 from index `at`
// on, around a ring of mask + 1 samples: what n writes of one sample each, one after
// another, leave there, four samples to a store.
// With `second` (two more channels and lanes, ch2 and ch3 from l2), both pairs in one
// pass; l2 the same object as l writes its four samples once shuffled.
template <bool kSecond = false>
[[gnu::always_inline]] inline void write_lanes(double* ch0, double* ch1, std::uint64_t mask, std::uint64_t at,
                                               const StagedLanes& l, std::uint32_t n, double* ch2 = nullptr,
                                               double* ch3 = nullptr, const StagedLanes* l2 = nullptr) noexcept {
    using fast::Double4;
    const bool same = l2 == &l;
    for (std::uint32_t k = 0; k < n;) {
        const std::uint64_t room = mask + 1 - at;
        const std::uint32_t seg = room < n - k ? static_cast<std::uint32_t>(room) : n - k;
        // Pointers stepped through the segment, so that GCC keeps the stores of one
        // sample group in one loop.
        const fast::Double2* from = &l.v[k];
        const fast::Double2* from2 = kSecond ? &l2->v[k] : nullptr;
        double* to0 = ch0 + at;
        double* to1 = ch1 + at;
        double* to2 = kSecond ? ch2 + at : nullptr;
        double* to3 = kSecond ? ch3 + at : nullptr;
        for (std::uint32_t q = seg / 4; q != 0; --q) {
            Double4 p01, p23;
            __builtin_memcpy(&p01, from, sizeof p01);
            __builtin_memcpy(&p23, from + 2, sizeof p23);
            const Double4 a = __builtin_shufflevector(p01, p23, 0, 2, 4, 6);
            const Double4 b = __builtin_shufflevector(p01, p23, 1, 3, 5, 7);
            __builtin_memcpy(to0, &a, sizeof a);
            __builtin_memcpy(to1, &b, sizeof b);
            if constexpr (kSecond) {
                Double4 c = a, d = b;
                if (!same) {
                    __builtin_memcpy(&p01, from2, sizeof p01);
                    __builtin_memcpy(&p23, from2 + 2, sizeof p23);
                    c = __builtin_shufflevector(p01, p23, 0, 2, 4, 6);
                    d = __builtin_shufflevector(p01, p23, 1, 3, 5, 7);
                }
                __builtin_memcpy(to2, &c, sizeof c);
                __builtin_memcpy(to3, &d, sizeof d);
                from2 += 4;
                to2 += 4;
                to3 += 4;
            }
            from += 4;
            to0 += 4;
            to1 += 4;
        }
        for (std::uint32_t j = seg & ~3U; j < seg; ++j) {
            ch0[at + j] = l.v[k + j][0];
            ch1[at + j] = l.v[k + j][1];
            if constexpr (kSecond) {
                ch2[at + j] = l2->v[k + j][0];
                ch3[at + j] = l2->v[k + j][1];
            }
        }
        k += seg;
        at = (at + seg) & mask;
    }
}

// What a staged run takes from both modules' coefficients, in lanes.
struct RunConstants {
    fast::Double2 gain, mix, filter_q, rms_q, makeup;
    LaneMask response_lowpass, response_bandpass, function_band, function_multiband, input_peak, input_rms;
    GainPairSetup gain_pair;
    EnvelopePairModes envelope_modes;
    fast::Double2 fixed_release_ms, fixed_release_coeff, fixed_attack_ms, fixed_attack_coeff;
    OutputPairCoeffs out_pair;
    // The usual set-ups, each with a copy of its loop with the lane choices fixed:
    // "Sidechain" filtering of a high-passed key and the magnitude into the gain
    // computer; a downward compressor with neither stage bypassed; Warm off and the
    // wet signal out.
    bool plain_routing, compressor, plain_out;
};

// A run may span host samples whose smoothers move: the run constants those feed are
// then held per oversampled sample in lanes (moving_lanes.hpp fills them), and each
// step whose inputs move reads its values from there instead of the broadcast
// constants above. A step whose inputs rest keeps its copy of the loop without lanes.
struct MovingLanes {
    StagedLanes gain, mix, rms_q;                              // conditioning
    StagedLanes threshold, knee_fraction, slope, auto_knee_coeff;  // gain computer
    StagedLanes makeup;                                        // linked gains
    StagedLanes warm_drive, wet_gain, dry_weight, wet_weight;  // output stage

    // The engine keeps the lanes from call to call, so that a lane whose inputs rest
    // is not written again while it holds that constant already: its value's bits and
    // how many entries hold it (0 once it has held per-sample values).
    struct Held {
        std::uint64_t a, b;
        std::uint32_t count;
    };
    struct {
        Held gain, mix, rms_q, threshold, knee_fraction, slope, auto_knee_coeff, makeup, warm_drive, wet_gain,
            dry_weight, wet_weight;
    } held;
};
// Which steps read the lanes.
struct MovingGroups {
    bool condition = false;
    bool gain = false;
    bool makeup = false;
    bool output = false;
    bool any() const noexcept { return condition || gain || makeup || output; }
};

// [audio-thread] Formed again only when either module's coefficients change, not for
// every run; filled in place, as with smoothers moving it runs every host sample.
inline void fill_run_constants(RunConstants& rc, const ModuleHostCoeffs& a, const ModuleHostCoeffs& b,
                               const OutputCoeffs& oc_a, const OutputCoeffs& oc_b) noexcept {
    const ModuleHostCoeffs* const ka = &a;
    const ModuleHostCoeffs* const kb = &b;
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
                       none(rc.input_rms) && none(rc.response_lowpass) && none(rc.response_bandpass);
    rc.compressor = none(rc.gain_pair.below) && all(rc.gain_pair.downward) && all(rc.envelope_modes.downward) &&
                    none(rc.envelope_modes.release_bypass) && none(rc.envelope_modes.attack_bypass);
    rc.plain_out = !rc.out_pair.any_warm && all(rc.out_pair.wet_out);
}

// [audio-thread] fill_run_constants() for coefficients that changed within a call: the
// lane masks and flags come from the modes, which a call holds fixed, so only the
// values are formed again (as fill_run_constants() forms them).
inline void refresh_run_values(RunConstants& rc, const ModuleHostCoeffs& a, const ModuleHostCoeffs& b,
                               const OutputCoeffs& oc_a, const OutputCoeffs& oc_b) noexcept {
    using fast::Double2;
    const ModuleCoeffs& ca = a.c;
    const ModuleCoeffs& cb = b.c;
    rc.gain = Double2{ca.input_gain, cb.input_gain};
    rc.mix = Double2{ca.feed_mix, cb.feed_mix};
    rc.filter_q = Double2{ca.filter_coeff, cb.filter_coeff};
    rc.rms_q = Double2{ca.rms_coeff, cb.rms_coeff};
    rc.makeup = Double2{ca.makeup_db, cb.makeup_db};
    GainPairSetup& g = rc.gain_pair;
    g.threshold = Double2{ca.threshold_db, cb.threshold_db};
    g.neg_two_threshold = Double2{a.gain.neg_two_threshold, b.gain.neg_two_threshold};
    g.soft_width = Double2{a.gain.soft_width, b.gain.soft_width};
    g.knee_fraction = Double2{ca.knee_fraction, cb.knee_fraction};
    g.slope = Double2{ca.slope, cb.slope};
    g.auto_knee_coeff = Double2{ca.auto_knee_coeff, cb.auto_knee_coeff};
    rc.fixed_release_ms = Double2{a.envelope.fixed_release_ms, b.envelope.fixed_release_ms};
    rc.fixed_release_coeff = Double2{a.envelope.fixed_release_coeff, b.envelope.fixed_release_coeff};
    rc.fixed_attack_ms = Double2{a.envelope.fixed_attack_ms, b.envelope.fixed_attack_ms};
    rc.fixed_attack_coeff = Double2{a.envelope.fixed_attack_coeff, b.envelope.fixed_attack_coeff};
    OutputPairCoeffs& o = rc.out_pair;
    o.warm_drive = Double2{oc_a.warm_drive, oc_b.warm_drive};
    o.wet_gain = Double2{oc_a.wet_gain, oc_b.wet_gain};
    o.dry_weight = Double2{oc_a.dry_weight, oc_b.dry_weight};
    o.wet_weight = Double2{oc_a.wet_weight, oc_b.wet_weight};
}

// The conditioning's recursive states, both modules in the lanes, and the run's
// input clip excess peaks (positive and negative side), taken only where a sample is
// clipped: elsewhere the excess is +0, which leaves every peak as it is.
struct ConditionState {
    fast::Double2 dci, dck, lp, bp, mean, peak;
    fast::Double2 clip_pos, clip_neg;
};

// What a conditioning sample reads of the run constants, held in locals of its loop:
// stores into the staged values could otherwise alias the constants and force a
// reload of each after every store.
struct ConditionLanes {
    fast::Double2 gain, mix, filter_q, rms_q;
    LaneMask response_lowpass, response_bandpass, function_band, function_multiband, input_peak, input_rms;

    explicit ConditionLanes(const RunConstants& rc) noexcept
        : gain(rc.gain),
          mix(rc.mix),
          filter_q(rc.filter_q),
          rms_q(rc.rms_q),
          response_lowpass(rc.response_lowpass),
          response_bandpass(rc.response_bandpass),
          function_band(rc.function_band),
          function_multiband(rc.function_multiband),
          input_peak(rc.input_peak),
          input_rms(rc.input_rms) {}
};

// [audio-thread] One sample of the key conditioning, detector filter and detector
// recursions, both modules in the lanes, its values stored at k of st and its states
// in cs. kKeyed: the key (an external one, or one read from the feedback line) is
// blended in by Feed Mix; otherwise the detector takes the clipped input alone, also
// kept in st.clipped for the check of the internal keys. kPlain: "Sidechain" filtering
// of the high-passed signal and the magnitude into the gain computer, without the lane
// choices. Answers the sample's crest factor.
template <bool kCoupled, bool kKeyed, bool kPlain>
[[gnu::always_inline]] inline fast::Double2 condition_sample(StagedValues& st, std::uint32_t k, const ConditionLanes& c,
                                                    double dc_coeff, ConditionState& cs, fast::Double2 x,
                                                    fast::Double2 key) noexcept {
    using fast::Double2;
    Double2 xb = x;
    if constexpr (!kCoupled) {
        const Double2 si = x + dc_coeff * (cs.dci - x);
        xb = x - si;
        cs.dci = si;
    }
    const Double2 y = xb * c.gain;
    const Double2 clipped = detail::soft_clip2(y, [&](Double2 clip) __attribute__((always_inline)) {
        const Double2 e = y - clip;
        cs.clip_pos = e > cs.clip_pos ? e : cs.clip_pos;
        cs.clip_neg = -e > cs.clip_neg ? -e : cs.clip_neg;
    });
    Double2 d;
    if constexpr (kKeyed) {
        Double2 kd = key;
        if constexpr (!kCoupled) {
            const Double2 sk = key + dc_coeff * (cs.dck - key);
            kd = key - sk;
            cs.dck = sk;
        }
        d = kd * (1.0 - c.mix) + clipped * c.mix;
    } else {
        d = clipped;
        if constexpr (!kPlain) st.clipped.v[k] = clipped;
    }
    cs.lp = d + c.filter_q * (cs.lp - d);
    const Double2 h = d - cs.lp;
    cs.bp = h + c.filter_q * (cs.bp - h);
    // detail::split_bands(), detector_powers() and level_power() lane by lane.
    Double2 f = h;
    if constexpr (!kPlain) f = c.response_lowpass ? cs.lp : (c.response_bandpass ? cs.bp : h);
    const Double2 e = f * f;
    cs.mean = e + c.rms_q * (cs.mean - e);
    cs.peak = cs.peak < e ? e : e + c.rms_q * (cs.peak - e);
    const Double2 floor = cs.mean < kDblMin ? Double2{kDblMin, kDblMin} : cs.mean;
    const Double2 ratio = cs.peak / floor;
    st.f.v[k] = f;
    if constexpr (kPlain) {
        st.band.v[k] = clipped;  // the dry signal and the clipped input too: band_lanes()
    } else {
        st.band.v[k] = c.function_band ? f : clipped;
        st.dry.v[k] = c.function_multiband ? clipped - f : clipped;
    }
    const Double2 crest = ratio < 1.0 ? Double2{1.0, 1.0} : ratio;
    st.crest.v[k] = crest;
    if constexpr (kPlain) {
        st.level_power.v[k] = e;
    } else {
        st.level_power.v[k] = c.input_peak ? cs.peak : (c.input_rms ? cs.mean : e);
    }
    return crest;
}

// [audio-thread] Key conditioning, detector filter and detector recursions across the
// run's n samples; cs holds their states in and out.
[[gnu::always_inline]] inline void condition(StagedValues& st, const double (*frames_in)[4], std::uint32_t n,
                                             double dc_coeff, const RunConstants& rc, ConditionState& cs,
                                             bool dc_coupled, bool external_key, const MovingLanes& ml,
                                             bool moving) noexcept {
    using fast::Double2;
    // The states in locals too, for the same reason as the constants.
    ConditionState state = cs;
    const ConditionLanes lanes(rc);
    auto condition_run = [&](auto coupled_flag, auto external_flag, auto plain_flag, auto moving_flag)
                             __attribute__((always_inline)) {
        constexpr bool kCoupled = decltype(coupled_flag)::value;
        constexpr bool kExternal = decltype(external_flag)::value;
        constexpr bool kPlain = decltype(plain_flag)::value;
        constexpr bool kMoving = decltype(moving_flag)::value;
        for (std::uint32_t k = 0; k < n; ++k) {
            ConditionLanes c = lanes;
            if constexpr (kMoving) {
                c.gain = ml.gain.v[k];
                c.mix = ml.mix.v[k];
                c.rms_q = ml.rms_q.v[k];
            }
            const Double2 x{frames_in[k][0], frames_in[k][1]};
            const Double2 key{frames_in[k][2], frames_in[k][3]};
            (void)condition_sample<kCoupled, kExternal, kPlain>(st, k, c, dc_coeff, state, x, key);
        }
    };
    with_flags([&](auto c, auto e, auto p, auto m) __attribute__((always_inline)) { condition_run(c, e, p, m); },
               dc_coupled, external_key, rc.plain_routing, moving);
    cs = state;
}

struct LevelsOutcome {
    bool all_crests_finite;
    bool crest_times;  // either module's envelopes read ln C
    // ln C of the envelopes is taken only for the last sample so far: the envelopes
    // rest at the run's start, and the samples they rest on do not read it.
    bool crest_logs_deferred;
};

// [audio-thread] The levels in dB and ln C of the run's samples. Where the crest factor
// drives the times of envelopes that rest at the run's start (envelope_at_rest(), of the
// states env_a and env_b), the envelopes take the logarithms of the samples after their
// rest themselves (crest_logs()).
[[gnu::always_inline]] inline LevelsOutcome levels(StagedValues& st, std::uint32_t n, const ModuleHostCoeffs& a,
                                                   const ModuleHostCoeffs& b, bool telemetry_now,
                                                   const EnvelopeState& env_a, const EnvelopeState& env_b) noexcept {
    using fast::Double2;
    using fast::Double4;
    const ModuleHostCoeffs* const ka = &a;
    const ModuleHostCoeffs* const kb = &b;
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
    const bool deferred = crest_times && all_crests_finite && envelope_at_rest(env_a, ka->c, ka->envelope) &&
                          envelope_at_rest(env_b, kb->c, kb->envelope);
    std::uint32_t log_from = (crest_times && !deferred) || !all_crests_finite ? 0 : n - 1;
    if (log_from == 0) {
        // The same choice two samples at a time, their logarithms in one vector.
        using Int4 = fast::detail::Int4;
        const Int4 reads{ka->reads_crest ? -1 : 0, kb->reads_crest ? -1 : 0, ka->reads_crest ? -1 : 0,
                         kb->reads_crest ? -1 : 0};
        for (; log_from + 1 < n; log_from += 2) {
            const Double4 crest = load4(st.crest, log_from);
            Int4 wanted = reads | ~(crest < fast::detail::kInf);
            if (telemetry_now && log_from + 2 == n) wanted |= Int4{0, 0, -1, -1};
            store4(st.log_crest, log_from, wanted ? fast::log(crest) : Double4{});
        }
    }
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
    return LevelsOutcome{all_crests_finite, crest_times, deferred};
}

// [audio-thread] The ln C that levels() left out for deferred envelopes, of samples from
// .. to - 1 (to at most the run's last sample, which levels() took): where a module's
// envelopes read it, else 0, as levels() forms them (every crest factor being finite).
[[gnu::always_inline]] inline void crest_logs(StagedValues& st, std::uint32_t from, std::uint32_t to,
                                              const ModuleHostCoeffs& a, const ModuleHostCoeffs& b) noexcept {
    using fast::Double2;
    using fast::Double4;
    using Int4 = fast::detail::Int4;
    const Int4 reads{a.reads_crest ? -1 : 0, b.reads_crest ? -1 : 0, a.reads_crest ? -1 : 0, b.reads_crest ? -1 : 0};
    std::uint32_t k = from;
    for (; k + 1 < to; k += 2) store4(st.log_crest, k, reads ? fast::log(load4(st.crest, k)) : Double4{});
    if (k < to) {
        const Double2 logs = fast::log(st.crest.v[k]);
        st.log_crest.v[k] = Double2{a.reads_crest ? logs[0] : 0.0, b.reads_crest ? logs[1] : 0.0};
    }
}

// [audio-thread] envelope_times_pair() of each sample of the run from `from` on, into
// st: the times depend on the sample's ln C alone, so their four exponentials take two
// samples of both modules in the lanes of one vector instead of waiting in the
// envelopes' loop. Out of line (envelope_times.cpp), in a copy for each target of its
// own: inlined into the frame, its loop moved the register choices of the frame's
// other loops, the static ones among them.
void envelope_times_run(StagedValues& st, std::uint32_t from, std::uint32_t n, const ModuleHostCoeffs& a,
                        const ModuleHostCoeffs& b, double rate) noexcept;

// [audio-thread] Gain computer and envelopes across the run; the last sample's gain
// record and times go to the caller for the module records.
[[gnu::always_inline]] inline void gain_envelopes(StagedValues& st, std::uint32_t n, const RunConstants& rc,
                                                  ModuleState& mod_a, ModuleState& mod_b, const ModuleHostCoeffs& a,
                                                  const ModuleHostCoeffs& b, double rate, const LevelsOutcome& levels,
                                                  GainPairOutput& last_gain, fast::Double2& last_release_ms,
                                                  fast::Double2& last_attack_ms, const MovingLanes& ml,
                                                  bool moving) noexcept {
    using fast::Double2;
    const ModuleHostCoeffs* const ka = &a;
    const ModuleHostCoeffs* const kb = &b;
    const bool crest_times = levels.crest_times;
    const bool all_crests_finite = levels.all_crests_finite;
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
    // The gain computer of sample k, as gain_envelope() below forms it.
    // The sample indices are as wide as pointers, so that the loops from a variable
    // start step a pointer rather than widen a 32-bit index.
    auto gain_at = [&](auto moving_flag, const GainPairSetup& pair, std::size_t k) __attribute__((always_inline)) {
        if constexpr (decltype(moving_flag)::value) {
            // The set-up of prepare_gain_computer() and prepare_gain_pair() from this
            // sample's values, by the same operations.
            GainPairSetup p = pair;
            p.threshold = ml.threshold.v[k];
            p.neg_two_threshold = -2.0 * p.threshold;
            p.knee_fraction = ml.knee_fraction.v[k];
            p.soft_width = p.neg_two_threshold * p.knee_fraction;
            p.slope = ml.slope.v[k];
            p.auto_knee_coeff = ml.auto_knee_coeff.v[k];
            return compute_gain_pair(auto_knee, p, st.level.v[k]);
        } else {
            return compute_gain_pair(auto_knee, pair, st.level.v[k]);
        }
    };
    // Envelopes at rest (envelopes_at_rest()) stay so over the samples whose gain
    // reduction keeps the bits of their states: those give G without the times, so
    // the crest-driven times and their logarithms are only taken from the first sample
    // that moves them (and for the last sample, whose times go to the meters).
    std::uint32_t from = 0;
    GainPairOutput rest_last;
    if (levels.crest_logs_deferred) {
        rest_last = GainPairOutput{};
        using Bits = std::uint64_t __attribute__((vector_size(16)));
        const Bits held = std::bit_cast<Bits>(release);
        const Double2 resting_change = envelope_modes.downward ? -release : release;
        auto rest = [&](auto moving_flag) __attribute__((always_inline)) {
            std::size_t k = 0;
            for (; k < n; ++k) {
                const Double2 knee = auto_knee;
                const GainPairOutput g = gain_at(moving_flag, gain_pair, k);
                const Bits moves = std::bit_cast<Bits>(g.reduction) != held;
                if ((moves[0] | moves[1]) != 0) {
                    auto_knee = knee;  // the sample is taken again below
                    break;
                }
                st.change.v[k] = resting_change;
                rest_last = g;
            }
            return static_cast<std::uint32_t>(k);
        };
        from = moving ? rest(std::true_type{}) : rest(std::false_type{});
        crest_logs(st, from, n - 1, *ka, *kb);
    }
    if (!times_fixed) envelope_times_run(st, from < n ? from : n - 1, n, *ka, *kb, rate);
    // Copies of the loop for fixed or crest-driven times, with or without an auto
    // knee, and for the compressor set-up, so that none is tested per sample. The
    // last sample runs on its own, so that only it keeps the values its record
    // needs.
    auto gain_envelope = [&](auto fixed_flag, auto moving_flag, const GainPairSetup& pair,
                             const EnvelopePairModes& modes, std::size_t k, GainPairOutput& g, Double2& tr_out,
                             Double2& ta_out) __attribute__((always_inline)) {
        g = gain_at(moving_flag, pair, k);
        Double2 tr = fixed_release_ms, br = fixed_release_coeff, ta = fixed_attack_ms, ba = fixed_attack_coeff;
        if constexpr (!decltype(fixed_flag)::value) {
            tr = st.release_ms().v[k];
            br = st.release_coeff.v[k];
            ta = st.attack_ms().v[k];
            ba = st.attack_coeff.v[k];
        }
        st.change.v[k] = envelope_stages_pair(release, attack, modes, g.reduction, tr, br, ta, ba);
        tr_out = tr;
        ta_out = ta;
    };
    auto gain_run = [&](auto fixed, auto automatic, auto compressing, auto lanes) __attribute__((always_inline)) {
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
            for (std::size_t k = from; k + 1 < n; ++k) {
                GainPairOutput g;
                Double2 tr, ta;
                gain_envelope(fixed, lanes, pair, modes, k, g, tr, ta);
            }
            if (from < n) {
                gain_envelope(fixed, lanes, pair, modes, n - 1, last_gain, last_release_ms, last_attack_ms);
            } else {
                last_gain = rest_last;
                last_release_ms = st.release_ms().v[n - 1];
                last_attack_ms = st.attack_ms().v[n - 1];
            }
    };
    with_flags([&](auto fixed, auto automatic, auto compressing, auto lanes)
                   __attribute__((always_inline)) { gain_run(fixed, automatic, compressing, lanes); },
               times_fixed, gain_pair.any_automatic, rc.compressor, moving);
    mod_a.gain.auto_knee = auto_knee[0];
    mod_b.gain.auto_knee = auto_knee[1];
    mod_a.envelope.release = release[0];
    mod_b.envelope.release = release[1];
    mod_a.envelope.attack = attack[0];
    mod_b.envelope.attack = attack[1];
}

// [audio-thread] The linked VCA gains of the run; answers the last sample's D of both
// modules, for the meters. moving: the makeup of each sample from ml.
[[gnu::always_inline]] inline fast::Double2 linked_gains(StagedValues& st, std::uint32_t n, fast::Double2 makeup_lanes,
                                                         const StereoLinkWeights& link, const MovingLanes& ml,
                                                         bool moving) noexcept {
    using fast::Double2;
    using fast::Double4;
    const std::uint32_t n_even = n & ~1U;
    const bool equal_link = link.own == link.other;
    Double2 last_db{};
    auto run = [&](auto moving_flag) __attribute__((always_inline)) {
    constexpr bool kMoving = decltype(moving_flag)::value;
    // Linked gains as link_gains() and db_to_gain() form them: D_A = own P_A +
    // other P_B and D_B = other P_A + own P_B, the latter's sum taken the other way
    // round, which changes no bit; with equal weights D_B is then D_A itself. The
    // exponentials four lanes at a time.
    const Double2 makeup = makeup_lanes;
    auto linked_db = [&](std::uint32_t k) __attribute__((always_inline)) {
        const Double2 pre = st.change.v[k] + (kMoving ? ml.makeup.v[k] : makeup);
        const Double2 pre_swapped{pre[1], pre[0]};
        return link.own * pre + link.other * pre_swapped;
    };
    // The last sample's D of both modules, for the meters.
    last_db = linked_db(n - 1);
    const std::uint32_t n_four = n & ~3U;
    if (equal_link) {
        // Both lanes hold the same D: one exponential per sample, four samples in
        // the lanes of one vector, formed straight from the changes of four samples
        // (the A lanes and the B lanes of two loads, in the sample order 0, 2, 1,
        // 3 that the unpacking gives), with the same operations per lane.
        Double4 makeup_a = Double4{} + makeup[0];
        Double4 makeup_b = Double4{} + makeup[1];
        for (std::uint32_t k = 0; k < n_four; k += 4) {
            const Double4 c01 = load4(st.change, k);
            const Double4 c23 = load4(st.change, k + 2);
            if constexpr (kMoving) {
                const Double4 m01 = load4(ml.makeup, k);
                const Double4 m23 = load4(ml.makeup, k + 2);
                makeup_a = __builtin_shufflevector(m01, m23, 0, 4, 2, 6);
                makeup_b = __builtin_shufflevector(m01, m23, 1, 5, 3, 7);
            }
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
    };
    with_flag(moving, run);
    return last_db;
}

// [audio-thread] Whether a key of the internal feed breaks the run's assumption that
// its blend at Feed Mix 100 %, kd (1 - 1) + clipped 1, is the clipped input itself: a
// non-finite key does, or the sign of a zero. kd are the keys after their DC blocker
// (st.blocked_keys(), which output() fills). Two samples to a check, the same
// operations per lane as the blend.
[[gnu::always_inline]] inline bool keys_differ(StagedValues& st, std::uint32_t n, bool plain_routing) noexcept {
    using fast::Double4;
    using Bits4 = std::uint64_t __attribute__((vector_size(32)));
    const StagedLanes& kd = st.blocked_keys();
    const StagedLanes& clipped_lanes = st.clipped_lanes(plain_routing);
    Bits4 differs{0, 0, 0, 0};
    std::uint32_t k = 0;
    for (; k + 2 <= n; k += 2) {
        const Double4 clipped = load4(clipped_lanes, k);
        differs |= std::bit_cast<Bits4>(load4(kd, k) * 0.0 + clipped) ^ std::bit_cast<Bits4>(clipped);
    }
    if (k < n) {
        const fast::Double2 clipped = clipped_lanes.v[k];
        const fast::Double2 d = kd.v[k] * 0.0 + clipped;
        const Double4 blend = __builtin_shufflevector(d, clipped, 0, 1, 2, 3);
        const Double4 c = __builtin_shufflevector(clipped, clipped, 0, 1, 2, 3);
        differs |= std::bit_cast<Bits4>(blend) ^ std::bit_cast<Bits4>(c);
    }
    return (differs[0] | differs[1] | differs[2] | differs[3]) != 0;
}

}  // namespace staged

}  // namespace parvolent::engine

// The output stage's pass over a run, which needs the types above.
#include "plugins/parvolent/dsp/output_runs.hpp"  // IWYU pragma: export
