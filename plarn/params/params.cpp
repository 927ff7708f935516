/*
 * Gives a parameter set its ready-made behaviour: the convenience operations are composed from the
 * virtual calls a concrete set supplies, and the optional ones answer empty. Validation fetches
 * descriptors and meter ids through those same calls and hands them to a free function. That
 * function first makes sure the parameter ids are unique, then holds each meter id against them
 * and against the meters before it. The first clash throws, so one run reports one problem.
 */
#include "plarn/params/params.hpp"

#include <algorithm>
#include <string>

#include "plarn/params/fatal.hpp"

namespace plarn {

void Params::append_param_infos(std::vector<ParamInfo>& out) const {
    std::vector<ParamInfo> infos = param_infos();
    out.reserve(out.size() + infos.size());
    // The list was built for this call alone, so its records can be moved out. What `out` already
    // held stays in front.
    for (ParamInfo& info : infos) out.push_back(std::move(info));
}

std::optional<double> Params::set_normalized_returning_plain(std::uint32_t id, double value) noexcept {
    // Nothing holds the write and the read together: if another thread writes the same id in
    // between, its value is the one returned.
    set_normalized(id, value);
    return get_plain(id);
}

std::optional<double> Params::set_normalized_returning_normalized(std::uint32_t id, double value) noexcept {
    set_normalized(id, value);
    return get_normalized(id);
}

std::optional<double> Params::parse_value(std::uint32_t, std::string_view) const { return std::nullopt; }

std::vector<std::uint8_t> Params::extension_bytes() const { return {}; }

void Params::extension_hook() {}

void Params::validate_ids() const { validate_param_ids(param_infos(), meter_ids()); }

void validate_param_ids(const std::vector<ParamInfo>& infos, const std::vector<std::uint32_t>& meter_ids) {
    // Linear scans on purpose: the check runs once per set, on a few hundred ids.
    std::vector<const ParamInfo*> seen;
    // The pointers refer to elements of `infos`, which stays unchanged for the whole call.
    seen.reserve(infos.size());
    for (const ParamInfo& info : infos) {
        const auto earlier =
            std::find_if(seen.begin(), seen.end(), [&](const ParamInfo* s) { return s->id == info.id; });
        if (earlier != seen.end()) {
            throw Fatal("duplicate parameter ID " + std::to_string(info.id) + ": '" + (*earlier)->name +
                        "' and '" + info.name +
                        "' (likely a parent / nested-struct collision; the per-struct compile-time check "
                        "can't see across nested types)");
        }
        seen.push_back(&info);
    }
    std::vector<std::uint32_t> meters;
    meters.reserve(meter_ids.size());
    for (const std::uint32_t m : meter_ids) {
        const auto param =
            std::find_if(seen.begin(), seen.end(), [m](const ParamInfo* s) { return s->id == m; });
        // Tested before the meter duplicates: with parameter 2 and meters {2, 2}, the first meter
        // already throws as a parameter collision.
        if (param != seen.end()) {
            throw Fatal("meter ID " + std::to_string(m) + " collides with parameter ID for '" + (*param)->name +
                        "'");
        }
        if (std::find(meters.begin(), meters.end(), m) != meters.end()) {
            throw Fatal("duplicate meter ID " + std::to_string(m) +
                        " (two nested parameter structs each declare a meter; nested meters are not "
                        "supported, declare every meter in one parameter struct)");
        }
        meters.push_back(m);
    }
}

}  // namespace plarn
