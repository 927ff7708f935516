#pragma once
// A plug-in logic over the product's parameter set that records what the
// standalone asks of it and rejects custom state whose first byte is 0xEE.
#include <cstdint>
#include <span>
#include <vector>

#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/plugin/plugin_logic.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace plarn::standalone::testing {

struct PickyLogic : PluginLogicDefaults {
    using ParamSet = parvolent::ParvolentParams;

    static std::vector<BusLayout> bus_layouts() { return {BusLayout::stereo()}; }
    void reset(ParamSet&, const ResetInfo&) {}
    ProcessStatus process(ParamSet&, const AudioBuffer&, const EventList&, const LogicProcessContext&) { return 0; }

    LoadStateResult load_state(std::span<const std::uint8_t> bytes) {
        loaded.emplace_back(bytes.begin(), bytes.end());
        if (!bytes.empty() && bytes[0] == 0xEE) return LoadStateResult::failure("bad extra");
        return LoadStateResult::success();
    }
    void state_changed() { ++changes; }

    std::vector<std::vector<std::uint8_t>> loaded;
    int changes = 0;
};
static_assert(PluginLogic64<PickyLogic>);

inline PluginInstance<PickyLogic> picky_instance() {
    return PluginInstance<PickyLogic>::create(std::make_shared<parvolent::ParvolentParams>());
}

}  // namespace plarn::standalone::testing
