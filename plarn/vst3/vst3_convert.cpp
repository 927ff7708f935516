/*
 * Translates in both directions between a VST3 host and the framework. Host doubles are clamped,
 * then scaled into MIDI words or events, while output events go back either as note expressions or
 * as MIDI 1.0 records, with the note-expression test made first. NoteIdTable is the one piece with
 * lasting state: insert records which channel and key a note id belongs to, and find reads it
 * until clear or an overwrite. The layout functions are plain searches of a caller's list, and the
 * index that find_layout or negotiate_layout returns can be passed straight to bus_channel_count.
 */
#include "plarn/vst3/vst3_convert.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "plarn/core/midi_convert.hpp"
#include "plarn/params/rounding.hpp"

namespace plarn::vst3 {

namespace {

constexpr double kU32Max = 4294967295.0;

double clamp01(double v) noexcept {
    if (!(v > 0.0)) return 0.0;  // NaN too
    return v < 1.0 ? v : 1.0;
}

// The midpoint rounds up: 0.5 gives 63.5, which becomes 64.
std::uint8_t to_7bit(double normalized) noexcept {
    return static_cast<std::uint8_t>(round_half_away(clamp01(normalized) * 127.0));
}

// NaN is replaced by 0.5 first because std::clamp would let it through, so it ends at centre,
// 8192. An input of 1.0 reaches 16384, one past the 14-bit range, hence the final min to 16383.
std::uint16_t pitch_bend_of(double normalized) noexcept {
    const double bipolar = std::clamp(2.0 * (std::isnan(normalized) ? 0.5 : normalized) - 1.0, -1.0, 1.0);
    const double value = round_half_away(bipolar * 8192.0 + 8192.0);
    return static_cast<std::uint16_t>(std::min(16383.0, value));
}

// Gate for the switch in event_to_note_expression, whose default branch stands for 74. An index
// added here without its own case there would go out as type 5.
bool is_expression_controller(std::uint8_t index) noexcept {
    return index == 1 || index == 7 || index == 10 || index == 11 || index == 74;
}

std::int64_t saturating_i64(double v) noexcept {
    if (std::isnan(v)) return 0;
    // As a double this literal is 2^63, so the test must be >=: casting 2^63 itself to int64 would
    // be undefined.
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

}  // namespace

std::uint32_t normalized_to_u32(double v) noexcept {
    const double scaled = round_half_away(clamp01(v) * kU32Max);
    return static_cast<std::uint32_t>(std::clamp(scaled, 0.0, kU32Max));
}

std::uint32_t tuning_to_pitch(double v) noexcept {
    if (std::isnan(v)) return 0x80000000u;
    const double semitones = (v - 0.5) * 240.0;
    // For example, 0.625 is 30 semitones, giving 0.625 x 2^31 + 2^31 = 3489660928. The input spans
    // +-120 semitones but the word only +-48, so inputs outside about 0.3 to 0.7 hit the clamp.
    const double value = semitones / 48.0 * 2147483648.0 + 2147483648.0;
    return static_cast<std::uint32_t>(std::clamp(value, 0.0, kU32Max));
}

plarn::Event midi_proxy_to_event(std::uint8_t channel, std::uint32_t controller, double v, std::uint32_t offset,
                          std::uint8_t port) noexcept {
    // NaN becomes 0 here, for pressure and controllers, but centre in the pitch bend branch, which
    // converts v itself.
    const std::uint8_t b = to_7bit(v);
    if (controller == 128) return plarn::Event::channel_pressure(ChannelPressureData{0, channel, b}, offset, port);
    if (controller == 129) return plarn::Event::pitch_bend(PitchBendData{pitch_bend_of(v), 0, channel}, offset, port);
    return plarn::Event::control_change(
        ControlChangeData{0, channel, static_cast<std::uint8_t>(controller & 0x7F), b}, offset, port);
}

plarn::Event midi_binding_to_event(const MidiBindingEntry& entry, double plain, std::uint32_t offset) noexcept {
    // The range maps the plain value to a normalized one, so a program change also sends a scaled
    // value: normalized 0.5 selects program 64, whatever the plain number was.
    const double n = entry.range.normalize(plain);
    const std::uint8_t b = to_7bit(n);
    switch (entry.kind) {
        case 1: return plarn::Event::pitch_bend(PitchBendData{pitch_bend_of(n), 0, entry.channel}, offset);
        case 2: return plarn::Event::channel_pressure(ChannelPressureData{0, entry.channel, b}, offset);
        case 3: return plarn::Event::program_change(ProgramChangeData{0, entry.channel, b}, offset);
        default:
            return plarn::Event::control_change(ControlChangeData{0, entry.channel, entry.controller, b}, offset);
    }
}

std::optional<Vst3MidiEvent> event_to_midi1(const plarn::Event& event) noexcept {
    // Keeps an event from having both forms. Per-note controllers that this test turns down still
    // go on to the MIDI 1.0 conversion.
    if (event_to_note_expression(event)) return std::nullopt;
    const std::optional<Midi1Message> message = event_to_midi1_message(event);
    if (!message) return std::nullopt;
    Vst3MidiEvent out{};
    out.sample_offset = static_cast<std::int32_t>(message->sample_offset);
    out.status = message->status;
    out.data1 = message->data1;
    out.data2 = message->data2;
    out.bus = event.port();
    out.note_id = -1;
    out.value = 0.0;
    return out;
}

std::optional<NoteExpressionOut> event_to_note_expression(const plarn::Event& event) noexcept {
    NoteExpressionOut out;
    if (event.kind() == EventKind::PerNotePitchBend) {
        const PerNoteValueData d = event.per_note_value();
        out.type = 2;
        // The id is computed from channel and key, without NoteIdTable: channel 2, key 60 gives 2
        // x 128 + 60 = 316. The masks keep it within 0 to 2047.
        out.note_id = static_cast<std::int32_t>(((d.channel & 0xFu) << 7) | (d.note & 0x7Fu));
        // Inverse of tuning_to_pitch: 0xC0000000 is +24 semitones, so 24 / 240 + 0.5 = 0.6.
        out.value = ((static_cast<double>(d.value) - 2147483648.0) / 2147483648.0 * 48.0) / 240.0 + 0.5;
        return out;
    }
    if (event.kind() != EventKind::PerNoteController) return std::nullopt;
    const PerNoteControllerData d = event.per_note_controller_data();
    if (!d.registered || !is_expression_controller(d.index)) return std::nullopt;
    switch (d.index) {
        case 7: out.type = 0; break;
        case 10: out.type = 1; break;
        case 1: out.type = 3; break;
        case 11: out.type = 4; break;
        default: out.type = 5; break;  // 74
    }
    out.note_id = static_cast<std::int32_t>(((d.channel & 0xFu) << 7) | (d.note & 0x7Fu));
    out.value = static_cast<double>(d.value) / kU32Max;
    return out;
}

// The whole table is searched for the same id and bus before a free slot is taken, so a pair never
// occupies two entries. Updating an entry in place does not renew its age; it is still overwritten
// when the ring reaches it.
void NoteIdTable::insert(std::uint8_t bus, std::int32_t note_id, std::uint8_t channel, std::uint8_t key) noexcept {
    if (note_id < 0) return;
    Entry* slot = nullptr;
    for (Entry& e : entries_) {
        if (e.note_id == note_id && e.bus == bus) {
            slot = &e;
            break;
        }
    }
    if (slot == nullptr) {
        for (Entry& e : entries_) {
            // A negative id marks a free entry, which is why insert refuses negative ids.
            if (e.note_id < 0) {
                slot = &e;
                break;
            }
        }
    }
    if (slot == nullptr) {
        // Reached only when the table is full. Slots fill from index 0 upwards and the ring starts
        // there too, so the longest-held slot is replaced first.
        slot = &entries_[ring_];
        ring_ = static_cast<std::uint8_t>((ring_ + 1u) % kEntries);
    }
    *slot = Entry{note_id, bus, channel, key};
}

std::optional<NoteIdTable::Found> NoteIdTable::find(std::uint8_t bus, std::int32_t note_id) const noexcept {
    // Without this test, -1 on bus 0 would match a free entry and report channel 0, key 0.
    if (note_id < 0) return std::nullopt;
    for (const Entry& e : entries_) {
        if (e.note_id == note_id && e.bus == bus) return Found{e.channel, e.key};
    }
    return std::nullopt;
}

void NoteIdTable::clear() noexcept {
    for (Entry& e : entries_) e = Entry{};
    ring_ = 0;
}

TransportInfo transport_from_vst3(const Vst3Transport* record, double sample_rate) noexcept {
    TransportInfo info;
    if (record == nullptr) return info;
    info.set_tempo(record->tempo);
    info.set_position_samples(saturating_i64(record->project_samples));
    // Divides the record's own position, not the saturated integer: 96000 samples at 48000 give
    // 2.0 seconds. A NaN rate fails the comparison and gives 0.
    info.set_position_seconds(sample_rate > 0.0 ? record->project_samples / sample_rate : 0.0);
    info.set_position_beats(record->project_quarters);
    info.set_bar_start_beats(record->bar_position);
    info.set_loop_start_beats(record->cycle_start);
    info.set_loop_end_beats(record->cycle_end);
    info.set_time_sig_numerator(static_cast<std::uint8_t>(record->numerator & 0xFF));
    info.set_time_sig_denominator(static_cast<std::uint8_t>(record->denominator & 0xFF));
    info.set_playing(record->playing != 0);
    info.set_recording(record->recording != 0);
    info.set_loop_active(record->cycle_active != 0);
    return info;
}

ProcessMode process_mode_of(std::int32_t mode) noexcept {
    if (mode == 1) return ProcessMode::Prefetch;
    if (mode == 2) return ProcessMode::Offline;
    return ProcessMode::Realtime;
}

// The two maxima are independent and may come from different layouts: 2 in / 8 out and 6 in / 2
// out give 6 and 8.
LayoutMaxima max_layout_channels(const std::vector<BusLayout>& layouts) noexcept {
    LayoutMaxima m;
    for (const BusLayout& layout : layouts) {
        m.inputs = std::max(m.inputs, layout.input_channels());
        m.outputs = std::max(m.outputs, layout.output_channels());
    }
    return m;
}

bool layouts_share_topology(const std::vector<BusLayout>& layouts) noexcept {
    if (layouts.empty()) return true;
    const BusLayout& first = layouts.front();
    const auto same_kinds = [](const std::vector<BusConfig>& a, const std::vector<BusConfig>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Compares aux as zero or non-zero, so differing non-zero values count as the same
            // kind.
            if ((a[i].aux != 0) != (b[i].aux != 0)) return false;
        }
        return true;
    };
    for (const BusLayout& layout : layouts) {
        if (!same_kinds(layout.inputs, first.inputs) || !same_kinds(layout.outputs, first.outputs)) return false;
    }
    return true;
}

std::vector<std::uint8_t> bus_kind_flags(const std::vector<BusConfig>& buses) {
    std::vector<std::uint8_t> flags;
    flags.reserve(buses.size());
    for (const BusConfig& bus : buses) flags.push_back(bus.aux != 0 ? 1 : 0);
    return flags;
}

std::int32_t find_layout(const std::vector<BusLayout>& layouts, std::uint32_t input_total,
                         std::uint32_t output_total) noexcept {
    // The index bound keeps the cast from turning negative and being confused with -1. Only totals
    // are compared, so one 4-channel bus and two stereo buses look alike and the earlier layout
    // wins; negotiate_layout tells them apart.
    for (std::size_t i = 0; i < layouts.size() && i <= 0x7FFFFFFFu; ++i) {
        if (layouts[i].input_channels() == input_total && layouts[i].output_channels() == output_total) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

std::uint32_t bus_channel_count(const std::vector<BusLayout>& layouts, std::int32_t layout, bool output,
                                std::uint32_t bus) noexcept {
    // A -1 from either search ends here and yields 0 channels.
    if (layout < 0 || static_cast<std::size_t>(layout) >= layouts.size()) return 0;
    const std::vector<BusConfig>& buses = output ? layouts[layout].outputs : layouts[layout].inputs;
    return bus < buses.size() ? buses[bus].channel_count() : 0;
}

std::int32_t negotiate_layout(const std::vector<BusLayout>& layouts, const std::int32_t* input_counts,
                              std::uint32_t input_buses, const std::int32_t* output_counts,
                              std::uint32_t output_buses) noexcept {
    // Zeroing the count means a null array is never read; that direction then matches only layouts
    // without buses there.
    if (input_counts == nullptr) input_buses = 0;
    if (output_counts == nullptr) output_buses = 0;
    const auto matches = [](const std::vector<BusConfig>& buses, const std::int32_t* counts, std::uint32_t n) {
        if (buses.size() != n) return false;
        for (std::uint32_t i = 0; i < n; ++i) {
            // The sign is tested before the cast, which would turn -1 into 4294967295.
            if (counts[i] < 0 || buses[i].channel_count() != static_cast<std::uint32_t>(counts[i])) return false;
        }
        return true;
    };
    for (std::size_t i = 0; i < layouts.size() && i <= 0x7FFFFFFFu; ++i) {
        if (matches(layouts[i].inputs, input_counts, input_buses) &&
            matches(layouts[i].outputs, output_counts, output_buses)) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

}  // namespace plarn::vst3
