/*
 * Runs the output stage over long runs in two passes: the first stops at a sample the limiter
 * would change, the second finishes from there with the limiter on, resuming from the states left
 * in run.
 */
#include "plugins/parvolent/dsp/output_runs.hpp"

#include "plarn/core/target_clones.hpp"

namespace parvolent::engine::staged {

using fast::Double2;

PLARN_TARGET_CLONES std::uint32_t output_span(OutputRun& run, std::uint32_t k, const OutputFlags& flags) noexcept {
    output_detail::with_output_flags(flags, [&](auto ext, auto ahead, auto dc, auto look, auto tracking, auto plain, auto moving)
                                 __attribute__((always_inline)) {
        // Everything the loop carries in locals, back into run once it stops.
        const output_detail::Reads r(run);
        // For plain routing this overwrites the warm flag and the routing masks with constants, so
        // the compiler can fold the choices that depend on them.
        const OutputPairCoeffs coeffs = output_detail::run_coeffs<decltype(plain)::value>(run);
        OutputPairState state = run.state;
        Double2 key_state = run.key_state;
        std::uint64_t look_write = run.look_write;
        const std::uint32_t n = run.n;
        LimitPeaks untouched{};
        while (k < n && output_detail::sample<decltype(ext)::value, decltype(ahead)::value, decltype(dc)::value,
                               decltype(look)::value, decltype(tracking)::value, decltype(moving)::value, false>(
                            r, coeffs, state, key_state, look_write, k, untouched)) {
            ++k;
        }
        // A refused sample changed none of these locals, so they hold the states after sample k -
        // 1.
        run.state = state;
        run.key_state = key_state;
        run.look_write = look_write;
    });
    // The lambda captures k by reference, so this is the advanced index: if sample 5 is refused, 5
    // is returned and output_limited() works it out again.
    return k;
}

PLARN_TARGET_CLONES void output_limited(OutputRun& run, std::uint32_t k, const OutputFlags& flags,
                                        LimitPeaks& peaks) noexcept {
    output_rest(run, k, flags, peaks);
}

}  // namespace parvolent::engine::staged
