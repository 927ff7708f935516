// The property selectors and the property listeners. The render-side properties
// (formats, connections, callbacks, sizes, latency and the private runtime handles)
// are served here; those whose values are CF objects in au_cf_properties.cpp. Every
// other property answers kAudioUnitErr_InvalidProperty.
//
// Checks run in one order on every cell, so a host learns the first thing wrong:
// a property this selector does not serve (InvalidProperty), then null pointers
// (InvalidPropertyValue), then the scope (InvalidScope) and element (InvalidElement),
// then a size below the record the cell reads or writes (InvalidPropertyValue).
#include <cmath>
#include <cstring>

#include "plarn/au/au_cf_properties.hpp"
#include "plarn/au/au_component.hpp"

namespace plarn::au {

namespace {

// Callers hand in the opaque self pointer, and the cast passes null through unchanged, so each
// entry point tests for null before it touches a field.
AuInstance* instance_of(void* self) noexcept { return static_cast<AuInstance*>(self); }

// Older hosts pass the record without its last procedure (transport-state-2).
constexpr UInt32 kHostCallbacksMinBytes = offsetof(HostCallbackInfo, transportStateProc2);

// g_num_params counts only when the record table is there, which lets loops up to this number
// index g_param_descriptors without a further test.
std::uint32_t param_count() noexcept { return g_param_descriptors != nullptr ? g_num_params : 0; }

// Number of input/output pairs to report. A descriptor without configuration lists still has one
// pair, its main widths, so the result is never 0. The Info and Get cells both size their answer
// from it and must agree: two configurations give 2 pairs, thus 8 bytes.
std::uint32_t channel_pair_count() noexcept {
    const AuDescriptor* d = g_descriptor;
    return d != nullptr && d->config_count > 0 && d->config_inputs != nullptr && d->config_outputs != nullptr
               ? d->config_count
               : 1;
}

// Looks a channel count up in one configuration list. Negative entries are skipped before the
// cast, since -1 would otherwise turn into 4294967295 and match a nonsense count. An empty list
// matches nothing.
bool in_list(const std::int16_t* list, std::uint32_t count, std::uint32_t channels) noexcept {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (list[i] >= 0 && static_cast<std::uint32_t>(list[i]) == channels) return true;
    }
    return false;
}

// Chooses between the two ways a descriptor states its widths: the parallel lists when both exist
// and the count is above 0, otherwise main_input_channels and output_channels. The lists may be
// indexed only after this returned true.
bool has_configs(const AuDescriptor& d) noexcept {
    return d.config_count > 0 && d.config_inputs != nullptr && d.config_outputs != nullptr;
}

// Infinity would pass the comparison alone, so finiteness is tested as well. NaN, zero and
// negative rates fail too.
bool valid_rate(double rate) noexcept { return std::isfinite(rate) && rate > 0.0; }

// Writes one fixed-size value for a getter. A larger buffer is fine, and io_size then shrinks to
// what was written: a UInt32 put into a 16-byte buffer leaves 4 there. On failure neither the
// buffer nor io_size changes. Both pointers must be non-null, which au_get_property checks before
// its switch.
template <class T>
OSStatus put(void* data, UInt32* io_size, const T& value) noexcept {
    if (*io_size < sizeof(T)) return kAudioUnitErr_InvalidPropertyValue;
    // Copied bytewise because the host's buffer carries no alignment promise.
    std::memcpy(data, &value, sizeof(T));
    *io_size = sizeof(T);
    return noErr;
}

// Reads one record for a setter, and is where null data gets caught on the set side. Bytes beyond
// the record are ignored. With a smaller least a short record is accepted as well, and its absent
// tail reads as zero.
template <class T>
OSStatus take(const void* data, UInt32 size, T& value, UInt32 least = sizeof(T)) noexcept {
    if (data == nullptr || size < least) return kAudioUnitErr_InvalidPropertyValue;
    // The zeroing matters for short records: a 32-byte HostCallbackInfo fills the first four
    // pointers and leaves the fifth, transportStateProc2, null instead of undefined.
    value = T{};
    std::memcpy(&value, data, std::min<std::size_t>(size, sizeof(T)));
    return noErr;
}

// Turns a sample count from the runtime into seconds; the member pointer picks the slot, latency
// or tail. At 48000 Hz, 480 samples give 0.01. Without a table, slot, runtime or positive rate the
// answer is 0.0 and no error. The negated comparison also catches a NaN rate, which a plain "<=
// 0.0" would let through.
double seconds(const AuInstance& au, std::uint32_t (*AuCallbacks::*slot)(void*)) noexcept {
    const AuCallbacks* t = table();
    if (t == nullptr || t->*slot == nullptr || au.runtime == nullptr || !(au.sample_rate > 0.0)) return 0.0;
    return static_cast<double>((t->*slot)(au.runtime)) / au.sample_rate;
}

// The list of readable properties, kept apart from the switch in au_get_property so that an
// unserved id is reported before null pointers are. A new readable property needs an entry in both
// places, or Get refuses it here. HostCallbacks, MakeConnection and SetRenderCallback are absent
// because they can be set but not read, although the Info call describes them.
bool gettable(AudioUnitPropertyID id) noexcept {
    switch (id) {
        case kAudioUnitProperty_ClassInfo:
        case kAudioUnitProperty_ParameterInfo:
        case kAudioUnitProperty_ParameterValueStrings:
        case kAudioUnitProperty_FactoryPresets:
        case kAudioUnitProperty_CocoaUI:
        case kAudioUnitProperty_ParameterStringFromValue:
        case kAudioUnitProperty_ParameterClumpName:
        case kAudioUnitProperty_PresentPreset:
        case kAudioUnitProperty_ParameterValueFromString:
        case kAudioUnitProperty_AllParameterMIDIMappings:
        case kAudioUnitProperty_MIDIOutputCallbackInfo:
        case kAudioUnitProperty_SampleRate:
        case kAudioUnitProperty_ParameterList:
        case kAudioUnitProperty_StreamFormat:
        case kAudioUnitProperty_ElementCount:
        case kAudioUnitProperty_Latency:
        case kAudioUnitProperty_SupportedNumChannels:
        case kAudioUnitProperty_MaximumFramesPerSlice:
        case kAudioUnitProperty_TailTime:
        case kAudioUnitProperty_BypassEffect:
        case kAudioUnitProperty_LastRenderError:
        case kAudioUnitProperty_InPlaceProcessing:
        case kAudioUnitProperty_OfflineRender:
        case kAudioUnitProperty_MIDIOutputCallback:
        case kAudioUnitProperty_ShouldAllocateBuffer:
        case kPropertyRuntimeInstance:
        case kPropertyCallbacksTable: return true;
        default: return false;
    }
}

OSStatus get_stream_format(const AuInstance& au, AudioUnitScope scope, AudioUnitElement element, void* data,
                           UInt32* io_size) noexcept {
    const AuDescriptor* d = g_descriptor;
    if (scope == kAudioUnitScope_Input) {
        // Without a main input the whole input scope is empty, sidechain included. ElementCount
        // follows the same rule and reports 0 inputs then.
        if (d == nullptr || d->main_input_channels == 0) return kAudioUnitErr_InvalidElement;
        if (element == 0) return put(data, io_size, au.input_format);
        if (element == 1 && d->sidechain_channels != 0) return put(data, io_size, au.sidechain_format);
        return kAudioUnitErr_InvalidElement;
    }
    if (scope == kAudioUnitScope_Output) {
        if (d == nullptr || d->output_channels == 0) return kAudioUnitErr_InvalidElement;
        return put(data, io_size, au.output_format);
    }
    return kAudioUnitErr_InvalidScope;
}

// Checks everything before it stores anything, so a refused format leaves the instance as it was.
// Input element 0 is the main input and element 1 the sidechain, each with its own stored format.
OSStatus set_stream_format(AuInstance& au, AudioUnitScope scope, AudioUnitElement element, const void* data,
                           UInt32 size) noexcept {
    if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output) return kAudioUnitErr_InvalidScope;
    const AuDescriptor* d = g_descriptor;
    if (d == nullptr) return kAudioUnitErr_InvalidElement;
    const bool input = scope == kAudioUnitScope_Input;
    if (input && (d->main_input_channels == 0 || element > 1 || (element == 1 && d->sidechain_channels == 0))) {
        return kAudioUnitErr_InvalidElement;
    }
    if (!input && d->output_channels == 0) return kAudioUnitErr_InvalidElement;
    AudioStreamBasicDescription f{};
    if (const OSStatus status = take(data, size, f); status != noErr) return status;
    // Only float samples with one buffer per channel are taken. Interleaved or integer formats are
    // refused here, not converted.
    if (f.mFormatID != kAudioFormatLinearPCM || (f.mFormatFlags & kAudioFormatFlagIsFloat) == 0 ||
        (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0) {
        return kAudioUnitErr_FormatNotSupported;
    }
    // Input and output counts are checked one by one here; Initialize checks the pair.
    const std::uint32_t channels = f.mChannelsPerFrame;
    if (input && element == 0) {
        // With inputs {1, 2} and outputs {1, 2}, a mono input passes even while the output is
        // stereo. A host can therefore change the two sides in either order, passing through a
        // combination that no configuration has.
        const bool ok = has_configs(*d) ? in_list(d->config_inputs, d->config_count, channels)
                                        : channels == d->main_input_channels;
        if (!ok) return kAudioUnitErr_FormatNotSupported;
        au.input_format = f;
        return noErr;
    }
    if (input) {
        // The sidechain has a single declared width and takes no part in the configuration lists,
        // so only an exact match will do.
        if (channels != d->sidechain_channels) return kAudioUnitErr_FormatNotSupported;
        au.sidechain_format = f;
        return noErr;
    }
    const bool ok =
        has_configs(*d) ? in_list(d->config_outputs, d->config_count, channels) : channels == d->output_channels;
    // The output format's rate becomes the engine's at the next reset.
    if (!ok || !valid_rate(f.mSampleRate)) return kAudioUnitErr_FormatNotSupported;
    au.output_format = f;
    // Only the output format moves the instance's rate; the rate inside an input format is just
    // stored with it. seconds() divides by this field, so a latency of 480 samples reads 0.01 at
    // 48000 and 0.005 right after a change to 96000.
    au.sample_rate = f.mSampleRate;
    return noErr;
}

}  // namespace

