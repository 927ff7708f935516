#pragma once
// A live plug-in instance behind the plug-in mutex with the shared handles of a
// running standalone, and the real output callback to run blocks on it, for the
// editor bridge and MIDI tests.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "plarn/core/buffer.hpp"
#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/standalone/audio_output_callback.hpp"
#include "plarn/standalone/editor_bridge.hpp"
#include "plarn/standalone/midi_input.hpp"
#include "plarn/standalone/transport.hpp"
#include "plugins/parvolent/lib/parvolent.hpp"

namespace plarn::standalone::testing {

// A product that keeps the last state it loaded and publishes it as its snapshot,
// so a state's way through the pending queue and back out of the snapshot slot
// shows. Snapshots fit the slot's reserved 256 bytes.
struct StatefulPlugin : PluginLogicDefaults {
    using ParamSet = parvolent::ParvolentParams;

    static std::vector<BusLayout> bus_layouts() { return {BusLayout::stereo()}; }
    void reset(ParamSet&, const ResetInfo&) noexcept {}
    ProcessStatus process(ParamSet&, const AudioBuffer& buffer, const EventList&,
                          const LogicProcessContext&) noexcept {
        for (std::size_t c = 0; c < buffer.outputs.size(); ++c) {
            for (double& s : buffer.output(c)) s = 0.0;
        }
        return 0;
    }
    LoadStateResult load_state(std::span<const std::uint8_t> bytes) {
        state.assign(bytes.begin(), bytes.end());
        loaded.push_back(state);
        return LoadStateResult::success();
    }
    void state_changed() { ++state_changes; }
    bool snapshot_into(std::vector<std::uint8_t>& buffer) {
        buffer.insert(buffer.end(), state.begin(), state.end());
        return true;
    }

    std::vector<std::uint8_t> state;
    std::vector<std::vector<std::uint8_t>> loaded;
    int state_changes = 0;
};
static_assert(PluginLogic64<StatefulPlugin>);

template <PluginLogic64 P>
struct LiveRig {
    static constexpr double kRate = 48000.0;
    static constexpr std::size_t kMaxBlock = 512;
    static constexpr std::size_t kChannels = 2;

    LiveRig() {
        auto params = std::make_shared<typename P::ParamSet>();
        auto instance = PluginInstance<P>::create(params);
        instance.reset(ResetInfo{kRate, kMaxBlock, ProcessMode::Realtime});
        const BusLayout layout = P::bus_layouts().front();
        std::size_t nin = 0;
        std::size_t nout = 0;
        for (const BusConfig& bus : layout.inputs) nin += bus.channel_count();
        for (const BusConfig& bus : layout.outputs) nout += bus.channel_count();

        shares.plugin = std::make_shared<PluginMutex<P>>(std::move(instance));
        shares.midi = make_midi_event_queue();
        shares.pending_state = std::make_shared<PendingStateQueue>(1);
        shares.input_frames = std::make_shared<InputFrameQueue>(16);
        shares.input_enabled = std::make_shared<std::atomic<bool>>(false);
        shares.output_enabled = std::make_shared<std::atomic<bool>>(true);
        shares.input_route = std::make_shared<std::atomic<std::uint64_t>>(0);
        shares.output_route = std::make_shared<std::atomic<std::uint64_t>>(0);
        shares.transport = std::make_shared<Transport>();
        shares.transport->sample_rate.store(static_cast<std::uint64_t>(kRate));
        shares.params = params;
        callback = std::make_unique<OutputCallbackState<P>>(shares, params->param_infos(), kChannels, nin, nout,
                                                            kRate, true);
        buffer::prepare_scratch(callback->scratch, nin, nout, kMaxBlock);
        device.assign(kChannels * 256, 0.0f);
    }

    // [audio-thread] One device block of 256 frames.
    void run_block() {
        audio::output_callback<P>(device.data(), device.size(), kChannels, *callback);
    }

    PluginContext context() {
        return standalone_editor_context<P>(shares.plugin, shares.pending_state, shares.transport, pending_resize);
    }

    CallbackShares<P> shares;
    std::unique_ptr<OutputCallbackState<P>> callback;
    std::shared_ptr<PendingResizeCell> pending_resize = std::make_shared<PendingResizeCell>(0);
    std::vector<float> device;
};

}  // namespace plarn::standalone::testing
