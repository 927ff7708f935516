#include "plugins/parvolent/dsp/moving_lanes.hpp"

#include <bit>
#include <type_traits>

#include "plarn/core/target_clones.hpp"

namespace parvolent::engine::staged {

namespace {

using fast::Double2;
using fast::Double4;


// v in every lane, bit for bit (0.0 + v would turn -0 into +0).
[[gnu::always_inline]] inline Double4 splat4(double v) noexcept { return Double4{v, v, v, v}; }

// Four floats of a series widened to doubles. Element by element, so that the AVX2
// build loads and widens them in one instruction (a whole-vector conversion is split
// in two halves there).
[[gnu::always_inline]] inline Double4 widen4(const float* p) noexcept {
    return Double4{static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]),
                   static_cast<double>(p[3])};
}

// fn(x) of each of the four values of x.
template <class Fn>
[[gnu::always_inline]] inline Double4 each4(Double4 x, Fn fn) noexcept {
    return Double4{fn(x[0]), fn(x[1]), fn(x[2]), fn(x[3])};
}

// fn(mode, negative, downward, compress) with the four as compile-time constants that
// give makeup_db_of() the same result as the modes given, one set per formula it takes,
// so that each loop over a run has its formula fixed.
template <class Fn>
[[gnu::always_inline]] inline void with_makeup_form(std::uint8_t mode, bool negative, bool downward, bool compress,
                                                    Fn fn) noexcept {
    using Yes = std::true_type;
    using No = std::false_type;
    using Auto = std::integral_constant<std::uint8_t, 1>;
    using Minus = std::integral_constant<std::uint8_t, 2>;
    using Plus = std::integral_constant<std::uint8_t, 0>;
    if (mode == 1) {
        // "Auto": nothing for downward expansion and upward compression, then by
        // whether a negative ratio meets a downward stage.
        if (downward != compress) {
            downward ? fn(Auto{}, No{}, Yes{}, No{}) : fn(Auto{}, No{}, No{}, Yes{});
        } else if (downward && negative) {
            fn(Auto{}, Yes{}, Yes{}, Yes{});
        } else {
            downward ? fn(Auto{}, No{}, Yes{}, Yes{}) : fn(Auto{}, No{}, No{}, No{});
        }
    } else if (mode == 2) {
        downward ? fn(Minus{}, No{}, Yes{}, No{}) : fn(Minus{}, No{}, No{}, No{});
    } else {
        downward ? fn(Plus{}, No{}, Yes{}, No{}) : fn(Plus{}, No{}, No{}, No{});
    }
}

// fn(o, t, s) with the three flags as compile-time constants.
template <class Fn>
[[gnu::always_inline]] inline void with_moving(bool o, bool t, bool s, Fn fn) noexcept {
    using Yes = std::true_type;
    using No = std::false_type;
    auto with_s = [&](auto oc, auto tc) __attribute__((always_inline)) {
        s ? fn(oc, tc, Yes{}) : fn(oc, tc, No{});
    };
    auto with_t = [&](auto oc) __attribute__((always_inline)) { t ? with_s(oc, Yes{}) : with_s(oc, No{}); };
    o ? with_t(Yes{}) : with_t(No{});
}

// The working rows of fill_lanes_at(), one set for all its copies.
struct LaneScratch {
    double rows[2][kLaneHosts + 4];
    double slope[2][kLaneHosts + 4];
};

