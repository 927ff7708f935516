#include "plugins/parvolent/dsp/moving_lanes.hpp"

#include <bit>

#include "plarn/core/target_clones.hpp"

namespace parvolent::engine::staged {

namespace {

using fast::Double2;
using fast::Double4;

using Float4 = float __attribute__((vector_size(16)));

// v in every lane, bit for bit (0.0 + v would turn -0 into +0).
[[gnu::always_inline]] inline Double4 splat4(double v) noexcept { return Double4{v, v, v, v}; }

// F: the oversampling factor, so that each host sample's copies are a fixed number of
// stores.
// The working rows of fill_lanes_at(), one set for all its copies.
struct LaneScratch {
    double rows[2][kLaneHosts + 4];
    double slope[2][kLaneHosts + 4];
    const float* series[2][16];
};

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
            store4(l, h, __builtin_shufflevector(va, vb, 0, 4, 1, 5));
            store4(l, h + 2, __builtin_shufflevector(va, vb, 2, 6, 3, 7));
        } else {
            for (std::uint32_t j = 0; j < 4 && h + j < hosts; ++j) put(l, h + j, Double2{va[j], vb[j]});
        }
    };
    // Per module, a value's host-resolution row where the module needs it (the
    // makeup reads the slope's); rows have room past the run for the last four.
    auto& rows = scratch.rows;
    // Each input's series per module (null where it rests) and its resting value.
    auto& series = scratch.series;
    // Only the lane inputs' entries are ever read.
    for (int m = 0; m < 2; ++m) {
        for (std::uint32_t bits = kLaneInputs; bits != 0; bits &= bits - 1) {
            const unsigned bit = static_cast<unsigned>(std::countr_zero(bits));
            series[m][bit] = src[m]->row[bit] < 0 ? nullptr : src[m]->series[src[m]->row[bit]];
        }
    }
    // Input `bit` of module m for host samples h .. h + 3: its smoother's values, or its
    // resting value.
    auto input4 = [&](int m, unsigned bit, double ModuleInputs::*field, std::uint32_t h) __attribute__((always_inline)) {
        const float* const p = series[m][bit];
        if (p == nullptr) return splat4(src[m]->resting->*field);
        Float4 f;
        __builtin_memcpy(&f, p + h, sizeof f);
        return __builtin_convertvector(f, Double4);
    };
    // rows[m] from f(m, h) (a Double4 of four host samples) where module m's inputs
    // `bits` move, else the resting value rest[m]; answers whether either module moves.
    auto form = [&](std::uint32_t bits, Double2 rest, auto f) __attribute__((always_inline)) {
        if (((a.moving | b.moving) & bits) == 0) return false;
        bool any = false;
        for (int m = 0; m < 2; ++m) {
            if ((src[m]->moving & bits) == 0) {
                for (std::uint32_t h = 0; h < hosts4; ++h) rows[m][h] = rest[m];
                continue;
            }
            any = true;
            for (std::uint32_t h = 0; h < hosts; h += 4) {
                const Double4 v = f(m, h);
                __builtin_memcpy(&rows[m][h], &v, sizeof v);
            }
        }
        return any;
    };
    // Lane l from f where the inputs `bits` move in a module, else from rest.
    auto lane = [&](StagedLanes& l, MovingLanes::Held& held, std::uint32_t bits, Double2 rest, auto f)
                    __attribute__((always_inline)) {
        const bool move_a = (a.moving & bits) != 0;
        const bool move_b = (b.moving & bits) != 0;
        if (!move_a && !move_b) {
            constant(l, held, rest);
            return;
        }
        held.count = 0;
        const Double4 rest_a = splat4(rest[0]);
        const Double4 rest_b = splat4(rest[1]);
        for (std::uint32_t h = 0; h < hosts; h += 4) {
            put4(l, h, move_a ? f(0, h) : rest_a, move_b ? f(1, h) : rest_b);
        }
    };
    // lane() for a value with an exponential: each module's in a loop of its own (one
    // exponential's constants fit the registers, two side by side do not), then spread.
    auto exp_lane = [&](StagedLanes& l, MovingLanes::Held& held, std::uint32_t bits, Double2 rest, auto f)
                        __attribute__((always_inline)) {
        if (!form(bits, rest, f)) {
            constant(l, held, rest);
            return;
        }
        held.count = 0;
        for (std::uint32_t h = 0; h < hosts; h += 4) {
            Double4 va, vb;
            __builtin_memcpy(&va, &rows[0][h], sizeof va);
            __builtin_memcpy(&vb, &rows[1][h], sizeof vb);
            put4(l, h, va, vb);
        }
    };
    // A value formed per host sample by a scalar function of one input.
    auto scalar4 = [&](int m, unsigned bit, double ModuleInputs::*field, std::uint32_t h, auto f)
                       __attribute__((always_inline)) {
        const Double4 x = input4(m, bit, field, h);
        return Double4{f(*src[m], x[0]), f(*src[m], x[1]), f(*src[m], x[2]), f(*src[m], x[3])};
    };

    if (g.condition) {
        // db_to_gain() lane by lane.
        exp_lane(ml.gain, ml.held.gain, kInputGainBit, rc.gain, [&](int m, std::uint32_t h) __attribute__((always_inline)) {
            return fast::exp(input4(m, 0, &ModuleInputs::input_gain_db, h) * kDbToGain);
        });
        lane(ml.mix, ml.held.mix, kFeedMixBit, rc.mix, [&](int m, std::uint32_t h) __attribute__((always_inline)) {
            return input4(m, 2, &ModuleInputs::feed_mix, h);
        });
        lane(ml.rms_q, ml.held.rms_q, kRmsTimeBit, rc.rms_q, [&](int m, std::uint32_t h) __attribute__((always_inline)) {
            return scalar4(m, 1, &ModuleInputs::rms_time_ms, h, [](const LaneSource& s, double x) {
                return one_pole_from_seconds(0.001 * x, s.resting->oversampled_rate);
            });
        });
    }
    // The slope of each host sample, kept at host resolution for the makeup.
    auto& slope = scratch.slope;
    const bool slope_moves = (g.gain || g.makeup) &&
                             form(kRatioBit, rc.gain_pair.slope, [&](int m, std::uint32_t h) __attribute__((always_inline)) {
                                 return scalar4(m, 4, &ModuleInputs::ratio, h, [](const LaneSource& s, double x) {
                                     return ratio_slope(x, s.resting->negative);
                                 });
                             });
    if (slope_moves) __builtin_memcpy(slope, rows, sizeof slope);
    if (g.gain) {
        if (slope_moves) {
            ml.held.slope.count = 0;
            for (std::uint32_t h = 0; h < hosts; h += 4) {
                Double4 va, vb;
                __builtin_memcpy(&va, &slope[0][h], sizeof va);
                __builtin_memcpy(&vb, &slope[1][h], sizeof vb);
                put4(ml.slope, h, va, vb);
            }
        } else {
            constant(ml.slope, ml.held.slope, rc.gain_pair.slope);
        }
        lane(ml.threshold, ml.held.threshold, kThresholdBit, rc.gain_pair.threshold, [&](int m, std::uint32_t h) __attribute__((always_inline)) {
            return input4(m, 3, &ModuleInputs::threshold_db, h);
        });
        lane(ml.knee_fraction, ml.held.knee_fraction, kKneeBit, rc.gain_pair.knee_fraction,
             [&](int m, std::uint32_t h) __attribute__((always_inline)) {
                 return input4(m, 5, &ModuleInputs::soft_knee_db, h) / 60.0;
             });
        lane(ml.auto_knee_coeff, ml.held.auto_knee_coeff, kAutoKneeTimeBit, rc.gain_pair.auto_knee_coeff,
             [&](int m, std::uint32_t h) __attribute__((always_inline)) {
                 return scalar4(m, 6, &ModuleInputs::auto_knee_smooth_s, h, [](const LaneSource& s, double x) {
                     return one_pole_from_seconds(x * 1000.0 * 0.001, s.resting->oversampled_rate);
                 });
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
                const std::uint8_t mode = in.output_gain_mode;
                const bool negative = in.negative;
                const bool downward = in.downward;
                const bool compress = in.compress;
                const float* const out_series = series[m][11];
                const float* const threshold_series = series[m][3];
                const double* const slope_row = slope_moves ? slope[m] : nullptr;
                const Double4 out_rest = splat4(in.output_gain_db);
                const Double4 threshold_rest = splat4(in.threshold_db);
                const Double4 slope_rest = splat4(rc.gain_pair.slope[m]);
                auto load = [](const float* p, std::uint32_t h) __attribute__((always_inline)) {
                    Float4 f;
                    __builtin_memcpy(&f, p + h, sizeof f);
                    return __builtin_convertvector(f, Double4);
                };
                for (std::uint32_t h = 0; h < hosts; h += 4) {
                    const Double4 v = out_series == nullptr ? out_rest : load(out_series, h);
                    const Double4 t = threshold_series == nullptr ? threshold_rest : load(threshold_series, h);
                    Double4 k = slope_rest;
                    if (slope_row != nullptr) __builtin_memcpy(&k, slope_row + h, sizeof k);
                    const Double4 r = makeup_db_of(mode, v, t, k, negative, downward, compress);
                    __builtin_memcpy(&rows[m][h], &r, sizeof r);
                }
            }
            for (std::uint32_t h = 0; h < hosts; h += 4) {
                Double4 va, vb;
                __builtin_memcpy(&va, &rows[0][h], sizeof va);
                __builtin_memcpy(&vb, &rows[1][h], sizeof vb);
                put4(ml.makeup, h, va, vb);
            }
        }
    }
    if (g.output) {
        const OutputPairCoeffs& o = rc.out_pair;
        exp_lane(ml.warm_drive, ml.held.warm_drive, kWarmGainBit, o.warm_drive, [&](int m, std::uint32_t h) __attribute__((always_inline)) {
            return fast::exp(input4(m, 12, &ModuleInputs::warm_gain_db, h) * kDbToGain);
        });
        lane(ml.wet_gain, ml.held.wet_gain, kWetGainBit, o.wet_gain, [&](int m, std::uint32_t h) __attribute__((always_inline)) {
            return scalar4(m, 14, &ModuleInputs::wet_gain_db, h,
                           [](const LaneSource&, double x) { return wet_fader_gain(x); });
        });
        lane(ml.dry_weight, ml.held.dry_weight, kDiffMixBit, o.dry_weight, [&](int m, std::uint32_t h) __attribute__((always_inline)) {
            return scalar4(m, 13, &ModuleInputs::diff_mix, h, [](const LaneSource& s, double x) {
                return diff_mix_weights(x, s.resting->filter_function).dry;
            });
        });
        lane(ml.wet_weight, ml.held.wet_weight, kDiffMixBit, o.wet_weight, [&](int m, std::uint32_t h) __attribute__((always_inline)) {
            return scalar4(m, 13, &ModuleInputs::diff_mix, h, [](const LaneSource& s, double x) {
                return diff_mix_weights(x, s.resting->filter_function).wet;
            });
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
#undef PARVOLENT_FILL_AT
static_assert(kLaneFactorMax == 4, "one function per factor up to kLaneFactorMax");

}  // namespace

void fill_lanes(MovingLanes& ml, const MovingGroups& g, const RunConstants& rc, const LaneSource& a,
                const LaneSource& b, std::uint32_t hosts, std::uint32_t factor) noexcept {
    switch (factor) {
        case 1: fill_lanes_1(ml, g, rc, a, b, hosts); break;
        case 2: fill_lanes_2(ml, g, rc, a, b, hosts); break;
        default: fill_lanes_4(ml, g, rc, a, b, hosts); break;
    }
}

}  // namespace parvolent::engine::staged
