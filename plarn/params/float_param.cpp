/*
 * Clamps writes into a target cell and moves a separate output cell towards it, one step per
 * sample, by the chosen smoothing style. The constructor fixes the bounds and the first
 * coefficient; set_sample_rate replaces the coefficient once the real rate is known. A NaN in
 * last_target_ is the shared signal that the linear style must compute a new ramp. smoothed_next_n
 * runs the exponential style on local copies and hands the other styles to smoothed_next.
 */
#include "plarn/params/float_param.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "plarn/params/fatal.hpp"
#include "plarn/params/number_text.hpp"

namespace plarn {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

struct Bounds {
    double lo;
    double hi;
};

// A NaN bound gives way to the other one. Both NaN leaves nothing to clamp to;
// failing here, while the set is declared, keeps clamp_plain on the audio thread
// free of any failure path.
Bounds clamp_bounds(const ParamRange& range) {
    double a = range.min();
    double b = range.max();
    if (std::isnan(a)) a = b;
    if (std::isnan(b)) b = a;
    // Two numbers always compare one way or the other, so bounds given as 10 and 0 pass here and
    // are sorted below.
    if (!(a <= b || b <= a)) {
        throw Fatal("min > max, or either was NaN. min = " + display_number(range.min()) +
                    ", max = " + display_number(range.max()));
    }
    return Bounds{std::min(a, b), std::max(a, b)};
}

}  // namespace

double FloatParam::coefficient_for(SmoothingStyle style, double len) noexcept {
    switch (style) {
        case SmoothingStyle::Exponential:
        case SmoothingStyle::Logarithmic:
            // At 44100 Hz, 10 ms is 441 samples, giving about 0.002265 per step; after 441 steps
            // about 37 % of the distance is left. A zero, negative or NaN length gives 1.0, which
            // jumps in one step.
            return len > 0.0 ? 1.0 - std::exp(-1.0 / len) : 1.0;
        case SmoothingStyle::Linear:
            // The share of the whole distance that each linear step covers; a length of one sample
            // or less jumps.
            return len > 1.0 ? 1.0 / len : 1.0;
        case SmoothingStyle::None:
            break;
    }
    return 1.0;
}

FloatParam::FloatParam(ParamInfo info, SmoothingStyle style, double smoothing_ms, ParamGeneration* generation)
    : info_(std::move(info)),
      generation_(generation != nullptr ? generation : &ParamGeneration::unowned()),
      style_(style),
      smoothing_ms_(smoothing_ms) {
    const Bounds bounds = clamp_bounds(info_.range);
    lo_ = bounds.lo;
    hi_ = bounds.hi;
    const double d = info_.default_plain;
    // NaN would pass through std::clamp unchanged, hence the test before it.
    const double v = std::isfinite(d) ? std::clamp(d, lo_, hi_) : lo_;
    const double len = smoothing_ms_ / 1000.0 * kInitialSmootherRate;
    value_.store(v, kRelaxed);
    current_.store(v, kRelaxed);
    coefficient_.store(coefficient_for(style_, len), kRelaxed);
    smoother_rate_.store(kInitialSmootherRate, kRelaxed);
    linear_step_.store(0.0, kRelaxed);
    last_target_.store(std::numeric_limits<double>::quiet_NaN(), kRelaxed);
}

void FloatParam::clamp_plain(double x) noexcept {
    if (!std::isfinite(x)) return;
    value_.store(std::clamp(x, lo_, hi_), kRelaxed);
    generation_->bump();
}

void FloatParam::set_sample_rate(double rate) noexcept {
    const double len = rate * (smoothing_ms_ / 1000.0);
    coefficient_.store(coefficient_for(style_, len), kRelaxed);
    smoother_rate_.store(rate, kRelaxed);
    // Drops the step computed at the old rate. The next linear step spreads the remaining distance
    // over a full smoothing time at the new rate.
    last_target_.store(std::numeric_limits<double>::quiet_NaN(), kRelaxed);
    generation_->bump();
}

