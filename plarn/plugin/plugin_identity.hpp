#pragma once
// What every host needs to know of a product beyond its PluginLogic64 type: the
// names shown in messages and used for the preset library and for host
// registration, and the identity hash that marks its state envelopes and preset
// files. The hash follows from the identifier alone, so a product that keeps its
// identifier keeps loading every state and preset it ever saved.
#include <cstdint>
#include <string>
#include <string_view>

namespace plarn {

// [any-thread] 64-bit FNV-1a over the bytes of `text` (no terminator); the empty
// text gives the offset basis.
constexpr std::uint64_t fnv1a64(std::string_view text) noexcept {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : text) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

struct PluginIdentity {
    std::string name;            // shown in messages, and the preset library's plug-in
    std::string vendor;
    std::string identifier;      // reverse-domain text hashed into the plug-in id
    std::string preset_extension;
    std::string preset_folder;   // user preset folder below Library/Audio/Presets
    std::uint32_t midi_input_ports = 0;
    std::string version;         // "major.minor.patch"
    std::string category;        // the host's category word
    // Audio Unit component FourCC texts, four bytes each.
    std::string au_type;
    std::string au_subtype;
    std::string au_manufacturer;

    // [any-thread]
    std::uint64_t plugin_id() const noexcept { return fnv1a64(identifier); }
};

}  // namespace plarn
