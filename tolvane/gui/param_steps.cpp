/*
 * Derives a parameter's step count from its range and looks up descriptors by id, without keeping
 * any state.
 */
#include "tolvane/gui/param_steps.hpp"

#include <limits>
#include <variant>

namespace tolvane::gui {

namespace {
constexpr std::uint64_t kMaxSteps = std::numeric_limits<std::uint32_t>::max();
}

std::uint32_t param_steps(const plarn::ParamRange& range) noexcept {
    // Reversing changes direction, not the number of steps. Each Reversed must hold a non-null
    // inner range, as the loop dereferences it.
    const plarn::ParamRange* r = &range;
    while (const auto* rev = std::get_if<plarn::ParamRange::Reversed>(&r->kind())) r = rev->inner.get();
    if (const auto* i = std::get_if<plarn::ParamRange::Integer>(&r->kind())) {
        if (i->max < i->min) return 0;
        // The unsigned difference is exact for any pair of 64-bit bounds.
        const std::uint64_t d = static_cast<std::uint64_t>(i->max) - static_cast<std::uint64_t>(i->min);
        return static_cast<std::uint32_t>(d > kMaxSteps ? kMaxSteps : d);
    }
    if (const auto* e = std::get_if<plarn::ParamRange::Enum>(&r->kind())) {
        // Tested before the subtraction, which would otherwise end up at the maximum step count
        // instead of 0.
        if (e->count == 0) return 0;
        const std::uint64_t d = e->count - 1;
        return static_cast<std::uint32_t>(d > kMaxSteps ? kMaxSteps : d);
    }
    return 0;
}

// The first match wins, and the pointer refers into the caller's list, so it is valid only as long
// as that storage.
const plarn::ParamInfo* find_param_info(std::span<const plarn::ParamInfo> infos, std::uint32_t id) noexcept {
    for (const plarn::ParamInfo& info : infos) {
        if (info.id == id) return &info;
    }
    return nullptr;
}

}  // namespace tolvane::gui
