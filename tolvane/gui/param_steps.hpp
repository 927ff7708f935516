#pragma once
// How many steps a rotary control quantises a parameter to, from its range.
#include <cstdint>
#include <optional>
#include <span>

#include "plarn/params/param_info.hpp"
#include "plarn/params/param_range.hpp"

namespace tolvane::gui {

// [any-thread] The step count after unwrapping every Reversed: Integer max - min
// (0 when max < min, at most 4294967295), Enum count - 1 (0 for count 0, at most
// 4294967295), every continuous kind 0.
std::uint32_t param_steps(const plarn::ParamRange& range) noexcept;

// [any-thread] The descriptor with `id` in a param_infos() list, or null.
const plarn::ParamInfo* find_param_info(std::span<const plarn::ParamInfo> infos, std::uint32_t id) noexcept;

}  // namespace tolvane::gui
