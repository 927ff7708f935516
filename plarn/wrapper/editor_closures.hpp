#pragma once
// The editor's way back to a plug-in build: the bridge closures that every format
// shares. The format adds its own begin_edit, set_param, end_edit and
// request_resize, since those reach the host. All closures run on the main thread
// and touch only what the audio thread also reads without waiting: parameter
// atomics, meter cells, the snapshot slot's published copy, the transport cell and
// the state queue.
#include <memory>

#include "plarn/core/editor.hpp"
#include "plarn/core/meter_store.hpp"
#include "plarn/core/snapshot_slot.hpp"
#include "plarn/core/transport_cell.hpp"
#include "plarn/params/params.hpp"
#include "plarn/wrapper/state_handover.hpp"

namespace plarn::wrapper {

struct EditorShares {
    std::shared_ptr<Params> params;
    std::shared_ptr<MeterStore> meters;
    std::shared_ptr<SnapshotSlot> snapshot;
    std::shared_ptr<TransportCell> transport;
    std::shared_ptr<StateQueue> states;
};

// [main-thread] Fills get_param, get_param_plain, format_param, get_meter,
// get_state, set_state and transport; each closure holds its own references.
// get_param_plain gives 0.0 for an unknown id; format_param falls back to the plain
// value's default decimal text; get_meter gives 0 outside the 256 slots; get_state
// copies the last published snapshot (empty when none); set_state hands the bytes
// to the audio thread as a custom state without values; transport is the last
// block's.
void fill_shared_closures(ClosureCallbacks& callbacks, const EditorShares& shares);

// [any-thread] The plain value, 0.0 when the id names no parameter.
inline double plain_or_zero(const Params& params, std::uint32_t id) noexcept {
    return params.get_plain(id).value_or(0.0);
}

}  // namespace plarn::wrapper
