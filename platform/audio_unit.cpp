// The host side of the Audio Unit interface in the stand-in library: component
// registration, instance handles, the selector dispatch, and AUEventListenerNotify.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "platform/audio_unit.hpp"

// Made by AudioComponentRegister and never freed, so an AudioComponent pointer stays valid and its
// fields can be read without a lock.
struct OpaqueAudioComponent {
    AudioComponentDescription description;
    CFStringRef name;  // retained, may be null
    UInt32 version;
    AudioComponentFactoryFunction factory;
};

// The handle a host and the component hold: the plug-in interface first.
struct ComponentInstanceRecord {
    // Belongs to the component, which frees it in Close; the record only points at it.
    AudioComponentPlugInInterface* plugin;
    AudioComponent component;
    std::uint32_t magic;
};

namespace {

constexpr std::uint32_t kInstanceMagic = 0x41554953;  // "AUIS"

[[noreturn]] void fatal(const char* function, const char* what) {
    std::fprintf(stderr, "platform: %s: %s\n", function, what);
    std::fflush(stderr);
    std::abort();
}

// The interface behind a live handle, or null for a null handle. Anything else that is
// not a handle of ours aborts, as a stray handle crashes on the platform.
AudioComponentPlugInInterface* plugin_of(AudioComponentInstance instance, const char* function) {
    if (instance == nullptr) return nullptr;
    // function carries the name of the public entry point, so the message tells which call
    // received the bad handle.
    if (instance->magic != kInstanceMagic) fatal(function, "not a live AudioComponentInstance");
    return instance->plugin;
}

// The selector's function, cast to its exact type; null when not served.
template <class Fn>
Fn method(AudioComponentPlugInInterface* plugin, SInt16 selector) {
    // An interface without a Lookup function is treated as one that serves no selector.
    if (plugin == nullptr || plugin->Lookup == nullptr) return nullptr;
    return reinterpret_cast<Fn>(plugin->Lookup(selector));
}

// Common path of the AudioUnit and MusicDevice calls. Fn cannot be deduced and must be the
// selector's own Proc type, since the cast in method checks nothing; args are that type's
// parameters after self. MusicDeviceSysEx, for example, ends in fn(plugin, data, length). The
// component's status is passed back unchanged, so its own kAudio_ParamError looks the same as the
// one for a null handle.
template <class Fn, class... Args>
OSStatus dispatch(AudioComponentInstance unit, int selector, const char* function, Args... args) {
    AudioComponentPlugInInterface* plugin = plugin_of(unit, function);
    if (plugin == nullptr) return kAudio_ParamError;
    // The largest selector dispatched here is 0x0102, which fits in SInt16.
    Fn fn = method<Fn>(plugin, static_cast<SInt16>(selector));
    if (fn == nullptr) return platform::kSelectorNotServed;
    return fn(plugin, args...);
}

// Shared by AudioComponentInstanceNew and platform::instance_new. The steps run in the order
// factory, record, Open; a failure undoes the steps before it, and *out receives the handle only
// after Open has succeeded.
OSStatus make_instance(AudioComponentFactoryFunction factory, const AudioComponentDescription* desc,
                       AudioComponent component, AudioComponentInstance* out) {
    if (out == nullptr) return kAudio_ParamError;
    *out = nullptr;
    if (factory == nullptr) return kAudio_ParamError;
    // Used for a null description, which can arrive only through platform::instance_new. It lives
    // in this stack frame, so a factory must not keep the pointer.
    AudioComponentDescription zero{};
    AudioComponentPlugInInterface* plugin = factory(desc != nullptr ? desc : &zero);
    if (plugin == nullptr) return kAudioUnitErr_FailedInitialization;
    // The record is complete before Open runs, so the component can already dispatch through its
    // own handle while opening.
    auto* record = new (std::nothrow) ComponentInstanceRecord{plugin, component, kInstanceMagic};
    if (record == nullptr) {
        // Open has not run yet, but Close is still the way to release what the factory made.
        if (plugin->Close != nullptr) plugin->Close(plugin);
        return kAudio_MemFullError;
    }
    // A missing Open makes creation fail, whereas a missing Close is tolerated.
    const OSStatus status = plugin->Open != nullptr ? plugin->Open(plugin, record) : kAudio_ParamError;
    if (status != noErr) {
        // The component frees itself in Close, also after a failed Open.
        if (plugin->Close != nullptr) plugin->Close(plugin);
        // The record is kept until Close has returned, because the component received this handle
        // in Open and may still use it while closing.
        record->magic = 0;
        delete record;
        return status;
    }
    *out = record;
    return noErr;
}

// Callback and user pointer are stored as one value, so a copy taken under the lock never pairs
// one installation's sink with another's user.
struct Sink {
    platform::EventSink sink;
    void* user;
};
std::mutex g_sink_mutex;
Sink g_sink{nullptr, nullptr};

}  // namespace

