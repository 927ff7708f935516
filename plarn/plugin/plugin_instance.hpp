#pragma once
// One plug-in instance as every host holds it: the product's logic, its shared
// parameter set, meters and snapshot slot, and the per-sub-block step the
// chunked driver calls. Hosts keep it behind their own exclusive access (the
// standalone's plug-in mutex, the wrappers' render call).
#include <cstdint>
#include <memory>
#include <utility>

#include "plarn/core/buffer.hpp"
#include "plarn/core/chunked_process.hpp"
#include "plarn/core/editor.hpp"
#include "plarn/core/event_list.hpp"
#include "plarn/core/ftz_scope.hpp"
#include "plarn/core/meter_store.hpp"
#include "plarn/core/process_context.hpp"
#include "plarn/core/snapshot_slot.hpp"
#include "plarn/core/tasks.hpp"
#include "plarn/params/fatal.hpp"
#include "plarn/plugin/plugin_logic.hpp"

namespace plarn {

template <PluginLogic64 P>
class PluginInstance {
public:
    using ParamSet = typename P::ParamSet;

    static constexpr std::size_t kSnapshotCapacity = 256;
    static constexpr double kInitialSampleRate = 44100.0;

    // [main-thread] The instance builder every host shares. An extension list
    // (the job sources) starts the shared worker pool if nothing has yet; without
    // one no pool thread starts. The instance then makes its first publishing
    // attempt, as a processed block would.
    static PluginInstance create(std::shared_ptr<ParamSet> params,
                                 std::shared_ptr<const Extensions> extensions = nullptr) {
        if (!params) throw Fatal("PluginInstance::create needs a parameter set");
        if (extensions) tasks::pool();
        PluginInstance instance(std::move(params), std::move(extensions));
        instance.publishing.offer(*instance.snapshot_slot, instance.logic);
        return instance;
    }

    // [main-thread] Prepares for processing: the set's sample rate and smoothers
    // first, then the product's reset. Never concurrently with process_chunk.
    void reset(const ResetInfo& info) {
        sample_rate = info.sample_rate;
        params->set_sample_rate(info.sample_rate);
        params->snap_smoothers();
        logic.reset(*params, info);
    }

    // [audio-thread] One sub-block; hosts run a block with
    // chunked_process::run_chunked(instance, *instance.params, block, context).
    // The driver has set the sub-block's parameter changes before it calls this,
    // so they are not applied a second time here (every host reaches the step
    // only through the driver, with the instance's own set). Processing runs with
    // flush-to-zero and denormals-are-zero on; the caller's floating-point modes
    // are back in place when it returns, also when the product throws.
    ProcessStatus process_chunk(const AudioBuffer& view, const EventList& events, const ChunkContext& chunk) {
        const LogicProcessContext context{chunk.transport,
                                          chunk.output_events,
                                          chunk.sample_rate,
                                          chunk.num_frames,
                                          ParamReader(params.get()),
                                          MeterWriter(meters.get()),
                                          extensions.get(),
                                          chunk.process_mode};
        ProcessStatus status = 0;
        {
            const FtzScope ftz;
            status = static_cast<ProcessStatus>(logic.process(*params, view, events, context));
        }
        publishing.offer(*snapshot_slot, logic);
        return status;
    }

    // Fields in the order hosts read them. The publishing flag and the snapshot
    // marker live in `publishing`; hosts clear the marker after applying a state.
    SnapshotPublishing publishing;
    P logic;
    std::shared_ptr<ParamSet> params;
    std::shared_ptr<MeterStore> meters;
    std::shared_ptr<SnapshotSlot> snapshot_slot;
    double sample_rate = kInitialSampleRate;
    std::shared_ptr<const Extensions> extensions;

private:
    PluginInstance(std::shared_ptr<ParamSet> set, std::shared_ptr<const Extensions> ext)
        : logic(),
          params(std::move(set)),
          meters(std::make_shared<MeterStore>()),
          snapshot_slot(SnapshotSlot::with_capacity(kSnapshotCapacity)),
          extensions(std::move(ext)) {}
};

}  // namespace plarn