// Tells a host how many bytes a property takes and whether it can be set, without reading the
// value. Either output pointer may be null, and on an error neither is written. The element is not
// looked at, so a size given here does not promise that Get accepts that element.
OSStatus au_get_property_info(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement,
                              UInt32* out_size, Boolean* out_writable) noexcept {
    if (self == nullptr) return kAudio_ParamError;
    UInt32 size = 0;
    bool writable = false;
    const bool global = scope == kAudioUnitScope_Global;
    AuInstance& au = *instance_of(self);
    switch (id) {
        // The value is a single CF reference, hence one 8-byte pointer.
        case kAudioUnitProperty_ClassInfo: size = 8, writable = true; break;
        case kAudioUnitProperty_MakeConnection:
        case kAudioUnitProperty_SetRenderCallback:
            if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
            // Both records come to 16 bytes: a connection is a unit pointer and two 32-bit
            // numbers, a render callback is a procedure and its context pointer.
            size = 16;
            writable = true;
            break;
        case kAudioUnitProperty_ParameterInfo: size = sizeof(AudioUnitParameterInfo); break;
        case kAudioUnitProperty_ParameterValueStrings: size = 8; break;
        case kAudioUnitProperty_FactoryPresets:
            if (!global) return kAudioUnitErr_InvalidScope;
            // The presets are built as part of this size query. A count of 0 hides the property,
            // so the host sees no preset list instead of an empty one.
            if (au_build_factory_presets(au) == 0) return kAudioUnitErr_InvalidProperty;
            size = 8;
            break;
        case kAudioUnitProperty_CocoaUI:
            if (!cocoa_ui_available(au)) return kAudioUnitErr_InvalidProperty;
            size = sizeof(AudioUnitCocoaViewInfo);
            break;
        case kAudioUnitProperty_ParameterStringFromValue:
        // Both records hold an id, a pointer to 8-byte alignment and one more member. Padding
        // brings each to 24 bytes.
        case kAudioUnitProperty_ParameterValueFromString: size = 24, writable = true; break;
        case kAudioUnitProperty_ParameterClumpName: size = sizeof(AudioUnitParameterNameInfo); break;
        case kAudioUnitProperty_PresentPreset:
            if (!global) return kAudioUnitErr_InvalidScope;
            size = sizeof(AUPreset), writable = true;
            break;
        case kAudioUnitProperty_AllParameterMIDIMappings: {
            const std::uint32_t n = midi_binding_count();
            // Having no bindings is tested before the scope, so a product without any answers
            // InvalidProperty in every scope.
            if (n == 0) return kAudioUnitErr_InvalidProperty;
            if (!global) return kAudioUnitErr_InvalidScope;
            size = n * static_cast<UInt32>(sizeof(AUParameterMIDIMapping));
            break;
        }
        case kAudioUnitProperty_MIDIOutputCallbackInfo:
            // Hidden unless the product declares MIDI output; Get still answers.
            if (g_descriptor == nullptr || g_descriptor->produces_midi == 0) return kAudioUnitErr_InvalidProperty;
            if (!global) return kAudioUnitErr_InvalidScope;
            size = 8;
            break;
        case kAudioUnitProperty_SampleRate: size = 8, writable = true; break;
        // Parameters exist in the global scope only. Other scopes get size 0 with success,
        // matching the empty list Get returns for them. Each id takes 4 bytes, so 10 parameters
        // need 40.
        case kAudioUnitProperty_ParameterList: size = global ? 4 * param_count() : 0; break;
        case kAudioUnitProperty_StreamFormat: size = 40, writable = true; break;
        case kAudioUnitProperty_ElementCount: size = 4; break;
        case kAudioUnitProperty_Latency:
        case kAudioUnitProperty_TailTime:
            if (!global) return kAudioUnitErr_InvalidScope;
            size = 8;
            break;
        case kAudioUnitProperty_SupportedNumChannels:
            if (!global) return kAudioUnitErr_InvalidScope;
            // A pair is two 16-bit channel counts, thus 4 bytes.
            size = 4 * channel_pair_count();
            break;
        case kAudioUnitProperty_MaximumFramesPerSlice: size = 4, writable = true; break;
        case kAudioUnitProperty_BypassEffect:
            if (!global) return kAudioUnitErr_InvalidScope;
            size = 4, writable = true;
            break;
        case kAudioUnitProperty_LastRenderError: size = 4; break;
        case kAudioUnitProperty_HostCallbacks:
            if (!global) return kAudioUnitErr_InvalidScope;
            // The full record of five pointers is announced, while Set also takes the 32-byte form
            // without the last one.
            size = 40, writable = true;
            break;
        case kAudioUnitProperty_InPlaceProcessing: size = 4; break;
        case kAudioUnitProperty_OfflineRender: size = 4, writable = true; break;
        case kAudioUnitProperty_MIDIOutputCallback:
            // Hidden unless the product declares MIDI output; Get and Set still serve it.
            if (g_descriptor == nullptr || g_descriptor->produces_midi == 0) return kAudioUnitErr_InvalidProperty;
            if (!global) return kAudioUnitErr_InvalidScope;
            size = 16, writable = true;
            break;
        case kAudioUnitProperty_ShouldAllocateBuffer: size = 4, writable = true; break;
        case kPropertyRuntimeInstance:
        case kPropertyCallbacksTable: size = 8; break;
        default: return kAudioUnitErr_InvalidProperty;
    }
    if (out_size != nullptr) *out_size = size;
    if (out_writable != nullptr) *out_writable = writable ? 1 : 0;
    return noErr;
}

