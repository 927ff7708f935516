#pragma once
// A plug-in for the audio host's tests: it copies input channel k to output
// channel k (0 where there is no input), so the host's routing and marshalling
// are visible sample for sample, and it records what the host handed it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "plarn/core/bus_layout.hpp"
#include "plarn/plugin/plugin_logic.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace plarn::standalone::testing {

struct FakeAudioPlugin : PluginLogicDefaults {
    using ParamSet = parvolent::ParvolentParams;

    // 0: stereo in, stereo out; 1: mono in, mono out; 2: four in, four out.
    static std::vector<BusLayout> bus_layouts() {
        return {BusLayout::stereo(), BusLayout::mono(),
                BusLayout{{BusConfig::custom(4, "Main")}, {BusConfig::custom(4, "Main")}}};
    }

    void reset(ParamSet&, const ResetInfo& info) noexcept {
        ++resets;
        last_reset = info;
    }

    ProcessStatus process(ParamSet&, const AudioBuffer& buffer, const EventList& events,
                          const LogicProcessContext& context) noexcept {
        for (std::size_t l = 0; l < buffer.outputs.size(); ++l) {
            auto out = buffer.output(l);
            if (l < buffer.inputs.size()) {
                auto in = buffer.input(l);
                for (std::size_t i = 0; i < out.size() && i < in.size(); ++i) out[i] = in[i];
            } else {
                for (double& s : out) s = 0.0;
            }
        }
        for (const Event& e : events) {
            if (e.kind() == EventKind::NoteOn) {
                ++note_ons;
                last_note_offset = e.sample_offset();
            }
        }
        last_transport = context.transport;
        ++blocks;
        return 0;
    }

    LoadStateResult load_state(std::span<const std::uint8_t> bytes) {
        ++states;
        last_state_first_byte = bytes.empty() ? 0 : bytes[0];
        return LoadStateResult::success();
    }
    void state_changed() { ++state_changes; }

    int resets = 0;
    ResetInfo last_reset{};
    int blocks = 0;
    int note_ons = 0;
    std::uint32_t last_note_offset = 0;
    int states = 0;
    int state_changes = 0;
    std::uint8_t last_state_first_byte = 0;
    TransportInfo last_transport{};
};

static_assert(PluginLogic64<FakeAudioPlugin>);

}  // namespace plarn::standalone::testing
