#pragma once
// A state load split in two. Hosts restore state on their main thread while the
// audio thread may be inside process, and they expect parameter values to read
// back at once; yet the plug-in's custom state may only be loaded by the thread
// that owns the plug-in instance. So the values are applied on the calling thread
// right away, and the parsed state travels to the audio thread through a one-entry
// queue, which applies it again at the start of its next block together with the
// custom state.
//
// The queue holds the newest state only: a load while one is waiting replaces it,
// and the replaced state comes back to the producer, which frees it there, so the
// audio thread never frees more than the one state it applied.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "plarn/core/bounded_queue.hpp"
#include "plarn/core/snapshot_slot.hpp"
#include "plarn/params/params.hpp"
#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/utils/state.hpp"

namespace plarn::wrapper {

using ParsedState = state::ParsedState;

class StateQueue {
public:
    StateQueue() : queue_(1) {}

    // [main-thread] Hands `parsed` to the audio thread; a state still waiting is
    // replaced and freed here, on the producer's thread.
    void push(ParsedState parsed) {
        auto boxed = std::make_unique<ParsedState>(std::move(parsed));
        std::optional<std::unique_ptr<ParsedState>> replaced = queue_.force_push(std::move(boxed));
        replaced.reset();
    }

    // [audio-thread] The waiting state, or null. Never allocates; the caller frees
    // what it took.
    std::unique_ptr<ParsedState> pop() noexcept {
        std::optional<std::unique_ptr<ParsedState>> taken = queue_.try_pop();
        return taken ? std::move(*taken) : nullptr;
    }

    // [any-thread]
    bool empty() const noexcept { return queue_.empty(); }

private:
    // Boxed, so a hand-over moves one pointer through the ring.
    BoundedQueue<std::unique_ptr<ParsedState>> queue_;
};

// [main-thread] Parses a state blob of the plug-in with identity hash `plugin_id`.
// An unsupported version prints "plarn: state blob carries envelope version {v};
// this build reads version 1 - load failed", a corrupt envelope "plarn: state blob
// is a corrupt plarn envelope - load failed"; not an envelope, or another plug-in's,
// answers none silently.
std::optional<ParsedState> read_state_envelope(std::span<const std::uint8_t> bytes, std::uint64_t plugin_id);

// [main-thread] The values of `parsed` in stored order, then the smoothers snapped:
// what a host reads back right after a load.
void apply_values(Params& params, const ParsedState& parsed) noexcept;

// [main-thread] What the editor's set_state hands over: custom-state bytes only
// (present even when empty), no values.
ParsedState custom_state_only(std::vector<std::uint8_t> bytes);

// [main-thread] The save body shared by the formats: the collected values, the last
// published snapshot as the custom state (empty when none) and an empty second blob.
// Reads only the parameters and the snapshot slot, so it may overlap process.
std::vector<std::uint8_t> save_state_envelope(const Params& params, SnapshotSlot& snapshot, std::uint64_t plugin_id);

// [audio-thread] Applies a popped state inside the plug-in's exclusive window: the
// values and the smoothers, then, only when the state carries custom bytes, the
// plug-in's load_state (an error is dropped silently: the values stay applied),
// state_changed, the snapshot marker cleared and a fresh publishing attempt, as a
// processed block would make. Allocates nothing of its own.
template <PluginLogic64 P>
void apply_parsed_state(PluginInstance<P>& instance, const ParsedState& parsed) {
    apply_values(*instance.params, parsed);
    if (!parsed.custom_state) return;
    (void)instance.logic.load_state(std::span<const std::uint8_t>(*parsed.custom_state));
    instance.logic.state_changed();
    instance.publishing.marker.reset();
    instance.publishing.offer(*instance.snapshot_slot, instance.logic);
}

// [audio-thread] At most one waiting state, applied; answers whether there was one.
// The applied state is freed here, the one deallocation this path makes.
template <PluginLogic64 P>
bool apply_pending_state(StateQueue& queue, PluginInstance<P>& instance) {
    const std::unique_ptr<ParsedState> parsed = queue.pop();
    if (!parsed) return false;
    apply_parsed_state(instance, *parsed);
    return true;
}

}  // namespace plarn::wrapper
