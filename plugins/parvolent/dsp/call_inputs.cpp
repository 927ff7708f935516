/*
 * Computes the upcoming values of both modules' moving smoothers for a run of n host samples, one
 * row of floats per smoother. Smoother state is copied out of the parameters into local arrays,
 * advanced there in double precision and handed back at the end; smoothers the vectors refuse are
 * stepped in place during the gathering. Both modules share one batch, so a vector may mix lanes
 * of the two. n must be at least 1, since n - 1 steps are taken and entry n - 1 is read, and each
 * row needs room for n + 4 floats.
 */
#include "plugins/parvolent/dsp/call_inputs.hpp"

#include "plarn/core/target_clones.hpp"

namespace parvolent::engine {

namespace {

// Each step waits on the one before it, so the smoothers are stepped side by side,
// four to a vector, by the expression FloatParam::smoothed_next_n() steps them by; one
// the vector cannot take (not exponential, or outside its bounds) is stepped by
// smoothed_next_n() itself. Built twice and chosen at load time, as the frame is.
PLARN_TARGET_CLONES [[gnu::noinline]] void step_pair(SmootherSet& a, staged::LaneSeries* ahead_a,
                                                     const ModuleInputs& in_a, SmootherSet& b,
                                                     staged::LaneSeries* ahead_b, const ModuleInputs& in_b,
                                                     std::size_t n) noexcept {
    using Double4 = double __attribute__((vector_size(32)));
    using Float4 = float __attribute__((vector_size(16)));
    // Both modules moving all 15 floats give 30 lanes, padded to 32; the 3 extra slots cover the
    // worst padding.
    constexpr std::size_t kMost = 2 * kSmoothedCount;
    // The smoothers the vectors take, padded to whole vectors with lanes that stay at
    // 0 and write into a spare row.
    plarn::FloatParam* param[kMost + 3];
    float* row[kMost + 3];
    double current[kMost + 3], target[kMost + 3], coefficient[kMost + 3];
    float spare[staged::kLaneHosts + 4];
    std::size_t count = 0;
    auto gather = [&](SmootherSet& s, staged::LaneSeries* ahead, const ModuleInputs& in)
                      __attribute__((always_inline)) {
        for (std::size_t j = 0; j < s.moving_count; ++j) {
            float* const r = ahead[j];
            r[0] = static_cast<float>(in.*s.moving_field[j]);
            // On a refusal count does not advance, so the next smoother gathered reuses this slot.
            if (s.moving[j]->begin_exponential_steps(current[count], target[count], coefficient[count])) {
                param[count] = s.moving[j];
                row[count] = r;
                ++count;
            } else {
                s.moving[j]->smoothed_next_n(r + 1, n - 1);
                for (std::size_t i = n; i < n + 4; ++i) r[i] = r[n - 1];
            }
        }
    };
    gather(a, ahead_a, in_a);
    gather(b, ahead_b, in_b);
    // Padding lanes have a null param, so the write-back loop stops at this count: with 5
    // smoothers, used is 5 and count becomes 8.
    const std::size_t used = count;
    for (; count % 4 != 0; ++count) {
        param[count] = nullptr;
        row[count] = spare;
        current[count] = target[count] = coefficient[count] = 0.0;
    }
    const std::size_t steps = n - 1;
    for (std::size_t g = 0; g < count; g += 4) {
        Double4 c, t, q;
        __builtin_memcpy(&c, &current[g], sizeof c);
        __builtin_memcpy(&t, &target[g], sizeof t);
        __builtin_memcpy(&q, &coefficient[g], sizeof q);
        float* const r0 = row[g];
        float* const r1 = row[g + 1];
        float* const r2 = row[g + 2];
        float* const r3 = row[g + 3];
        // Four steps of the four smoothers, turned from step-major to smoother-major.
        std::size_t i = 0;
        // With n = 8 there are 7 steps: one block fills entries 1 to 4, and the single-step loop
        // fills 5 to 7.
        for (; i + 4 <= steps; i += 4) {
            c = c + (t - c) * q;
            const Float4 s0 = __builtin_convertvector(c, Float4);
            c = c + (t - c) * q;
            const Float4 s1 = __builtin_convertvector(c, Float4);
            c = c + (t - c) * q;
            const Float4 s2 = __builtin_convertvector(c, Float4);
            c = c + (t - c) * q;
            const Float4 s3 = __builtin_convertvector(c, Float4);
            // s0 to s3 each hold one step of four smoothers; lo01 becomes s0[0], s1[0], s0[1],
            // s1[1], so o0 ends as s0[0], s1[0], s2[0], s3[0], four successive values for r0.
            const Float4 lo01 = __builtin_shufflevector(s0, s1, 0, 4, 1, 5);
            const Float4 hi01 = __builtin_shufflevector(s0, s1, 2, 6, 3, 7);
            const Float4 lo23 = __builtin_shufflevector(s2, s3, 0, 4, 1, 5);
            const Float4 hi23 = __builtin_shufflevector(s2, s3, 2, 6, 3, 7);
            const Float4 o0 = __builtin_shufflevector(lo01, lo23, 0, 1, 4, 5);
            const Float4 o1 = __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7);
            const Float4 o2 = __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5);
            const Float4 o3 = __builtin_shufflevector(hi01, hi23, 2, 3, 6, 7);
            __builtin_memcpy(r0 + 1 + i, &o0, sizeof o0);
            __builtin_memcpy(r1 + 1 + i, &o1, sizeof o1);
            __builtin_memcpy(r2 + 1 + i, &o2, sizeof o2);
            __builtin_memcpy(r3 + 1 + i, &o3, sizeof o3);
        }
        for (; i < steps; ++i) {
            c = c + (t - c) * q;
            const Float4 s = __builtin_convertvector(c, Float4);
            r0[1 + i] = s[0];
            r1[1 + i] = s[1];
            r2[1 + i] = s[2];
            r3[1 + i] = s[3];
        }
        __builtin_memcpy(&current[g], &c, sizeof c);
    }
    for (std::size_t j = 0; j < used; ++j) {
        // Takes the double, not the row's rounded float, so float rounding does not build up from
        // run to run.
        param[j]->end_exponential_steps(current[j]);
        float* const r = row[j];
        for (std::size_t i = n; i < n + 4; ++i) r[i] = r[n - 1];
    }
}

}  // namespace

// Rows follow each set's own moving index, as load_ahead() reads them; a set with nothing moving
// leaves its rows untouched.
void SmootherSet::step_ahead_pair(SmootherSet& a, staged::LaneSeries* ahead_a, const ModuleInputs& in_a,
                                  SmootherSet& b, staged::LaneSeries* ahead_b, const ModuleInputs& in_b,
                                  std::size_t n) noexcept {
    step_pair(a, ahead_a, in_a, b, ahead_b, in_b, n);
}

}  // namespace parvolent::engine
