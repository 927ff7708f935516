/*
 * Answers the Audio Unit properties whose values are CoreFoundation objects or fixed records:
 * saved state, parameter descriptions and texts, presets, the Cocoa view and MIDI. A handler
 * typically checks scope, size and runtime, copies the caller's record in, fills it and copies it
 * back with the size written. Static facts come from the global descriptors, live ones from the
 * plug-in through the callbacks of table(). The instance itself keeps the present preset and the
 * factory presets, which are built on first use and stay until au_free_factory_presets. Objects
 * put into a result carry a reference that the receiver has to release.
 */
#include "plarn/au/au_cf_properties.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace plarn::au {

namespace {

constexpr UInt32 kParameterInfoBytes = sizeof(AudioUnitParameterInfo);
// Room for one formatted value with its terminator, so at most 127 bytes of text. The handlers
// pass this as the capacity and also force the last byte to zero.
constexpr UInt32 kValueTextBytes = 128;
// Counts the terminator too, so a text of more than 255 UTF-8 bytes is refused rather than cut. It
// is a CFIndex because CFStringGetCString takes its buffer size as one.
constexpr CFIndex kParsedTextBytes = 256;
constexpr std::size_t kLibraryPathBytes = 2048;

// Stores a finished value in the caller's buffer. A buffer that is too small is refused before
// anything is written, and *io_size then keeps its old value. A caller that has just made an
// object has to check the size earlier, because a refusal here would leave that object without an
// owner.
template <class T>
OSStatus put(void* data, UInt32* io_size, const T& value) noexcept {
    if (*io_size < sizeof(T)) return kAudioUnitErr_InvalidPropertyValue;
    // Copied bytewise because an untyped buffer promises no alignment for T.
    std::memcpy(data, &value, sizeof(T));
    *io_size = sizeof(T);
    return noErr;
}

// Both halves are needed before a callback may run. Handlers fetch table() first but read through
// it only after this test, so the order inside their || conditions matters: the other way round a
// null table would be read.
bool has_runtime(const AuInstance& au) noexcept { return table() != nullptr && au.runtime != nullptr; }

// Gives 0 when there is no descriptor array, whatever g_num_params says, so loops bounded by it do
// not index a null pointer.
std::uint32_t param_count() noexcept { return g_param_descriptors != nullptr ? g_num_params : 0; }

// A linear search, since ids need not equal positions in the array. If two records shared an id
// the first would win; an unknown id gives null, which callers must test.
const AuParamRecord* param_record(std::uint32_t id) noexcept {
    for (std::uint32_t i = 0; i < param_count(); ++i) {
        if (g_param_descriptors[i].id == id) return &g_param_descriptors[i];
    }
    return nullptr;
}

// The descriptor keeps FourCC bytes in text order; the dictionary carries them as the
// OSType a host compares with its component description.
SInt32 os_type(std::uint32_t four_cc) noexcept { return static_cast<SInt32>(__builtin_bswap32(four_cc)); }

// The caller owns the result and must release it. Null comes back for null text and also for bytes
// that are not valid UTF-8, so a non-null argument does not make the result non-null.
CFStringRef make_string(const char* text) noexcept {
    return text != nullptr ? CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8) : nullptr;
}

// The null test has to come first, since CFGetTypeID may not be given null. Dictionary lookups can
// therefore be passed in directly, and a missing key simply counts as the wrong type.
bool is_type(CFTypeRef object, CFTypeID type) noexcept { return object != nullptr && CFGetTypeID(object) == type; }

// Sets `key` to an SInt32 number; false when the number cannot be made.
bool set_number(CFMutableDictionaryRef dict, CFStringRef key, SInt32 value) noexcept {
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
    if (number == nullptr) return false;
    CFDictionarySetValue(dict, key, number);
    // The dictionary was made with the CFType callbacks and holds its own reference, so ours is
    // given up here.
    CFRelease(number);
    return true;
}

// True when `key` is absent or holds our own value; another plug-in's dictionary
// carries a different one.
bool matches_ours(CFDictionaryRef dict, CFStringRef key, std::uint32_t four_cc) noexcept {
    CFTypeRef value = CFDictionaryGetValue(dict, key);
    if (value == nullptr) return true;
    SInt32 theirs = 0;
    // A value that is present but is no number, or does not fit an SInt32, counts as foreign. Only
    // a missing key is let through.
    return is_type(value, CFNumberGetTypeID()) &&
           CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &theirs) != 0 &&
           theirs == os_type(four_cc);
}

