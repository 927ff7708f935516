#pragma once
// An enumeration parameter: a 0-based variant index shared without locks.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "plarn/params/param_generation.hpp"
#include "plarn/params/param_info.hpp"

namespace plarn {

// What a parameter needs to know of an enumeration type: its variant count and
// each variant's label. The primary template reads them from the type's own
// static members `variant_count()` and `name(index)`; a plain `enum class`
// specialises this template instead.
template <class E>
struct ParamEnumTraits {};

template <class E>
    requires requires(std::uint32_t index) {
        { E::variant_count() } -> std::convertible_to<std::uint32_t>;
        { E::name(index) } -> std::convertible_to<std::string_view>;
    }
struct ParamEnumTraits<E> {
    static constexpr std::uint32_t variant_count() noexcept { return E::variant_count(); }
    static std::string_view name(std::uint32_t index) noexcept { return E::name(index); }
};

template <class E>
concept ParamEnum = requires(std::uint32_t index) {
    { ParamEnumTraits<E>::variant_count() } -> std::convertible_to<std::uint32_t>;
    { ParamEnumTraits<E>::name(index) } -> std::convertible_to<std::string_view>;
};

// The type-independent part, so a parameter set can treat all its enumerations
// alike.
class EnumParamBase {
public:
    using NameFn = std::string_view (*)(std::uint32_t) noexcept;

    EnumParamBase(const EnumParamBase&) = delete;
    EnumParamBase& operator=(const EnumParamBase&) = delete;

    // [any-thread]
    const ParamInfo& info() const noexcept { return info_; }
    // [any-thread]
    std::uint32_t variant_count() const noexcept { return count_; }
    // Label of variant i; empty for an index with no variant.
    // [any-thread]
    std::string_view variant_name(std::uint32_t i) const noexcept;

    // [any-thread]
    std::uint32_t index() const noexcept { return index_.load(std::memory_order_relaxed); }
    // Stores i as it is; callers map plain values onto valid indices. Bumps the owning
    // set's change counter.
    // [any-thread]
    void set_index(std::uint32_t i) noexcept {
        index_.store(i, std::memory_order_relaxed);
        generation_->bump();
    }

protected:
    // Throws plarn::Fatal when the default is not a valid variant index. `generation`
    // is the owning set's change counter (none: ParamGeneration::unowned()).
    // [main-thread]
    EnumParamBase(ParamInfo info, std::uint32_t count, NameFn name, ParamGeneration* generation);
    ~EnumParamBase() = default;

private:
    ParamInfo info_;
    std::uint32_t count_;
    NameFn name_;
    ParamGeneration* generation_;
    std::atomic<std::uint32_t> index_;
};

template <ParamEnum E>
class EnumParam : public EnumParamBase {
public:
    // [main-thread]
    explicit EnumParam(ParamInfo info, ParamGeneration* generation = nullptr)
        : EnumParamBase(std::move(info), ParamEnumTraits<E>::variant_count(), &label, generation) {}

    // [any-thread]
    E get() const noexcept
        requires std::is_enum_v<E>
    {
        return static_cast<E>(index());
    }

private:
    static std::string_view label(std::uint32_t i) noexcept { return ParamEnumTraits<E>::name(i); }
};

}  // namespace plarn
