/*
 * Prepares the constants with which lengths() predicts delay lengths without a logarithm or
 * exponential. Lanes that read no telemetry get their finished length here; the others get series
 * coefficients and the range of usable anchor times. It must run before condition_delayed(), which
 * copies the lanes from it.
 */
#include "plugins/parvolent/dsp/feedback_path.hpp"

#include <cmath>

namespace parvolent::engine::staged {

void LengthPredictor::prepare(const DelayedFeed& feed) noexcept {
    // Drops the previous call's anchors, since depth, base or rate may differ now.
    valid = fast::LaneMask{0, 0};
    lanes = DelayLanes(feed);
    const FeedbackCallSetup& setup = *feed.setup;
    for (int l = 0; l < 2; ++l) {
        const double t = lanes.fixed_ms[l];
        std::uint64_t nl = t == 0.0 ? 0 : round_to_samples(t * 0.001 * setup.oversampled_rate);
        if (nl > setup.longest) nl = setup.longest;
        fixed_n[l] = static_cast<double>(nl);
    }
    const FeedbackModuleSetup* s[2] = {&feed.setup->a, &feed.setup->b};
    const DelayReads reads[2] = {feed.reads_a, feed.reads_b};
    longest = static_cast<double>(feed.setup->longest);
    for (int l = 0; l < 2; ++l) {
        const double unit_per_ln = reads[l] == DelayReads::kCrest ? 1.0 / 5.991464547107982
                                                                  : 1.0 / (6.0 * 2.302585092994046);
        // Exponent of the power law: full positive modulation on a power reading gives 4 ln 10 /
        // (6 ln 10) = 2/3, hence c2 = -1/9.
        const double cl = s[l]->depth * unit_per_ln;
        const double a = std::fabs(cl);
        c[l] = cl;
        c2[l] = cl * (cl - 1.0) * 0.5;
        // |(1 + xi)^(c - 3)| for |xi| <= kNear, with room for the rounding of pow.
        k3[l] = std::fabs(cl * (cl - 1.0) * (cl - 2.0)) / 6.0 * std::pow(1.0 / (1.0 - kNear), a + 3.0) * 1.01;
        // With that exponent the margin is about 1.0069, so anchors must lie between roughly
        // 0.2014 and 31782 ms.
        const double t_margin = std::exp(a * 0.0101) * 1.0001;  // |ln(1 -+ kNear)| < 0.0101
        t_low[l] = 0.2 * t_margin;
        t_high[l] = 32000.0 / t_margin;
        if (!std::isfinite(k3[l]) || !std::isfinite(t_margin)) t_low[l] = fast::detail::kInf;  // never anchors
    }
}

}  // namespace parvolent::engine::staged
