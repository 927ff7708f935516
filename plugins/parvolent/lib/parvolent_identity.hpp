#pragma once
// The product's identity, the one every host reads. The identifier is hashed into
// the plug-in id that every state and preset of the product carries, so it must
// never change.
#include "plarn/plugin/plugin_identity.hpp"

namespace parvolent {

inline constexpr const char* kIdentifier = "com.tolvane.parvolent";

// [any-thread]
inline plarn::PluginIdentity identity() {
    plarn::PluginIdentity id;
    id.name = "Parvolent";
    id.vendor = "Tolvane";
    id.identifier = kIdentifier;
    id.preset_extension = "tolvanepreset";
    id.preset_folder = "tolvane/parvolent";
    id.midi_input_ports = 1;
    id.version = "1.0.0";
    id.category = "Dynamics";
    id.au_type = "aumf";
    id.au_subtype = "Pvnt";
    id.au_manufacturer = "Tlvn";
    return id;
}

inline constexpr std::uint64_t kPluginId = plarn::fnv1a64("com.tolvane.parvolent");

}  // namespace parvolent
