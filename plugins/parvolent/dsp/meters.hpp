#pragma once
// Level-meter accumulators and the once-per-call publication of the engine's 90
// meter values (ids 0x01000000 + slot, slots 0..89).
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace parvolent::engine {

inline constexpr std::uint32_t kMeterIdBase = 0x01000000u;
inline constexpr std::size_t kMeterCount = 90;
inline constexpr std::size_t kMeterGroups = 7;
inline constexpr std::size_t kMeterChannels = kMeterGroups * 2;

// The seven level-meter groups; slot = 8 * group + offset.
enum MeterGroup : std::size_t {
    kGroupInput = 0,
    kGroupInputSumDiff = 1,
    kGroupDry = 2,
    kGroupSidechain = 3,
    kGroupWet = 4,
    kGroupOutputSumDiff = 5,
    kGroupOutput = 6,
};

// Per-call ballistics at the host rate.
struct MeterBallistics {
    double rms_coeff = 0.0;   // 250 ms one-pole on x^2
    double fall_coeff = 0.0;  // per-sample fall of a held value once its hold ran out
    std::uint64_t hold_samples = 0;
};

// [any-thread] pure
MeterBallistics meter_ballistics(double host_rate) noexcept;

// One measured signal.
struct MeterChannel {
    double peak = 0.0;
    double mean_square = 0.0;
    double held_square = 0.0;
    std::uint64_t held_square_countdown = 0;
    double held_mean_square = 0.0;
    std::uint64_t held_mean_square_countdown = 0;

    // [audio-thread] one host sample.
    [[gnu::always_inline]] void update(double x, const MeterBallistics& b) noexcept {
        const double ax = std::fabs(x);
        peak = ax > peak ? ax : peak;
        const double s = x * x;
        hold(held_square, held_square_countdown, s, b);
        mean_square = s + (mean_square - s) * b.rms_coeff;
        hold(held_mean_square, held_mean_square_countdown, mean_square, b);
    }

    // [audio-thread] update() for count host samples x[0], x[stride], x[2 stride] ...,
    // with the state held in locals rather than reloaded for every sample.
    [[gnu::always_inline]] void update_strided(const double* x, std::size_t stride, std::size_t count,
                                               const MeterBallistics& b) noexcept {
        MeterChannel m = *this;
        for (std::size_t n = 0; n < count; ++n) m.update(x[n * stride], b);
        *this = m;
    }

private:
    // Written with selects rather than branches: which way a meter goes changes
    // from sample to sample, and 14 channels run per host sample.
    [[gnu::always_inline]] static void hold(double& held, std::uint64_t& countdown, double s,
                                            const MeterBallistics& b) noexcept {
        const bool rise = s >= held;
        const bool expired = countdown == 0;
        const double kept = expired ? held * b.fall_coeff : held;
        held = rise ? s : kept;
        countdown = rise ? b.hold_samples : (expired ? 0 : countdown - 1);
    }
};
static_assert(sizeof(MeterChannel) == 48);

// The engine's 14 channels field by field, each field's values side by side, in the
// layout the batches' lanes take: a batch loads and stores a group of channels whole
// instead of gathering it from and scattering it back to separate records every call.
struct MeterBank {
    static constexpr std::size_t kLanes = 16;  // kMeterChannels and two spare lanes
    alignas(32) double peak[kLanes]{};
    alignas(32) double mean_square[kLanes]{};
    alignas(32) double held_square[kLanes]{};
    alignas(32) std::uint64_t held_square_countdown[kLanes]{};
    alignas(32) double held_mean_square[kLanes]{};
    alignas(32) std::uint64_t held_mean_square_countdown[kLanes]{};

    [[nodiscard]] MeterChannel channel(std::size_t i) const noexcept {
        return MeterChannel{peak[i],
                            mean_square[i],
                            held_square[i],
                            held_square_countdown[i],
                            held_mean_square[i],
                            held_mean_square_countdown[i]};
    }
    void set_channel(std::size_t i, const MeterChannel& c) noexcept {
        peak[i] = c.peak;
        mean_square[i] = c.mean_square;
        held_square[i] = c.held_square;
        held_square_countdown[i] = c.held_square_countdown;
        held_mean_square[i] = c.held_mean_square;
        held_mean_square_countdown[i] = c.held_mean_square_countdown;
    }

    // [audio-thread] MeterChannel::update_strided() of channels first .. first + 3
    // (first a multiple of 4) at once, their values side by side in each row
    // (x[n * stride + 0..3]), the four in the lanes of one vector: the same
    // operations per lane, so the same bits.
    [[gnu::always_inline]] void update_four(std::size_t first, const double* x, std::size_t stride,
                                            std::size_t count, const MeterBallistics& b) noexcept;
    // [audio-thread] update_four() with the four values of host sample n put into a
    // four-lane double vector by row(n, vector&), n = 0 .. count - 1, for values
    // formed where they lie rather than copied into rows first. (The vector goes
    // through a reference: one returned by value would change the calling convention
    // between targets.)
    template <class Row>
    [[gnu::always_inline]] void update_four_rows(std::size_t first, std::size_t count, const MeterBallistics& b,
                                                 Row&& row) noexcept;
    // [audio-thread] update() of channel first with xa[0..count) and first + 1 with
    // xb[0..count) (first even), in the two lanes of one vector.
    [[gnu::always_inline]] void update_pair(std::size_t first, const double* xa, const double* xb,
                                            std::size_t count, const MeterBallistics& ballistics) noexcept;
};
static_assert(MeterBank::kLanes >= kMeterChannels && MeterBank::kLanes % 4 == 0);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // the four-lane vectors stay inside these inline functions
namespace detail {

// update() of the L channels first .. first + L - 1 of m in the lanes of vectors;
// row(k, v) puts the L values of host sample count + k into v, k from -count up to -1
// (counting up to zero, a loop that indexes arrays ends on its increment's flags). H
// carries the held values: D per hold or, for L = 2, a vector twice as wide with both
// holds, so that one set of selects serves both; U is the unsigned 64-bit vector of
// H's size.
//
// A hold runs on a deadline, the row at which it runs out, instead of a countdown:
// a row then costs one compare, not a compare, a decrement and a select. Row indices
// and deadlines are doubles because SSE2 has no 64-bit integer compare; they stay
// below 2 count + 2, exact (count is far below 2^51).
template <class D, class I, class H, class U, std::size_t L, class Row>
[[gnu::always_inline]] inline void update_lanes(MeterBank& m, std::size_t first, std::size_t count,
                                                const MeterBallistics& b, Row&& row) noexcept {
    constexpr bool kJoined = sizeof(H) == 2 * sizeof(D);
    static_assert(kJoined ? L == 2 : sizeof(H) == sizeof(D));
    if (count == 0) return;
    // Within these rows a hold longer than count never runs out, whatever its length,
    // and neither does a countdown of count or more, so both are clamped: that keeps
    // the deadlines small. On the way out the clamped ones are told apart by value:
    // a countdown that outlasts the rows gets `outlasting`, above any deadline a rise
    // can set (at most count + hold).
    const std::uint64_t hold = b.hold_samples < count ? b.hold_samples : count;
    const double rows = static_cast<double>(static_cast<std::int64_t>(count));
    const double hold_d = static_cast<double>(static_cast<std::int64_t>(hold));
    const H outlasting = H{} + (rows + hold_d + 1.0);
    // Integers below 2^52 to doubles and back through the low mantissa bits of 2^52.
    constexpr double kTwo52 = 4503599627370496.0;
    constexpr std::uint64_t kTwo52Bits = 0x4330000000000000u;
    // (Results through references: a lambda of this template returning a vector would
    // draw GCC's ABI note where the template is instantiated.)
    auto to_deadline = [&](H& deadline, const U& countdown) __attribute__((always_inline)) {
        const H exact = reinterpret_cast<H>(countdown | kTwo52Bits) - kTwo52;
        deadline = countdown < count ? exact : outlasting;
    };
    auto to_countdown = [&](U& countdown, const H& deadline) __attribute__((always_inline)) {
        // Past the last row only a rise sets a deadline other than `outlasting`; the
        // clamp took b.hold_samples - hold off it.
        const U past = reinterpret_cast<U>((deadline - rows) + kTwo52) - kTwo52Bits;
        const U from_rise = reinterpret_cast<U>(deadline >= rows) & (past + (b.hold_samples - hold));
        countdown = deadline == outlasting ? countdown - count : from_rise;
    };

    // Each field's lanes are side by side in the bank; joined, a hold vector takes the
    // square's two lanes and then the mean's.
    auto load = [](auto& v, const auto* from) __attribute__((always_inline)) { __builtin_memcpy(&v, from, sizeof v); };
    auto store = [](auto* to, const auto& v) __attribute__((always_inline)) { __builtin_memcpy(to, &v, sizeof v); };
    D peak, mean_square;
    H held_square, held_mean{};  // held_mean unused when joined
    U square_countdown, mean_countdown{};
    load(peak, m.peak + first);
    load(mean_square, m.mean_square + first);
    if constexpr (kJoined) {
        __builtin_memcpy(&held_square, m.held_square + first, sizeof(D));
        __builtin_memcpy(reinterpret_cast<char*>(&held_square) + sizeof(D), m.held_mean_square + first, sizeof(D));
        __builtin_memcpy(&square_countdown, m.held_square_countdown + first, sizeof(D));
        __builtin_memcpy(reinterpret_cast<char*>(&square_countdown) + sizeof(D), m.held_mean_square_countdown + first,
                         sizeof(D));
    } else {
        load(held_square, m.held_square + first);
        load(square_countdown, m.held_square_countdown + first);
        load(held_mean, m.held_mean_square + first);
        load(mean_countdown, m.held_mean_square_countdown + first);
    }
    H square_deadline, mean_deadline{};
    to_deadline(square_deadline, square_countdown);
    if constexpr (!kJoined) to_deadline(mean_deadline, mean_countdown);
    H rise_deadline = H{} + (hold_d + 1.0);
    // Rows in which no hold can run out need no fall and no deadline test: every entry
    // deadline lies past the last row, and a rise at row 0 holds past it too. A held
    // value is then the running maximum (a rise on >=, as before), so each hold costs a
    // compare and two selects. That is the usual state of a meter whose signal keeps
    // reaching its held values; a meter whose held value is falling takes the full
    // rows.
    auto all_past_rows = [&](const H& deadline) __attribute__((always_inline)) {
        // The lanes' least deadline against the rows, in halving steps (the deadlines
        // are exact whole numbers, never NaN).
        using D2 = double __attribute__((vector_size(16)));
        D2 least{deadline[0], deadline[1]};
        if constexpr (sizeof(H) == 4 * sizeof(double)) {
            const D2 high{deadline[2], deadline[3]};
            least = least < high ? least : high;
        }
        return (least[0] < least[1] ? least[0] : least[1]) >= rows;
    };
    const bool none_runs_out =
        hold_d + 2.0 > rows && all_past_rows(square_deadline) && (kJoined || all_past_rows(mean_deadline));
    auto run_rows = [&](auto none_runs_out_flag) __attribute__((always_inline)) {
        constexpr bool kNoneRunsOut = decltype(none_runs_out_flag)::value;
        H index{};
        auto hold_step = [&](H& held, H& deadline, const H& v) __attribute__((always_inline)) {
            const auto rise = v >= held;
            if constexpr (kNoneRunsOut) {
                held = rise ? v : held;
            } else {
                const auto running = deadline > index;
                const H kept = running ? held : held * b.fall_coeff;
                held = rise ? v : kept;
            }
            deadline = rise ? rise_deadline : deadline;
        };
        // Two rows a round: the loop's own add, compare and branch are a tenth of a row.
#pragma GCC unroll 2
        for (std::ptrdiff_t k = -static_cast<std::ptrdiff_t>(count); k != 0; ++k) {
            D v;
            row(k, v);
            const D ax = reinterpret_cast<D>(reinterpret_cast<I>(v) & 0x7fffffffffffffffLL);
            peak = ax > peak ? ax : peak;
            const D sq = v * v;
            mean_square = sq + (mean_square - sq) * b.rms_coeff;
            if constexpr (kJoined) {
                hold_step(held_square, square_deadline, H{sq[0], sq[1], mean_square[0], mean_square[1]});
            } else {
                hold_step(held_square, square_deadline, sq);
                hold_step(held_mean, mean_deadline, mean_square);
            }
            if constexpr (!kNoneRunsOut) index += 1.0;
            rise_deadline += 1.0;
        }
    };
    if (none_runs_out) {
        run_rows(std::true_type{});
    } else {
        run_rows(std::false_type{});
    }
    to_countdown(square_countdown, square_deadline);
    if constexpr (!kJoined) to_countdown(mean_countdown, mean_deadline);
    store(m.peak + first, peak);
    store(m.mean_square + first, mean_square);
    if constexpr (kJoined) {
        __builtin_memcpy(m.held_square + first, &held_square, sizeof(D));
        __builtin_memcpy(m.held_mean_square + first, reinterpret_cast<const char*>(&held_square) + sizeof(D), sizeof(D));
        __builtin_memcpy(m.held_square_countdown + first, &square_countdown, sizeof(D));
        __builtin_memcpy(m.held_mean_square_countdown + first,
                         reinterpret_cast<const char*>(&square_countdown) + sizeof(D), sizeof(D));
    } else {
        store(m.held_square + first, held_square);
        store(m.held_square_countdown + first, square_countdown);
        store(m.held_mean_square + first, held_mean);
        store(m.held_mean_square_countdown + first, mean_countdown);
    }
}

// One host sample's four values from a row of the strided rows.
struct StridedRows {
    const double* x;
    std::size_t stride;
    template <class D4>
    [[gnu::always_inline]] void operator()(std::size_t n, D4& v) const noexcept {
        __builtin_memcpy(&v, x + n * stride, sizeof v);
    }
};

}  // namespace detail

inline void MeterBank::update_four(std::size_t first, const double* x, std::size_t stride, std::size_t count,
                                   const MeterBallistics& b) noexcept {
    update_four_rows(first, count, b, detail::StridedRows{x, stride});
}

template <class Row>
inline void MeterBank::update_four_rows(std::size_t first, std::size_t count, const MeterBallistics& b,
                                        Row&& row) noexcept {
    using D4 = double __attribute__((vector_size(32)));
    using I4 = std::int64_t __attribute__((vector_size(32)));
    using U4 = std::uint64_t __attribute__((vector_size(32)));
    const auto n0 = static_cast<std::ptrdiff_t>(count);
    detail::update_lanes<D4, I4, D4, U4, 4>(*this, first, count, b,
                                            [&](std::ptrdiff_t k, D4& v) __attribute__((always_inline)) {
                                                row(static_cast<std::size_t>(n0 + k), v);
                                            });
}

inline void MeterBank::update_pair(std::size_t first, const double* xa, const double* xb, std::size_t count,
                                   const MeterBallistics& ballistics) noexcept {
    using D2 = double __attribute__((vector_size(16)));
    using I2 = std::int64_t __attribute__((vector_size(16)));
    using D4 = double __attribute__((vector_size(32)));
    using U4 = std::uint64_t __attribute__((vector_size(32)));
    const auto n0 = static_cast<std::ptrdiff_t>(count);
    detail::update_lanes<D2, I2, D4, U4, 2>(*this, first, count, ballistics,
                                            [&](std::ptrdiff_t k, D2& v) __attribute__((always_inline)) {
                                                v = D2{xa[n0 + k], xb[n0 + k]};
                                            });
}
#pragma GCC diagnostic pop

// The eight held excess peaks, in slot order 56, 57, 58, 59, 82, 83, 84, 85:
// input soft-clip excess (positive A, B; negative A, B), then the output limiter's.
enum ExcessIndex : std::size_t {
    kClipPosA = 0, kClipPosB, kClipNegA, kClipNegB,
    kLimitPosA, kLimitPosB, kLimitNegA, kLimitNegB,
};

// Largest positive and negative excess of one call; starts at 0 each call.
struct ExcessAccumulator {
    std::array<double, 8> peak{};

    // [audio-thread] e is one excess signal of one oversampled sample.
    void add(std::size_t pos_index, std::size_t neg_index, double e) noexcept {
        if (e > peak[pos_index]) peak[pos_index] = e;
        if (-e > peak[neg_index]) peak[neg_index] = -e;
    }
};

// Values of slots 60..81 and 86..89 for one module, as reached at the call's last
// host sample (zero when the call had no frames, except the two persistent ones).
struct ModuleMeterValues {
    double detector_level_db = 0.0;  // 60/61
    double auto_knee_db = 0.0;       // 62/63 (follower state, persists)
    double meter_slope = 0.0;        // 64/65
    double knee_width_db = 0.0;      // 66/67
    double static_gain_db = 0.0;     // 68/69
    double attack_ms = 0.0;          // 70/71
    double release_ms = 0.0;         // 72/73
    double auto_attack_weight = 0.0; // 74/75
    double auto_release_weight = 0.0;// 76/77
    double makeup_db = 0.0;          // 78/79
    double linked_gain_db = 0.0;     // 80/81
    double wet_gain_db = 0.0;        // 86/87
    double feedback_delay_ms = 0.0;  // 88/89 (glided length, persists)
};

// Everything publication needs besides the writer.
struct MeterPublication {
    MeterBank* channels = nullptr;
    std::array<double, 8>* held_excess = nullptr;
    const ExcessAccumulator* call_excess = nullptr;
    const ModuleMeterValues* module_a = nullptr;
    const ModuleMeterValues* module_b = nullptr;
    bool collapsed = false;
};

// A meter sink: stores a value under a meter id. No sink means nothing is written,
// but peaks still reset and held excess values still decay.
struct MeterSink {
    void (*write)(void* ctx, std::uint32_t id, float value) = nullptr;
    void* ctx = nullptr;
    explicit operator bool() const noexcept { return write != nullptr; }
    void operator()(std::uint32_t slot, double v) const noexcept {
        write(ctx, kMeterIdBase + slot, static_cast<float>(v));
    }
};

namespace detail {
inline constexpr std::size_t kExcessSlots[8] = {56, 57, 58, 59, 82, 83, 84, 85};

// The published values of two level readings side by side: their square roots at once
// (the same correctly rounded root as std::sqrt, without its error path), narrowed.
inline void store_root_pair(float* to, const double* from) noexcept {
#if defined(__SSE2__)
    const __m128 r = _mm_cvtpd_ps(_mm_sqrt_pd(_mm_loadu_pd(from)));
    _mm_storel_pi(reinterpret_cast<__m64*>(to), r);
#else
    to[0] = static_cast<float>(std::sqrt(from[0]));
    to[1] = static_cast<float>(std::sqrt(from[1]));
#endif
}

// Hands slots [first, first + count) of `values` to the sink: in one run when it takes
// runs (the store checks its range once), else one value at a time.
template <class Sink>
void deliver(const Sink& sink, std::uint32_t first, const float* values, std::uint32_t count) noexcept {
    if constexpr (requires { sink.write_run(first, values, count); }) {
        sink.write_run(first, values + first, count);
    } else {
        for (std::uint32_t s = first; s < first + count; ++s) sink(s, static_cast<double>(values[s]));
    }
}
}  // namespace detail

// [audio-thread] Publishes every slot and advances the held excess values. Sink is
// anything that converts to bool (false: write nothing) and takes (slot, value), and
// may take runs of slots as write_run(first slot, values of those slots, count); a
// sink the compiler can see through keeps a call's publication inline, which matters
// for small blocks. The values are formed first and stored in slot order.
template <class Sink>
[[gnu::always_inline]] inline void publish_meters_with(const MeterPublication& p, const Sink& sink) noexcept {
    const ModuleMeterValues& a = *p.module_a;
    const ModuleMeterValues& b = *p.module_b;
    MeterBank& channels = *p.channels;
    const bool writing = static_cast<bool>(sink);
    alignas(16) float v[kMeterCount];
    auto pair = [&](std::uint32_t slot_a, double va, double vb) {
        v[slot_a] = static_cast<float>(va);
        v[slot_a + 1] = static_cast<float>(vb);
    };

    if (!p.collapsed) {
        if (writing) {
            for (std::size_t g = 0; g < kMeterGroups; ++g) {
                const std::size_t c = 2 * g;
                float* const to = v + 8 * g;
                to[0] = static_cast<float>(channels.peak[c]);
                to[1] = static_cast<float>(channels.peak[c + 1]);
                detail::store_root_pair(to + 2, channels.held_square + c);
                detail::store_root_pair(to + 4, channels.mean_square + c);
                detail::store_root_pair(to + 6, channels.held_mean_square + c);
            }
            pair(60, a.detector_level_db, b.detector_level_db);
            pair(68, a.static_gain_db, b.static_gain_db);
            pair(80, a.linked_gain_db, b.linked_gain_db);
        }
        // Four lanes to a store: a string store would take a step per word.
        using Zeros = double __attribute__((vector_size(32)));
        const Zeros zeros{};
        static_assert(MeterBank::kLanes % 4 == 0);
        for (std::size_t i = 0; i < MeterBank::kLanes; i += 4) __builtin_memcpy(channels.peak + i, &zeros, sizeof zeros);
    }

    if (writing) {
        pair(78, a.makeup_db, b.makeup_db);
        pair(62, a.auto_knee_db, b.auto_knee_db);
        pair(64, a.meter_slope, b.meter_slope);
        pair(66, a.knee_width_db, b.knee_width_db);
        pair(70, a.attack_ms, b.attack_ms);
        pair(72, a.release_ms, b.release_ms);
        pair(74, a.auto_attack_weight, b.auto_attack_weight);
        pair(76, a.auto_release_weight, b.auto_release_weight);
        pair(86, a.wet_gain_db, b.wet_gain_db);
        pair(88, a.feedback_delay_ms, b.feedback_delay_ms);
    }

    auto& held = *p.held_excess;
    for (std::size_t i = 0; i < 8; ++i) {
        const double peak = p.call_excess->peak[i];
        // A NaN peak fails the comparison and leaves the held value as it is.
        if (peak > held[i]) held[i] = peak;
        v[detail::kExcessSlots[i]] = static_cast<float>(held[i]);
        held[i] *= 0.88;
    }

    if (!writing) return;
    if (!p.collapsed) {
        detail::deliver(sink, 0, v, kMeterCount);
    } else {
        // Everything but the level meters and the slots that trace the signal.
        detail::deliver(sink, 56, v, 4);
        detail::deliver(sink, 62, v, 6);
        detail::deliver(sink, 70, v, 10);
        detail::deliver(sink, 82, v, 8);
    }
}

// [audio-thread] publish_meters_with() through a MeterSink.
void publish_meters(const MeterPublication& p, const MeterSink& sink) noexcept;

}  // namespace parvolent::engine