// F: the oversampling factor, so that each host sample's copies are a fixed number of
// stores.
template <std::uint32_t F>
[[gnu::always_inline]] inline void fill_lanes_at(MovingLanes& ml, const MovingGroups& g, const RunConstants& rc,
                                                 const LaneSource& a, const LaneSource& b, std::uint32_t hosts,
                                                 LaneScratch& scratch) noexcept {
    const LaneSource* const src[2] = {&a, &b};
    // Host sample h's value v to its F oversampled samples.
    auto put = [&](StagedLanes& l, std::uint32_t h, Double2 v) __attribute__((always_inline)) {
        if constexpr (F == 1) {
            l.v[h] = v;
        } else {
            const Double4 w{v[0], v[1], v[0], v[1]};
            for (std::uint32_t j = 0; j < F; j += 2) store4(l, h * F + j, w);
        }
    };
    const std::uint32_t hosts4 = (hosts + 3) & ~3u;
    // Entries a constant fills: at 1x whole vectors, up to an even count (the lanes
    // have room past the run).
    const std::uint32_t constant_count = F == 1 ? (hosts + 1) & ~1u : hosts * F;
    auto constant = [&](StagedLanes& l, MovingLanes::Held& held, Double2 v) __attribute__((always_inline)) {
        const std::uint64_t a_bits = std::bit_cast<std::uint64_t>(v[0]);
        const std::uint64_t b_bits = std::bit_cast<std::uint64_t>(v[1]);
        if (held.a == a_bits && held.b == b_bits && held.count >= constant_count) return;
        if constexpr (F == 1) {
            const Double4 w{v[0], v[1], v[0], v[1]};
            for (std::uint32_t h = 0; h < hosts; h += 2) store4(l, h, w);
        } else {
            for (std::uint32_t h = 0; h < hosts; ++h) put(l, h, v);
        }
        held = MovingLanes::Held{a_bits, b_bits, constant_count};
    };
    // Four host samples' values of both modules to their oversampled samples.
    auto put4 = [&](StagedLanes& l, std::uint32_t h, Double4 va, Double4 vb) __attribute__((always_inline)) {
        if constexpr (F == 1) {
            // Pairs within each half first, then the halves: four shuffles where the
            // direct form takes six.
            const Double4 lo = __builtin_shufflevector(va, vb, 0, 4, 2, 6);
            const Double4 hi = __builtin_shufflevector(va, vb, 1, 5, 3, 7);
            store4(l, h, __builtin_shufflevector(lo, hi, 0, 1, 4, 5));
            store4(l, h + 2, __builtin_shufflevector(lo, hi, 2, 3, 6, 7));
        } else {
            for (std::uint32_t j = 0; j < 4 && h + j < hosts; ++j) put(l, h + j, Double2{va[j], vb[j]});
        }
    };
    // Per module, a value's host-resolution row where the module needs it (the
    // makeup reads the slope's); rows have room past the run for the last four.
    auto& rows = scratch.rows;
    // Module m's series of input `bit` (a CoeffInputBit index), null where it rests.
    auto series_of = [&](int m, unsigned bit) __attribute__((always_inline)) -> const float* {
        const int r = src[m]->row[bit];
        return r < 0 ? nullptr : src[m]->series[r];
    };
    // rows[m] from f(m, x), x four host samples' values of input `bit`, where module m's
    // input moves, else the resting value rest[m]; answers whether either module's
    // moves.
    auto form = [&](unsigned bit, Double2 rest, auto f) __attribute__((always_inline)) {
        const float* const p[2] = {series_of(0, bit), series_of(1, bit)};
        if (p[0] == nullptr && p[1] == nullptr) return false;
        for (int m = 0; m < 2; ++m) {
            const float* const pm = p[m];
            if (pm == nullptr) {
                for (std::uint32_t h = 0; h < hosts4; ++h) rows[m][h] = rest[m];
                continue;
            }
            for (std::uint32_t h = 0; h < hosts; h += 4) {
                const Double4 v = f(m, widen4(pm + h));
                __builtin_memcpy(&rows[m][h], &v, sizeof v);
            }
        }
        return true;
    };
    // Lane l from f(m, x) of input `bit` where it moves in a module, else from rest.
    // The series are looked up once, and each case has a loop of its own.
    auto lane = [&](StagedLanes& l, MovingLanes::Held& held, unsigned bit, Double2 rest, auto f)
                    __attribute__((always_inline)) {
        const float* const pa = series_of(0, bit);
        const float* const pb = series_of(1, bit);
        if (pa == nullptr && pb == nullptr) {
            constant(l, held, rest);
            return;
        }
        held.count = 0;
        if (pa != nullptr && pb != nullptr) {
            for (std::uint32_t h = 0; h < hosts; h += 4) put4(l, h, f(0, widen4(pa + h)), f(1, widen4(pb + h)));
        } else if (pa != nullptr) {
            const Double4 rest_b = splat4(rest[1]);
            for (std::uint32_t h = 0; h < hosts; h += 4) put4(l, h, f(0, widen4(pa + h)), rest_b);
        } else {
            const Double4 rest_a = splat4(rest[0]);
            for (std::uint32_t h = 0; h < hosts; h += 4) put4(l, h, rest_a, f(1, widen4(pb + h)));
        }
    };
    // The rows of both modules to lane l.
    auto spread = [&](StagedLanes& l, const double (&from)[2][kLaneHosts + 4]) __attribute__((always_inline)) {
        for (std::uint32_t h = 0; h < hosts; h += 4) {
            Double4 va, vb;
            __builtin_memcpy(&va, &from[0][h], sizeof va);
            __builtin_memcpy(&vb, &from[1][h], sizeof vb);
            put4(l, h, va, vb);
        }
    };
    auto plain = [](int, Double4 x) __attribute__((always_inline)) { return x; };
    // lane() for db_to_gain() of input `bit`: without exp()'s clamps while every product
    // lies where they clamp nothing (always, within a parameter's range), else formed
    // again with them.
    auto gain_lane = [&](StagedLanes& l, MovingLanes::Held& held, unsigned bit, Double2 rest)
                         __attribute__((always_inline)) {
        using Int4 = std::int64_t __attribute__((vector_size(32)));
        using Uint4 = std::uint64_t __attribute__((vector_size(32)));
        Int4 within = {-1, -1, -1, -1};
        lane(l, held, bit, rest, [&](int, Double4 x) __attribute__((always_inline)) {
            const Double4 y = x * kDbToGain;
            const Double4 magnitude = std::bit_cast<Double4>(std::bit_cast<Uint4>(y) & 0x7fffffffffffffffULL);
            within &= magnitude <= 700.0;
            return fast::exp_within(y);
        });
        if ((within[0] & within[1] & within[2] & within[3]) == 0) [[unlikely]] {
            lane(l, held, bit, rest, [](int, Double4 x) __attribute__((always_inline)) { return fast::exp(x * kDbToGain); });
        }
    };

    if (g.condition) {
        gain_lane(ml.gain, ml.held.gain, 0, rc.gain);
        lane(ml.mix, ml.held.mix, 2, rc.mix, plain);
        lane(ml.rms_q, ml.held.rms_q, 1, rc.rms_q, [&](int m, Double4 x) __attribute__((always_inline)) {
            const double rate = src[m]->resting->oversampled_rate;
            return each4(x, [rate](double v) { return one_pole_from_seconds(0.001 * v, rate); });
        });
    }
    // The slope of each host sample, kept at host resolution for the makeup.
    auto& slope = scratch.slope;
    const bool slope_moves = (g.gain || g.makeup) &&
                             form(4, rc.gain_pair.slope, [&](int m, Double4 x) __attribute__((always_inline)) {
                                 const bool negative = src[m]->resting->negative;
                                 return each4(x, [negative](double v) { return ratio_slope(v, negative); });
                             });
    if (slope_moves) __builtin_memcpy(slope, rows, sizeof slope);
    if (g.gain) {
        if (slope_moves) {
            ml.held.slope.count = 0;
            spread(ml.slope, slope);
        } else {
            constant(ml.slope, ml.held.slope, rc.gain_pair.slope);
        }
        lane(ml.threshold, ml.held.threshold, 3, rc.gain_pair.threshold, plain);
        lane(ml.knee_fraction, ml.held.knee_fraction, 5, rc.gain_pair.knee_fraction,
             [](int, Double4 x) __attribute__((always_inline)) { return x / 60.0; });
        lane(ml.auto_knee_coeff, ml.held.auto_knee_coeff, 6, rc.gain_pair.auto_knee_coeff,
             [&](int m, Double4 x) __attribute__((always_inline)) {
                 const double rate = src[m]->resting->oversampled_rate;
                 return each4(x, [rate](double v) { return one_pole_from_seconds(v * 1000.0 * 0.001, rate); });
             });
    }
    if (g.makeup) {
        // With the slope of the same host sample, as the coefficients form it. Each
        // module's in a loop of its own, its modes and resting inputs held in locals
        // for the loop, then spread.
        const bool move_a = (a.moving & kMakeupInputs) != 0;
        const bool move_b = (b.moving & kMakeupInputs) != 0;
        if (!move_a && !move_b) {
            constant(ml.makeup, ml.held.makeup, rc.makeup);
        } else {
            ml.held.makeup.count = 0;
            for (int m = 0; m < 2; ++m) {
                if ((src[m]->moving & kMakeupInputs) == 0) {
                    for (std::uint32_t h = 0; h < hosts4; ++h) rows[m][h] = rc.makeup[m];
                    continue;
                }
                const ModuleInputs& in = *src[m]->resting;
                const float* const out_series = series_of(m, 11);
                const float* const threshold_series = series_of(m, 3);
                const double* const slope_row = slope_moves ? slope[m] : nullptr;
                const Double4 out_rest = splat4(in.output_gain_db);
                const Double4 threshold_rest = splat4(in.threshold_db);
                const Double4 slope_rest = splat4(rc.gain_pair.slope[m]);
                // A loop per formula and per set of moving inputs, so that no resting
                // input is chosen lane by lane at each step.
                auto run = [&](auto mode, auto negative, auto downward, auto compress, auto out_moves,
                               auto threshold_moves, auto slope_row_moves) __attribute__((always_inline)) {
                    for (std::uint32_t h = 0; h < hosts; h += 4) {
                        Double4 v = out_rest;
                        if constexpr (decltype(out_moves)::value) v = widen4(out_series + h);
                        Double4 t = threshold_rest;
                        if constexpr (decltype(threshold_moves)::value) t = widen4(threshold_series + h);
                        Double4 k = slope_rest;
                        if constexpr (decltype(slope_row_moves)::value) __builtin_memcpy(&k, slope_row + h, sizeof k);
                        const Double4 r = makeup_db_of(mode(), v, t, k, negative(), downward(), compress());
                        __builtin_memcpy(&rows[m][h], &r, sizeof r);
                    }
                };
                with_makeup_form(in.output_gain_mode, in.negative, in.downward, in.compress,
                                 [&](auto mode, auto negative, auto downward, auto compress)
                                     __attribute__((always_inline)) {
                                         if constexpr (decltype(mode)::value != 1) {
                                             // Neither the threshold nor the slope enters.
                                             if (out_series != nullptr) {
                                                 run(mode, negative, downward, compress, std::true_type{}, std::false_type{},
                                                     std::false_type{});
                                             } else {
                                                 run(mode, negative, downward, compress, std::false_type{}, std::false_type{},
                                                     std::false_type{});
                                             }
                                         } else {
                                             with_moving(out_series != nullptr, threshold_series != nullptr,
                                                         slope_row != nullptr,
                                                         [&](auto out_moves, auto threshold_moves, auto slope_row_moves)
                                                             __attribute__((always_inline)) {
                                                                 run(mode, negative, downward, compress, out_moves,
                                                                     threshold_moves, slope_row_moves);
                                                             });
                                         }
                                     });
            }
            spread(ml.makeup, rows);
        }
    }
    if (g.output) {
        const OutputPairCoeffs& o = rc.out_pair;
        gain_lane(ml.warm_drive, ml.held.warm_drive, 12, o.warm_drive);
        lane(ml.wet_gain, ml.held.wet_gain, 14, o.wet_gain, [](int, Double4 x) __attribute__((always_inline)) {
            return each4(x, [](double v) { return wet_fader_gain(v); });
        });
        lane(ml.dry_weight, ml.held.dry_weight, 13, o.dry_weight, [&](int m, Double4 x) __attribute__((always_inline)) {
            const std::uint8_t function = src[m]->resting->filter_function;
            return each4(x, [function](double v) { return diff_mix_weights(v, function).dry; });
        });
        lane(ml.wet_weight, ml.held.wet_weight, 13, o.wet_weight, [&](int m, Double4 x) __attribute__((always_inline)) {
            const std::uint8_t function = src[m]->resting->filter_function;
            return each4(x, [function](double v) { return diff_mix_weights(v, function).wet; });
        });
    }
}

