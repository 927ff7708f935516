#pragma once
// The wrapper core's small conversions, free of any plug-in type: host values to
// MIDI 2.0 words, proxy and bound parameters to MIDI events, output events back to
// the records the interface layer reads, the note-id table, the transport, and the
// bus-layout queries behind slots 36-38. Everything here is allocation-free and
// [any-thread] unless it says otherwise; the layout queries are only ever given
// the product's own layout list.
#include <cstdint>
#include <optional>
#include <vector>

#include "plarn/core/bus_layout.hpp"
#include "plarn/core/event.hpp"
#include "plarn/core/process_context.hpp"
#include "plarn/core/transport_info.hpp"
#include "plarn/params/param_range.hpp"
#include "plarn/vst3/vst3_records.hpp"

namespace plarn::vst3 {

// clamp(v, 0, 1) x 4294967295, rounded half away from zero (NaN gives 0).
std::uint32_t normalized_to_u32(double v) noexcept;

// A note-expression tuning (0.5 centre, 240 semitones over the range) as a 32-bit
// per-note pitch value of +-48 semitones, clamped and truncated (NaN gives centre).
std::uint32_t tuning_to_pitch(double v) noexcept;

// The MIDI event a proxy value stands for: 128 channel pressure, 129 pitch bend,
// any other controller a control change of controller & 0x7F. Group 0.
plarn::Event midi_proxy_to_event(std::uint8_t channel, std::uint32_t controller, double v, std::uint32_t offset,
                          std::uint8_t port) noexcept;

// A parameter's MIDI binding, sorted by id in the instance's table.
struct MidiBindingEntry {
    std::uint32_t id = 0;
    ParamRange range{};
    std::uint8_t kind = 0;  // 0 control change, 1 pitch bend, 2 channel pressure, 3 program change
    std::uint8_t controller = 0;
    std::uint8_t channel = 0;
};

// The MIDI event a bound parameter's plain value sends.
plarn::Event midi_binding_to_event(const MidiBindingEntry& entry, double plain, std::uint32_t offset) noexcept;

// The MIDI 1.0 record of an output event; none for per-note pitch bends and the
// per-note controllers that leave as note expressions, and for every kind without a
// MIDI 1.0 form.
std::optional<Vst3MidiEvent> event_to_midi1(const plarn::Event& event) noexcept;

// A note expression as the host sees it: type, note id, value.
struct NoteExpressionOut {
    std::uint32_t type = 0;
    std::int32_t note_id = -1;
    double value = 0.0;
};

// The note expression of an output event: per-note pitch bends and registered
// per-note controllers 7, 10, 1, 11, 74; none for every other event.
std::optional<NoteExpressionOut> event_to_note_expression(const plarn::Event& event) noexcept;

// Which channel and key a host note id was given to, per event bus. Holds the last
// 128 distinct notes; the 129th overwrites the entry at the ring index. Note-offs
// leave their entries, so an expression arriving after its note-off still finds it.
class NoteIdTable {
public:
    static constexpr std::size_t kEntries = 128;

    struct Found {
        std::uint8_t channel = 0;
        std::uint8_t key = 0;
    };

    NoteIdTable() noexcept { clear(); }

    // [audio-thread] A negative note id does nothing.
    void insert(std::uint8_t bus, std::int32_t note_id, std::uint8_t channel, std::uint8_t key) noexcept;
    // [audio-thread] None for a negative or unknown note id.
    std::optional<Found> find(std::uint8_t bus, std::int32_t note_id) const noexcept;
    // [main-thread] Every entry free, the ring index 0.
    void clear() noexcept;

    std::uint8_t ring_index() const noexcept { return ring_; }

private:
    struct Entry {
        std::int32_t note_id = -1;
        std::uint8_t bus = 0;
        std::uint8_t channel = 0;
        std::uint8_t key = 0;
    };
    Entry entries_[kEntries];
    std::uint8_t ring_ = 0;
};

// The framework's transport of a host record; all zero without one. The sample
// position saturates (NaN gives 0); seconds need a positive rate; the time
// signature keeps its low 8 bits.
TransportInfo transport_from_vst3(const Vst3Transport* record, double sample_rate) noexcept;

// The process mode byte of a host process mode: 1 prefetch, 2 offline, else real time.
ProcessMode process_mode_of(std::int32_t mode) noexcept;

// ---- Bus layouts -------------------------------------------------------------

struct LayoutMaxima {
    std::uint64_t inputs = 0;
    std::uint64_t outputs = 0;
};

// The largest input and output channel totals, 0 and 0 for an empty list.
LayoutMaxima max_layout_channels(const std::vector<BusLayout>& layouts) noexcept;

// True when every layout has the first one's sequence of input and output aux flags
// (same bus counts, same kind at each position); widths may differ. True when empty.
bool layouts_share_topology(const std::vector<BusLayout>& layouts) noexcept;

// [main-thread] One byte per bus: 1 auxiliary, 0 main.
std::vector<std::uint8_t> bus_kind_flags(const std::vector<BusConfig>& buses);

// The first layout whose totals equal both, else -1.
std::int32_t find_layout(const std::vector<BusLayout>& layouts, std::uint32_t input_total,
                         std::uint32_t output_total) noexcept;

// The channel count of one bus of one layout; 0 when either does not exist.
std::uint32_t bus_channel_count(const std::vector<BusLayout>& layouts, std::int32_t layout, bool output,
                                std::uint32_t bus) noexcept;

// The first layout with exactly these bus counts and, position by position, these
// channel counts; -1 when none. A null count array counts as an empty list.
std::int32_t negotiate_layout(const std::vector<BusLayout>& layouts, const std::int32_t* input_counts,
                              std::uint32_t input_buses, const std::int32_t* output_counts,
                              std::uint32_t output_buses) noexcept;

}  // namespace plarn::vst3