// Reads a property into the host's buffer. On entry io_size is the buffer's capacity, on success
// the bytes written. Fixed-size values go through put(), lists check their total size themselves,
// and CF-valued properties are handed on with the same two pointers.
OSStatus au_get_property(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                         UInt32* io_size) noexcept {
    AuInstance* au = instance_of(self);
    if (au == nullptr) return kAudio_ParamError;
    if (!gettable(id)) return kAudioUnitErr_InvalidProperty;
    if (data == nullptr || io_size == nullptr) return kAudioUnitErr_InvalidPropertyValue;
    const bool global = scope == kAudioUnitScope_Global;
    const AuDescriptor* d = g_descriptor;
    switch (id) {
        case kAudioUnitProperty_ClassInfo: return get_class_info(*au, data, io_size);
        case kAudioUnitProperty_ParameterInfo: return get_parameter_info(element, data, io_size);
        case kAudioUnitProperty_ParameterValueStrings: return get_value_strings(*au, scope, element, data, io_size);
        case kAudioUnitProperty_FactoryPresets: return get_factory_presets(*au, scope, data, io_size);
        case kAudioUnitProperty_CocoaUI: return get_cocoa_ui(data, io_size);
        case kAudioUnitProperty_ParameterStringFromValue: return get_string_from_value(*au, scope, data, io_size);
        case kAudioUnitProperty_ParameterClumpName: return get_clump_name(scope, data, io_size);
        case kAudioUnitProperty_PresentPreset: return get_present_preset(*au, scope, data, io_size);
        case kAudioUnitProperty_ParameterValueFromString: return get_value_from_string(*au, scope, data, io_size);
        case kAudioUnitProperty_AllParameterMIDIMappings: return get_midi_mappings(scope, data, io_size);
        case kAudioUnitProperty_MIDIOutputCallbackInfo: return get_midi_output_info(scope, data, io_size);
        case kAudioUnitProperty_SampleRate: return put(data, io_size, au->sample_rate);
        case kAudioUnitProperty_ParameterList: {
            if (!global) {
                *io_size = 0;
                return noErr;
            }
            const std::uint32_t n = param_count();
            // A list that does not fit is refused whole, never cut short: with 10 parameters a
            // 36-byte buffer fails and 40 bytes pass.
            if (*io_size < 4 * n) return kAudioUnitErr_InvalidPropertyValue;
            auto* ids = static_cast<unsigned char*>(data);
            // Ids go out in descriptor table order, copied bytewise because the buffer need not be
            // aligned.
            for (std::uint32_t i = 0; i < n; ++i) std::memcpy(ids + 4 * i, &g_param_descriptors[i].id, 4);
            *io_size = 4 * n;
            return noErr;
        }
        case kAudioUnitProperty_StreamFormat: return get_stream_format(*au, scope, element, data, io_size);
        case kAudioUnitProperty_ElementCount: {
            UInt32 count = 0;
            if (global) {
                count = 1;
            } else if (scope == kAudioUnitScope_Input) {
                // Elements are counted just as get_stream_format accepts them: 0 without a main
                // input, even if a sidechain is declared, 2 with both, otherwise 1.
                count = d == nullptr || d->main_input_channels == 0 ? 0 : d->sidechain_channels != 0 ? 2 : 1;
            } else if (scope == kAudioUnitScope_Output) {
                count = d != nullptr && d->output_channels != 0 ? 1 : 0;
            } else {
                return kAudioUnitErr_InvalidScope;
            }
            return put(data, io_size, count);
        }
        case kAudioUnitProperty_Latency:
            if (!global) return kAudioUnitErr_InvalidScope;
            return put(data, io_size, seconds(*au, &AuCallbacks::latency));
        case kAudioUnitProperty_TailTime:
            if (!global) return kAudioUnitErr_InvalidScope;
            return put(data, io_size, seconds(*au, &AuCallbacks::tail));
        case kAudioUnitProperty_SupportedNumChannels: {
            if (!global) return kAudioUnitErr_InvalidScope;
            const std::uint32_t n = channel_pair_count();
            if (*io_size < 4 * n) return kAudioUnitErr_InvalidPropertyValue;
            auto* pairs = static_cast<unsigned char*>(data);
            for (std::uint32_t i = 0; i < n; ++i) {
                // The pair starts zeroed, so without a descriptor the one reported pair is {0, 0}.
                // With lists, entry i joins config_inputs[i] and config_outputs[i]: inputs {1, 2}
                // and outputs {2, 2} read as 1-in 2-out, then 2-in 2-out.
                AUChannelInfo pair{};
                if (d != nullptr && has_configs(*d)) {
                    pair = AUChannelInfo{d->config_inputs[i], d->config_outputs[i]};
                } else if (d != nullptr) {
                    pair = AUChannelInfo{static_cast<SInt16>(d->main_input_channels), static_cast<SInt16>(d->output_channels)};
                }
                std::memcpy(pairs + 4 * i, &pair, 4);
            }
            *io_size = 4 * n;
            return noErr;
        }
        case kAudioUnitProperty_MaximumFramesPerSlice: return put(data, io_size, UInt32{au->max_frames});
        // The instance keeps no bypass flag of its own. The state is read from the bypass
        // parameter, so it also follows changes made through automation or the editor.
        case kAudioUnitProperty_BypassEffect: {
            if (!global) return kAudioUnitErr_InvalidScope;
            const AuCallbacks* t = table();
            UInt32 on = 0;
            if (d != nullptr && d->bypass_param_id != -1 && t != nullptr && t->get_param != nullptr &&
                au->runtime != nullptr) {
                // The parameter is a floating-point value, so 0.5 is the line between off and on:
                // 0.49 reads 0 and 0.5 reads 1.
                on = t->get_param(au->runtime, static_cast<std::uint32_t>(d->bypass_param_id)) >= 0.5 ? 1 : 0;
            }
            return put(data, io_size, on);
        }
        case kAudioUnitProperty_LastRenderError: return put(data, io_size, UInt32{0});
        case kAudioUnitProperty_InPlaceProcessing:
            return put(data, io_size, UInt32{d != nullptr && d->main_input_channels != 0 ? 1u : 0u});
        // Gives back the number exactly as it was set, not reduced to 0 or 1.
        case kAudioUnitProperty_OfflineRender: return put(data, io_size, UInt32{au->offline_render});
        case kAudioUnitProperty_MIDIOutputCallback:
            if (!global) return kAudioUnitErr_InvalidScope;
            return put(data, io_size, au->midi_output);
        case kAudioUnitProperty_ShouldAllocateBuffer: return put(data, io_size, UInt32{1});
        // The pointer's value is what gets copied, 8 bytes, and it is null while no runtime
        // exists.
        case kPropertyRuntimeInstance: return put(data, io_size, au->runtime);
        // Sends the table's address, not its 280 bytes. The cast makes put() copy a plain pointer.
        case kPropertyCallbacksTable: return put(data, io_size, static_cast<const void*>(table()));
        default: return kAudioUnitErr_InvalidProperty;
    }
}

