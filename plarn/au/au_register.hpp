#pragma once
// The one-time registration of a product as an Audio Unit: the bus-layout checks
// and their refusals, then the descriptor, one parameter record per parameter and
// the callbacks table. Registration runs on the thread that loads the library,
// before any instance exists; the records it builds live for the whole process and
// never change, and every thread only reads them afterwards.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plarn/au/au_callbacks.hpp"
#include "plarn/au/au_records.hpp"
#include "plarn/core/bus_layout.hpp"
#include "plarn/core/four_cc.hpp"
#include "plarn/wrapper/failure_guard.hpp"
#include "plarn/wrapper/registration.hpp"
#include "plarn/wrapper/value_text.hpp"

namespace plarn::au {

// [any-thread] "major.minor.patch" packed as major << 16 | (minor & 0xFF) << 8 |
// (patch & 0xFF) in 32 bits. Each part is trimmed of Unicode white space and read
// as an unsigned 32-bit decimal with an optional '+'; a missing or unreadable major
// counts as 1, minor or patch as 0; a fourth part is ignored.
std::uint32_t parse_version(std::string_view text) noexcept;

// [any-thread] The largest number of auxiliary input buses of any layout, at least 0.
std::uint32_t count_aux_inputs(const std::vector<BusLayout>& layouts) noexcept;

struct ChannelConfigs {
    std::vector<std::int16_t> inputs;   // first input bus of each kept layout
    std::vector<std::int16_t> outputs;  // total outputs of each kept layout
    std::uint32_t sidechain_width = 0;  // layout 0's input channels after its first bus
    std::uint32_t dropped = 0;          // layouts whose sidechain width differs
};

// [any-thread] The layouts whose sidechain width equals layout 0's, in order;
// counts of 0x8000 or more become 0. Empty for an empty list.
ChannelConfigs supported_channel_configs(const std::vector<BusLayout>& layouts);

// The records of one registration, owned together so that a registration that is
// not kept frees them all.
struct AuRegistration {
    AuDescriptor descriptor{};
    AuCallbacks callbacks{};
    std::vector<AuParamRecord> params;
    std::vector<std::int16_t> config_inputs;
    std::vector<std::int16_t> config_outputs;
    std::deque<std::string> texts;  // stable addresses for the records' text pointers

    const char* keep(std::string_view text) { return texts.emplace_back(wrapper::nul_free(text)).c_str(); }
};

// [main-thread] Builds the records for a product whose layout 0 has the given
// totals. Prints the MIDI-port and dropped-layout lines where they apply. Throws
// declaration errors (a FourCC that is not four bytes) to the caller's guard.
template <AuProduct P>
std::unique_ptr<AuRegistration> build_registration(std::uint32_t /*total_inputs*/, std::uint32_t total_outputs) {
    const PluginIdentity identity = AuExport<P>::identity();
    auto reg = std::make_unique<AuRegistration>();
    AuDescriptor& d = reg->descriptor;
    d.type = four_cc(identity.au_type);
    d.subtype = four_cc(identity.au_subtype);
    d.manufacturer = four_cc(identity.au_manufacturer);

    std::vector<ParamInfo> infos = wrapper::param_infos_init<P>();
    if (infos.empty()) infos = std::make_shared<typename P::ParamSet>()->param_infos();
    reg->params.reserve(infos.size());
    std::int32_t bypass = -1;
    for (const ParamInfo& info : infos) {
        AuParamRecord r{};
        r.id = info.id;
        r.name = reg->keep(info.name);
        r.min = info.range.min();
        r.max = info.range.max();
        r.default_value = info.default_plain;
        r.steps = info.range.step_count();
        r.unit_text = wrapper::unit_text(info.unit);
        r.group = reg->keep(info.unit_label);
        if (info.midi_binding) {
            switch (info.midi_binding->kind) {
                case MidiBindingKind::ControlChange:
                    r.midi_status = 0xB0;
                    r.midi_data1 = info.midi_binding->controller;
                    break;
                case MidiBindingKind::PitchBend: r.midi_status = 0xE0; break;
                case MidiBindingKind::ChannelPressure: r.midi_status = 0xD0; break;
                case MidiBindingKind::ProgramChange: r.midi_status = 0xC0; break;
            }
        }
        r.midi_channel = info.midi_channel ? static_cast<std::int16_t>(*info.midi_channel) : std::int16_t{-1};
        reg->params.push_back(r);
        if (bypass < 0 && info.has_flag(ParamFlags::BYPASS)) bypass = static_cast<std::int32_t>(info.id);
    }
    d.name = reg->keep(identity.name);
    d.vendor = reg->keep(identity.vendor);
    d.bypass_param_id = bypass;

    if (identity.midi_input_ports >= 2) {
        wrapper::print_line(wrapper::midi_ports_line(wrapper::kLabelAuUpper, identity.midi_input_ports, "input"));
    }

    const std::vector<BusLayout> layouts = P::bus_layouts();
    ChannelConfigs configs = supported_channel_configs(layouts);
    if (configs.dropped > 0) {
        wrapper::print_line("[plarn AU] " + std::string(AuExport<P>::type_name) + ": " +
                            std::to_string(configs.dropped) +
                            " layout(s) dropped - their sidechain width differs from the default layout's (" +
                            std::to_string(configs.sidechain_width) +
                            "); AU wires a single fixed sidechain width");
    }
    if (configs.inputs.size() >= 2) {
        reg->config_inputs = std::move(configs.inputs);
        reg->config_outputs = std::move(configs.outputs);
        d.config_inputs = reg->config_inputs.data();
        d.config_outputs = reg->config_outputs.data();
        d.config_count = static_cast<std::uint32_t>(reg->config_inputs.size());
    }
    d.main_input_channels = layouts.empty() ? 0 : layouts.front().main_input_channels();
    d.output_channels = total_outputs;
    d.version = parse_version(identity.version);
    d.produces_midi = 0;
    d.accepts_midi = 1;
    d.reserved_a = 1;
    d.reserved_b = 0;
    d.reserved_c = 0.0;
    d.sidechain_channels = configs.sidechain_width;
    reg->callbacks = make_callbacks<P>();
    return reg;
}

// [main-thread] The checks and the guard around build_registration: an empty
// layout list and a layout with more than one auxiliary input are refused with
// their lines, and any failure inside prints "[plarn {label}] panic during register
// for {type}: {message}". Null when nothing may be registered. Never throws.
template <AuProduct P>
std::unique_ptr<AuRegistration> au_register(std::string_view label) noexcept {
    const std::string_view type_name = AuExport<P>::type_name;
    try {
        const std::vector<BusLayout> layouts = P::bus_layouts();
        if (layouts.empty()) {
            wrapper::print_line(wrapper::empty_layouts_line(label, type_name));
            return nullptr;
        }
        const auto total_in = static_cast<std::uint32_t>(layouts.front().input_channels());
        const auto total_out = static_cast<std::uint32_t>(layouts.front().output_channels());
        if (count_aux_inputs(P::bus_layouts()) > 1) {
            wrapper::print_line(
                "[plarn AU] " + std::string(type_name) +
                ": declares more than one auxiliary input bus. AU exposes a single sidechain input element, so "
                "multiple aux buses can't be routed independently. Declare at most one auxiliary (sidechain) "
                "input bus for AU. Plugin will not register.");
            return nullptr;
        }
        return build_registration<P>(total_in, total_out);
    } catch (...) {
        wrapper::print_register_panic(label, type_name, wrapper::failure_text(std::current_exception()));
        return nullptr;
    }
}

}  // namespace plarn::au
