#pragma once
// A test host that drives libparvolent as an Audio Unit host would: it dlopens the
// built library (never closing it), finds the factory by name, makes instances
// through the platform stand-in and calls every selector through Lookup, cast to
// the selector's exact type (never through the variadic carrier, which misreads a
// Float32 argument). It also defines AUEventListenerNotify, so the events the
// component sends land here instead of in the stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "plarn/au/au_platform.hpp"
#include "plarn/au/au_records.hpp"

namespace plarn::au::testing {

struct ComponentLibrary {
    void* handle = nullptr;
    AudioComponentFactoryFunction factory = nullptr;
    const plarn::au::AuCallbacks** callbacks = nullptr;  // the exported g_callbacks
    const plarn::au::AuDescriptor* const* descriptor = nullptr;
};

// [main-thread] The built library, opened once per process.
const ComponentLibrary& component_library();
// [main-thread] The library at `path` (a copy is its own image), never closed.
ComponentLibrary open_component_library(const char* path);

// Every event AUEventListenerNotify received, in order.
class HostEvents {
public:
    void add(const AudioUnitEvent& event);
    std::vector<AudioUnitEvent> taken();
    void clear();
    // Room for `n` events, so that receiving them allocates nothing.
    void reserve(std::size_t n);
    // Waits until `done` holds over the events so far, or the timeout passes.
    bool wait_for(const std::function<bool(const std::vector<AudioUnitEvent>&)>& done,
                  std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<AudioUnitEvent> events_;
};
HostEvents& host_events();

// Mono buffers in one AudioBufferList, with or without host data pointers.
class MonoBuffers {
public:
    MonoBuffers(std::uint32_t channels, std::uint32_t frames, bool host_pointers, float fill = 0.0f);
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(storage_.data()); }
    AudioBuffer& buffer(std::uint32_t i) { return *(list()->mBuffers + i); }
    // The samples the host sees now (the host's own or the pointer the unit set).
    const float* samples(std::uint32_t i) { return static_cast<const float*>(buffer(i).mData); }
    float* own(std::uint32_t i) { return own_[i].data(); }
    // Puts the host pointers (or nulls) back for the next render.
    void rearm();

private:
    std::vector<unsigned char> storage_;
    std::vector<std::vector<float>> own_;
    std::uint32_t frames_;
    bool host_pointers_;
};

// One instance: factory by name, handle and Open through the stand-in; Close (the
// stand-in's dispose) in the destructor.
class TestHost {
public:
    explicit TestHost(const ComponentLibrary& lib = component_library());
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    OSStatus open_status() const { return open_status_; }
    AudioUnit unit() const { return unit_; }
    AudioComponentPlugInInterface* plugin() const { return plugin_; }

    // The selector's function as its exact type; null when not served.
    template <class Fn>
    Fn selector(SInt16 id) const {
        return reinterpret_cast<Fn>(plugin_->Lookup(id));
    }
    template <class Fn, class... Args>
    OSStatus call(SInt16 id, Args... args) const {
        Fn fn = selector<Fn>(id);
        if (fn == nullptr) {
            ADD_FAILURE() << "selector " << id << " not served";
            return -1;
        }
        return fn(plugin_, args...);
    }

    OSStatus initialize() const { return call<AudioUnitInitializeProc>(kAudioUnitInitializeSelect); }
    OSStatus uninitialize() const { return call<AudioUnitUninitializeProc>(kAudioUnitUninitializeSelect); }
    OSStatus reset() const { return call<AudioUnitResetProc>(kAudioUnitResetSelect, 0u, 0u); }
    OSStatus get_property(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                          UInt32* size) const;
    OSStatus set_property(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                          UInt32 size) const;
    OSStatus property_info(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32* size,
                           Boolean* writable) const;
    template <class T>
    OSStatus set(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const T& value) const {
        return set_property(id, scope, element, &value, sizeof(T));
    }
    template <class T>
    OSStatus get(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, T& value) const {
        UInt32 size = sizeof(T);
        return get_property(id, scope, element, &value, &size);
    }

    OSStatus set_format(AudioUnitScope scope, AudioUnitElement element, std::uint32_t channels,
                        double rate = 44100.0, std::uint32_t flags = 0x29) const;
    OSStatus set_max_frames(std::uint32_t frames) const;
    OSStatus set_render_callback(AudioUnitElement element, AURenderCallback proc, void* ref_con) const;

    OSStatus get_parameter(AudioUnitParameterID id, float& value) const;
    OSStatus set_parameter(AudioUnitParameterID id, float value, UInt32 offset = 0) const;
    OSStatus schedule(const AudioUnitParameterEvent* events, UInt32 count) const;
    OSStatus midi(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset) const;
    OSStatus sysex(const UInt8* data, UInt32 length) const;
    OSStatus add_render_notify(AURenderCallback proc, void* ref_con) const;
    OSStatus remove_render_notify(AURenderCallback proc, void* ref_con) const;
    OSStatus add_listener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* ref_con) const;
    OSStatus render(UInt32 frames, AudioBufferList* io_data, AudioUnitRenderActionFlags* flags = nullptr,
                    const AudioTimeStamp* time_stamp = nullptr, UInt32 bus = 0) const;

    // The export runtime's instance and the table, read through the private properties.
    void* runtime() const;
    const plarn::au::AuCallbacks* table() const;

private:
    AudioUnit unit_ = nullptr;
    AudioComponentPlugInInterface* plugin_ = nullptr;
    OSStatus open_status_ = -1;
};

// A render callback that copies per-channel sources into the buffers it is given (or,
// with `own_pointers`, points them at its own) and records what it saw.
struct InputSource {
    std::vector<std::vector<float>> channels;
    bool own_pointers = false;
    UInt32 own_byte_size = 0;  // the byte size given with its own pointers (0: frames x 4)
    OSStatus status = noErr;
    int calls = 0;
    UInt32 last_bus = 0xFFFFFFFF;
    UInt32 last_buffers = 0;
    static OSStatus render(void* ref_con, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time_stamp,
                           UInt32 bus, UInt32 frames, AudioBufferList* io_data);
};

// A -20 dBFS 1 kHz sine at 44.1 kHz, `frames` long, starting at `offset`.
std::vector<float> tone(std::uint32_t frames, std::uint32_t offset = 0);

}  // namespace plarn::au::testing
