#pragma once
// The staged output stage's pass over a run (included at the end of staged_path.hpp).
// A long run takes its loop out of the frame's body, in a function that holds no call:
// a call clobbers every vector register, and a loop that holds one (or shares a body
// with one) keeps its recursions in memory. The soft limiter's tanh is such a call; the
// loop stops before the first sample the limiter changes, and the rest of the run
// (whose signal mostly stays at the limiter then) runs in a loop with it.
#include <cstdint>
#include <type_traits>

#include "plugins/parvolent/dsp/fast_math.hpp"
#include "plugins/parvolent/dsp/feedback_delay.hpp"
#include "plugins/parvolent/dsp/output_stage.hpp"
#include "plugins/parvolent/dsp/staged_path.hpp"

namespace parvolent::engine::staged {

// What the loop reads and the states it carries from sample to sample.
struct OutputRun {
    StagedValues* st = nullptr;
    const StagedLanes* dry = nullptr;
    const MovingLanes* moving = nullptr;
    double (*down)[2] = nullptr;
    double* look_ch[4] = {};
    std::uint64_t look_mask = 0;
    RingTap look_tap;
    OutputPairCoeffs coeffs;
    double dc_coeff = 0.0;
    std::uint32_t n = 0;
    // Carried: the stage's states, the keys' DC blocker and the lookahead line's
    // write index (only moved while the loop writes that line).
    OutputPairState state;
    fast::Double2 key_state{};
    std::uint64_t look_write = 0;
};

// The copy of the loop a run takes. tracking only without lookahead; moving neither
// with keys read ahead, nor tracking, nor plain routing.
struct OutputFlags {
    bool external = false;  // the key is the sidechain's
    bool ahead = false;     // the internal keys came from the feedback line
    bool coupled = false;   // "DC Coupling" On
    bool look = false;      // lookahead on: the line is written and read in the loop
    bool tracking = false;  // see output_pair()
    bool plain = false;     // Warm off and the wet signal out
    bool moving = false;    // the stage's coefficients per sample from the lanes
};

// [audio-thread] The samples from k on up to the first that the limiter changes;
// answers its index (run.n when there is none). The carried states in run are those
// after the last sample done.
std::uint32_t output_span(OutputRun& run, std::uint32_t k, const OutputFlags& flags) noexcept;

// [audio-thread] The samples from k to the run's end with the limiter (a run whose
// signal reaches it mostly stays there), its excess into peaks.
void output_limited(OutputRun& run, std::uint32_t k, const OutputFlags& flags, LimitPeaks& peaks) noexcept;

namespace output_detail {

using fast::Double2;

// What a sample reads, in locals of the loop: the stores through st could otherwise
// alias the run record and keep every field in memory.
struct Reads {
    StagedValues* st;
    const StagedLanes* dry;
    const MovingLanes* moving;
    double (*down)[2];
    double* look_ch[4];
    std::uint64_t look_mask;
    RingTap look_tap;
    double dc_coeff;