extern "C" {

// In this and the following wrappers, the Proc type, selector and name must belong together. The
// compiler cannot catch every mix-up: the initialize and uninitialize types have the same
// signature, so a swapped selector would still build.
OSStatus AudioUnitInitialize(AudioUnit unit) {
    return dispatch<AudioUnitInitializeProc>(unit, kAudioUnitInitializeSelect, "AudioUnitInitialize");
}

OSStatus AudioUnitUninitialize(AudioUnit unit) {
    return dispatch<AudioUnitUninitializeProc>(unit, kAudioUnitUninitializeSelect,
                                               "AudioUnitUninitialize");
}

OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, UInt32* out_data_size,
                                  Boolean* out_writable) {
    return dispatch<AudioUnitGetPropertyInfoProc>(unit, kAudioUnitGetPropertyInfoSelect,
                                                  "AudioUnitGetPropertyInfo", id, scope, element,
                                                  out_data_size, out_writable);
}

// The data and size pointers go to the component unchecked; whether either may be null is for the
// component to decide.
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, void* out_data, UInt32* io_data_size) {
    return dispatch<AudioUnitGetPropertyProc>(unit, kAudioUnitGetPropertySelect,
                                              "AudioUnitGetProperty", id, scope, element, out_data,
                                              io_data_size);
}

OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, const void* in_data, UInt32 in_data_size) {
    return dispatch<AudioUnitSetPropertyProc>(unit, kAudioUnitSetPropertySelect,
                                              "AudioUnitSetProperty", id, scope, element, in_data,
                                              in_data_size);
}

OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* out_value) {
    return dispatch<AudioUnitGetParameterProc>(unit, kAudioUnitGetParameterSelect,
                                               "AudioUnitGetParameter", id, scope, element,
                                               out_value);
}

// The value stays a Float32 on its way through the template, because Args is deduced from the
// parameter's declared type.
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value,
                               UInt32 buffer_offset_in_frames) {
    return dispatch<AudioUnitSetParameterProc>(unit, kAudioUnitSetParameterSelect,
                                               "AudioUnitSetParameter", id, scope, element, value,
                                               buffer_offset_in_frames);
}

OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element) {
    return dispatch<AudioUnitResetProc>(unit, kAudioUnitResetSelect, "AudioUnitReset", scope,
                                        element);
}

// A null events pointer or a count of 0 reaches the component too, since dispatch looks only at
// the handle and the selector.
OSStatus AudioUnitScheduleParameters(AudioUnit unit, const AudioUnitParameterEvent* events,
                                     UInt32 num_events) {
    return dispatch<AudioUnitScheduleParametersProc>(unit, kAudioUnitScheduleParametersSelect,
                                                     "AudioUnitScheduleParameters", events,
                                                     num_events);
}

OSStatus AudioUnitAddPropertyListener(AudioUnit unit, AudioUnitPropertyID id,
                                      AudioUnitPropertyListenerProc proc, void* ref_con) {
    return dispatch<AudioUnitAddPropertyListenerProc>(unit, kAudioUnitAddPropertyListenerSelect,
                                                      "AudioUnitAddPropertyListener", id, proc,
                                                      ref_con);
}

// Asks for selector 0x0012, not 0x000B, so a component that serves only the latter answers
// kSelectorNotServed.
OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit unit, AudioUnitPropertyID id,
                                                     AudioUnitPropertyListenerProc proc,
                                                     void* ref_con) {
    return dispatch<AudioUnitRemovePropertyListenerWithUserDataProc>(
        unit, kAudioUnitRemovePropertyListenerWithUserDataSelect,
        "AudioUnitRemovePropertyListenerWithUserData", id, proc, ref_con);
}

OSStatus AudioUnitAddRenderNotify(AudioUnit unit, AURenderCallback proc, void* ref_con) {
    return dispatch<AudioUnitAddRenderNotifyProc>(unit, kAudioUnitAddRenderNotifySelect,
                                                  "AudioUnitAddRenderNotify", proc, ref_con);
}

// Has the same signature as the add function; the selector alone (0x0010 against 0x000F) separates
// the two.
OSStatus AudioUnitRemoveRenderNotify(AudioUnit unit, AURenderCallback proc, void* ref_con) {
    return dispatch<AudioUnitRemoveRenderNotifyProc>(unit, kAudioUnitRemoveRenderNotifySelect,
                                                     "AudioUnitRemoveRenderNotify", proc, ref_con);
}

