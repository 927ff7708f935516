// The component's skeleton: factory, Open, Close, Lookup, Initialize, Uninitialize,
// Reset and the parameter selectors.
#include "plarn/au/au_component.hpp"

#include <cstdlib>
#include <new>

#include "plarn/au/au_cf_properties.hpp"
#include "plarn/au/au_notify.hpp"

namespace plarn::au {

namespace {

// The host creates, opens, drives and closes one plug-in instance through these functions. The
// factory hands out the address of the record's interface, and because the interface is the first
// member, each selector function can cast the host's self pointer straight back to the record.
// Open attaches a runtime from the callbacks table, Initialize sizes the channel buffers from the
// current formats and frame limit, and Close takes it all apart, even after a failed Open.
// Parameter calls and Reset go to that runtime, and a parameter set on the render thread is queued
// as well.
AuInstance* instance_of(void* self) noexcept { return static_cast<AuInstance*>(self); }

// The largest frame count whose byte size still fits 32 bits: 1073741823 frames take 4294967292
// bytes, and one more would need 4294967296, which wraps to 0.
constexpr std::uint32_t kMaxBufferFrames = 0xFFFFFFFFu / sizeof(float);

AudioStreamBasicDescription canonical_format(std::uint32_t channels) noexcept {
    AudioStreamBasicDescription f{};
    // No channels means no such bus, so the format stays all zero. With no descriptor every format
    // ends up this way, and Initialize then refuses the instance.
    if (channels == 0) return f;
    f.mSampleRate = kDefaultSampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    // Non-interleaved data keeps each channel in its own buffer, so the byte sizes describe one
    // channel: 4 bytes per frame for mono and stereo alike.
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

void free_buffers(AuInstance& au) noexcept {
    // Walks the whole array, not just buffer_count entries. Unused slots are null, which free
    // ignores, so this can run before the first Initialize or twice in a row.
    for (float*& buffer : au.buffers) {
        std::free(buffer);
        buffer = nullptr;
    }
    au.buffer_count = 0;
    au.buffer_frames = 0;
}

bool channels_supported(std::uint32_t in, std::uint32_t out) noexcept {
    const AuDescriptor* d = g_descriptor;
    if (d == nullptr) return false;
    // When the descriptor lists configurations, that list alone decides and the plain channel
    // counts below are not consulted.
    if (d->config_count > 0 && d->config_inputs != nullptr && d->config_outputs != nullptr) {
        for (std::uint32_t i = 0; i < d->config_count; ++i) {
            // The sign is tested before the cast because -1 would turn into 4294967295. A pair
            // with a negative entry therefore matches no layout.
            if (d->config_inputs[i] >= 0 && d->config_outputs[i] >= 0 &&
                static_cast<std::uint32_t>(d->config_inputs[i]) == in &&
                static_cast<std::uint32_t>(d->config_outputs[i]) == out) {
                return true;
            }
        }
        return false;
    }
    // Input is compared only when a main input is declared. With 2 in and 2 out declared, (2, 2)
    // passes and (1, 2) fails.
    if (d->main_input_channels != 0 && in != d->main_input_channels) return false;
    return out == d->output_channels;
}

template <class Fn>
AudioComponentMethod method(Fn fn) noexcept {
    // The signature is lost here, so the caller must convert the pointer back to the one belonging
    // to the selector it asked for.
    return reinterpret_cast<AudioComponentMethod>(fn);
}

}  // namespace

AudioComponentPlugInInterface* au_factory(const AudioComponentDescription*) noexcept {
    auto* au = new (std::nothrow) AuInstance();
    if (au == nullptr) return nullptr;
    au->iface.Open = &au_open;
    au->iface.Close = &au_close;
    au->iface.Lookup = &au_lookup;
    au->packet_list = static_cast<MIDIPacketList*>(std::calloc(1, kPacketListBytes));
    au->sysex_buffer = static_cast<std::uint8_t*>(std::calloc(1, kSysExBufferBytes));
    // Either allocation may have failed alone; freeing the null one does nothing, so one path
    // covers both cases.
    if (au->packet_list == nullptr || au->sysex_buffer == nullptr) {
        std::free(au->packet_list);
        std::free(au->sysex_buffer);
        delete au;
        return nullptr;
    }
    au->packet_list_size = kPacketListBytes;
    au->sysex_buffer_size = kSysExBufferBytes;
    // From here the host owns the record, and au_close is what deletes it.
    return &au->iface;
}

OSStatus au_open(void* self, AudioComponentInstance component) noexcept {
    AuInstance* au = instance_of(self);
    if (au == nullptr) return kAudio_ParamError;
    au->component = component;
    const AuCallbacks* t = table();
    if (t == nullptr || t->create == nullptr) return kAudioUnitErr_FailedInitialization;
    au->runtime = t->create();
    // Returning early leaves the record alive with a null runtime. The host still has to call
    // Close, which skips the registry and destroy steps in that case.
    if (au->runtime == nullptr) return kAudioUnitErr_FailedInitialization;
    // The registry grows as needed; only a failed allocation leaves the instance
    // unregistered (it works, but its notifications reach nobody).
    (void)AuInstanceRegistry::global().claim(au->runtime, au);
    au->sample_rate = kDefaultSampleRate;
    au->max_frames = kDefaultMaxFrames;
    const AuDescriptor* d = g_descriptor;
    au->input_format = canonical_format(d != nullptr ? d->main_input_channels : 0);
    au->output_format = canonical_format(d != nullptr ? d->output_channels : 0);
    au->sidechain_format = canonical_format(d != nullptr ? d->sidechain_channels : 0);
    au->present_preset.presetNumber = -1;
    // The field must own a reference, since Close releases it.
    au->present_preset.presetName = static_cast<CFStringRef>(CFRetain(CFSTR("Untitled")));
    return noErr;
}

OSStatus au_close(void* self) noexcept {
    AuInstance* au = instance_of(self);
    if (au == nullptr) return kAudio_ParamError;
    if (au->runtime != nullptr) {
        // Out of the registry first, so a notification racing with the close finds
        // nothing; destroy stops the runtime's notifier before it tears anything down.
        AuInstanceRegistry::global().release(au->runtime);
        const AuCallbacks* t = table();
        if (t != nullptr && t->destroy != nullptr) t->destroy(au->runtime);
        au->runtime = nullptr;
    }
    free_buffers(*au);
    std::free(au->packet_list);
    std::free(au->sysex_buffer);
    // Only names that exist are released: a failed Open set none.
    if (au->present_preset.presetName != nullptr) CFRelease(au->present_preset.presetName);
    au_free_factory_presets(*au);
    // Goes last: the buffers, names and presets above are reached through the record, and its raw
    // pointers free nothing by themselves.
    delete au;
    return noErr;
}

AudioComponentMethod au_lookup(SInt16 selector) noexcept {
    switch (selector) {
        case kAudioUnitInitializeSelect: return method(&au_initialize);
        case kAudioUnitUninitializeSelect: return method(&au_uninitialize);
        case kAudioUnitGetPropertyInfoSelect: return method(&au_get_property_info);
        case kAudioUnitGetPropertySelect: return method(&au_get_property);
        case kAudioUnitSetPropertySelect: return method(&au_set_property);
        case kAudioUnitGetParameterSelect: return method(&au_get_parameter);
        case kAudioUnitSetParameterSelect: return method(&au_set_parameter);
        case kAudioUnitResetSelect: return method(&au_reset);
        case kAudioUnitAddPropertyListenerSelect: return method(&au_add_property_listener);
        case kAudioUnitRenderSelect: return method(&au_render);
        case kAudioUnitAddRenderNotifySelect: return method(&au_add_render_notify);
        case kAudioUnitRemoveRenderNotifySelect: return method(&au_remove_render_notify);
        case kAudioUnitScheduleParametersSelect: return method(&au_schedule_parameters);
        case kAudioUnitRemovePropertyListenerWithUserDataSelect: return method(&au_remove_property_listener);
        case kMusicDeviceMIDIEventSelect:
            // Without MIDI input the selector looks unimplemented to the host, the same answer as
            // for an unknown one.
            return g_descriptor != nullptr && g_descriptor->accepts_midi != 0 ? method(&au_midi_event) : nullptr;
        case kMusicDeviceSysExSelect:
            return g_descriptor != nullptr && g_descriptor->accepts_midi != 0 ? method(&au_sysex) : nullptr;
        default: return nullptr;
    }
}

OSStatus au_initialize(void* self) noexcept {
    AuInstance* au = instance_of(self);
    if (au == nullptr) return kAudio_ParamError;
    const std::uint32_t out = au->output_format.mChannelsPerFrame;
    const std::uint32_t in = main_input_count(*au);
    if (!channels_supported(in, out)) return kAudioUnitErr_FormatNotSupported;
    // A buffer's byte size must fit an AudioBuffer's 32-bit field: longer buffers
    // count as an allocation that cannot be made.
    if (au->max_frames > kMaxBufferFrames) {
        free_buffers(*au);
        au->initialized = 0;
        return kAudioUnitErr_FailedInitialization;
    }
    const AuCallbacks* t = table();
    // Runs before the allocations, so the runtime has already been reset even when Initialize then
    // fails.
    if (t != nullptr && t->reset != nullptr && au->runtime != nullptr) t->reset(au->runtime, au->max_frames, au->sample_rate);

    // The new buffers are made before the old ones go, so a failure leaves nothing
    // half-replaced; the instance is then uninitialized and Render refuses to run.
    const std::uint64_t wanted = static_cast<std::uint64_t>(in > out ? in : out) + sidechain_declared();
    const auto count = static_cast<std::uint32_t>(wanted < kMaxChannels ? wanted : kMaxChannels);
    // At least one frame, because calloc may return null for a zero size and that would be taken
    // for a failure.
    const std::size_t samples = au->max_frames > 0 ? au->max_frames : 1;
    // Starts all null, so the failure path can free every slot, including those the loop never
    // reached.
    float* fresh[kMaxChannels]{};
    for (std::uint32_t i = 0; i < count; ++i) {
        fresh[i] = static_cast<float*>(std::calloc(samples, sizeof(float)));
        if (fresh[i] == nullptr) {
            for (float* buffer : fresh) std::free(buffer);
            free_buffers(*au);
            au->initialized = 0;
            return kAudioUnitErr_FailedInitialization;
        }
    }
    free_buffers(*au);
    for (std::uint32_t i = 0; i < count; ++i) au->buffers[i] = fresh[i];
    au->buffer_count = count;
    // Records the size really allocated; max_frames may change later without these buffers
    // growing.
    au->buffer_frames = au->max_frames;
    au->initialized = 1;
    return noErr;
}

OSStatus au_uninitialize(void* self) noexcept {
    AuInstance* au = instance_of(self);
    if (au == nullptr) return kAudio_ParamError;
    // Only the flag is cleared. The channel buffers stay allocated until the next Initialize
    // replaces them or Close frees them.
    au->initialized = 0;
    return noErr;
}

OSStatus au_reset(void* self, AudioUnitScope, AudioUnitElement) noexcept {
    AuInstance* au = instance_of(self);
    if (au == nullptr) return kAudio_ParamError;
    const AuCallbacks* t = table();
    // Passes the same frame limit and sample rate as Initialize, but leaves the buffers and the
    // initialized flag alone.
    if (t != nullptr && t->reset != nullptr && au->runtime != nullptr) t->reset(au->runtime, au->max_frames, au->sample_rate);
    // Queued MIDI is dropped; queued parameter events stay for the next block.
    au->midi_count.store(0, std::memory_order_release);
    return noErr;
}

// Scope and element are ignored, so an id reads the same value whichever scope the host names.
OSStatus au_get_parameter(void* self, AudioUnitParameterID id, AudioUnitScope, AudioUnitElement,
                          AudioUnitParameterValue* out) noexcept {
    AuInstance* au = instance_of(self);
    if (au == nullptr) return kAudio_ParamError;
    const AuCallbacks* t = table();
    if (t == nullptr || t->get_param == nullptr || au->runtime == nullptr) return kAudioUnitErr_Uninitialized;
    if (out == nullptr) return kAudioUnitErr_InvalidParameter;
    *out = static_cast<AudioUnitParameterValue>(t->get_param(au->runtime, id));
    return noErr;
}

OSStatus au_set_parameter(void* self, AudioUnitParameterID id, AudioUnitScope, AudioUnitElement,
                          AudioUnitParameterValue value, UInt32 buffer_offset) noexcept {
    AuInstance* au = instance_of(self);
    if (au == nullptr) return kAudio_ParamError;
    const AuCallbacks* t = table();
    if (t == nullptr || t->set_param == nullptr || au->runtime == nullptr) return kAudioUnitErr_Uninitialized;
    // Reaches the runtime at once on any thread. Off the render thread buffer_offset has no
    // effect, since only the queued event carries it.
    t->set_param(au->runtime, id, static_cast<double>(value));
    // Only the render thread queues (render_thread is 0 until the first Render or
    // ScheduleParameters, and no thread has id 0).
    if (current_thread_id() == au->render_thread.load(std::memory_order_acquire)) {
        queue_param_event(*au, buffer_offset, id, value);
    }
    return noErr;
}

}  // namespace plarn::au
