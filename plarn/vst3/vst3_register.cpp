/*
 * Converts the product's parameter descriptions into fixed host records and appends hidden records
 * standing for MIDI controllers. The registration template calls param_record once per parameter,
 * then append_midi_proxy_records once, so product records come first in reg.records. Both put the
 * texts they build into the registration, which must therefore outlive the records.
 */
#include "plarn/vst3/vst3_register.hpp"

#include <variant>

namespace plarn::vst3 {

namespace {

// Bit values of the VST3 parameter flags; they reach the host unchanged, so they cannot be
// renumbered.
constexpr std::uint32_t kCanAutomate = 0x1;
constexpr std::uint32_t kIsReadOnly = 0x2;
constexpr std::uint32_t kIsList = 0x8;
constexpr std::uint32_t kIsHidden = 0x10;
constexpr std::uint32_t kIsBypass = 0x10000;

std::string number(std::uint32_t n) { return std::to_string(n); }

}  // namespace

std::uint32_t vst3_param_flags(const ParamInfo& info) noexcept {
    std::uint32_t flags = 0;
    if ((info.flags & ParamFlags::AUTOMATABLE) != 0) flags |= kCanAutomate;
    if ((info.flags & ParamFlags::READ_ONLY) != 0) flags |= kIsReadOnly;
    if ((info.flags & ParamFlags::HIDDEN) != 0) flags |= kIsHidden;
    if ((info.flags & ParamFlags::BYPASS) != 0) flags |= kIsBypass;
    // List comes from the range's kind, not from a bit in info.flags.
    if (std::holds_alternative<ParamRange::Enum>(info.range.kind())) flags |= kIsList;
    return flags;
}

Vst3ParamRecord param_record(Vst3Registration& reg, const ParamInfo& info) {
    Vst3ParamRecord r{};
    r.id = info.id;
    r.title = reg.keep(info.name);
    r.short_title = reg.keep(info.short_name);
    // Stored without keep, so this text must itself last as long as the record.
    r.units = wrapper::unit_text(info.unit);
    r.min = info.range.min();
    r.max = info.range.max();
    // Normalized, unlike the plain bounds above.
    r.default_normalized = info.range.normalize(info.default_plain);
    r.step_count = static_cast<std::int32_t>(info.range.step_count());
    r.flags = vst3_param_flags(info);
    r.group = reg.keep(info.unit_label);
    return r;
}

void append_midi_proxy_records(Vst3Registration& reg) {
    const char* group = reg.keep("MIDI");
    const char* no_units = "";
    for (std::uint32_t channel = 0; channel < 16; ++channel) {
        const std::string ch = number(channel + 1);
        for (std::uint32_t controller = 0; controller < kMidiProxyControllers; ++controller) {
            Vst3ParamRecord r{};
            // Ids count channels from 0, texts from 1: channel 1, controller 129 gives 0x2000000 +
            // 130 + 129 = 0x2000103, titled "MIDI Ch 2 Pitch Bend".
            r.id = midi_proxy_param_id(0, channel, controller);
            if (controller < 128) {
                r.title = reg.keep("MIDI Ch " + ch + " CC " + number(controller));
                r.short_title = reg.keep("M" + ch + "C" + number(controller));
            } else if (controller == 128) {
                r.title = reg.keep("MIDI Ch " + ch + " Pressure");
                r.short_title = reg.keep("M" + ch + "Pr");
            } else {
                r.title = reg.keep("MIDI Ch " + ch + " Pitch Bend");
                r.short_title = reg.keep("M" + ch + "PB");
            }
            r.units = no_units;
            r.min = 0.0;
            r.max = 1.0;
            // Pitch bend rests at mid-range; the other controllers rest at 0.
            r.default_normalized = controller == 129 ? 0.5 : 0.0;
            r.step_count = 0;
            r.flags = kIsHidden;
            r.group = group;
            reg.records.push_back(r);
        }
    }
}

}  // namespace plarn::vst3
