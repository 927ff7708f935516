/*
 * Loads a built Audio Unit library and drives its instances through the component interface, as a
 * host would. A TestHost gets its unit from the library's factory, and its requests go through
 * `call`, which looks up the selector and passes the plug-in interface as first argument. Events
 * travel the other way: AUEventListenerNotify puts them into one process-wide HostEvents, where
 * tests wait for them or copy them under a mutex. MonoBuffers and InputSource supply the output
 * and input sides of a render; buffers need `rearm` before reuse if the unit may have changed
 * their pointers.
 */
#include "plarn/au/tests/support/au_test_host.hpp"

#include <dlfcn.h>

#include <cmath>
#include <cstring>

// C linkage keeps the plain symbol name a caller in the loaded library looks for. The listener and
// object arguments are dropped, so events of different instances end up mixed in one log.
extern "C" OSStatus AUEventListenerNotify(AUEventListenerRef, void*, const AudioUnitEvent* event) {
    if (event == nullptr) return kAudio_ParamError;
    plarn::au::testing::host_events().add(*event);
    return noErr;
}

namespace plarn::au::testing {

// A failed load is recorded as a test failure and returned with null members; TestHost checks the
// factory before using it. A symbol that is not found just leaves its pointer null.
ComponentLibrary open_component_library(const char* path) {
    ComponentLibrary l;
    // As a host loads a component library: never unloaded, its threads may run.
    l.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (l.handle == nullptr) {
        ADD_FAILURE() << "dlopen: " << dlerror();
        return l;
    }
    l.factory = reinterpret_cast<AudioComponentFactoryFunction>(dlsym(l.handle, "PlarnAUFactory"));
    // dlsym gives the address of the exported variable, so one more dereference is needed to reach
    // the table; the descriptor below works the same way.
    l.callbacks = static_cast<const plarn::au::AuCallbacks**>(dlsym(l.handle, "g_callbacks"));
    l.descriptor = static_cast<const plarn::au::AuDescriptor* const*>(dlsym(l.handle, "g_descriptor"));
    return l;
}

// Opened on first use and kept for the process. A failed load is kept too and not tried again.
const ComponentLibrary& component_library() {
    static const ComponentLibrary lib = open_component_library(PARVOLENT_AU_LIBRARY);
    return lib;
}

// The lock is released before the notification, so a woken waiter does not run straight into a
// mutex still held here.
void HostEvents::add(const AudioUnitEvent& event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    changed_.notify_all();
}

// Returns a copy, which stays valid while other threads go on adding events.
std::vector<AudioUnitEvent> HostEvents::taken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

void HostEvents::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

// Checks `done` before sleeping, so events that have already arrived count, and on timeout returns
// its final answer. `done` runs with the mutex held and must not call back into HostEvents, or it
// would deadlock.
bool HostEvents::wait_for(const std::function<bool(const std::vector<AudioUnitEvent>&)>& done,
                          std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

// Clearing a vector keeps its capacity, so room reserved once survives `clear`.
void HostEvents::reserve(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.reserve(n);
}

HostEvents& host_events() {
    static HostEvents* events = new HostEvents();  // notifier threads may still report at exit
    return *events;
}

// AudioBufferList ends in a variable-length array, so the storage is sized by hand: the offset of
// mBuffers plus one AudioBuffer per channel. With 0 channels it still makes room for one, which
// the declared struct contains.
MonoBuffers::MonoBuffers(std::uint32_t channels, std::uint32_t frames, bool host_pointers, float fill)
    : storage_(offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (channels > 0 ? channels : 1)),
      own_(channels, std::vector<float>(frames, fill)),
      frames_(frames),
      host_pointers_(host_pointers) {
    // Set before `rearm`, which takes its loop bound from this count.
    list()->mNumberBuffers = channels;
    rearm();
}

// Restores the channel count, byte size and pointer of each buffer, since a render may replace
// them. The samples in own_ are not refilled.
void MonoBuffers::rearm() {
    for (std::uint32_t i = 0; i < list()->mNumberBuffers; ++i) {
        buffer(i) = AudioBuffer{1, static_cast<UInt32>(frames_ * sizeof(float)), host_pointers_ ? own_[i].data() : nullptr};
    }
}

// Without a factory the unit stays null and the open status -1. The status of a real open is
// stored, not asserted, so a test can examine an open that fails.
TestHost::TestHost(const ComponentLibrary& lib) {
    if (lib.factory == nullptr) {
        ADD_FAILURE() << "PlarnAUFactory not found";
        return;
    }
    AudioComponentDescription description{0x61756D66, 0x50766E74, 0x546C766E, 0, 0};
    open_status_ = platform::instance_new(lib.factory, &description, &unit_);
    plugin_ = platform::instance_interface(unit_);
}

TestHost::~TestHost() {
    if (unit_ != nullptr) {
        EXPECT_EQ(AudioComponentInstanceDispose(unit_), noErr);
    }
}

OSStatus TestHost::get_property(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                                UInt32* size) const {
    return call<AudioUnitGetPropertyProc>(kAudioUnitGetPropertySelect, id, scope, element, data, size);
}

OSStatus TestHost::set_property(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                const void* data, UInt32 size) const {
    return call<AudioUnitSetPropertyProc>(kAudioUnitSetPropertySelect, id, scope, element, data, size);
}

OSStatus TestHost::property_info(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32* size,
                                 Boolean* writable) const {
    return call<AudioUnitGetPropertyInfoProc>(kAudioUnitGetPropertyInfoSelect, id, scope, element, size, writable);
}

OSStatus TestHost::set_format(AudioUnitScope scope, AudioUnitElement element, std::uint32_t channels, double rate,
                              std::uint32_t flags) const {
    // Four bytes per frame and per packet whatever the channel count, because each channel has a
    // buffer of its own with 32-bit samples.
    AudioStreamBasicDescription f{rate, kAudioFormatLinearPCM, flags, 4, 1, 4, channels, 32, 0};
    return set(kAudioUnitProperty_StreamFormat, scope, element, f);
}

OSStatus TestHost::set_max_frames(std::uint32_t frames) const {
    return set(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, UInt32{frames});
}

OSStatus TestHost::set_render_callback(AudioUnitElement element, AURenderCallback proc, void* ref_con) const {
    return set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, element, AURenderCallbackStruct{proc, ref_con});
}

OSStatus TestHost::get_parameter(AudioUnitParameterID id, float& value) const {
    // The two zeros are scope and element, so this reads global parameters; the setter below does
    // the same.
    return call<AudioUnitGetParameterProc>(kAudioUnitGetParameterSelect, id, 0u, 0u, &value);
}

OSStatus TestHost::set_parameter(AudioUnitParameterID id, float value, UInt32 offset) const {
    return call<AudioUnitSetParameterProc>(kAudioUnitSetParameterSelect, id, 0u, 0u, value, offset);
}

OSStatus TestHost::schedule(const AudioUnitParameterEvent* events, UInt32 count) const {
    return call<AudioUnitScheduleParametersProc>(kAudioUnitScheduleParametersSelect, events, count);
}

OSStatus TestHost::midi(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset) const {
    return call<MusicDeviceMIDIEventProc>(kMusicDeviceMIDIEventSelect, status, data1, data2, offset);
}

OSStatus TestHost::sysex(const UInt8* data, UInt32 length) const {
    return call<MusicDeviceSysExProc>(kMusicDeviceSysExSelect, data, length);
}

OSStatus TestHost::add_render_notify(AURenderCallback proc, void* ref_con) const {
    return call<AudioUnitAddRenderNotifyProc>(kAudioUnitAddRenderNotifySelect, proc, ref_con);
}

OSStatus TestHost::remove_render_notify(AURenderCallback proc, void* ref_con) const {
    return call<AudioUnitRemoveRenderNotifyProc>(kAudioUnitRemoveRenderNotifySelect, proc, ref_con);
}

OSStatus TestHost::add_listener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* ref_con) const {
    return call<AudioUnitAddPropertyListenerProc>(kAudioUnitAddPropertyListenerSelect, id, proc, ref_con);
}