// Built twice and chosen at load time, as the frame is (the AVX2 build does the
// four-lane exponentials in one go). One function per factor, so that each has a frame
// of its own size.
#define PARVOLENT_FILL_AT(F)                                                                                      \
    PLARN_TARGET_CLONES [[gnu::noinline]] void fill_lanes_##F(MovingLanes& ml, const MovingGroups& g,          \
                                                                const RunConstants& rc, const LaneSource& a,     \
                                                                const LaneSource& b, std::uint32_t hosts) noexcept { \
        LaneScratch scratch;                                                                                      \
        fill_lanes_at<F>(ml, g, rc, a, b, hosts, scratch);                                                        \
    }
PARVOLENT_FILL_AT(1)
PARVOLENT_FILL_AT(2)
PARVOLENT_FILL_AT(4)
PARVOLENT_FILL_AT(8)
PARVOLENT_FILL_AT(16)
#undef PARVOLENT_FILL_AT
static_assert(kLaneFactorMax == 16, "one function per factor up to kLaneFactorMax");

}  // namespace

void fill_lanes(MovingLanes& ml, const MovingGroups& g, const RunConstants& rc, const LaneSource& a,
                const LaneSource& b, std::uint32_t hosts, std::uint32_t factor) noexcept {
    switch (factor) {
        case 1: fill_lanes_1(ml, g, rc, a, b, hosts); break;
        case 2: fill_lanes_2(ml, g, rc, a, b, hosts); break;
        case 4: fill_lanes_4(ml, g, rc, a, b, hosts); break;
        case 8: fill_lanes_8(ml, g, rc, a, b, hosts); break;
        default: fill_lanes_16(ml, g, rc, a, b, hosts); break;
    }
}

}  // namespace parvolent::engine::staged