// Flags and buffer list are the caller's own memory, so whatever the component writes there is
// visible to the host without a copy back.
OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* io_action_flags,
                         const AudioTimeStamp* in_time_stamp, UInt32 in_output_bus_number,
                         UInt32 in_number_frames, AudioBufferList* io_data) {
    return dispatch<AudioUnitRenderProc>(unit, kAudioUnitRenderSelect, "AudioUnitRender",
                                         io_action_flags, in_time_stamp, in_output_bus_number,
                                         in_number_frames, io_data);
}

// The message parts travel as separate UInt32 values, neither masked nor range-checked here.
OSStatus MusicDeviceMIDIEvent(MusicDeviceComponent unit, UInt32 status, UInt32 data1, UInt32 data2,
                              UInt32 offset_sample_frame) {
    return dispatch<MusicDeviceMIDIEventProc>(unit, kMusicDeviceMIDIEventSelect,
                                              "MusicDeviceMIDIEvent", status, data1, data2,
                                              offset_sample_frame);
}

OSStatus MusicDeviceSysEx(MusicDeviceComponent unit, const UInt8* data, UInt32 length) {
    return dispatch<MusicDeviceSysExProc>(unit, kMusicDeviceSysExSelect, "MusicDeviceSysEx", data,
                                          length);
}

// The description is copied, so the caller's may go away after the call. No search for an equal
// one is made: registering the same description twice gives two components.
AudioComponent AudioComponentRegister(const AudioComponentDescription* desc, CFStringRef name,
                                      UInt32 version, AudioComponentFactoryFunction factory) {
    if (desc == nullptr || factory == nullptr) return nullptr;
    // Components stay registered until the process ends, as on the platform.
    static std::mutex mutex;
    // Holding pointers means that growth of the vector does not move components already handed
    // out. The vector is never deleted, so no destructor runs on it at process exit.
    static auto* registry = new std::vector<OpaqueAudioComponent*>();
    auto* component = new (std::nothrow) OpaqueAudioComponent{*desc, name, version, factory};
    if (component == nullptr) return nullptr;
    // Retained only after the allocation has succeeded, so the failure path has nothing to
    // release.
    if (name != nullptr) CFRetain(name);
    std::lock_guard<std::mutex> lock(mutex);
    registry->push_back(component);
    return component;
}

OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* out) {
    // This branch returns before make_instance can clear *out, so it does so itself and the caller
    // is not left with a stale handle.
    if (component == nullptr) {
        if (out != nullptr) *out = nullptr;
        return kAudio_ParamError;
    }
    // Passes the address of the component's stored description, which stays valid after the
    // factory returns.
    return make_instance(component->factory, &component->description, component, out);
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance) {
    AudioComponentPlugInInterface* plugin = plugin_of(instance, "AudioComponentInstanceDispose");
    if (plugin == nullptr) return kAudio_ParamError;
    // Close may free the interface, so plugin is not used afterwards. The handle is freed whatever
    // Close answers, so a caller that gets an error must not dispose of it again.
    const OSStatus status = plugin->Close != nullptr ? plugin->Close(plugin) : noErr;
    instance->magic = 0;
    delete instance;
    return status;
}

AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance instance) {
    if (plugin_of(instance, "AudioComponentInstanceGetComponent") == nullptr) return nullptr;
    return instance->component;
}

// A component without a name gives noErr with *out null, so a caller must test the pointer before
// releasing it.
OSStatus AudioComponentCopyName(AudioComponent component, CFStringRef* out) {
    if (component == nullptr || out == nullptr) return kAudio_ParamError;
    *out = component->name != nullptr ? static_cast<CFStringRef>(CFRetain(component->name))
                                      : nullptr;
    return noErr;
}

// The listener and the sending object are ignored. Without a sink the event is dropped and the
// answer is still noErr.
OSStatus AUEventListenerNotify(AUEventListenerRef, void*, const AudioUnitEvent* event) {
    if (event == nullptr) return kAudio_ParamError;
    Sink sink;
    {
        // The lock covers only the copy. The sink runs after its release, so it may call
        // set_event_sink or notify again without deadlocking on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(g_sink_mutex);
        sink = g_sink;
    }
    if (sink.sink != nullptr) sink.sink(sink.user, *event);
    return noErr;
}

}  // extern "C"

namespace platform {

// The null component is stored in the record, and AudioComponentInstanceGetComponent later answers
// it.
OSStatus instance_new(AudioComponentFactoryFunction factory,
                      const AudioComponentDescription* description, AudioComponentInstance* out) {
    return make_instance(factory, description, nullptr, out);
}

AudioComponentPlugInInterface* instance_interface(AudioComponentInstance instance) {
    return plugin_of(instance, "instance_interface");
}

// The previous sink may still be running when this returns, so its user object must stay alive
// until the notifying threads are done with it.
void set_event_sink(EventSink sink, void* user) {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    g_sink = Sink{sink, user};
}

}  // namespace platform
