/*
 * Maps plain values to positions from 0 to 1 and back, with one formula pair for each kind of
 * range in a variant. The public normalize and denormalize deal with NaN first, then visit the
 * kind. A reversed range holds another range and recurses into it with the position flipped. The
 * bounds and step count are read from the innermost range, so a reversal does not swap min and
 * max.
 */
#include "plarn/params/param_range.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "plarn/params/rounding.hpp"

namespace plarn {
namespace {

// NaN passes through both comparisons unchanged, so callers have to filter it out beforehand.
double clamp01(double t) noexcept { return std::min(std::max(t, 0.0), 1.0); }

// Joins several lambdas into one visitor for std::visit, which picks the overload matching the
// stored kind.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

double normalize_kind(const ParamRange& range, double x) noexcept {
    return std::visit(
        Overload{
            [x](const ParamRange::Linear& r) {
                // Equal bounds would divide by zero. Descending bounds still work: from 10 to 0, x
                // = 2.5 gives -7.5 / -10 = 0.75.
                if (r.min == r.max) return 0.0;
                return clamp01((x - r.min) / (r.max - r.min));
            },
            [x](const ParamRange::Logarithmic& r) {
                // These two tests come before the logarithms, so x is positive and inside the
                // bounds when its log is taken. For 20 to 20000, x = 200 gives ln 10 / ln 1000,
                // one third.
                if (x <= r.min || r.min <= 0.0 || r.max <= 0.0 || r.min == r.max) return 0.0;
                if (x >= r.max) return 1.0;
                const double lmin = std::log(r.min);
                return clamp01((std::log(x) - lmin) / (std::log(r.max) - lmin));
            },
            [x](const ParamRange::Skewed& r) {
                if (r.min == r.max) return 0.0;
                // Clamped before the power, since a negative base with a fractional exponent gives
                // NaN. For 0 to 100 with factor 0.5, x = 25 gives 0.5.
                return std::pow(clamp01((x - r.min) / (r.max - r.min)), r.factor);
            },
            [x](const ParamRange::SymmetricalSkewed& r) {
                if (r.min == r.max) return 0.0;
                const double span = r.max - r.min;
                const double t = clamp01((x - r.min) / span);
                const double c = clamp01((r.centre - r.min) / span);
                // A centre on or beyond an end leaves one half with no width to divide by, so the
                // mapping falls back to linear.
                if (c <= 0.0 || c >= 1.0) return t;
                // Each half is skewed away from the centre, which itself lands on 0.5. For 0 to
                // 100 with centre 20 and factor 0.5, x = 40 gives (0.2 / 0.8)^0.5 = 0.5, hence
                // 0.75.
                if (t > c) return 0.5 + 0.5 * std::pow((t - c) / (1.0 - c), r.factor);
                return 0.5 * (1.0 - std::pow((c - t) / c, r.factor));
            },
            [x](const ParamRange::Integer& r) {
                if (r.min == r.max) return 0.0;
                // Converted before subtracting, so that widely spaced integer bounds cannot
                // overflow.
                const double lo = static_cast<double>(r.min);
                const double hi = static_cast<double>(r.max);
                return clamp01((x - lo) / (hi - lo));
            },
            [x](const ParamRange::Enum& r) {
                // A single variant would make the divisor zero. With five variants, index 3 gives
                // 0.75.
                if (r.count < 2) return 0.0;
                return clamp01(x / static_cast<double>(r.count - 1));
            },
            [x](const ParamRange::Reversed& r) { return 1.0 - normalize_kind(*r.inner, x); },
        },
        range.kind());
}

// Inverse of normalize_kind; expects t already clamped to 0..1, as the powers below need bases
// that are not negative.
double denormalize_kind(const ParamRange& range, double t) noexcept {
    return std::visit(
        Overload{
            [t](const ParamRange::Linear& r) { return r.min + t * (r.max - r.min); },
            [t](const ParamRange::Logarithmic& r) {
                if (r.min <= 0.0 || r.max <= 0.0 || r.min == r.max) return r.min;
                const double lmin = std::log(r.min);
                return std::exp(lmin + (std::log(r.max) - lmin) * t);
            },
            [t](const ParamRange::Skewed& r) {
                if (r.min == r.max) return r.min;
                // The reciprocal exponent undoes the skew: with factor 0.5, t = 0.5 gives 0.25,
                // which is 25 on 0 to 100.
                return r.min + (r.max - r.min) * std::pow(t, 1.0 / r.factor);
            },
            [t](const ParamRange::SymmetricalSkewed& r) {
                if (r.min == r.max) return r.min;
                const double span = r.max - r.min;
                const double c = clamp01((r.centre - r.min) / span);
                // Stays linear when the centre sits on an end, matching the fallback in
                // normalize_kind.
                double u = t;
                if (c > 0.0 && c < 1.0) {
                    if (t > 0.5) {
                        // With centre 20 of 0 to 100 and factor 0.5, t = 0.75 gives 0.2 + 0.8 *
                        // 0.25 = 0.4, so 40 comes back.
                        u = c + (1.0 - c) * std::pow((t - 0.5) * 2.0, 1.0 / r.factor);
                    } else {
                        // The lower half mirrors it: t = 0.25 gives (1 - 0.25) * 0.2 = 0.15, so
                        // 15.
                        u = (1.0 - std::pow(1.0 - 2.0 * t, 1.0 / r.factor)) * c;
                    }
                }
                return r.min + u * span;
            },
            [t](const ParamRange::Integer& r) {
                const double lo = static_cast<double>(r.min);
                const double hi = static_cast<double>(r.max);
                // Positions between steps snap to a whole number: on 0 to 10, t = 0.26 gives 2.6
                // and then 3.
                return round_half_away(t * (hi - lo) + lo);
            },
            [t](const ParamRange::Enum& r) {
                if (r.count < 2) return 0.0;
                return round_half_away(t * static_cast<double>(r.count - 1));
            },
            // Each reversal flips and clamps again before its inner range sees t.
            [t](const ParamRange::Reversed& r) { return denormalize_kind(*r.inner, clamp01(1.0 - t)); },
        },
        range.kind());
}

}  // namespace

// A null inner range is replaced by a default one, because the other methods dereference inner
// without a test.
ParamRange::ParamRange(Reversed r)
    : kind_(r.inner ? std::move(r) : Reversed{std::make_shared<const ParamRange>()}) {}

ParamRange ParamRange::reversed(ParamRange inner) {
    return ParamRange(Reversed{std::make_shared<const ParamRange>(std::move(inner))});
}

double ParamRange::normalize(double plain) const noexcept {
    // Answered before the kind is visited, so NaN gives 0.0 for a reversed range too, not 1.0.
    if (std::isnan(plain)) return 0.0;
    return normalize_kind(*this, plain);
}

double ParamRange::denormalize(double normalized) const noexcept {
    // NaN counts as position 0, which on a reversed range is the inner range's upper end.
    return denormalize_kind(*this, std::isnan(normalized) ? 0.0 : clamp01(normalized));
}

const ParamRange& ParamRange::innermost() const noexcept {
    // Unwraps nested reversals one by one. The reference points into a range owned by this one, so
    // it must not outlive it.
    if (const auto* rev = std::get_if<Reversed>(&kind_)) return rev->inner->innermost();
    return *this;
}

double ParamRange::min() const noexcept {
    // innermost() has no Reversed left to return; that lambda is there because std::visit needs an
    // answer for each kind.
    return std::visit(Overload{
                          [](const Integer& r) { return static_cast<double>(r.min); },
                          [](const Enum&) { return 0.0; },
                          [](const Reversed&) { return 0.0; },
                          [](const auto& r) { return r.min; },
                      },
                      innermost().kind_);
}

double ParamRange::max() const noexcept {
    return std::visit(Overload{
                          [](const Integer& r) { return static_cast<double>(r.max); },
                          [](const Enum& r) { return r.count == 0 ? 0.0 : static_cast<double>(r.count - 1); },
                          [](const Reversed&) { return 0.0; },
                          [](const auto& r) { return r.max; },
                      },
                      innermost().kind_);
}

// Counts the intervals, not the values: integers 0 to 10 give 10, and continuous kinds give 0.
std::uint32_t ParamRange::step_count() const noexcept {
    return std::visit(Overload{
                          [](const Integer& r) -> std::uint32_t {
                              if (r.max < r.min) return 0;
                              // Unsigned difference: exact for any pair of 64-bit bounds.
                              const std::uint64_t steps =
                                  static_cast<std::uint64_t>(r.max) - static_cast<std::uint64_t>(r.min);
                              // Wider ranges saturate at the 32-bit maximum instead of wrapping to
                              // a small count.
                              return steps > std::numeric_limits<std::uint32_t>::max()
                                         ? std::numeric_limits<std::uint32_t>::max()
                                         : static_cast<std::uint32_t>(steps);
                          },
                          [](const Enum& r) -> std::uint32_t {
                              const auto low = static_cast<std::uint32_t>(r.count);
                              // Without the zero test, an empty enumeration would wrap to
                              // 4294967295.
                              return low == 0 ? 0 : low - 1;
                          },
                          [](const auto&) -> std::uint32_t { return 0; },
                      },
                      innermost().kind_);
}

bool operator==(const ParamRange& a, const ParamRange& b) noexcept {
    // std::get throws on a different kind, and a throw out of this noexcept function would
    // terminate, so the kinds are compared first.
    if (a.kind_.index() != b.kind_.index()) return false;
    return std::visit(
        Overload{
            [&b](const ParamRange::Linear& r) {
                const auto& o = std::get<ParamRange::Linear>(b.kind_);
                // Exact comparison: a NaN bound makes a range unequal even to itself.
                return r.min == o.min && r.max == o.max;
            },
            [&b](const ParamRange::Logarithmic& r) {
                const auto& o = std::get<ParamRange::Logarithmic>(b.kind_);
                return r.min == o.min && r.max == o.max;
            },
            [&b](const ParamRange::Skewed& r) {
                const auto& o = std::get<ParamRange::Skewed>(b.kind_);
                return r.min == o.min && r.max == o.max && r.factor == o.factor;
            },
            [&b](const ParamRange::SymmetricalSkewed& r) {
                const auto& o = std::get<ParamRange::SymmetricalSkewed>(b.kind_);
                return r.min == o.min && r.max == o.max && r.factor == o.factor && r.centre == o.centre;
            },
            [&b](const ParamRange::Integer& r) {
                const auto& o = std::get<ParamRange::Integer>(b.kind_);
                return r.min == o.min && r.max == o.max;
            },
            [&b](const ParamRange::Enum& r) { return r.count == std::get<ParamRange::Enum>(b.kind_).count; },
            [&b](const ParamRange::Reversed& r) {
                // Compares the inner ranges by content, not by pointer. A range reversed twice
                // differs from the plain one, although both map alike.
                return *r.inner == *std::get<ParamRange::Reversed>(b.kind_).inner;
            },
        },
        a.kind_);
}

}  // namespace plarn
