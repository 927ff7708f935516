#pragma once
// The standalone's side of the editor's bridge: the eleven host callbacks behind
// its ClosureBridge. Parameters, meters and the transport are read and written
// lock-free where the audio thread reads them; a state goes to the audio thread
// through the one-slot pending-state queue (a newer state replaces one not yet
// applied); only get_state waits, on the plug-in mutex, which the audio thread
// merely try-locks, so the two never deadlock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plarn/core/editor.hpp"
#include "plarn/core/meter_store.hpp"
#include "plarn/core/transport_info.hpp"
#include "plarn/params/fatal.hpp"
#include "plarn/params/params.hpp"
#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/standalone/audio_output_callback.hpp"
#include "plarn/standalone/transport.hpp"

namespace plarn::standalone {

// The window's pending resize: width << 32 | height, 0 for none.
using PendingResizeCell = std::atomic<std::uint64_t>;

// [any-thread] The editor's view of the standalone transport: seconds and samples
// derived from the tempo and beat position (0 when the tempo is 0), 4/4, no bar or
// loop positions, never recording or looping. Fields are read one at a time, so a
// snapshot taken while the audio thread advances may mix old and new values.
TransportInfo transport_snapshot(const Transport& transport) noexcept;

namespace editor_bridge {

// [main-thread] The callbacks, each capturing the one handle it needs.
ClosureCallbacks callbacks(std::shared_ptr<Params> params, std::shared_ptr<MeterStore> meters,
                           std::function<std::vector<std::uint8_t>()> get_state,
                           std::shared_ptr<PendingStateQueue> pending_state, std::shared_ptr<Transport> transport,
                           std::shared_ptr<PendingResizeCell> pending_resize);

// [main-thread] A copy of the last snapshot the instance published; empty when
// none was, or when the plug-in mutex carries the failed mark. Waits for the mutex.
template <PluginLogic64 P>
std::vector<std::uint8_t> published_state(PluginMutex<P>& plugin) {
    auto guard = plugin.lock();
    if (guard.poisoned()) return {};
    return guard->snapshot_slot->read_offthread().value_or(std::vector<std::uint8_t>{});
}

}  // namespace editor_bridge

// [main-thread] The editor's context in the standalone: a ClosureBridge over the
// instance's parameter set, meter store and snapshot slot, the running audio's
// pending-state queue and transport and the window's pending resize, plus the
// instance's extension list unchanged. Reads the instance once, under its mutex.
// Throws plarn::Fatal when a handle is missing.
template <PluginLogic64 P>
PluginContext standalone_editor_context(std::shared_ptr<PluginMutex<P>> plugin,
                                        std::shared_ptr<PendingStateQueue> pending_state,
                                        std::shared_ptr<Transport> transport,
                                        std::shared_ptr<PendingResizeCell> pending_resize) {
    if (!plugin || !pending_state || !transport || !pending_resize) {
        throw Fatal("standalone_editor_context needs the plug-in, pending-state queue, transport and resize cell");
    }
    std::shared_ptr<Params> params;
    std::shared_ptr<MeterStore> meters;
    std::shared_ptr<const Extensions> extensions;
    {
        auto guard = plugin->lock();
        params = guard->params;
        meters = guard->meters;
        extensions = guard->extensions;
    }
    auto get_state = [plugin] { return editor_bridge::published_state<P>(*plugin); };
    PluginContext context = PluginContext::from_closures(
        editor_bridge::callbacks(params, std::move(meters), std::move(get_state), std::move(pending_state),
                                 std::move(transport), std::move(pending_resize)),
        params);
    context.extensions = std::move(extensions);
    return context;
}

}  // namespace plarn::standalone
