#pragma once
// The staged path's conditioning for the internal key fed back through the delay
// line. A key there is the wet signal of a delay length earlier: while each module's
// delay (modulated, gliding) stays longer than the distance into the run, every key
// of a run reads samples written before the run began, so the keys need nothing the
// rest of the run computes. What is left serial is the key itself: the delay time from
// the telemetry of the previous sample, the read, the blend, the detector filter and
// the detector recursions that make the next telemetry. That chain runs sample by
// sample here, both modules in the lanes; the steps after it (levels, gain computer
// and envelopes, link, output stage) then run staged as for an external key.
//
// The chain computes the same operations as feedback_key_step(), condition_pair(),
// detector_powers() and read_telemetry() of the one-sample-at-a-time frame, lane by
// lane, so it gives the same bits. A delay that reads the envelope telemetry cannot
// come ahead (the envelope is the chain's last step), and a key that would read a
// sample of the run itself (a delay shorter than the run) stops the run before it has
// changed anything; ParvolentDsp::process() then runs it one sample at a time.
#include <bit>
#include <cmath>
#include <cstdint>

#include "plugins/parvolent/dsp/detectors.hpp"
#include "plugins/parvolent/dsp/fast_math.hpp"
#include "plugins/parvolent/dsp/feedback_delay.hpp"
#include "plugins/parvolent/dsp/key_filter.hpp"
#include "plugins/parvolent/dsp/staged_path.hpp"

namespace parvolent::engine::staged {

// What each module's delay time reads from its telemetry.
enum class DelayReads : std::uint8_t { kNothing, kCrest, kPeak, kRms };

// The delayed feed's settings for one call.
struct DelayedFeed {
    const FeedbackCallSetup* setup = nullptr;
    FeedbackRing ring;
    DelayReads reads_a = DelayReads::kNothing;
    DelayReads reads_b = DelayReads::kNothing;
    std::uint32_t slot_a = 8;  // telemetry slot of each module's delay, 8 for none
    std::uint32_t slot_b = 8;
    bool stageable = false;  // neither delay reads the envelope telemetry
};

inline DelayReads delay_reads(const FeedbackModuleSetup& s) noexcept {
    if (s.mode < kDelayCrest || s.unmodulated) return DelayReads::kNothing;
    if (s.mode == kDelayCrest) return DelayReads::kCrest;
    if (s.mode == kDelayPeak) return DelayReads::kPeak;
    return DelayReads::kRms;
}

// [audio-thread] Once per call.
inline DelayedFeed delayed_feed(const FeedbackCallSetup& setup, const FeedbackRing& ring) noexcept {
    DelayedFeed f;
    f.setup = &setup;
    f.ring = ring;
    f.reads_a = delay_reads(setup.a);
    f.reads_b = delay_reads(setup.b);
    f.slot_a = f.reads_a == DelayReads::kNothing ? 8 : telemetry_index(setup.a.mode, 0);
    f.slot_b = f.reads_b == DelayReads::kNothing ? 8 : telemetry_index(setup.b.mode, 1);
    auto reads_envelope = [](const FeedbackModuleSetup& s) { return s.mode == kDelayEnvelope && !s.unmodulated; };
    f.stageable = !reads_envelope(setup.a) && !reads_envelope(setup.b);
    return f;
}

// The per-call constants of the key chain, both modules in the lanes.
struct DelayLanes {
    fast::Double2 depth, ln_base;
    fast::Double2 fixed_ms;  // the time of a delay that reads no telemetry: 0 when "Off"
    fast::LaneMask reads;    // the time follows the telemetry
    fast::Double2 glide_coeff;
    fast::LaneMask glides;
    fast::LaneMask of_peak, of_crest;  // the telemetry read: the peak's or the crest's, else the RMS
    bool any_reads = false, any_power = false, any_crest = false;

