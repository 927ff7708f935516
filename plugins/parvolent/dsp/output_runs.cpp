#include "plugins/parvolent/dsp/output_runs.hpp"

#include <type_traits>

#include "plarn/core/target_clones.hpp"
#include "plugins/parvolent/dsp/staged_path.hpp"

namespace parvolent::engine::staged {

namespace {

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

}  // namespace

PLARN_TARGET_CLONES std::uint32_t output_span(OutputRun& run, std::uint32_t k, const OutputFlags& flags) noexcept {
    with_output_flags(flags, [&](auto ext, auto ahead, auto dc, auto look, auto tracking, auto plain, auto moving)
                                 __attribute__((always_inline)) {
        // Everything the loop carries in locals, back into run once it stops.
        const Reads r(run);
        const OutputPairCoeffs coeffs = run_coeffs<decltype(plain)::value>(run);
        OutputPairState state = run.state;
        Double2 key_state = run.key_state;
        std::uint64_t look_write = run.look_write;
        const std::uint32_t n = run.n;
        LimitPeaks untouched{};
        while (k < n && sample<decltype(ext)::value, decltype(ahead)::value, decltype(dc)::value,
                               decltype(look)::value, decltype(tracking)::value, decltype(moving)::value, false>(
                            r, coeffs, state, key_state, look_write, k, untouched)) {
            ++k;
        }
        run.state = state;
        run.key_state = key_state;
        run.look_write = look_write;
    });
    return k;
}

PLARN_TARGET_CLONES void output_limited(OutputRun& run, std::uint32_t k, const OutputFlags& flags,
                                        LimitPeaks& peaks) noexcept {
    with_output_flags(flags, [&](auto ext, auto ahead, auto dc, auto look, auto tracking, auto plain, auto moving)
                                 __attribute__((always_inline)) {
        const Reads r(run);
        const OutputPairCoeffs coeffs = run_coeffs<decltype(plain)::value>(run);
        OutputPairState state = run.state;
        Double2 key_state = run.key_state;
        std::uint64_t look_write = run.look_write;
        for (; k < run.n; ++k) {
            sample<decltype(ext)::value, decltype(ahead)::value, decltype(dc)::value, decltype(look)::value,
                   decltype(tracking)::value, decltype(moving)::value, true>(r, coeffs, state, key_state, look_write,
                                                                              k, peaks);
        }
        run.state = state;
        run.key_state = key_state;
        run.look_write = look_write;
    });
}

}  // namespace parvolent::engine::staged
