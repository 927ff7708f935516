/*
 * Turns the declared default of an enumeration into a checked variant index while the parameter is
 * built, and guards the label lookup afterwards. A bad default throws from the initialiser list,
 * so no object with one comes to exist.
 */
#include "plarn/params/enum_param.hpp"

#include <cmath>
#include <string>

#include "plarn/params/fatal.hpp"
#include "plarn/params/number_text.hpp"

namespace plarn {
namespace {

std::uint32_t checked_default_index(const ParamInfo& info, std::uint32_t count) {
    const double d = info.default_plain;
    const std::string head = "EnumParam '" + info.name + "' default ";
    if (!std::isfinite(d)) throw Fatal(head + display_number(d) + " is not finite");
    if (d < 0.0) throw Fatal(head + display_number(d) + " is negative; enum variants are 0-indexed");
    // Casting a double beyond the 32-bit range is undefined, so large values are capped first. A
    // default of 2.5 becomes 2, differs from 2.5 and throws.
    const std::uint32_t index = d >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(d);
    if (static_cast<double>(index) != d) {
        throw Fatal(head + display_number(d) + " is non-integer; supply a 0-indexed variant index");
    }
    if (index >= count) {
        throw Fatal(head + std::to_string(index) + " is out of range; only " + std::to_string(count) +
                    " variant(s) defined");
    }
    return index;
}

}  // namespace

EnumParamBase::EnumParamBase(ParamInfo info, std::uint32_t count, NameFn name, ParamGeneration* generation)
    : info_(std::move(info)),
      count_(count),
      name_(name),
      generation_(generation != nullptr ? generation : &ParamGeneration::unowned()),
      index_(checked_default_index(info_, count)) {}

std::string_view EnumParamBase::variant_name(std::uint32_t i) const noexcept {
    // set_index stores unchecked values, so the bound is tested before the label function sees i.
    if (i >= count_) return {};
    return name_(i);
}

}  // namespace plarn
