#pragma once
// The properties whose values are CoreFoundation objects or carry them (ClassInfo,
// parameter descriptions and texts, presets, the Cocoa view, MIDI output names and
// mappings), served for au_properties.cpp, which has already checked the property
// id and the null pointers. Every function runs on the host's calling thread
// (normally the main thread) and hands the host what CF rules say it owns: a Create
// or Copy result the host releases (dictionaries, arrays, names, texts).
//
// A failure changes nothing, with two exceptions the host relies on: a ClassInfo
// whose name is valid renames the preset even when its state is missing or does not
// load, and a failed state load still answers noErr.
#include <cstdint>
#include <string>
#include <string_view>

#include "plarn/au/au_component.hpp"

namespace plarn::au {

OSStatus get_class_info(AuInstance& au, void* data, UInt32* io_size) noexcept;
OSStatus set_class_info(AuInstance& au, const void* data, UInt32 size) noexcept;

OSStatus get_parameter_info(AudioUnitElement id, void* data, UInt32* io_size) noexcept;
OSStatus get_value_strings(AuInstance& au, AudioUnitScope scope, AudioUnitElement id, void* data,
                           UInt32* io_size) noexcept;
OSStatus get_string_from_value(AuInstance& au, AudioUnitScope scope, void* data, UInt32* io_size) noexcept;
OSStatus get_value_from_string(AuInstance& au, AudioUnitScope scope, void* data, UInt32* io_size) noexcept;
OSStatus get_clump_name(AudioUnitScope scope, void* data, UInt32* io_size) noexcept;

OSStatus get_present_preset(const AuInstance& au, AudioUnitScope scope, void* data, UInt32* io_size) noexcept;
OSStatus set_present_preset(AuInstance& au, AudioUnitScope scope, const void* data, UInt32 size) noexcept;
OSStatus get_factory_presets(AuInstance& au, AudioUnitScope scope, void* data, UInt32* io_size) noexcept;
// The instance's AUPreset records, built from the runtime's list on first need (an
// empty list builds nothing, so the next request asks again); their count.
std::uint32_t au_build_factory_presets(AuInstance& au) noexcept;
// Releases the records, their names and the array that points at them.
void au_free_factory_presets(AuInstance& au) noexcept;

bool cocoa_ui_available(const AuInstance& au) noexcept;
OSStatus get_cocoa_ui(void* data, UInt32* io_size) noexcept;

OSStatus get_midi_output_info(AudioUnitScope scope, void* data, UInt32* io_size) noexcept;
// Records with a MIDI binding; 0 also without parameter records.
std::uint32_t midi_binding_count() noexcept;
OSStatus get_midi_mappings(AudioUnitScope scope, void* data, UInt32* io_size) noexcept;

// Clump numbering over the parameter records' groups: 0 for a null or empty group,
// else 1 + the distinct non-empty groups first seen before it. The name of clump n,
// or null for 0 and past the count.
std::uint32_t clump_id_of(const char* group) noexcept;
const char* clump_name(std::uint32_t clump) noexcept;

// The bundle a library file sits in (bundle/Contents/MacOS/file): the path with its
// last three components cut; "/" when it has fewer to cut.
std::string bundle_path_of(std::string_view library_path);

// The Objective-C class of the view factory, named for this product.
const char* view_factory_class_name() noexcept;

}  // namespace plarn::au