// Moves the output alone and leaves the target in value_. If v differs from value(), the next step
// heads for value() again.
void FloatParam::snap_to(double v) noexcept {
    current_.store(v, kRelaxed);
    last_target_.store(std::numeric_limits<double>::quiet_NaN(), kRelaxed);
    generation_->bump();
}

double FloatParam::smoothed_next_general() noexcept {
    const double target = value_.load(kRelaxed);
    double current = current_.load(kRelaxed);
    // With no finite target the output holds where it is.
    if (!std::isfinite(target)) return current;
    // A non-finite output could not recover through the arithmetic below, so it restarts on the
    // target.
    if (!std::isfinite(current)) {
        current_.store(target, kRelaxed);
        last_target_.store(std::numeric_limits<double>::quiet_NaN(), kRelaxed);
        return target;
    }
    const double coefficient = coefficient_.load(kRelaxed);
    switch (style_) {
        case SmoothingStyle::None:
            current = target;
            break;
        case SmoothingStyle::Linear: {
            // Relative tolerance with a floor: 0.001 for a target of 1000, 1e-8 for a target of 0.
            const double tol = std::max(std::abs(target) * 1e-6, 1e-8);
            double step = linear_step_.load(kRelaxed);
            // A NaN last target compares unequal, which starts a new ramp.
            if (target != last_target_.load(kRelaxed)) {
                // Fixed for the whole ramp. From 0 to 1 with coefficient 0.25 the step is 0.25:
                // the outputs are 0.25, 0.5, 0.75, and the fourth call lands on 1.
                step = (target - current) * coefficient;
                linear_step_.store(step, kRelaxed);
                last_target_.store(target, kRelaxed);
            }
            const double d = target - current;
            // Landing exactly on the target instead of stepping past it keeps the
            // ramp from overshooting on its last step.
            if (std::abs(d) < tol || std::abs(d) <= std::abs(step)) {
                current = target;
            } else {
                current = current + step;
            }
            break;
        }
        case SmoothingStyle::Exponential:
            current = current + (target - current) * coefficient;
            break;
        case SmoothingStyle::Logarithmic:
            // Zero and negative values have no usable logarithm, so the output jumps.
            if (target <= 0.0 || current <= 0.0) {
                current = target;
            } else {
                const double lc = std::log(current);
                // Moves by equal ratios: from 100 towards 400 with coefficient 0.5 gives 200.
                current = std::exp(lc + (std::log(target) - lc) * coefficient);
            }
            break;
    }
    current_.store(current, kRelaxed);
    return current;
}

template <class T>
void FloatParam::smoothed_next_n(T* out, std::size_t n) noexcept {
    if (n == 0) return;
    // The exponential step of smoothed_next(), with its cells held in locals. Within
    // the bounds begin_exponential_steps() tests every step lands between the output
    // and the target (up to rounding), so the output stays finite and needs no test
    // per step.
    double current = 0.0;
    double target = 0.0;
    double coefficient = 0.0;
    if (begin_exponential_steps(current, target, coefficient)) {
#pragma GCC unroll 4
        for (std::size_t i = 0; i < n; ++i) {
            current = current + (target - current) * coefficient;
            // Only the output is narrowed to T; the running value stays double, so rounding to
            // float does not build up.
            out[i] = static_cast<T>(current);
        }
        current_.store(current, kRelaxed);
        return;
    }
    // The style is tested first because begin_exponential_steps leaves target unset for the other
    // styles.
    if (style_ != SmoothingStyle::Exponential || !std::isfinite(target)) {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<T>(smoothed_next());
        return;
    }
    // Exponential with a finite target, but outside the tested bounds: a step may overflow, so
    // each one repeats the recovery of smoothed_next_general.
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(current)) {
            current = target;
            last_target_.store(std::numeric_limits<double>::quiet_NaN(), kRelaxed);
        } else {
            current = current + (target - current) * coefficient;
        }
        out[i] = static_cast<T>(current);
    }
    current_.store(current, kRelaxed);
}

// The template body is visible in this file alone, so another T needs its own line here to link.
template void FloatParam::smoothed_next_n<double>(double*, std::size_t) noexcept;
template void FloatParam::smoothed_next_n<float>(float*, std::size_t) noexcept;

}  // namespace plarn