// Stores a property from the host's record. Null data is rejected inside take(), after the scope
// and element checks. Most cells only update the instance for later use, while bypass and offline
// rendering also reach the runtime at once.
OSStatus au_set_property(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         const void* data, UInt32 size) noexcept {
    AuInstance* au = instance_of(self);
    if (au == nullptr) return kAudio_ParamError;
    const bool global = scope == kAudioUnitScope_Global;
    switch (id) {
        case kAudioUnitProperty_ClassInfo: return set_class_info(*au, data, size);
        case kAudioUnitProperty_PresentPreset: return set_present_preset(*au, scope, data, size);
        case kAudioUnitProperty_MakeConnection: {
            if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
            // Element 1 is the sidechain and must have been declared before anything can be
            // attached to it.
            if (element == 1 && sidechain_declared() == 0) return kAudioUnitErr_InvalidElement;
            AudioUnitConnection c{};
            if (const OSStatus status = take(data, size, c); status != noErr) return status;
            // A connection and a render callback exclude each other per element: storing one
            // clears the other here and in SetRenderCallback, so the latest call wins and the
            // renderer never finds two sources. A record with a null source unit leaves the
            // element with neither.
            if (element == 1) {
                au->sidechain_source = ConnectionSource{c.sourceAudioUnit, c.sourceOutputNumber};
                au->sidechain_callback = AURenderCallbackStruct{};
            } else {
                au->input_source = ConnectionSource{c.sourceAudioUnit, c.sourceOutputNumber};
                au->input_callback = AURenderCallbackStruct{};
            }
            return noErr;
        }
        // Scope and element are not looked at, because the instance has one rate. Setting 44100
        // writes it into all three stream formats too, so a format read back afterwards agrees
        // with it.
        case kAudioUnitProperty_SampleRate: {
            Float64 rate = 0.0;
            if (const OSStatus status = take(data, size, rate); status != noErr) return status;
            // It reaches the engine's reset at the next Initialize.
            if (!valid_rate(rate)) return kAudioUnitErr_InvalidPropertyValue;
            au->sample_rate = rate;
            au->input_format.mSampleRate = rate;
            au->output_format.mSampleRate = rate;
            au->sidechain_format.mSampleRate = rate;
            return noErr;
        }
        case kAudioUnitProperty_StreamFormat: return set_stream_format(*au, scope, element, data, size);
        case kAudioUnitProperty_MaximumFramesPerSlice: {
            UInt32 frames = 0;
            if (const OSStatus status = take(data, size, frames); status != noErr) return status;
            // The buffers follow at the next Initialize; until then Render refuses
            // blocks longer than they are.
            au->max_frames = frames;
            // Runs after the store, so a listener that reads the property back sees the new value.
            // Listeners are called on this thread before the setter returns, even when the number
            // did not change.
            notify_property_listeners(*au, kAudioUnitProperty_MaximumFramesPerSlice);
            return noErr;
        }
        case kAudioUnitProperty_BypassEffect: {
            if (!global) return kAudioUnitErr_InvalidScope;
            UInt32 on = 0;
            if (const OSStatus status = take(data, size, on); status != noErr) return status;
            const AuDescriptor* d = g_descriptor;
            // Without a bypass parameter the request is accepted and dropped, and a later Get
            // still reads 0. This comes before the runtime check, so such a product never answers
            // Uninitialized here.
            if (d == nullptr || d->bypass_param_id == -1) return noErr;
            const AuCallbacks* t = table();
            if (t == nullptr || t->set_param == nullptr || au->runtime == nullptr) return kAudioUnitErr_Uninitialized;
            // Any non-zero number becomes 1.0, well above the 0.5 line that Get applies, so the
            // switch reads back as on.
            t->set_param(au->runtime, static_cast<std::uint32_t>(d->bypass_param_id), on != 0 ? 1.0 : 0.0);
            return noErr;
        }
        case kAudioUnitProperty_SetRenderCallback: {
            if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
            if (element == 1 && sidechain_declared() == 0) return kAudioUnitErr_InvalidElement;
            // A struct with a null procedure is stored like any other, and still removes an
            // earlier connection.
            AURenderCallbackStruct cb{};
            if (const OSStatus status = take(data, size, cb); status != noErr) return status;
            if (element == 1) {
                au->sidechain_callback = cb;
                au->sidechain_source = ConnectionSource{};
            } else {
                au->input_callback = cb;
                au->input_source = ConnectionSource{};
            }
            return noErr;
        }
        case kAudioUnitProperty_HostCallbacks: {
            if (!global) return kAudioUnitErr_InvalidScope;
            HostCallbackInfo info{};
            if (const OSStatus status = take(data, size, info, kHostCallbacksMinBytes); status != noErr) return status;
            au->host_callbacks = info;
            // The flag is worked out afresh on each set. A record whose four procedures are all
            // null turns it off, whatever its user data pointer holds, and that is how a host
            // withdraws its callbacks.
            au->has_host_callbacks = info.beatAndTempoProc != nullptr || info.musicalTimeLocationProc != nullptr ||
                                             info.transportStateProc != nullptr || info.transportStateProc2 != nullptr
                                         ? 1
                                         : 0;
            return noErr;
        }
        case kAudioUnitProperty_OfflineRender: {
            UInt32 offline = 0;
            if (const OSStatus status = take(data, size, offline); status != noErr) return status;
            au->offline_render = offline;
            const AuCallbacks* t = table();
            // The setting is kept even when there is no runtime or slot to tell. When there is,
            // any non-zero value is passed as mode 2 and zero as mode 0.
            if (t != nullptr && t->set_render_mode != nullptr && au->runtime != nullptr) {
                t->set_render_mode(au->runtime, offline != 0 ? 2 : 0);
            }
            return noErr;
        }
        case kAudioUnitProperty_MIDIOutputCallback: {
            if (!global) return kAudioUnitErr_InvalidScope;
            AUMIDIOutputCallbackStruct cb{};
            if (const OSStatus status = take(data, size, cb); status != noErr) return status;
            au->midi_output = cb;
            return noErr;
        }
        case kAudioUnitProperty_ShouldAllocateBuffer: return noErr;
        default: return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus au_add_property_listener(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                  void* ref_con) noexcept {
    AuInstance* au = instance_of(self);
    if (au == nullptr) return kAudio_ParamError;
    if (proc == nullptr) return kAudioUnitErr_InvalidParameter;
    // A full list ignores the listener; the same triple may be added twice.
    if (au->listener_count < kMaxListeners) au->listeners[au->listener_count++] = PropertyListener{id, proc, ref_con};
    return noErr;
}

// Removes the first entry where id, procedure and context all match. A triple that was added twice
// needs two removals, and one that is not found still answers noErr.
OSStatus au_remove_property_listener(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                     void* ref_con) noexcept {
    AuInstance* au = instance_of(self);
    if (au == nullptr) return kAudio_ParamError;
    for (std::uint32_t i = 0; i < au->listener_count; ++i) {
        const PropertyListener& l = au->listeners[i];
        if (l.id == id && l.proc == proc && l.ref_con == ref_con) {
            // The last entry fills the gap, which keeps the used slots contiguous but changes the
            // order in which listeners are called. Removing the last entry copies it onto itself,
            // and the count does the rest.
            au->listeners[i] = au->listeners[au->listener_count - 1];
            --au->listener_count;
            break;
        }
    }
    return noErr;
}

// Calls the listeners registered for this id in slot order, always naming the global scope and
// element 0. The count is read again on each pass, since a listener may add or remove entries.
void notify_property_listeners(AuInstance& au, AudioUnitPropertyID id) noexcept {
    for (std::uint32_t i = 0; i < au.listener_count && i < kMaxListeners; ++i) {
        // Taken by value: a listener that removes itself overwrites this slot while its own call
        // is still running.
        const PropertyListener l = au.listeners[i];
        if (l.id == id && l.proc != nullptr) l.proc(l.ref_con, au.component, id, kAudioUnitScope_Global, 0);
    }
}

}  // namespace plarn::au
