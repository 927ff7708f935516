/*
 * Wires the editor's callbacks to the shared stores. Reads go straight to the parameters, meters,
 * snapshot or transport cell at call time, while a state set by the editor only enters the queue
 * and waits there for its consumer.
 */
#include "plarn/wrapper/editor_closures.hpp"

#include <string>
#include <utility>
#include <vector>

#include "plarn/params/number_text.hpp"

namespace plarn::wrapper {

void fill_shared_closures(ClosureCallbacks& callbacks, const EditorShares& shares) {
    // None of the closures checks its pointer, so all members of `shares` must be set before the
    // first callback runs.
    callbacks.get_param = [params = shares.params](std::uint32_t id) {
        return params->get_normalized(id).value_or(0.0);
    };
    callbacks.get_param_plain = [params = shares.params](std::uint32_t id) { return plain_or_zero(*params, id); };
    callbacks.format_param = [params = shares.params](std::uint32_t id) {
        const double plain = plain_or_zero(*params, id);
        // The set may give no text; the number itself is then shown, so 2.0 reads "2".
        if (auto text = params->format_value(id, plain)) return std::move(*text);
        return display_number(plain);
    };
    callbacks.get_meter = [meters = shares.meters](std::uint32_t id) { return meters->read(id); };
    callbacks.get_state = [snapshot = shares.snapshot]() {
        return snapshot->read_offthread().value_or(std::vector<std::uint8_t>{});
    };
    callbacks.set_state = [states = shares.states](std::vector<std::uint8_t> bytes) {
        states->push(custom_state_only(std::move(bytes)));
    };
    callbacks.transport = [transport = shares.transport]() -> std::optional<TransportInfo> {
        return transport->read();
    };
}

}  // namespace plarn::wrapper