    DelayLanes() = default;
    explicit DelayLanes(const DelayedFeed& feed) noexcept {
        const FeedbackModuleSetup& a = feed.setup->a;
        const FeedbackModuleSetup& b = feed.setup->b;
        depth = fast::Double2{a.depth, b.depth};
        ln_base = fast::Double2{a.ln_base, b.ln_base};
        fixed_ms = fast::Double2{a.mode == kDelayOff ? 0.0 : a.base_ms, b.mode == kDelayOff ? 0.0 : b.base_ms};
        reads = fast::lane_mask(feed.reads_a != DelayReads::kNothing, feed.reads_b != DelayReads::kNothing);
        glide_coeff = fast::Double2{a.glide_coeff, b.glide_coeff};
        glides = fast::lane_mask(a.glide, b.glide);
        of_peak = fast::lane_mask(feed.reads_a == DelayReads::kPeak, feed.reads_b == DelayReads::kPeak);
        of_crest = fast::lane_mask(feed.reads_a == DelayReads::kCrest, feed.reads_b == DelayReads::kCrest);
        any_crest = (of_crest[0] | of_crest[1]) != 0;
        any_power = ((reads & ~of_crest)[0] | (reads & ~of_crest)[1]) != 0;
        any_reads = (reads[0] | reads[1]) != 0;
    }
};

// [audio-thread] The delay time of both modules from their telemetry values m, as
// feedback_time_ms() forms it, lane by lane: fmax and fmin as selects, which take a
// NaN to 0.2 as fmax does.
[[gnu::always_inline]] inline fast::Double2 delay_times(const DelayLanes& d, fast::Double2 m) noexcept {
    using fast::Double2;
    if (!d.any_reads) return d.fixed_ms;
    const Double2 e = fast::exp(m * d.depth + d.ln_base);
    Double2 t = e > 0.2 ? e : Double2{0.2, 0.2};
    t = t < 32000.0 ? t : Double2{32000.0, 32000.0};
    return d.reads ? t : d.fixed_ms;
}

// [audio-thread] glide_length() of both modules, lane by lane.
[[gnu::always_inline]] inline fast::Double2 glide_lengths(const DelayLanes& d, fast::Double2 c,
                                                          fast::Double2 target) noexcept {
    using fast::Double2;
    using Bits = std::uint64_t __attribute__((vector_size(16)));
    auto magnitude = [](Double2 v) { return std::bit_cast<Double2>(std::bit_cast<Bits>(v) & 0x7fffffffffffffffULL); };
    const Double2 delta = target - c;
    const Double2 step = delta * d.glide_coeff;
    const fast::LaneMask moves = d.glides & (magnitude(delta) > 0.0001) & (magnitude(step) < magnitude(delta));
    return moves ? c + step : target;
}

// [audio-thread] The telemetry values the delays read after a sample, from the
// detector's mean, peak and crest factor, as read_telemetry() forms them.
[[gnu::always_inline]] inline fast::Double2 delay_telemetry(const DelayLanes& d, fast::Double2 mean,
                                                            fast::Double2 peak, fast::Double2 crest) noexcept {
    using fast::Double2;
    Double2 power_unit{0.0, 0.0};
    Double2 crest_unit{0.0, 0.0};
    if (d.any_power) {
        // detail::power_to_unit() lane by lane, of the peak or the mean power.
        const Double2 power = d.of_peak ? peak : mean;
        const Double2 floored = power < 1e-12 ? Double2{1e-12, 1e-12} : power;
        Double2 v = (20.0 * fast::log10(floored) * 0.5 + 60.0) / 60.0;
        v = v < 0.0 ? Double2{0.0, 0.0} : v;
        power_unit = 1.0 < v ? Double2{1.0, 1.0} : v;
    }
    if (d.any_crest) {
        Double2 v = fast::log(crest) / 5.991464547107982;
        v = v < 0.0 ? Double2{0.0, 0.0} : v;
        crest_unit = 1.0 < v ? Double2{1.0, 1.0} : v;
    }
    return d.of_crest ? crest_unit : power_unit;
}

// The delay lengths in samples that the telemetry gives, worked out without the
// logarithm and exponential while the telemetry's source q (the detector's mean power,
// peak power or crest factor) stays near an anchor, a sample whose length was formed in
// full. Unclamped, the full form is x = exp(depth v(q) + ln base) 0.001 rate with v
// affine in ln q, so x = x0 (q / q0)^c exactly, and the rounded length is that of
// round_to_samples(x). Near the anchor (|q / q0 - 1| below kNear) the quadratic Taylor
// form of x carries an error below x0 k3 |d|^3 (its cubic remainder) plus x0 kSlack,
// the slack holding the rounding of both full forms (each within about 1e-13 of its
// exact value: one-ulp logarithm and exponential, amplified at most by the depth) and
// of this form itself. A length whose whole error interval lies inside one rounding
// interval is the one the full form gives, bit for bit; any other sample (near a
// rounding edge, too far from the anchor, a clamp within reach, NaN) takes the full
// form and becomes the new anchor.
struct LengthPredictor {
    static constexpr double kNear = 0.01;
    static constexpr double kSlack = 1e-11;
    // The telemetry unit moves at most |ln(1 -+ kNear)| / 5.99 (crest) or / (6 ln 10)
    // (power) near an anchor: an anchor that far inside (0, 1) reaches no clamp of it.
    static constexpr double kUnitMargin = 2e-3;

