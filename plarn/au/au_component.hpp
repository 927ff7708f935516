#pragma once
// The Audio Unit component layer: one AuInstance per host instance, the plug-in
// interface the factory hands out (Open, Close, Lookup) and the selector functions
// Lookup answers. It reads the registration records (g_descriptor, g_callbacks,
// g_param_descriptors, g_num_params) and reaches the export runtime only through the
// callbacks table, so it never sees a plug-in type.
//
// Memory. The factory allocates the record, the MIDI packet list and the SysEx
// framing buffer; Initialize allocates the channel buffers. Render uses only what
// those prepared: a block longer than the buffers (MaximumFramesPerSlice raised after
// Initialize) answers kAudioUnitErr_TooManyFramesToProcess, and channels beyond the
// allocated buffers (a format widened after Initialize) kAudioUnitErr_Uninitialized.
// Nothing on the render path allocates, locks or waits.
//
// Threads. The host calls the factory, Open, Close, Initialize, Uninitialize, Reset,
// the property selectors and the listener and render-notify registration on its own
// threads (normally the main thread); Render, ScheduleParameters, MIDIEvent, SysEx and
// render-thread SetParameter on its render thread. The queues are filled by claiming
// a slot with compare-and-swap and checking the claimed index, so a host calling them
// from two threads at once may lose an event but never writes past an array. The
// render-notify list is changed under a mutex (writers only) and a sequence counter,
// and the render thread copies it without a lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "plarn/au/au_platform.hpp"
#include "plarn/au/au_records.hpp"

// The registration, written once at load time (libparvolent's own sources).
extern "C" {
__attribute__((visibility("default"))) extern const plarn::au::AuDescriptor* g_descriptor;
__attribute__((visibility("default"))) extern const plarn::au::AuCallbacks* g_callbacks;
__attribute__((visibility("default"))) extern const plarn::au::AuParamRecord* g_param_descriptors;
__attribute__((visibility("default"))) extern std::uint32_t g_num_params;
}

namespace plarn::au {

inline constexpr std::uint32_t kMaxChannels = 32;
inline constexpr std::uint32_t kMidiQueueSize = 256;
inline constexpr std::uint32_t kParamQueueSize = 512;
inline constexpr std::uint32_t kMaxListeners = 32;
inline constexpr std::uint32_t kMaxRenderNotify = 32;
inline constexpr std::uint32_t kMaxMidiOutputs = 256;
inline constexpr std::uint32_t kPacketListBytes = 135168;   // 0x21000
inline constexpr std::uint32_t kSysExBufferBytes = 131074;  // 0x20002: F0, 131072 bytes, F7
inline constexpr std::uint32_t kDefaultMaxFrames = 1024;
inline constexpr double kDefaultSampleRate = 44100.0;

struct PropertyListener {
    AudioUnitPropertyID id;
    AudioUnitPropertyListenerProc proc;
    void* ref_con;
};

// Read by the render thread while a writer may change it, hence atomics: writers store
// with release between the two steps of the sequence counter, the reader loads with
// acquire, so a value from a newer change always shows in the counter's second read.
struct RenderNotifyEntry {
    std::atomic<AURenderCallback> proc{nullptr};
    std::atomic<void*> ref_con{nullptr};
};

struct ConnectionSource {
    AudioUnit unit = nullptr;
    UInt32 output = 0;
};

struct AuInstance {
    // The host-visible plug-in interface; it must come first.
    AudioComponentPlugInInterface iface{};
    AudioComponentInstance component = nullptr;  // handed to listeners and notifications
    void* runtime = nullptr;                     // from the table's create

    AudioStreamBasicDescription input_format{};
    AudioStreamBasicDescription output_format{};
    double sample_rate = kDefaultSampleRate;
    std::uint32_t max_frames = kDefaultMaxFrames;
    std::uint8_t initialized = 0;
    std::uint32_t offline_render = 0;
    AUPreset present_preset{-1, nullptr};  // the name is retained when set
    AUPreset* factory_presets = nullptr;
    std::uint32_t factory_preset_count = 0;
    CFArrayRef factory_preset_array = nullptr;  // null callbacks: points into factory_presets

    float* buffers[kMaxChannels]{};
    std::uint32_t buffer_frames = 0;  // frames each buffer holds
    std::uint32_t buffer_count = 0;   // buffers Initialize allocated

    AURenderCallbackStruct input_callback{};
    ConnectionSource input_source{};
    AudioStreamBasicDescription sidechain_format{};
    AURenderCallbackStruct sidechain_callback{};
    ConnectionSource sidechain_source{};