    explicit Reads(const OutputRun& r) noexcept
        : st(r.st), dry(r.dry), moving(r.moving), down(r.down),
          look_ch{r.look_ch[0], r.look_ch[1], r.look_ch[2], r.look_ch[3]}, look_mask(r.look_mask),
          look_tap(r.look_tap), dc_coeff(r.dc_coeff) {}
};

// One sample. Without kLimits a sample that the limiter would change is left undone:
// false, and every carried state as it was (the stores it made are made again, the
// same, when the sample is worked out).
template <bool kExternal, bool kAhead, bool kCoupled, bool kLook, bool kTracking, bool kMoving, bool kLimits>
[[gnu::always_inline]] inline bool sample(const Reads& r, const OutputPairCoeffs& coeffs, OutputPairState& state,
                                          Double2& key_state, std::uint64_t& look_write, std::uint32_t k,
                                          LimitPeaks& peaks) noexcept {
    StagedValues& st = *r.st;
    const double dc_coeff = r.dc_coeff;
    Double2 ks = key_state;
    // The key of the internal feed is the feedback source as the sample before left
    // it; the sources go to the line and the keys are checked after the loop. The
    // keys' DC blocker runs here, where its recursion overlaps the stage's.
    if constexpr (!kExternal) {
        const Double2 key = state.wet_undelayed;
        st.keys().v[k] = key;
        if constexpr (!kAhead) {
            Double2 kd = key;
            if constexpr (!kCoupled) {
                const Double2 sk = key + dc_coeff * (ks - key);
                kd = key - sk;
                ks = sk;
            }
            st.blocked_keys().v[k] = kd;
        }
    }
    const Double2 x = st.band.v[k];
    const Double2 dry = r.dry->v[k];
    Double2 xd = x, dd = dry;
    const std::uint64_t write = look_write;
    if constexpr (kLook) {
        // The reads may reach the sample just written.
        r.look_ch[0][write] = x[0];
        r.look_ch[1][write] = x[1];
        r.look_ch[2][write] = dry[0];
        r.look_ch[3][write] = dry[1];
        ring_read_four(r.look_ch, r.look_mask, write, r.look_tap, xd, dd);
    }
    const OutputCallSettings call{dc_coeff, kCoupled};
    OutputPairSample o;
    if constexpr (kMoving) {
        const MovingLanes& ml = *r.moving;
        OutputPairCoeffs sample_coeffs = coeffs;
        sample_coeffs.warm_drive = ml.warm_drive.v[k];
        sample_coeffs.wet_gain = ml.wet_gain.v[k];
        sample_coeffs.dry_weight = ml.dry_weight.v[k];
        sample_coeffs.wet_weight = ml.wet_weight.v[k];
        if (!output_pair<kTracking, kLimits>(state, sample_coeffs, call, st.gain.v[k], x, xd, dd, peaks, o))
            return false;
    } else {
        if (!output_pair<kTracking, kLimits>(state, coeffs, call, st.gain.v[k], x, xd, dd, peaks, o)) return false;
    }
    if constexpr (kLook) look_write = (write + 1) & r.look_mask;
    key_state = ks;
    r.down[k][0] = o.out[0];
    r.down[k][1] = o.out[1];
    st.wet.v[k] = o.wet_blocked;
    return true;
}

// Calls f with the flags of the run's copy as constants: external, ahead, coupled,
// look, tracking, plain, moving.
template <class F>
[[gnu::always_inline]] inline void with_output_flags(const OutputFlags& f, F&& go) {
    using No = std::false_type;
    using Yes = std::true_type;
    if (f.moving) {
        with_flags([&](auto ext, auto dc, auto look)
                       __attribute__((always_inline)) { go(ext, No{}, dc, look, No{}, No{}, Yes{}); },
                   f.external, f.coupled, f.look);
        return;
    }
    auto by_lookahead = [&](auto ext, auto ahead, auto dc, auto plain) __attribute__((always_inline)) {
        if (f.look) {
            go(ext, ahead, dc, Yes{}, No{}, plain, No{});
        } else {
            with_flag(f.tracking,
                      [&](auto tracks) __attribute__((always_inline)) { go(ext, ahead, dc, No{}, tracks, plain, No{}); });
        }
    };
    if (f.external) {
        with_flags([&](auto dc, auto plain) __attribute__((always_inline)) { by_lookahead(Yes{}, No{}, dc, plain); },
                   f.coupled, f.plain);
    } else {
        with_flags(
            [&](auto ahead, auto dc, auto plain) __attribute__((always_inline)) { by_lookahead(No{}, ahead, dc, plain); },
            f.ahead, f.coupled, f.plain);
    }
}

template <bool kPlain>
[[gnu::always_inline]] inline OutputPairCoeffs run_coeffs(const OutputRun& r) noexcept {
    OutputPairCoeffs coeffs = r.coeffs;
    if constexpr (kPlain) {
        coeffs.any_warm = false;
        coeffs.mix_out = fast::LaneMask{0, 0};
        coeffs.wet_out = fast::LaneMask{-1, -1};
    }
    return coeffs;
}

}  // namespace output_detail

// Runs from this length on take the output loop out of line.
inline constexpr std::uint32_t kOutputOutOfLine = 16;

// [audio-thread] output_limited() inline.
[[gnu::always_inline]] inline void output_rest(OutputRun& run, std::uint32_t k, const OutputFlags& flags,
                                               LimitPeaks& peaks) noexcept {
    output_detail::with_output_flags(flags, [&](auto ext, auto ahead, auto dc, auto look, auto tracking, auto plain, auto moving)
                                 __attribute__((always_inline)) {
        const output_detail::Reads r(run);
        const OutputPairCoeffs coeffs = output_detail::run_coeffs<decltype(plain)::value>(run);
        OutputPairState state = run.state;
        fast::Double2 key_state = run.key_state;
        std::uint64_t look_write = run.look_write;
        for (; k < run.n; ++k) {
            output_detail::sample<decltype(ext)::value, decltype(ahead)::value, decltype(dc)::value, decltype(look)::value,
                   decltype(tracking)::value, decltype(moving)::value, true>(r, coeffs, state, key_state, look_write,
                                                                              k, peaks);
        }
        run.state = state;
        run.key_state = key_state;
        run.look_write = look_write;
    });
}

// [audio-thread] The output stage across the run, both modules in the lanes of one
// vector; then the writes of the lines and, on the internal feed, the check of its
// keys (keys_ahead: the keys came from the delay line and need no check). Answers
// whether a key broke the run's assumption (the run must then be redone): every
// sample up to that key is exact, and the redo writes the later ones again before
// anything reads them.
[[gnu::always_inline]] inline bool output(StagedValues& st, std::uint32_t n, const RunConstants& rc,
                                          OutputPairState& out_state, LimitPeaks& limit_peaks,
                                          fast::Double2& dck, double dc_coeff,
                                          const FeedbackRing& ring, std::uint64_t& fb_write,
                                          double* const (&look_ch)[4], std::uint64_t look_cap, std::uint64_t look_mask,
                                          std::uint64_t& look_write, double look_delay, double (*down)[2],
                                          bool external_key, bool dc_coupled, const MovingLanes& ml, bool moving,
                                          bool keys_ahead, bool plain_routing) noexcept {
    using fast::Double2;
    using fast::Double4;
    const OutputPairCoeffs& out_pair = rc.out_pair;
    const std::uint64_t fb_mask = ring.mask;
    using Bits = std::uint64_t __attribute__((vector_size(16)));
    // Without lookahead the delayed band is the band itself; once both VCA
    // blockers agree, the undelayed path is the delayed one (see output_pair()).
    const Bits blockers_differ =
        std::bit_cast<Bits>(out_state.dc_vca) != std::bit_cast<Bits>(out_state.dc_vca_undelayed);
    const bool tracking = !(look_delay > 0.0) && (blockers_differ[0] | blockers_differ[1]) == 0;
    // The caller sends a lookahead of 0.0001 or less as 0.
    OutputRun run;
    run.st = &st;
    run.dry = &st.dry_lanes(plain_routing);
    run.moving = &ml;
    run.down = down;
    for (int c = 0; c < 4; ++c) run.look_ch[c] = look_ch[c];
    run.look_mask = look_mask;
    run.look_tap = look_delay > 0.0 ? ring_tap(look_cap, look_delay) : RingTap{};
    run.coeffs = out_pair;
    run.dc_coeff = dc_coeff;
    run.n = n;
    run.state = out_state;
    run.key_state = dck;
    run.look_write = look_write;
    // keys_ahead: the internal keys were read from the feedback line ahead of the run
    // (feedback_path.hpp), whose conditioning blocked them already. Tracking only
    // arises without lookahead; moving values never come with keys read ahead (the
    // caller keeps those runs apart), and their copy of the loop is the general one.
    OutputFlags flags;
    flags.external = external_key;
    flags.ahead = keys_ahead && !external_key && !moving;
    flags.coupled = dc_coupled;
    flags.look = look_delay > 0.0;
    flags.tracking = tracking && !moving;
    flags.plain = rc.plain_out && !moving;
    flags.moving = moving;
    // A long run takes the loop out of line, where its recursions stay in registers; a
    // short one keeps it inline, where the call and its set-up would cost more than the
    // loop saves.
    if (n >= kOutputOutOfLine) {
        const std::uint32_t limited_from = output_span(run, 0, flags);
        if (limited_from < n) output_limited(run, limited_from, flags, limit_peaks);
    } else {
        output_rest(run, 0, flags, limit_peaks);
    }
    out_state = run.state;
    if (!external_key && !flags.ahead && !dc_coupled) dck = run.key_state;
    if (look_delay > 0.0) look_write = run.look_write;
    // Without lookahead the run's band and dry go to the lookahead line once it is
    // done, four samples to a store, and on the internal feed the sources to the
    // feedback line.
    if (!(look_delay > 0.0)) {
        write_lanes<true>(look_ch[0], look_ch[1], look_mask, look_write, st.band, n, look_ch[2], look_ch[3],
                          &st.dry_lanes(plain_routing));
        look_write = (look_write + n) & look_mask;
    }
    if (external_key) return false;
    write_lanes(ring.ch0, ring.ch1, fb_mask, fb_write, st.keys(), n);
    fb_write = (fb_write + n) & fb_mask;
    if (keys_ahead && !moving) return false;
    return keys_differ(st, n, plain_routing);
}

}  // namespace parvolent::engine::staged