// The instance owns one reference to presetName, and this keeps that rule: the new name gains a
// reference and the old one loses its own. A caller can thus pass a borrowed name. Null is allowed
// and leaves the preset without a name.
void rename_preset(AuInstance& au, SInt32 number, CFStringRef name) noexcept {
    // Retain first: the new name may be the old one.
    if (name != nullptr) CFRetain(name);
    if (au.present_preset.presetName != nullptr) CFRelease(au.present_preset.presetName);
    au.present_preset.presetNumber = number;
    au.present_preset.presetName = name;
}

// The file of this library, from a function inside it; false when it cannot be found.
bool library_path(char (&out)[kLibraryPathBytes]) noexcept {
    Dl_info info{};
    // Any function of this library would do as the address to look up; dladdr reports the file
    // that holds it.
    if (dladdr(reinterpret_cast<const void*>(&view_factory_class_name), &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    // A longer path would come out cut in the middle: no location beats a wrong one.
    const std::size_t length = std::strlen(info.dli_fname);
    // The terminator needs a place as well, so 2047 characters is the longest path that fits.
    if (length == 0 || length >= kLibraryPathBytes) return false;
    std::memcpy(out, info.dli_fname, length + 1);
    return true;
}

}  // namespace

// ---- ClassInfo --------------------------------------------------------------------

OSStatus get_class_info(AuInstance& au, void* data, UInt32* io_size) noexcept {
    const AuCallbacks* t = table();
    if (!has_runtime(au)) return kAudioUnitErr_Uninitialized;
    // Tested before the dictionary is made, so that the put at the end cannot refuse and leave the
    // dictionary without an owner.
    if (*io_size < sizeof(CFPropertyListRef)) return kAudioUnitErr_InvalidPropertyValue;
    const AuDescriptor* d = g_descriptor;
    if (d == nullptr) return kAudioUnitErr_Uninitialized;
    // Room for the four numbers, the name and the state. The state entry is left out when the
    // plug-in has none to give.
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 6, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    if (dict == nullptr) return kAudio_MemFullError;
    if (!set_number(dict, CFSTR("type"), os_type(d->type)) || !set_number(dict, CFSTR("subtype"), os_type(d->subtype)) ||
        !set_number(dict, CFSTR("manufacturer"), os_type(d->manufacturer)) ||
        !set_number(dict, CFSTR("version"), static_cast<SInt32>(d->version))) {
        CFRelease(dict);
        return kAudio_MemFullError;
    }
    CFStringRef name = au.present_preset.presetName != nullptr ? au.present_preset.presetName : CFSTR("Untitled");
    CFDictionarySetValue(dict, CFSTR("name"), name);
    if (t->save_state != nullptr) {
        std::uint8_t* bytes = nullptr;
        std::uint32_t length = 0;
        t->save_state(au.runtime, &bytes, &length);
        if (bytes != nullptr && length != 0) {
            // CFDataCreate copies the bytes, which is why the plug-in's buffer can be freed right
            // afterwards.
            CFDataRef blob = CFDataCreate(kCFAllocatorDefault, bytes, static_cast<CFIndex>(length));
            if (blob != nullptr) {
                CFDictionarySetValue(dict, CFSTR("plarn_state"), blob);
                CFRelease(blob);
            }
        }
        // Outside the length test, so that a buffer returned with length 0 is freed too. It goes
        // back through the plug-in's own callback because only that side knows how it was
        // allocated.
        if (bytes != nullptr && t->free_state != nullptr) t->free_state(bytes, length);
    }
    const CFPropertyListRef out = dict;
    // The reference from the create call passes to the host, so there is no release on this path.
    return put(data, io_size, out);
}

// Restores from a dictionary in steps: check whose it is, take over the name, then load the
// current state entry or, failing that, look for data under older keys. Once the dictionary is
// accepted the answer is noErr, even if nothing in it could be loaded.
OSStatus set_class_info(AuInstance& au, const void* data, UInt32 size) noexcept {
    const AuCallbacks* t = table();
    if (!has_runtime(au)) return kAudioUnitErr_Uninitialized;
    if (data == nullptr || size < sizeof(CFPropertyListRef)) return kAudioUnitErr_InvalidPropertyValue;
    CFPropertyListRef value = nullptr;
    std::memcpy(&value, data, sizeof(value));
    if (!is_type(value, CFDictionaryGetTypeID())) return kAudioUnitErr_InvalidPropertyValue;
    const auto dict = static_cast<CFDictionaryRef>(value);
    // Another plug-in's dictionary is refused whole: its state would not load and its
    // name would rename our preset.
    const AuDescriptor* d = g_descriptor;
    if (d != nullptr && (!matches_ours(dict, CFSTR("type"), d->type) || !matches_ours(dict, CFSTR("subtype"), d->subtype) ||
                         !matches_ours(dict, CFSTR("manufacturer"), d->manufacturer))) {
        return kAudioUnitErr_InvalidPropertyValue;
    }
    CFTypeRef name = CFDictionaryGetValue(dict, CFSTR("name"));
    if (is_type(name, CFStringGetTypeID())) {
        // -1 marks a preset that is not one of the factory's, whose numbers start at 0. The name
        // is borrowed from the dictionary, and rename_preset takes its own reference.
        rename_preset(au, -1, static_cast<CFStringRef>(name));
        notify_property_listeners(au, kAudioUnitProperty_PresentPreset);
    }
    CFTypeRef state = CFDictionaryGetValue(dict, CFSTR("plarn_state"));
    if (is_type(state, CFDataGetTypeID())) {
        const auto blob = static_cast<CFDataRef>(state);
        const CFIndex length = CFDataGetLength(blob);
        // The runtime reports a state it rejects itself; hosts take anything but noErr
        // as a broken session.
        if (t->load_state != nullptr && length > 0 && length <= 0xFFFFFFFF) {
            t->load_state(au.runtime, CFDataGetBytePtr(blob), static_cast<std::uint32_t>(length));
        }
        // A state entry of the right type ends the search even if it was empty or was rejected, so
        // older keys do not override it.
        return noErr;
    }
    if (t->migrate_key_count == nullptr || t->migrate_state == nullptr || t->migrate_key == nullptr) return noErr;
    const std::uint32_t keys = t->migrate_key_count(au.runtime);
    // Keys are tried in the order the plug-in lists them, and the first one whose data it accepts
    // ends the loop. Missing keys, values that are not data and refused data just move on to the
    // next.
    for (std::uint32_t i = 0; i < keys; ++i) {
        CFStringRef key = make_string(t->migrate_key(au.runtime, i));
        if (key == nullptr) continue;
        CFTypeRef old = CFDictionaryGetValue(dict, key);
        // The lookup is done and the value belongs to the dictionary, so the temporary key can go
        // before the value is used.
        CFRelease(key);
        if (!is_type(old, CFDataGetTypeID())) continue;
        const auto blob = static_cast<CFDataRef>(old);
        const CFIndex length = CFDataGetLength(blob);
        if (length < 0 || length > 0xFFFFFFFF) continue;
        if (t->migrate_state(au.runtime, t->migrate_key(au.runtime, i), CFDataGetBytePtr(blob),
                             static_cast<std::uint32_t>(length)) != 0) {
            break;
        }
    }
    return noErr;
}

// ---- parameter descriptions and texts -------------------------------------------

std::uint32_t clump_id_of(const char* group) noexcept {
    if (group == nullptr || group[0] == '\0') return 0;
    std::uint32_t distinct = 0;
    for (std::uint32_t i = 0; i < param_count(); ++i) {
        const char* g = g_param_descriptors[i].group;
        if (g == nullptr || g[0] == '\0') continue;
        bool seen_before = false;
        // Looks back over the earlier records for the same text and stops at the first match. This
        // keeps the numbering free of any allocation, at the price of nested loops.
        for (std::uint32_t j = 0; j < i && !seen_before; ++j) {
            const char* e = g_param_descriptors[j].group;
            seen_before = e != nullptr && std::strcmp(e, g) == 0;
        }
        if (seen_before) continue;
        ++distinct;
        if (std::strcmp(g, group) == 0) return distinct;
    }
    return 0;
}

// The reverse of clump_id_of, which it calls for each named group so that both directions share
// one numbering. The text belongs to the descriptor and is not to be freed.
const char* clump_name(std::uint32_t clump) noexcept {
    if (clump == 0) return nullptr;
    for (std::uint32_t i = 0; i < param_count(); ++i) {
        const char* g = g_param_descriptors[i].group;
        if (g != nullptr && g[0] != '\0' && clump_id_of(g) == clump) return g;
    }
    return nullptr;
}

OSStatus get_parameter_info(AudioUnitElement id, void* data, UInt32* io_size) noexcept {
    if (*io_size < kParameterInfoBytes) return kAudioUnitErr_InvalidPropertyValue;
    AudioUnitParameterInfo info{};
    // The record is cleared before the id is looked up, so an unknown id leaves zeros in the
    // buffer and not stale bytes, along with the error.
    std::memcpy(data, &info, sizeof(info));
    const AuParamRecord* r = param_record(id);
    if (r == nullptr) return kAudioUnitErr_InvalidParameter;
    const char* name = r->name != nullptr ? r->name : "";
    // One byte less than the field, which was zeroed above, so even a long name ends with a
    // terminator. The CFString beside it carries the name uncut.
    std::strncpy(info.name, name, sizeof(info.name) - 1);
    info.cfNameString = make_string(name);
    // steps counts the intervals between values: 1 means two values, hence a switch; more than 1
    // means a list; 0 means continuous.
    info.unit = r->steps == 1   ? kAudioUnitParameterUnit_Boolean
                : r->steps > 1 ? kAudioUnitParameterUnit_Indexed
                               : kAudioUnitParameterUnit_Generic;
    info.minValue = static_cast<AudioUnitParameterValue>(r->min);
    info.maxValue = static_cast<AudioUnitParameterValue>(r->max);
    info.defaultValue = static_cast<AudioUnitParameterValue>(r->default_value);
    info.flags = kAudioUnitParameterFlag_IsWritable | kAudioUnitParameterFlag_IsReadable |
                 kAudioUnitParameterFlag_ValuesHaveStrings;
    // A name that is no valid text has no string to hand over (and none to release).
    if (info.cfNameString != nullptr) {
        info.flags |= kAudioUnitParameterFlag_HasCFNameString | kAudioUnitParameterFlag_CFNameRelease;
    }
    // Only a continuous parameter can ramp, since a stepped one has no values in between.
    if (r->steps == 0) info.flags |= kAudioUnitParameterFlag_CanRamp;
    if (const std::uint32_t clump = clump_id_of(r->group); clump != 0) {
        // Set together with its flag. For a parameter without a group both stay clear, so a host
        // does not take the 0 for a real group.
        info.clumpID = clump;
        info.flags |= kAudioUnitParameterFlag_HasClump;
    }
    std::memcpy(data, &info, sizeof(info));
    *io_size = kParameterInfoBytes;
    return noErr;
}

OSStatus get_value_strings(AuInstance& au, AudioUnitScope scope, AudioUnitElement id, void* data,
                           UInt32* io_size) noexcept {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    const AuCallbacks* t = table();
    if (!has_runtime(au) || t->format_value == nullptr) return kAudioUnitErr_Uninitialized;
    const AuParamRecord* r = param_record(id);
    // A continuous parameter has no finite list of values, so it is answered like a property that
    // does not exist.
    if (r == nullptr || r->steps == 0) return kAudioUnitErr_InvalidProperty;
    if (*io_size < sizeof(CFArrayRef)) return kAudioUnitErr_InvalidPropertyValue;
    CFMutableArrayRef texts =
        CFArrayCreateMutable(kCFAllocatorDefault, static_cast<CFIndex>(r->steps) + 1, &kCFTypeArrayCallBacks);
    if (texts == nullptr) return kAudioUnitErr_InvalidParameter;
    // The 64-bit counter can pass even the largest 32-bit step count; a 32-bit one would wrap to 0
    // there and the loop would not end.
    for (std::uint64_t i = 0; i <= r->steps; ++i) {
        char buffer[kValueTextBytes] = {};
        if (t->format_value(au.runtime, id, r->min + static_cast<double>(i), buffer, kValueTextBytes) == 0) {
            // A value that cannot be formatted gets an empty text, which holds its place so that
            // later texts stay aligned with their values.
            buffer[0] = '\0';
        }
        buffer[kValueTextBytes - 1] = '\0';
        CFStringRef text = make_string(buffer);
        if (text == nullptr) continue;
        CFArrayAppendValue(texts, text);
        CFRelease(text);
    }
    const CFArrayRef out = texts;
    return put(data, io_size, out);
}

OSStatus get_string_from_value(AuInstance& au, AudioUnitScope scope, void* data, UInt32* io_size) noexcept {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (*io_size < sizeof(AudioUnitParameterStringFromValue)) return kAudioUnitErr_InvalidPropertyValue;
    const AuCallbacks* t = table();
    if (!has_runtime(au) || t->format_value == nullptr || t->get_param == nullptr) return kAudioUnitErr_Uninitialized;
    AudioUnitParameterStringFromValue request{};
    std::memcpy(&request, data, sizeof(request));
    // A null inValue asks for the text of the parameter's current value, any other pointer for the
    // text of the value it points to.
    const double value = request.inValue != nullptr ? static_cast<double>(*request.inValue)
                                                    : t->get_param(au.runtime, request.inParamID);
    char buffer[kValueTextBytes] = {};
    if (t->format_value(au.runtime, request.inParamID, value, buffer, kValueTextBytes) == 0) {
        return kAudioUnitErr_InvalidParameter;
    }
    buffer[kValueTextBytes - 1] = '\0';
    request.outString = make_string(buffer);
    if (request.outString == nullptr) return kAudioUnitErr_InvalidParameter;
    // Written back only once everything has succeeded, so on an error the caller's record is
    // unchanged.
    std::memcpy(data, &request, sizeof(request));
    *io_size = sizeof(request);
    return noErr;
}

OSStatus get_value_from_string(AuInstance& au, AudioUnitScope scope, void* data, UInt32* io_size) noexcept {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (*io_size < sizeof(AudioUnitParameterValueFromString)) return kAudioUnitErr_InvalidPropertyValue;
    const AuCallbacks* t = table();
    if (!has_runtime(au) || t->parse_value == nullptr) return kAudioUnitErr_Uninitialized;
    AudioUnitParameterValueFromString request{};
    std::memcpy(&request, data, sizeof(request));
    if (request.inString == nullptr) return kAudioUnitErr_InvalidParameter;
    char text[kParsedTextBytes] = {};
    // Fails when the text does not fit the buffer with its terminator, so the plug-in is not asked
    // to parse a shortened number.
    if (CFStringGetCString(request.inString, text, kParsedTextBytes, kCFStringEncodingUTF8) == 0) {
        return kAudioUnitErr_InvalidParameter;
    }
    double value = 0.0;
    if (t->parse_value(au.runtime, request.inParamID, text, &value) == 0) return kAudioUnitErr_InvalidParameter;
    // Narrowed from double to the 32-bit float that Audio Unit parameters use, so some precision
    // can be lost.
    request.outValue = static_cast<AudioUnitParameterValue>(value);
    std::memcpy(data, &request, sizeof(request));
    *io_size = sizeof(request);
    return noErr;
}

OSStatus get_clump_name(AudioUnitScope scope, void* data, UInt32* io_size) noexcept {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (*io_size < sizeof(AudioUnitParameterNameInfo)) return kAudioUnitErr_InvalidPropertyValue;
    AudioUnitParameterNameInfo request{};
    std::memcpy(&request, data, sizeof(request));
    const char* name = clump_name(request.inID);
    // Covers 0 as well as a number beyond the last group.
    if (name == nullptr) return kAudioUnitErr_InvalidPropertyValue;
    request.outName = make_string(name);
    if (request.outName == nullptr) return kAudioUnitErr_InvalidParameter;
    std::memcpy(data, &request, sizeof(request));
    *io_size = sizeof(request);
    return noErr;
}

// ---- presets ----------------------------------------------------------------------

std::uint32_t au_build_factory_presets(AuInstance& au) noexcept {
    // Built once for each instance; later calls return the stored count, so a change in the
    // plug-in's list is not seen until the presets have been freed. 0 means none, or that the
    // building failed, in which case nothing is stored and the next call tries again.
    if (au.factory_presets != nullptr) return au.factory_preset_count;
    const AuCallbacks* t = table();
    if (!has_runtime(au) || t->factory_preset_count == nullptr) return 0;
    const std::uint32_t n = t->factory_preset_count(au.runtime);
    if (n == 0) return 0;
    auto* presets = static_cast<AUPreset*>(std::calloc(n, sizeof(AUPreset)));
    if (presets == nullptr) return 0;
    // Null callbacks make the array hold plain addresses: it neither retains nor frees the
    // records. They must stay where they are for as long as the array is in use, and so the block
    // is allocated at full size and not moved.
    CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, static_cast<CFIndex>(n), nullptr);
    if (array == nullptr) {
        std::free(presets);
        return 0;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        presets[i].presetNumber = static_cast<SInt32>(i);
        const char* name = t->factory_preset_name != nullptr ? t->factory_preset_name(au.runtime, i) : nullptr;
        presets[i].presetName = make_string(name != nullptr ? name : "Preset");
        // The constant string is retained so that every record owns one reference, and
        // au_free_factory_presets can release them all alike.
        if (presets[i].presetName == nullptr) presets[i].presetName = static_cast<CFStringRef>(CFRetain(CFSTR("Preset")));
        CFArrayAppendValue(array, &presets[i]);
    }
    au.factory_presets = presets;
    au.factory_preset_count = n;
    au.factory_preset_array = array;
    return n;
}