    AuMidiEvent midi_queue[kMidiQueueSize]{};
    std::atomic<std::uint32_t> midi_count{0};
    AuParamEvent param_queue[kParamQueueSize]{};
    std::atomic<std::uint32_t> param_count{0};
    std::atomic<std::uint64_t> render_thread{0};

    AUMIDIOutputCallbackStruct midi_output{};
    MIDIPacketList* packet_list = nullptr;
    std::uint32_t packet_list_size = 0;
    std::uint8_t* sysex_buffer = nullptr;
    std::uint32_t sysex_buffer_size = 0;

    HostCallbackInfo host_callbacks{};
    std::uint8_t has_host_callbacks = 0;

    PropertyListener listeners[kMaxListeners]{};
    std::uint32_t listener_count = 0;

    RenderNotifyEntry render_notify[kMaxRenderNotify];
    std::atomic<std::uint32_t> render_notify_count{0};
    std::atomic<std::uint32_t> render_notify_seq{0};  // odd while the list changes
    std::mutex render_notify_writers;                 // never taken by Render
};
static_assert(offsetof(AuInstance, iface) == 0 && sizeof(AudioComponentPlugInInterface) == 32,
              "the plug-in interface must be the record's first 32 bytes");

// ---- entry points (au_component.cpp) -----------------------------------------------

// [main-thread] A new instance as its plug-in interface, or null when an allocation
// failed (nothing is left behind).
AudioComponentPlugInInterface* au_factory(const AudioComponentDescription* description) noexcept;

OSStatus au_open(void* self, AudioComponentInstance component) noexcept;
// Frees everything, including the record; for a failed or never-opened instance too.
OSStatus au_close(void* self) noexcept;
AudioComponentMethod au_lookup(SInt16 selector) noexcept;

OSStatus au_initialize(void* self) noexcept;
OSStatus au_uninitialize(void* self) noexcept;
OSStatus au_reset(void* self, AudioUnitScope scope, AudioUnitElement element) noexcept;
OSStatus au_get_parameter(void* self, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue* out) noexcept;
// [any-thread] Sets the value at once; on the render thread it also queues it.
OSStatus au_set_parameter(void* self, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue value, UInt32 buffer_offset) noexcept;

// ---- render thread (au_render.cpp) -------------------------------------------------

OSStatus au_render(void* self, AudioUnitRenderActionFlags* io_flags, const AudioTimeStamp* time_stamp,
                   UInt32 output_bus, UInt32 frames, AudioBufferList* io_data) noexcept;
OSStatus au_schedule_parameters(void* self, const AudioUnitParameterEvent* events, UInt32 count) noexcept;
OSStatus au_midi_event(void* self, UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset) noexcept;
OSStatus au_sysex(void* self, const UInt8* data, UInt32 length) noexcept;
// [main-thread] Writers of the render-notify list.
OSStatus au_add_render_notify(void* self, AURenderCallback proc, void* ref_con) noexcept;
OSStatus au_remove_render_notify(void* self, AURenderCallback proc, void* ref_con) noexcept;

// [render thread] Appends {offset, id, value}; when the queue is full, overwrites the
// newest queued event of the same id, else drops it.
void queue_param_event(AuInstance& au, std::uint32_t offset, std::uint32_t id, float value) noexcept;
// The calling thread's system thread id.
std::uint64_t current_thread_id() noexcept;

// ---- properties (au_properties.cpp) ------------------------------------------------

OSStatus au_get_property_info(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              UInt32* out_size, Boolean* out_writable) noexcept;
OSStatus au_get_property(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         void* data, UInt32* io_size) noexcept;
OSStatus au_set_property(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         const void* data, UInt32 size) noexcept;
OSStatus au_add_property_listener(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                  void* ref_con) noexcept;
OSStatus au_remove_property_listener(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                     void* ref_con) noexcept;
// [main-thread] Calls the listeners of `id` in list order (the count is read again
// after every call, so a listener may remove itself).
void notify_property_listeners(AuInstance& au, AudioUnitPropertyID id) noexcept;

// Private properties the view factory uses to reach the export runtime.
inline constexpr AudioUnitPropertyID kPropertyRuntimeInstance = 64000;
inline constexpr AudioUnitPropertyID kPropertyCallbacksTable = 64001;

// The registered table, or null; the channel count of the main input (0 when the
// descriptor declares none).
inline const AuCallbacks* table() noexcept { return g_callbacks; }
inline std::uint32_t main_input_count(const AuInstance& au) noexcept {
    return g_descriptor != nullptr && g_descriptor->main_input_channels != 0 ? au.input_format.mChannelsPerFrame : 0;
}
inline std::uint32_t sidechain_declared() noexcept {
    return g_descriptor != nullptr ? g_descriptor->sidechain_channels : 0;
}

}  // namespace plarn::au
