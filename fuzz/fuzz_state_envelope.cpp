// Any byte string must come back as one of the envelope reader's outcomes without
// reading outside the data; an accepted state must survive a write and re-read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_ids.hpp"
#include "plarn/utils/state.hpp"

namespace {

void check_round_trip(const plarn::state::ParsedState& s, std::uint64_t id) {
    std::vector<std::uint32_t> ids;
    std::vector<double> values;
    for (const auto& [pid, value] : s.values) {
        ids.push_back(pid);
        values.push_back(value);
    }
    const std::vector<std::uint8_t> custom = s.custom_state.value_or(std::vector<std::uint8_t>{});
    const auto again = plarn::state::serialize_state(id, ids, values, custom, s.second_blob);
    const auto outcome = plarn::state::parse_state(again, id);
    const plarn::state::ParsedState* back = plarn::state::accepted_state(outcome);
    // Values compare by bits: NaN payloads must survive too.
    if (back == nullptr || back->values.size() != s.values.size() || back->custom_state != s.custom_state ||
        back->second_blob != s.second_blob) {
        std::abort();
    }
    for (std::size_t i = 0; i < s.values.size(); ++i) {
        if (back->values[i].first != s.values[i].first ||
            std::memcmp(&back->values[i].second, &s.values[i].second, sizeof(double)) != 0) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto outcome = plarn::state::parse_state(bytes, plarn::fuzzing::kPluginId);
    if (const auto* s = plarn::state::accepted_state(outcome)) {
        check_round_trip(*s, plarn::fuzzing::kPluginId);
    } else if (const auto* f = std::get_if<plarn::state::ForeignPlugin>(&outcome)) {
        check_round_trip(f->state, f->plugin_id);
    }
    return 0;
}