// Drops the array first, because it points into the records, then the names, and last the block
// that holds them. All fields are reset, so a second call does nothing and a later build starts
// afresh.
void au_free_factory_presets(AuInstance& au) noexcept {
    if (au.factory_preset_array != nullptr) CFRelease(au.factory_preset_array);
    au.factory_preset_array = nullptr;
    if (au.factory_presets != nullptr) {
        for (std::uint32_t i = 0; i < au.factory_preset_count; ++i) {
            if (au.factory_presets[i].presetName != nullptr) CFRelease(au.factory_presets[i].presetName);
        }
        std::free(au.factory_presets);
    }
    au.factory_presets = nullptr;
    au.factory_preset_count = 0;
}

OSStatus get_factory_presets(AuInstance& au, AudioUnitScope scope, void* data, UInt32* io_size) noexcept {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (!has_runtime(au)) return kAudioUnitErr_Uninitialized;
    // Comes before the use of factory_preset_array below, which is null until a build has
    // succeeded.
    if (au_build_factory_presets(au) == 0) return kAudioUnitErr_InvalidProperty;
    if (*io_size < sizeof(CFArrayRef)) return kAudioUnitErr_InvalidPropertyValue;
    // Hosts release the array they receive, as they do a freshly made one; the
    // instance keeps its own reference until Close, and the records with it.
    const CFArrayRef out = static_cast<CFArrayRef>(CFRetain(au.factory_preset_array));
    return put(data, io_size, out);
}

