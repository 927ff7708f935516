#pragma once
// A continuous parameter with its value smoother. Every numeric cell is a relaxed
// atomic so the host, the editor and the audio thread share it without locks; a
// step that interleaves with snap_to or set_sample_rate may mix old and new cells
// once, and the following steps settle it. Every write but the smoother's own steps
// bumps the owning set's change counter.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "plarn/params/param_generation.hpp"
#include "plarn/params/param_info.hpp"

namespace plarn {

enum class SmoothingStyle : std::uint64_t {
    None = 0,
    Linear = 1,
    Exponential = 2,
    Logarithmic = 3,
};

class FloatParam {
public:
    // Smoother rate until the host tells the real one.
    static constexpr double kInitialSmootherRate = 44100.0;

    // Clamps a finite default into the range (a non-finite one gives the lower
    // bound). Throws plarn::Fatal when both range bounds are NaN. `generation` is the
    // owning set's change counter (none: ParamGeneration::unowned()).
    // [main-thread]
    FloatParam(ParamInfo info, SmoothingStyle style, double smoothing_ms, ParamGeneration* generation = nullptr);

    // Parameter objects live in place inside their set; their cells are shared.
    FloatParam(const FloatParam&) = delete;
    FloatParam& operator=(const FloatParam&) = delete;

    // [any-thread]
    const ParamInfo& info() const noexcept { return info_; }
    // [any-thread]
    SmoothingStyle style() const noexcept { return style_; }
    // [any-thread]
    double smoothing_ms() const noexcept { return smoothing_ms_; }
    // Clamping bounds: the range's min and max in ascending order.
    // [any-thread]
    double lower_bound() const noexcept { return lo_; }
    // [any-thread]
    double upper_bound() const noexcept { return hi_; }

    // The plain value: the smoother's target.
    // [any-thread]
    double value() const noexcept { return value_.load(std::memory_order_relaxed); }
    // The smoother's present output.
    // [any-thread]
    double current() const noexcept { return current_.load(std::memory_order_relaxed); }
    // [any-thread]
    double coefficient() const noexcept { return coefficient_.load(std::memory_order_relaxed); }
    // [any-thread]
    double smoother_rate() const noexcept { return smoother_rate_.load(std::memory_order_relaxed); }
    // [any-thread]
    double linear_step() const noexcept { return linear_step_.load(std::memory_order_relaxed); }
    // NaN while no linear ramp has been computed.
    // [any-thread]
    double last_target() const noexcept { return last_target_.load(std::memory_order_relaxed); }

    // Stores x clamped into the range; a NaN or infinite x changes nothing.
    // [any-thread]
    void clamp_plain(double x) noexcept;
    // Recomputes the coefficient for `rate`; the value and the smoother's output
    // are kept, a running linear ramp is recomputed on the next step.
    // [any-thread]
    void set_sample_rate(double rate) noexcept;
    // Puts the smoother at rest on v.
    // [any-thread]
    void snap_to(double v) noexcept;
    // Advances the smoother one step towards value() and returns its new output.
    // The exponential step of finite values, what an engine takes for each moving
    // parameter every sample, is inline; every other case goes out of line.
    // [audio-thread]
    double smoothed_next() noexcept {
        if (style_ == SmoothingStyle::Exponential) {
            const double target = value_.load(std::memory_order_relaxed);
            const double current = current_.load(std::memory_order_relaxed);
            if (std::isfinite(target) && std::isfinite(current)) {
                const double next = current + (target - current) * coefficient_.load(std::memory_order_relaxed);
                current_.store(next, std::memory_order_relaxed);
                return next;
            }
        }
        return smoothed_next_general();
    }
    // n steps at once, out[i] being what the (i+1)-th of n smoothed_next() calls
    // answers, bit for bit (converted to T: double, or float for an engine that takes
    // the values in single precision), with the target and coefficient read once: an
    // engine that steps a moving smoother for a run of samples ahead of their
    // processing. A target stored meanwhile by another thread applies from the next
    // call on.
    // [audio-thread]
    template <class T>
    void smoothed_next_n(T* out, std::size_t n) noexcept;
    // For an engine that steps several smoothers side by side in the lanes of a
    // vector: answers whether each of any number of further smoothed_next() steps is
    // current + (target - current) * coefficient and stays finite (the exponential
    // style, target and output finite within 1e300, 0 <= coefficient <= 1), and gives
    // the three. The caller then takes the steps itself, in that expression, and
    // stores the output it reached with end_exponential_steps(); where this answers
    // false it steps the smoother by smoothed_next_n().
    // [audio-thread]
    bool begin_exponential_steps(double& current, double& target, double& coefficient) const noexcept {
        if (style_ != SmoothingStyle::Exponential) return false;
        target = value_.load(std::memory_order_relaxed);
        current = current_.load(std::memory_order_relaxed);
        coefficient = coefficient_.load(std::memory_order_relaxed);
        return std::fabs(target) <= 1e300 && std::fabs(current) <= 1e300 && coefficient >= 0.0 &&
               coefficient <= 1.0;
    }
    // [audio-thread]
    void end_exponential_steps(double current) noexcept { current_.store(current, std::memory_order_relaxed); }

private:
    double smoothed_next_general() noexcept;
    static double coefficient_for(SmoothingStyle style, double len_samples) noexcept;

    ParamInfo info_;
    ParamGeneration* generation_;
    SmoothingStyle style_;
    double smoothing_ms_;
    double lo_;
    double hi_;
    std::atomic<double> current_;
    std::atomic<double> coefficient_;
    std::atomic<double> smoother_rate_;
    std::atomic<double> linear_step_;
    std::atomic<double> last_target_;
    std::atomic<double> value_;
};

extern template void FloatParam::smoothed_next_n<double>(double*, std::size_t) noexcept;
extern template void FloatParam::smoothed_next_n<float>(float*, std::size_t) noexcept;

}  // namespace plarn
