/*
 * Fills a whole ParamInfo from little more than a range, with defaults for the rest, so a test
 * spells out just what it depends on.
 */
#pragma once
// Small descriptor builders for the params tests.
#include <string>
#include <utility>

#include "plarn/params/param_info.hpp"

namespace plarn::test {

inline ParamInfo make_info(ParamRange range, double default_plain = 0.0, std::string name = "Test",
                           ParamUnit unit = ParamUnit::None, ValueKind kind = ValueKind::Float,
                           std::uint32_t id = 1) {
    ParamInfo info;
    info.range = std::move(range);
    info.name = name;
    // The move must stay second: info.name copies from name first.
    info.short_name = std::move(name);
    info.default_plain = default_plain;
    info.id = id;
    info.flags = ParamFlags::AUTOMATABLE | ParamFlags::SAMPLE_ACCURATE;
    info.value_kind = kind;
    info.unit = unit;
    return info;
}

}  // namespace plarn::test