OSStatus get_present_preset(const AuInstance& au, AudioUnitScope scope, void* data, UInt32* io_size) noexcept {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (*io_size < sizeof(AUPreset)) return kAudioUnitErr_InvalidPropertyValue;
    AUPreset out = au.present_preset;
    // A user preset set without a name has none; null is not the host's to release.
    if (out.presetName != nullptr) CFRetain(out.presetName);
    // The size was checked before the retain, so this cannot fail and leave the extra reference
    // behind.
    return put(data, io_size, out);
}

OSStatus set_present_preset(AuInstance& au, AudioUnitScope scope, const void* data, UInt32 size) noexcept {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (data == nullptr || size < sizeof(AUPreset)) return kAudioUnitErr_InvalidPropertyValue;
    AUPreset preset{};
    std::memcpy(&preset, data, sizeof(preset));
    CFStringRef name = preset.presetName;
    // Numbers from 0 up name factory presets and are loaded through the plug-in. A negative number
    // is a user preset: only its number and name are recorded here, and no parameter is touched.
    if (preset.presetNumber >= 0) {
        const AuCallbacks* t = table();
        if (!has_runtime(au) || t->factory_preset_load == nullptr) return kAudioUnitErr_InvalidPropertyValue;
        const std::uint32_t number = static_cast<std::uint32_t>(preset.presetNumber);
        // The call both gives the count and makes sure that the records exist for the name lookup
        // below. With 3 presets, 0 to 2 pass; without any the count is 0 and each number is
        // refused.
        if (number >= au_build_factory_presets(au)) return kAudioUnitErr_InvalidPropertyValue;
        if (t->factory_preset_load(au.runtime, number) == 0) return kAudioUnitErr_InvalidPropertyValue;
        if (name == nullptr) name = au.factory_presets[number].presetName;
    }
    // Reached only after a successful load, so a refused preset leaves the old number and name in
    // place and no listener is told.
    rename_preset(au, preset.presetNumber, name);
    notify_property_listeners(au, kAudioUnitProperty_PresentPreset);
    return noErr;
}

