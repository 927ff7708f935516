/*
 * Data crosses this boundary as plain records, pointers and counts, with create's opaque pointer
 * standing for the plug-in instance. The component layer resets an instance with a block size and
 * rate, passes audio and events to process, then collects what was produced through pairs of count
 * and get slots. State, presets, editor and parameter text have slots of their own. Both sides
 * must be built from the same layout, so any change to a record has to change its assertions too.
 */
#pragma once
// The fixed interface between the Audio Unit component layer and the export
// runtime: three records built once per process at load time (descriptor,
// parameter records, callbacks table) and the records that cross the table's
// slots. The component layer never sees a plug-in type, only these. Every record is
// little-endian with natural alignment, and each size and offset is pinned below,
// since a wrong byte fails silently in a host.
//
// Booleans cross as 32-bit integers (non-zero is true). Every text is
// NUL-terminated and lives for the whole process.
#include <cstddef>
#include <cstdint>

namespace plarn::au {

inline constexpr std::uint32_t kCallbacksTag = 0x50417505;
// Function pointers in AuCallbacks, excluding the tag and its padding. It must grow with the
// table: 8 + 34 * 8 = 280, the size asserted at the end.
inline constexpr std::size_t kSlotCount = 34;

struct AuDescriptor {
    // For the text "aufx", the bytes 61 75 66 78 read little-endian give 0x78667561. The
    // platform's own constant for that code is 0x61756678, so the two compare equal only after a
    // byte swap.
    std::uint32_t type;          // FourCC bytes in text order, read little-endian
    std::uint32_t subtype;
    std::uint32_t manufacturer;
    // Three 32-bit codes end at byte 12, and this fills up to 16, where the first pointer must
    // start.
    std::uint32_t padding0;
    const char* name;
    const char* vendor;
    std::uint32_t version;       // parse_version of the product's version text
    // 0 means no main input, and the property selectors then show no input element at all, not
    // even a sidechain.
    std::uint32_t main_input_channels;
    std::uint32_t output_channels;
    // Test for -1 before the cast to the unsigned id that get_param and set_param take; 0 is an
    // ordinary id.
    std::int32_t bypass_param_id;  // -1 without a bypass parameter
    std::uint32_t produces_midi;
    std::uint32_t accepts_midi;
    std::uint32_t reserved_a;    // 1
    std::uint32_t reserved_b;    // 0
    double reserved_c;           // 0.0
    // Parallel to config_outputs: entry i of both lists together is one configuration. Without the
    // lists, the two main channel counts above are the only configuration.
    const std::int16_t* config_inputs;   // null with fewer than two configurations
    const std::int16_t* config_outputs;
    std::uint32_t config_count;
    // 0 when there is no sidechain. Otherwise it is the one channel count that input element 1
    // accepts.
    std::uint32_t sidechain_channels;
};

// One parameter of the product. The records form a plain array that is indexed by position, while
// the table's slots name a parameter by its id, so the two numbers must not be mixed up.
struct AuParamRecord {
    std::uint32_t id;
    std::uint32_t padding0;
    const char* name;
    double min;
    double max;
    double default_value;
    std::uint32_t steps;
    std::uint32_t padding1;
    const char* unit_text;
    const char* group;
    std::uint8_t midi_status;   // 0xB0, 0xE0, 0xD0, 0xC0, or 0 without a binding
    std::uint8_t midi_data1;
    std::int16_t midi_channel;  // -1: any channel
    // The binding ends at byte 68. Filling up to 72 keeps the pointers of the next array element
    // on 8-byte boundaries.
    std::uint32_t padding2;
};

// A short MIDI message of up to three bytes, padded to 8 bytes in all. System exclusive data has
// no fixed length and goes through the sysex_input slot instead.
struct AuMidiEvent {
    std::uint32_t sample_offset;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    std::uint8_t zero;
};

struct UmpInputEvent {
    std::uint32_t sample_offset;
    // Four words hold the longest Universal MIDI Packet, 128 bits. There is no count here; a
    // packet's length follows from the message type in the top four bits of its first word.
    std::uint32_t words[4];
};

struct AuParamEvent {
    std::uint32_t sample_offset;
    std::uint32_t id;
    // Single precision, unlike the double that set_param takes, so the same setting can differ
    // slightly between the two routes: 0.1 arrives as about 0.100000001.
    float value;  // plain
};

struct AuTransport {
    // One flag covers the whole record, so it does not tell which of the fields were filled.
    std::uint32_t valid;  // 1 when any field below was filled
    std::uint32_t playing;
    std::uint32_t recording;
    std::uint32_t looping;
    std::int32_t time_sig_numerator;
    std::uint32_t time_sig_denominator;
    double tempo;
    double position_samples;
    double position_beats;
    double bar_start_beats;
    double loop_start_beats;
    double loop_end_beats;
};

// The same layout as AuMidiEvent, as a type of its own so that input and output events cannot be
// swapped by mistake.
struct AuMidiOutput {
    std::uint32_t sample_offset;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    std::uint8_t zero;
};

struct UmpOutputPacket {
    std::uint32_t sample_offset;
    std::uint8_t zero0;
    // Tells how many entries of words are in use. Offset, two bytes and a 16-bit filler make 8
    // bytes, so words starts at 8 and the packet takes 24.
    std::uint8_t word_count;
    std::uint16_t zero1;
    std::uint32_t words[4];
};

// The parent view gui_open receives: on Linux the host's X11 window id.
using AuParentView = std::uintptr_t;

// The table; every slot but create, param_count, factory_preset_count and free_state
// takes the instance first (param_count and factory_preset_count take it and ignore
// it).
struct AuCallbacks {
    std::uint32_t tag;
    std::uint32_t padding0;
    // The returned pointer is opaque to the component layer, which passes it back as the first
    // argument of the instance slots until destroy.
    void* (*create)();
    void (*destroy)(void* instance);
    void (*reset)(void* instance, std::uint32_t max_frames, double sample_rate);
    // Each event list comes as a pointer with its own count, so an empty list is a count of 0.
    // Channel counts and the frame count are passed on every call, not remembered from reset.
    void (*process)(void* instance, const float* const* inputs, float* const* outputs, std::uint32_t input_count,
                    std::uint32_t output_count, std::uint32_t frames, const AuMidiEvent* midi,
                    std::uint32_t midi_count, const UmpInputEvent* ump, std::uint32_t ump_count,
                    const AuParamEvent* params, std::uint32_t param_event_count, const AuTransport* transport);
    std::uint32_t (*param_count)(void* ignored);
    double (*get_param)(void* instance, std::uint32_t id);
    void (*set_param)(void* instance, std::uint32_t id, double plain);
    std::uint32_t (*format_value)(void* instance, std::uint32_t id, double plain, char* buffer,
                                  std::uint32_t capacity);
    // Hands out a buffer through the two pointers. It goes back through free_state with its
    // length, as it was allocated on the runtime's side and must be released there too.
    void (*save_state)(void* instance, std::uint8_t** data, std::uint32_t* length);
    void (*load_state)(void* instance, const std::uint8_t* data, std::uint32_t length);
    void (*free_state)(std::uint8_t* data, std::uint32_t length);
    // The output slots work in pairs: ask for the count, then fetch each index below it.
    std::uint32_t (*midi_output_count)(void* instance);
    void (*midi_output_get)(void* instance, std::uint32_t index, AuMidiOutput* out);
    std::uint32_t (*sysex_output_count)(void* instance);
    void (*sysex_output_get)(void* instance, std::uint32_t index, std::uint32_t* sample_offset,
                             const std::uint8_t** data, std::uint32_t* length);
    std::int32_t (*gui_has_editor)(void* instance);
    void (*gui_get_size)(void* instance, std::uint32_t* width, std::uint32_t* height);
    void (*gui_open)(void* instance, AuParentView parent);
    void (*gui_close)(void* instance);
    std::int32_t (*gui_can_resize)(void* instance);
    void (*gui_set_size)(void* instance, std::uint32_t width, std::uint32_t height);
    std::uint32_t (*factory_preset_count)(void* ignored);
    const char* (*factory_preset_name)(void* instance, std::uint32_t index);
    std::int32_t (*factory_preset_load)(void* instance, std::uint32_t index);
    void (*sysex_input)(void* instance, std::uint32_t sample_offset, const std::uint8_t* data, std::uint32_t length);
    // The protocol selects which packets are counted, so ump_output_get needs the same value for
    // the indexes to fit.
    std::uint32_t (*ump_output_count)(void* instance, std::int32_t protocol);
    void (*ump_output_get)(void* instance, std::int32_t protocol, std::uint32_t index, UmpOutputPacket* out);
    std::uint32_t (*migrate_key_count)(void* instance);
    const char* (*migrate_key)(void* instance, std::uint32_t index);
    std::int32_t (*migrate_state)(void* instance, const char* key, const std::uint8_t* data, std::uint32_t length);
    // This slot and tail count in samples. The property code divides them by the sample rate, so
    // they must not return seconds or milliseconds.
    std::uint32_t (*latency)(void* instance);
    std::uint32_t (*tail)(void* instance);
    // Setting the offline property sends 2 for any non-zero value and 0 for zero.
    void (*set_render_mode)(void* instance, std::uint32_t mode);
    std::int32_t (*parse_value)(void* instance, std::uint32_t id, const char* text, double* out);
};

// The sizes assume 8-byte pointers: a 32-bit build stops here rather than produce a different
// layout. The last field starts at 92, and its 4 bytes end the record at 96 with no tail padding.
static_assert(sizeof(AuDescriptor) == 96);
static_assert(offsetof(AuDescriptor, type) == 0 && offsetof(AuDescriptor, subtype) == 4 &&
              offsetof(AuDescriptor, manufacturer) == 8 && offsetof(AuDescriptor, name) == 16 &&
              offsetof(AuDescriptor, vendor) == 24 && offsetof(AuDescriptor, version) == 32 &&
              offsetof(AuDescriptor, main_input_channels) == 36 && offsetof(AuDescriptor, output_channels) == 40 &&
              offsetof(AuDescriptor, bypass_param_id) == 44 && offsetof(AuDescriptor, produces_midi) == 48 &&
              offsetof(AuDescriptor, accepts_midi) == 52 && offsetof(AuDescriptor, reserved_a) == 56 &&
              offsetof(AuDescriptor, reserved_b) == 60 && offsetof(AuDescriptor, reserved_c) == 64 &&
              offsetof(AuDescriptor, config_inputs) == 72 && offsetof(AuDescriptor, config_outputs) == 80 &&
              offsetof(AuDescriptor, config_count) == 88 && offsetof(AuDescriptor, sidechain_channels) == 92);

static_assert(sizeof(AuParamRecord) == 72);
static_assert(offsetof(AuParamRecord, id) == 0 && offsetof(AuParamRecord, name) == 8 &&
              offsetof(AuParamRecord, min) == 16 && offsetof(AuParamRecord, max) == 24 &&
              offsetof(AuParamRecord, default_value) == 32 && offsetof(AuParamRecord, steps) == 40 &&
              offsetof(AuParamRecord, unit_text) == 48 && offsetof(AuParamRecord, group) == 56 &&
              offsetof(AuParamRecord, midi_status) == 64 && offsetof(AuParamRecord, midi_data1) == 65 &&
              offsetof(AuParamRecord, midi_channel) == 66);

static_assert(sizeof(AuMidiEvent) == 8 && offsetof(AuMidiEvent, status) == 4 && offsetof(AuMidiEvent, data1) == 5 &&
              offsetof(AuMidiEvent, data2) == 6 && offsetof(AuMidiEvent, zero) == 7);
static_assert(sizeof(UmpInputEvent) == 20 && offsetof(UmpInputEvent, words) == 4);
static_assert(sizeof(AuParamEvent) == 12 && offsetof(AuParamEvent, id) == 4 && offsetof(AuParamEvent, value) == 8);
// Six 32-bit fields fill 24 bytes and six doubles another 48, so the record needs no padding.
static_assert(sizeof(AuTransport) == 72);
static_assert(offsetof(AuTransport, playing) == 4 && offsetof(AuTransport, recording) == 8 &&
              offsetof(AuTransport, looping) == 12 && offsetof(AuTransport, time_sig_numerator) == 16 &&
              offsetof(AuTransport, time_sig_denominator) == 20 && offsetof(AuTransport, tempo) == 24 &&
              offsetof(AuTransport, position_samples) == 32 && offsetof(AuTransport, position_beats) == 40 &&
              offsetof(AuTransport, bar_start_beats) == 48 && offsetof(AuTransport, loop_start_beats) == 56 &&
              offsetof(AuTransport, loop_end_beats) == 64);
static_assert(sizeof(AuMidiOutput) == 8 && offsetof(AuMidiOutput, status) == 4 && offsetof(AuMidiOutput, zero) == 7);
static_assert(sizeof(UmpOutputPacket) == 24 && offsetof(UmpOutputPacket, word_count) == 5 &&
              offsetof(UmpOutputPacket, zero1) == 6 && offsetof(UmpOutputPacket, words) == 8);

static_assert(sizeof(AuCallbacks) == 280);
// Pins every slot, because the size alone would not notice two slots changing places. Slot n,
// counted from 0, sits at 8 + 8 * n: parse_value is slot 33, at 272. A slot inserted in the middle
// would move all those after it.
static_assert(offsetof(AuCallbacks, create) == 8 && offsetof(AuCallbacks, destroy) == 16 &&
              offsetof(AuCallbacks, reset) == 24 && offsetof(AuCallbacks, process) == 32 &&
              offsetof(AuCallbacks, param_count) == 40 && offsetof(AuCallbacks, get_param) == 48 &&
              offsetof(AuCallbacks, set_param) == 56 && offsetof(AuCallbacks, format_value) == 64 &&
              offsetof(AuCallbacks, save_state) == 72 && offsetof(AuCallbacks, load_state) == 80 &&
              offsetof(AuCallbacks, free_state) == 88 && offsetof(AuCallbacks, midi_output_count) == 96 &&
              offsetof(AuCallbacks, midi_output_get) == 104 && offsetof(AuCallbacks, sysex_output_count) == 112 &&
              offsetof(AuCallbacks, sysex_output_get) == 120 && offsetof(AuCallbacks, gui_has_editor) == 128 &&
              offsetof(AuCallbacks, gui_get_size) == 136 && offsetof(AuCallbacks, gui_open) == 144 &&
              offsetof(AuCallbacks, gui_close) == 152 && offsetof(AuCallbacks, gui_can_resize) == 160 &&
              offsetof(AuCallbacks, gui_set_size) == 168 && offsetof(AuCallbacks, factory_preset_count) == 176 &&
              offsetof(AuCallbacks, factory_preset_name) == 184 && offsetof(AuCallbacks, factory_preset_load) == 192 &&
              offsetof(AuCallbacks, sysex_input) == 200 && offsetof(AuCallbacks, ump_output_count) == 208 &&
              offsetof(AuCallbacks, ump_output_get) == 216 && offsetof(AuCallbacks, migrate_key_count) == 224 &&
              offsetof(AuCallbacks, migrate_key) == 232 && offsetof(AuCallbacks, migrate_state) == 240 &&
              offsetof(AuCallbacks, latency) == 248 && offsetof(AuCallbacks, tail) == 256 &&
              offsetof(AuCallbacks, set_render_mode) == 264 && offsetof(AuCallbacks, parse_value) == 272);

}  // namespace plarn::au
