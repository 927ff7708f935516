#pragma once
// The one-time registration of a product as a VST3 audio module: the bus-layout
// checks with their refusals, then the descriptor, one record per host-visible
// parameter (the product's, then the 2080 MIDI proxies) and the callbacks table,
// handed to the interface layer. It runs once per process, on the thread of the
// first GetPluginFactory; the records live until the process ends and never change,
// so every host thread reads them afterwards without locks.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "plarn/vst3/vst3_convert.hpp"
#include "plarn/vst3/vst3_factory_object.hpp"
#include "plarn/vst3/vst3_records.hpp"
#include "plarn/vst3/vst3_slots.hpp"
#include "plarn/wrapper/failure_guard.hpp"
#include "plarn/wrapper/registration.hpp"
#include "plarn/wrapper/value_text.hpp"

namespace plarn::vst3 {

inline constexpr std::uint32_t kShimChannelLimit = kMaxChannels;

// The records of one registration, owned together.
struct Vst3Registration {
    Vst3Descriptor descriptor{};
    Vst3Callbacks callbacks{};
    std::vector<Vst3ParamRecord> records;
    std::vector<std::uint8_t> input_aux_flags;
    std::vector<std::uint8_t> output_aux_flags;
    std::deque<std::string> texts;  // stable addresses for the records' text pointers

    const char* keep(std::string_view text) { return texts.emplace_back(wrapper::nul_free(text)).c_str(); }
};

// [any-thread] The host's parameter flags of a parameter: automatable, read-only,
// hidden and bypass carried over, list for an enum range; the block-splitting bit
// stays behind.
std::uint32_t vst3_param_flags(const ParamInfo& info) noexcept;

// [main-thread] The record of one of the product's parameters, its texts kept in `reg`.
Vst3ParamRecord param_record(Vst3Registration& reg, const ParamInfo& info);

// [main-thread] Appends the 2080 proxy records, channel-major.
void append_midi_proxy_records(Vst3Registration& reg);

// [main-thread] Every record and the table, for a product whose first layout has the
// given totals. Throws what reading the product throws.
template <Vst3Product P>
std::unique_ptr<Vst3Registration> make_vst3_registration(std::uint64_t input_total, std::uint64_t output_total) {
    auto reg = std::make_unique<Vst3Registration>();
    const std::vector<ParamInfo> infos = param_infos_snapshot<P>();
    reg->records.reserve(infos.size() + kMidiProxyPerPort);
    for (const ParamInfo& info : infos) reg->records.push_back(param_record(*reg, info));
    append_midi_proxy_records(*reg);

    const PluginIdentity identity = Vst3Export<P>::identity();
    const std::vector<BusLayout> layouts = P::bus_layouts();
    const BusLayout first = layouts.empty() ? BusLayout{} : layouts.front();
    reg->input_aux_flags = bus_kind_flags(first.inputs);
    reg->output_aux_flags = bus_kind_flags(first.outputs);

    Vst3Descriptor& d = reg->descriptor;
    d.name = reg->keep(identity.name);
    d.vendor = reg->keep(identity.vendor);
    d.url = reg->keep(Vst3Export<P>::url);
    d.email = nullptr;
    d.version = reg->keep(identity.version);
    const Uid class_id = Vst3Export<P>::class_id;
    std::memcpy(d.class_id, class_id.data(), sizeof d.class_id);
    d.category = reg->keep("Audio Module Class");
    d.subcategories = reg->keep("Fx|" + identity.category);
    d.input_channels = static_cast<std::int32_t>(input_total);
    d.output_channels = static_cast<std::int32_t>(output_total);
    const auto bus_count = [](std::size_t n) { return n > 0x7FFFFFFFu ? 0 : static_cast<std::int32_t>(n); };
    d.audio_input_buses = bus_count(first.inputs.size());
    d.audio_output_buses = bus_count(first.outputs.size());
    d.input_aux_flags = reg->input_aux_flags.data();
    d.output_aux_flags = reg->output_aux_flags.data();
    d.event_output_buses = 0;
    d.event_input_buses = 1;
    d.supports_f64 = 1;
    d.max_output_channels = static_cast<std::int32_t>(max_layout_channels(layouts).outputs);
    reg->callbacks = make_callbacks<P>();
    return reg;
}

// [main-thread] Builds the records and hands them to the interface layer, which
// keeps them for the process.
template <Vst3Product P>
void build_vst3_registration(std::uint64_t input_total, std::uint64_t output_total) {
    std::unique_ptr<Vst3Registration> reg = make_vst3_registration<P>(input_total, output_total);
    plarn_vst3_register(&reg->descriptor, &reg->callbacks, reg->records.data(),
                        static_cast<std::uint32_t>(reg->records.size()));
    (void)reg.release();  // read by every instance until the process ends
}

// [main-thread] The checks and the guard around build_vst3_registration: an empty
// layout list, more than 32 channels in either direction, and layouts of different
// bus topologies are refused with their lines; any failure inside prints "[plarn
// {label}] panic during register for {type}: {message}" and registers nothing.
// Answers whether the records were registered. Never throws.
template <Vst3Product P>
bool vst3_register(std::string_view label) noexcept {
    const std::string_view type_name = Vst3Export<P>::type_name;
    try {
        const std::vector<BusLayout> layouts = P::bus_layouts();
        if (layouts.empty()) {
            wrapper::print_line(wrapper::empty_layouts_line(label, type_name));
            return false;
        }
        const LayoutMaxima most = max_layout_channels(layouts);
        if (most.inputs > kShimChannelLimit || most.outputs > kShimChannelLimit) {
            wrapper::print_line("[plarn VST3] " + std::string(type_name) + " declares up to " +
                                std::to_string(most.inputs) + " input / " + std::to_string(most.outputs) +
                                " output channels, exceeding the shim's " + std::to_string(kShimChannelLimit) +
                                "-channel-per-direction process limit - plugin will not register.");
            return false;
        }
        if (!layouts_share_topology(layouts)) {
            wrapper::print_line(
                "[plarn VST3] " + std::string(type_name) +
                " declares bus layouts that differ in input/output bus count or kind. VST3 fixes one bus topology "
                "per plugin - only channel widths may vary across layouts, not the number of buses or their "
                "main/sidechain kind. Give every layout the same bus structure. Plugin will not register.");
            return false;
        }
        build_vst3_registration<P>(layouts.front().input_channels(), layouts.front().output_channels());
        return true;
    } catch (...) {
        wrapper::print_register_panic(label, type_name, wrapper::failure_text(std::current_exception()));
        return false;
    }
}

// [any-thread] What the bundle's GetPluginFactory does: the registration once per
// process and product (concurrent first calls wait for it), then the one factory
// with its count set back to 1. The factory answers even when registration refused.
template <Vst3Product P>
IPluginFactory* get_plugin_factory() noexcept {
    static std::once_flag once;
    try {
        std::call_once(once, [] { (void)vst3_register<P>(wrapper::kLabelVst3Upper); });
    } catch (...) {
        // call_once itself failed (no thread resources): the factory still answers,
        // unregistered.
    }
    return vst3_factory();
}

}  // namespace plarn::vst3