// ---- the Cocoa view ---------------------------------------------------------------

bool cocoa_ui_available(const AuInstance& au) noexcept {
    const AuCallbacks* t = table();
    return has_runtime(au) && t->gui_has_editor != nullptr && t->gui_has_editor(au.runtime) != 0;
}

OSStatus get_cocoa_ui(void* data, UInt32* io_size) noexcept {
    if (*io_size < sizeof(AudioUnitCocoaViewInfo)) return kAudioUnitErr_InvalidPropertyValue;
    AudioUnitCocoaViewInfo info{};
    std::memcpy(&info, data, sizeof(info));
    char library[kLibraryPathBytes];
    if (library_path(library)) {
        try {
            // Cuts three components off the file path: /Plug-Ins/X.component/Contents/MacOS/X
            // becomes /Plug-Ins/X.component. It builds a std::string and so can throw, which must
            // be caught here because the function is noexcept.
            const std::string bundle = bundle_path_of(library);
            CFStringRef path = make_string(bundle.c_str());
            if (path != nullptr) {
                info.mCocoaAUViewBundleLocation =
                    CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, 1);
                CFRelease(path);
            }
        } catch (const std::bad_alloc&) {
            // Left as the caller gave it, as without a path.
        }
    }
    // The name of the class the host looks up in the bundle to make the view. The host receives
    // this reference along with the one to the location.
    info.mCocoaAUViewClass[0] = make_string(view_factory_class_name());
    std::memcpy(data, &info, sizeof(info));
    *io_size = sizeof(info);
    return noErr;
}

