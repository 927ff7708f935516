#pragma once
// Finds parameters of a set by their display name, as hosts and users know them.
#include <cstdint>
#include <string_view>

#include "plugins/parvolent/lib/param_table.hpp"

namespace parvolent::testing {

// Id of the parameter named `name`; 0 (no parameter has it) when none is.
inline std::uint32_t id_of(std::string_view name) {
    for (const ParamSpec& s : kParamTable)
        if (s.name.view() == name) return s.id;
    return 0;
}

}  // namespace parvolent::testing
