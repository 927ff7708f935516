#pragma once
// The fixed records between the two halves of the VST3 bundle. The interface layer
// (factory, component object, view) speaks the host's interfaces; the wrapper core
// holds the plug-in. They meet only here: three records built once per process at
// registration (descriptor, one record per host-visible parameter, the 40-slot
// callbacks table) and three that cross the process slots every block (points, MIDI
// events, transport). The interface layer never sees a plug-in type.
//
// Little-endian, natural alignment; every size and offset is pinned below, since a
// wrong byte fails silently in a host. Texts are NUL-terminated UTF-8 that live, like
// the records, until the process ends.
#include <cstddef>
#include <cstdint>

namespace plarn::vst3 {

inline constexpr std::size_t kCallbackSlotCount = 40;
// Channel pointers per direction the process slots carry.
inline constexpr std::uint32_t kMaxChannels = 32;
inline constexpr std::uint32_t kMaxPoints = 512;
inline constexpr std::uint32_t kMaxEvents = 256;

struct Vst3Descriptor {
    const char* name;
    const char* vendor;
    const char* url;
    const char* email;  // null: no contact address
    const char* version;
    char class_id[16];  // in the byte order the factory reports and compares
    const char* category;
    const char* subcategories;
    std::int32_t input_channels;   // totals of the first bus layout
    std::int32_t output_channels;
    std::int32_t audio_input_buses;
    std::int32_t audio_output_buses;
    const std::uint8_t* input_aux_flags;   // one byte per bus: 1 auxiliary, 0 main
    const std::uint8_t* output_aux_flags;
    std::int32_t event_output_buses;
    std::int32_t event_input_buses;
    std::int32_t supports_f64;
    std::int32_t max_output_channels;  // over every bus layout
};
static_assert(sizeof(Vst3Descriptor) == 120 && alignof(Vst3Descriptor) == 8);
static_assert(offsetof(Vst3Descriptor, vendor) == 8 && offsetof(Vst3Descriptor, url) == 16 &&
              offsetof(Vst3Descriptor, email) == 24 && offsetof(Vst3Descriptor, version) == 32 &&
              offsetof(Vst3Descriptor, class_id) == 40 && offsetof(Vst3Descriptor, category) == 56 &&
              offsetof(Vst3Descriptor, subcategories) == 64 && offsetof(Vst3Descriptor, input_channels) == 72 &&
              offsetof(Vst3Descriptor, output_channels) == 76 && offsetof(Vst3Descriptor, audio_input_buses) == 80 &&
              offsetof(Vst3Descriptor, audio_output_buses) == 84 && offsetof(Vst3Descriptor, input_aux_flags) == 88 &&
              offsetof(Vst3Descriptor, output_aux_flags) == 96 &&
              offsetof(Vst3Descriptor, event_output_buses) == 104 &&
              offsetof(Vst3Descriptor, event_input_buses) == 108 && offsetof(Vst3Descriptor, supports_f64) == 112 &&
              offsetof(Vst3Descriptor, max_output_channels) == 116);

struct Vst3ParamRecord {
    std::uint32_t id;
    std::uint32_t reserved;
    const char* title;
    const char* short_title;
    const char* units;
    double min;  // plain bounds
    double max;
    double default_normalized;
    std::int32_t step_count;  // 0: continuous
    std::uint32_t flags;      // the host's parameter flags
    const char* group;        // empty: the root unit
};
static_assert(sizeof(Vst3ParamRecord) == 72 && alignof(Vst3ParamRecord) == 8);
static_assert(offsetof(Vst3ParamRecord, reserved) == 4 && offsetof(Vst3ParamRecord, title) == 8 &&
              offsetof(Vst3ParamRecord, short_title) == 16 && offsetof(Vst3ParamRecord, units) == 24 &&
              offsetof(Vst3ParamRecord, min) == 32 && offsetof(Vst3ParamRecord, max) == 40 &&
              offsetof(Vst3ParamRecord, default_normalized) == 48 && offsetof(Vst3ParamRecord, step_count) == 56 &&
              offsetof(Vst3ParamRecord, flags) == 60 && offsetof(Vst3ParamRecord, group) == 64);

// One point of a parameter queue, its value already plain.
struct ParamPoint {
    std::uint32_t id;
    std::int32_t sample_offset;  // as the host gave it
    double value;
};
static_assert(sizeof(ParamPoint) == 16 && offsetof(ParamPoint, sample_offset) == 4 &&
              offsetof(ParamPoint, value) == 8);

// A MIDI 1.0 channel message, or with status 0xF0 a note expression (data1 its type).
struct Vst3MidiEvent {
    std::int32_t sample_offset;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    std::uint8_t bus;
    std::int32_t note_id;  // -1: none
    std::uint32_t reserved;
    double value;  // a note expression's 0..1 value, else 0
};
static_assert(sizeof(Vst3MidiEvent) == 24 && offsetof(Vst3MidiEvent, status) == 4 &&
              offsetof(Vst3MidiEvent, data1) == 5 && offsetof(Vst3MidiEvent, data2) == 6 &&
              offsetof(Vst3MidiEvent, bus) == 7 && offsetof(Vst3MidiEvent, note_id) == 8 &&
              offsetof(Vst3MidiEvent, reserved) == 12 && offsetof(Vst3MidiEvent, value) == 16);

// Filled only when the host gave a process context; fields whose valid bit was clear
// carry the defaults (tempo 120, 4/4, positions 0).
struct Vst3Transport {
    std::int32_t playing;
    std::int32_t recording;
    double tempo;
    std::int32_t numerator;
    std::int32_t denominator;
    double project_samples;
    double project_quarters;
    double bar_position;
    double cycle_start;
    double cycle_end;
    std::int32_t cycle_active;
    std::uint32_t reserved;
};
static_assert(sizeof(Vst3Transport) == 72 && offsetof(Vst3Transport, recording) == 4 &&
              offsetof(Vst3Transport, tempo) == 8 && offsetof(Vst3Transport, numerator) == 16 &&
              offsetof(Vst3Transport, denominator) == 20 && offsetof(Vst3Transport, project_samples) == 24 &&
              offsetof(Vst3Transport, project_quarters) == 32 && offsetof(Vst3Transport, bar_position) == 40 &&
              offsetof(Vst3Transport, cycle_start) == 48 && offsetof(Vst3Transport, cycle_end) == 56 &&
              offsetof(Vst3Transport, cycle_active) == 64 && offsetof(Vst3Transport, reserved) == 68);

// The wrapper core's entries, in slot order. `instance` is the handle slot 0 gave.
// Every slot takes plain values and lets no exception out. A null slot reads as "not
// offered".
struct Vst3Callbacks {
    void* (*create)();                                                                       // 0
    void (*destroy)(void* instance);                                                         // 1
    void (*reset)(void* instance, std::uint32_t max_block, std::int32_t process_mode, double sample_rate);  // 2
    bool (*process_f32)(void* instance, const float* const* inputs, float* const* outputs,
                        std::uint32_t input_count, std::uint32_t output_count, std::uint32_t frames,
                        const Vst3MidiEvent* events, std::uint32_t event_count, const Vst3Transport* transport,
                        const ParamPoint* points, std::uint32_t point_count, std::int32_t process_mode);  // 3
    bool (*process_f64)(void* instance, const double* const* inputs, double* const* outputs,
                        std::uint32_t input_count, std::uint32_t output_count, std::uint32_t frames,
                        const Vst3MidiEvent* events, std::uint32_t event_count, const Vst3Transport* transport,
                        const ParamPoint* points, std::uint32_t point_count, std::int32_t process_mode);  // 4
    std::uint32_t (*param_count)(void* instance);                                            // 5
    double (*get_param)(void* instance, std::uint32_t id);                                   // 6
    void (*set_param)(void* instance, std::uint32_t id, double plain);                       // 7
    double (*plain_to_normalized)(void* instance, std::uint32_t id, double plain);           // 8
    double (*normalized_to_plain)(void* instance, std::uint32_t id, double normalized);      // 9
    std::uint32_t (*format_value)(void* instance, std::uint32_t id, char* buffer, std::uint32_t capacity,
                                  double plain);                                             // 10
    bool (*parse_value)(void* instance, std::uint32_t id, const char* text, double* plain_out);  // 11
    void (*save_state)(void* instance, std::uint8_t** data_out, std::uint32_t* length_out);  // 12
    bool (*load_state)(void* instance, const std::uint8_t* data, std::uint32_t length);     // 13
    void (*free_state)(std::uint8_t* data);                                                  // 14
    std::uint32_t (*latency)(void* instance);                                                // 15
    std::uint32_t (*tail)(void* instance);                                                   // 16
    std::uint32_t (*midi_output_count)(void* instance);                                      // 17
    void (*midi_output_get)(void* instance, std::uint32_t index, Vst3MidiEvent* out);        // 18
    void (*sysex_input)(void* instance, std::int32_t sample_offset, std::uint8_t bus, const std::uint8_t* data,
                        std::uint32_t length);                                               // 19
    std::uint32_t (*sysex_output_count)(void* instance);                                     // 20
    void (*sysex_output_get)(void* instance, std::uint32_t index, std::int32_t* offset_out, std::uint8_t* bus_out,
                             const std::uint8_t** data_out, std::uint32_t* length_out);      // 21
    std::uint32_t (*note_expression_output_count)(void* instance);                           // 22
    void (*note_expression_output_get)(void* instance, std::uint32_t index, std::uint32_t* type_out,
                                       std::int32_t* note_id_out, std::int32_t* offset_out, double* value_out,
                                       std::uint8_t* bus_out);                               // 23
    bool (*gui_has_editor)(void* instance);                                                  // 24
    void (*gui_get_size)(void* instance, std::uint32_t* width_out, std::uint32_t* height_out);  // 25
    bool (*gui_open)(void* instance, void* parent);  // whether it opened                    // 26
    void (*gui_close)(void* instance);                                                       // 27
    void (*gui_set_content_scale)(void* instance, double scale);                             // 28
    bool (*gui_can_resize)(void* instance);                                                  // 29
    void (*gui_check_size_constraint)(void* instance, std::uint32_t* width, std::uint32_t* height);  // 30
    void (*gui_set_size)(void* instance, std::uint32_t width, std::uint32_t height);         // 31
    bool (*midi_cc_mapping)(void* reserved, std::int32_t bus, std::int16_t channel, std::int16_t controller,
                            std::uint32_t* id_out);                                          // 32
    std::uint32_t (*param_output_count)(void* instance);                                     // 33
    void (*param_output_get)(void* instance, std::uint32_t index, std::uint32_t* id_out, std::int32_t* offset_out,
                             double* normalized_out);                                        // 34
    void (*set_active)(void* instance, bool active);                                         // 35
    std::int32_t (*find_layout)(std::uint32_t input_total, std::uint32_t output_total);     // 36
    std::uint32_t (*bus_channel_count)(std::int32_t layout, bool output, std::uint32_t bus);  // 37
    std::int32_t (*negotiate_layout)(const std::int32_t* input_counts, std::uint32_t input_buses,
                                     const std::int32_t* output_counts, std::uint32_t output_buses);  // 38
    bool (*param_splits_block)(void* instance, std::uint32_t id);                            // 39
};
static_assert(sizeof(Vst3Callbacks) == kCallbackSlotCount * sizeof(void*));
static_assert(offsetof(Vst3Callbacks, process_f32) == 3 * 8 && offsetof(Vst3Callbacks, param_count) == 5 * 8 &&
              offsetof(Vst3Callbacks, format_value) == 10 * 8 && offsetof(Vst3Callbacks, free_state) == 14 * 8 &&
              offsetof(Vst3Callbacks, sysex_input) == 19 * 8 && offsetof(Vst3Callbacks, gui_has_editor) == 24 * 8 &&
              offsetof(Vst3Callbacks, gui_set_size) == 31 * 8 && offsetof(Vst3Callbacks, midi_cc_mapping) == 32 * 8 &&
              offsetof(Vst3Callbacks, set_active) == 35 * 8 &&
              offsetof(Vst3Callbacks, param_splits_block) == 39 * 8);

// Hidden parameters standing for MIDI controllers: 16 channels x 130 controllers
// (0-127 control changes, 128 channel pressure, 129 pitch bend) per port.
inline constexpr std::uint32_t kMidiProxyBase = 0x2000000;
inline constexpr std::uint32_t kMidiProxyControllers = 130;
inline constexpr std::uint32_t kMidiProxyPerPort = 16 * kMidiProxyControllers;  // 2080
inline constexpr std::uint32_t kMidiProxyPorts = 256;

// [any-thread] The proxy id of a channel's controller on a port; the channel is
// limited to 15.
constexpr std::uint32_t midi_proxy_param_id(std::uint32_t port, std::uint32_t channel,
                                            std::uint32_t controller) noexcept {
    return kMidiProxyBase + port * kMidiProxyPerPort + (channel > 15 ? 15 : channel) * kMidiProxyControllers +
           controller;
}

// [any-thread] One of the registered proxies (port 0).
constexpr bool is_registered_proxy(std::uint32_t id) noexcept {
    return id >= kMidiProxyBase && id < kMidiProxyBase + kMidiProxyPerPort;
}

}  // namespace plarn::vst3