    fast::Double2 c{}, c2{}, k3{};  // exponent, c (c - 1) / 2, remainder bound
    fast::Double2 t_low{}, t_high{};  // anchor times whose neighbourhood reaches no clamp
    double longest = 0.0;
    // The anchor, per lane.
    fast::Double2 inv_q0{}, x0{}, x0c{}, x0c2{}, x0k3{}, x0slack{};
    fast::LaneMask valid{0, 0};

    // The chain's constants for the call, set up here with the rest: a run is often a
    // single host sample, and they would otherwise be formed again for each.
    DelayLanes lanes;
    fast::Double2 fixed_n{};  // the lengths of the lanes that read no telemetry

    // [audio-thread] Once per call that reads the delayed feed (a few library calls);
    // out of line, as it runs once per call.
    void prepare(const DelayedFeed& feed) noexcept;

    // [audio-thread] The rounded lengths of the reading lanes from their sources q, into
    // n; false when any of them needs the full form.
    [[gnu::always_inline]] bool lengths(fast::LaneMask reads, fast::Double2 q, fast::Double2& n) const noexcept {
        using fast::Double2;
        using Bits = std::uint64_t __attribute__((vector_size(16)));
        auto magnitude = [](Double2 v) { return std::bit_cast<Double2>(std::bit_cast<Bits>(v) & 0x7fffffffffffffffULL); };
        const Double2 d = q * inv_q0 - 1.0;
        const Double2 ad = magnitude(d);
        const Double2 x = x0 + (x0c * d + x0c2 * (d * d));
        const Double2 e = x0slack + x0k3 * (ad * ad * ad);
        // The nearest whole number (x stays far below 2^51 near a valid anchor).
        const Double2 r = (x + 0x1p52) - 0x1p52;
        const fast::LaneMask ok =
            valid & (ad < kNear) & (x - e > r - 0.5) & (x + e < r + 0.5) & (r <= longest);
        const fast::LaneMask missing = reads & ~ok;
        if ((missing[0] | missing[1]) != 0) return false;
        n = r;
        return true;
    }

