#pragma once
// The value range of a parameter: how a plain value (dB, Hz, an index) maps to
// the 0..1 normalised value that host automation and knobs exchange.
#include <cstdint>
#include <memory>
#include <variant>

namespace plarn {

class ParamRange {
public:
    struct Linear {
        double min;
        double max;
    };
    struct Logarithmic {
        double min;
        double max;
    };
    struct Skewed {
        double min;
        double max;
        double factor;
    };
    struct SymmetricalSkewed {
        double min;
        double max;
        double factor;
        double centre;
    };
    struct Integer {
        std::int64_t min;
        std::int64_t max;
    };
    struct Enum {
        std::uint64_t count;  // number of variants
    };
    // Shared, immutable inner range: copying a descriptor never deep-copies.
    struct Reversed {
        std::shared_ptr<const ParamRange> inner;
    };

    // The alternative index is the kind number (Linear 0 ... Reversed 6).
    using Kind = std::variant<Linear, Logarithmic, Skewed, SymmetricalSkewed, Integer, Enum, Reversed>;

    ParamRange() noexcept : kind_(Linear{0.0, 1.0}) {}
    ParamRange(Linear r) noexcept : kind_(r) {}
    ParamRange(Logarithmic r) noexcept : kind_(r) {}
    ParamRange(Skewed r) noexcept : kind_(r) {}
    ParamRange(SymmetricalSkewed r) noexcept : kind_(r) {}
    ParamRange(Integer r) noexcept : kind_(r) {}
    ParamRange(Enum r) noexcept : kind_(r) {}
    // An empty inner pointer is replaced by the default range, so a Reversed range
    // always has something to unwrap to.
    ParamRange(Reversed r);

    // Wraps `inner` (any kind, Reversed included) so that its direction flips.
    // [main-thread]
    static ParamRange reversed(ParamRange inner);

    // [any-thread]
    const Kind& kind() const noexcept { return kind_; }
    // [any-thread]
    std::uint64_t kind_number() const noexcept { return static_cast<std::uint64_t>(kind_.index()); }

    // Plain -> 0..1. NaN gives 0, also for a Reversed range.
    // [any-thread]
    double normalize(double plain) const noexcept;
    // 0..1 -> plain. NaN behaves as 0; out-of-range inputs are clamped first.
    // [any-thread]
    double denormalize(double normalized) const noexcept;

    // Bounds and step count of the innermost non-Reversed range, as the plug-in
    // wrappers report them.
    // [any-thread]
    double min() const noexcept;
    // [any-thread]
    double max() const noexcept;
    // [any-thread]
    std::uint32_t step_count() const noexcept;

    // The range a chain of Reversed wrappers ends at (itself when not Reversed).
    // [any-thread]
    const ParamRange& innermost() const noexcept;

    // Structural equality; Reversed compares the ranges it wraps.
    friend bool operator==(const ParamRange& a, const ParamRange& b) noexcept;

private:
    Kind kind_;
};

}  // namespace plarn
