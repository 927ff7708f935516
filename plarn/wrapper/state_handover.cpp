/*
 * Carries plug-in state between its serialized envelope, the live parameters and the hand-over
 * form. Loading parses first and applies values as a separate step, so the caller can queue the
 * same parsed state afterwards. Saving goes the other way, from current values and the published
 * snapshot to bytes.
 */
#include "plarn/wrapper/state_handover.hpp"

#include <string>
#include <variant>

#include "plarn/wrapper/failure_guard.hpp"

namespace plarn::wrapper {

std::optional<ParsedState> read_state_envelope(std::span<const std::uint8_t> bytes, std::uint64_t plugin_id) {
    state::ParseOutcome outcome = state::parse_state(bytes, plugin_id);
    if (auto* accepted = std::get_if<state::Accepted>(&outcome)) return std::move(accepted->state);
    if (const auto* version = std::get_if<state::UnsupportedVersion>(&outcome)) {
        print_line("plarn: state blob carries envelope version " + std::to_string(version->version) +
                   "; this build reads version 1 - load failed");
    } else if (std::holds_alternative<state::Corrupt>(outcome)) {
        print_line("plarn: state blob is a corrupt plarn envelope - load failed");
    }
    return std::nullopt;
}

void apply_values(Params& params, const ParsedState& parsed) noexcept {
    for (const auto& [id, value] : parsed.values) params.set_plain(id, value);
    // Snapped once, after the last value, so the smoothers start from the complete new set.
    params.snap_smoothers();
}

ParsedState custom_state_only(std::vector<std::uint8_t> bytes) {
    ParsedState parsed;
    // Assigning engages the optional even for zero bytes, which is what makes apply_parsed_state
    // call load_state.
    parsed.custom_state = std::move(bytes);
    return parsed;
}

std::vector<std::uint8_t> save_state_envelope(const Params& params, SnapshotSlot& snapshot, std::uint64_t plugin_id) {
    const CollectedValues values = params.collect_values();
    const std::vector<std::uint8_t> custom = snapshot.read_offthread().value_or(std::vector<std::uint8_t>{});
    return state::serialize_state(plugin_id, values.ids, values.values, custom, {});
}

}  // namespace plarn::wrapper
