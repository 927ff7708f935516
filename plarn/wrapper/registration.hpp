#pragma once
// What both formats' one-time registration shares: the parameter-info table read
// before any instance exists, and the refusal and warning lines a registration
// prints.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plarn/params/param_info.hpp"
#include "plarn/plugin/plugin_logic.hpp"

namespace plarn::wrapper {

// How a line shows the list a product without audio I/O should return.
inline constexpr std::string_view kEmptyLayoutNotation = "{plarn::BusLayout{}}";

// [any-thread] The refusal of an empty bus-layout list: "[plarn {label}]
// {type_name}::bus_layouts() returned an empty list - plugin will not register.
// Plugins with no audio I/O (e.g. aumi MIDI-effects) should return
// {plarn::BusLayout{}} explicitly."
std::string empty_layouts_line(std::string_view label, std::string_view type_name);

// [any-thread] "[plarn {label}] plugin declares {count} MIDI {direction} ports, but
// {label} carries one - routing all {direction} MIDI to port 0."
std::string midi_ports_line(std::string_view label, std::uint32_t count, std::string_view direction);

// [main-thread] The product's parameter-info table, built on first use from a
// parameter set made for the purpose and kept for the process; the same records as
// the set's own param_infos. A failure while building propagates to the caller's
// guard, and the next call tries again.
template <PluginLogic64 P>
const std::vector<ParamInfo>& param_infos_init() {
    static const std::vector<ParamInfo> infos = [] {
        const auto params = std::make_shared<typename P::ParamSet>();
        return params->param_infos();
    }();
    return infos;
}

}  // namespace plarn::wrapper