    // [audio-thread] A sample's full form as the new anchor of each reading lane whose
    // neighbourhood reaches no clamp: q its source, m its telemetry unit, t its time and
    // x = t 0.001 rate.
    [[gnu::always_inline]] void anchor(fast::LaneMask reads, fast::Double2 q, fast::Double2 m, fast::Double2 t,
                                       fast::Double2 x) noexcept {
        valid = reads & (m > kUnitMargin) & (m < 1.0 - kUnitMargin) & (t > t_low) & (t < t_high);
        inv_q0 = 1.0 / q;
        x0 = x;
        x0c = x * c;
        x0c2 = x * c2;
        x0k3 = x * k3;
        x0slack = x * kSlack;
    }
};

// [audio-thread] condition() for the delayed internal key: each sample's key read from
// the feedback line (the feedback sources of the run written later, by output()), then
// the same conditioning and detector steps as for an external key. frames_in are the
// raised frames as they came (sum_diff: the main pair still to be encoded). write is the line's
// write index at the run's start and sources the feedback sources the run starts with;
// length_a/b are the glided delay lengths and telemetry the engine's values as the
// previous sample left them. Answers false when a key would read a sample of the run
// itself; cs and the lengths then hold unusable values and must be dropped, and the
// line has only had the run's first source written (what the redo writes there again).
[[gnu::always_inline]] inline bool condition_delayed(StagedValues& st, const double (*frames_in)[4], std::uint32_t n,
                                                     double dc_coeff, const RunConstants& rc, ConditionState& cs,
                                                     bool dc_coupled, bool sum_diff, const DelayedFeed& feed,
                                                     std::uint64_t write,
                                                     fast::Double2 sources, double& length_a, double& length_b,
                                                     const double* telemetry, LengthPredictor& predictor) noexcept {
    using fast::Double2;
    const FeedbackCallSetup& s = *feed.setup;
    const FeedbackRing& ring = feed.ring;
    const double longest = static_cast<double>(ring.capacity - 2);
    const DelayLanes lanes = predictor.lanes;  // a local: the run's stores could alias it
    Double2 length{length_a, length_b};
    Double2 m{feed.slot_a < 8 ? telemetry[feed.slot_a] : 0.0, feed.slot_b < 8 ? telemetry[feed.slot_b] : 0.0};
    const Double2 fixed_n = predictor.fixed_n;
    Double2 q{0.0, 0.0};

    ring.ch0[write] = sources[0];
    ring.ch1[write] = sources[1];

    ConditionState state = cs;  // in locals, as condition() holds them
    const ConditionLanes c(rc);
    bool fits = true;
    auto chain = [&](auto coupled_flag, auto sum_diff_flag, auto mean_flag) __attribute__((always_inline)) {
        constexpr bool kCoupled = decltype(coupled_flag)::value;
        for (std::uint32_t k = 0; k < n; ++k) {
            // feedback_key_step(): target lengths, glide, the read. The first sample
            // reads the telemetry as the engine holds it, the others their source q.
            Double2 target = fixed_n;
            if (lanes.any_reads) {
                Double2 predicted;
                if (k != 0 && predictor.lengths(lanes.reads, q, predicted)) {
                    target = lanes.reads ? predicted : fixed_n;
                } else {
                    if (k != 0) m = delay_telemetry(lanes, q, q, q);
                    const Double2 t = delay_times(lanes, m);
                    const Double2 x = t * 0.001 * s.oversampled_rate;
                    std::uint64_t n_a = t[0] == 0.0 ? 0 : round_to_samples(x[0]);
                    std::uint64_t n_b = t[1] == 0.0 ? 0 : round_to_samples(x[1]);
                    if (n_a > s.longest) n_a = s.longest;
                    if (n_b > s.longest) n_b = s.longest;
                    target = Double2{static_cast<double>(n_a), static_cast<double>(n_b)};
                    if (k != 0) predictor.anchor(lanes.reads, q, m, t, x);
                }
            }
            length = glide_lengths(lanes, length, target);
            if (k != 0) {
                // ring_read() reaches i = floor(min(length, capacity - 2)) samples back;
                // the run's own samples are the k most recent.
                const Double2 reached = length < longest ? length : Double2{longest, longest};
                const fast::LaneMask far = (length > 0.0001) & (reached >= static_cast<double>(k));
                if ((far[0] & far[1]) == 0) {
                    fits = false;
                    return;
                }
            }
            const std::uint64_t w = (write + k) & ring.mask;
            const Double2 key = ring_read_pair(ring.ch0, ring.ch1, ring.capacity, ring.mask, w, length);

            // condition() with an external key; sum_diff_encode() of the main pair.
            const double left = frames_in[k][0], right = frames_in[k][1];
            const Double2 x = decltype(sum_diff_flag)::value ? Double2{0.5 * (left + right), left - right}
                                                             : Double2{left, right};
            const Double2 crest = condition_sample<kCoupled, true, false>(st, k, c, dc_coeff, state, x, key);
            // What the next sample's delay time reads: delay_telemetry() of it.
            if constexpr (decltype(mean_flag)::value) {
                q = state.mean;
            } else if (lanes.any_reads) {
                q = lanes.of_crest ? crest : (lanes.of_peak ? state.peak : state.mean);
            }
        }
    };
    // Both delays read the RMS (the mean power), or one does and the other reads nothing:
    // q is the mean, without the per-sample choice.
    const bool reads_mean = lanes.any_reads && !lanes.any_crest && (lanes.of_peak[0] | lanes.of_peak[1]) == 0;
    with_flags(chain, dc_coupled, sum_diff, reads_mean);
    cs = state;
    length_a = length[0];
    length_b = length[1];
    return fits;
}

}  // namespace parvolent::engine::staged