OSStatus TestHost::render(UInt32 frames, AudioBufferList* io_data, AudioUnitRenderActionFlags* flags,
                          const AudioTimeStamp* time_stamp, UInt32 bus) const {
    // The selector takes flags, time stamp and bus before the frame count, unlike this method,
    // whose order lets those three have defaults.
    return call<AudioUnitRenderProc>(kAudioUnitRenderSelect, flags, time_stamp, bus, frames, io_data);
}

// The status is ignored on purpose: if the read is refused and nothing is written, the caller gets
// null.
void* TestHost::runtime() const {
    void* runtime = nullptr;
    (void)get(64000, kAudioUnitScope_Global, 0, runtime);
    return runtime;
}

const plarn::au::AuCallbacks* TestHost::table() const {
    const void* table = nullptr;
    (void)get(64001, kAudioUnitScope_Global, 0, table);
    return static_cast<const plarn::au::AuCallbacks*>(table);
}

OSStatus InputSource::render(void* ref_con, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32 bus,
                             UInt32 frames, AudioBufferList* io_data) {
    auto* self = static_cast<InputSource*>(ref_con);
    // Recorded before the status check, so a callback set up to fail still shows that it was
    // called and with what.
    ++self->calls;
    self->last_bus = bus;
    self->last_buffers = io_data->mNumberBuffers;
    if (self->status != noErr) return self->status;
    // Stops at the shorter of the two lists; surplus buffers are left as they came.
    for (UInt32 i = 0; i < io_data->mNumberBuffers && i < self->channels.size(); ++i) {
        AudioBuffer& b = *(io_data->mBuffers + i);
        if (self->own_pointers) {
            b.mData = self->channels[i].data();
            // A nonzero override lets a test announce a size that does not match the frame count.
            // Otherwise 64 frames give 256 bytes.
            b.mDataByteSize = self->own_byte_size != 0 ? self->own_byte_size : frames * 4;
        } else {
            // Needs a non-null destination and at least `frames` samples in the channel; neither
            // is checked here.
            std::memcpy(b.mData, self->channels[i].data(), frames * sizeof(float));
        }
    }
    return noErr;
}

std::vector<float> tone(std::uint32_t frames, std::uint32_t offset) {
    std::vector<float> samples(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The phase comes from the absolute position, so tone(64, 64) continues tone(64, 0)
        // without a jump and a signal can be made block by block.
        samples[i] = static_cast<float>(0.1 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i + offset) / 44100.0));
    }
    return samples;
}

}  // namespace plarn::au::testing