// ---- MIDI -------------------------------------------------------------------------

OSStatus get_midi_output_info(AudioUnitScope scope, void* data, UInt32* io_size) noexcept {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (*io_size < sizeof(CFArrayRef)) return kAudioUnitErr_InvalidPropertyValue;
    const void* names[] = {CFSTR("Plarn MIDI Out")};
    // Constant names, but a new array for each call, so the receiver can release it. Its one entry
    // stands for one MIDI output.
    const CFArrayRef out = CFArrayCreate(kCFAllocatorDefault, names, 1, &kCFTypeArrayCallBacks);
    if (out == nullptr) return kAudio_MemFullError;
    return put(data, io_size, out);
}

// A status of 0 marks a parameter without a binding. get_midi_mappings skips the same records, so
// this count matches the number it writes.
std::uint32_t midi_binding_count() noexcept {
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < param_count(); ++i) n += g_param_descriptors[i].midi_status != 0 ? 1 : 0;
    return n;
}

OSStatus get_midi_mappings(AudioUnitScope scope, void* data, UInt32* io_size) noexcept {
    const std::uint32_t n = midi_binding_count();
    // Tested before the scope, so a plug-in without bindings reports the property as missing in
    // whatever scope it is asked for.
    if (n == 0) return kAudioUnitErr_InvalidProperty;
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    // The buffer must hold the whole list; a shorter one gets an error and not the first few
    // entries.
    if (*io_size < n * sizeof(AUParameterMIDIMapping)) return kAudioUnitErr_InvalidPropertyValue;
    auto* out = static_cast<unsigned char*>(data);
    std::uint32_t k = 0;
    for (std::uint32_t i = 0; i < param_count(); ++i) {
        const AuParamRecord& r = g_param_descriptors[i];
        if (r.midi_status == 0) continue;
        AUParameterMIDIMapping m{};
        m.mScope = kAudioUnitScope_Global;
        m.mParameterID = r.id;
        // A negative channel means any channel, and the status goes out as it is with the flag
        // set. Otherwise the channel fills the low four bits: status 0xB0 with channel 2 gives
        // 0xB2.
        if (r.midi_channel < 0) {
            m.mFlags = kAUParameterMIDIMapping_AnyChannelFlag;
            m.mStatus = r.midi_status;
        } else {
            m.mStatus = static_cast<UInt8>(r.midi_status | (r.midi_channel & 0x0F));
        }
        m.mData1 = r.midi_data1;
        // k counts the records written and not the parameters seen, so the entries stay packed
        // when unbound parameters lie between them.
        std::memcpy(out + sizeof(m) * k++, &m, sizeof(m));
    }
    *io_size = n * static_cast<UInt32>(sizeof(AUParameterMIDIMapping));
    return noErr;
}

}  // namespace plarn::au
