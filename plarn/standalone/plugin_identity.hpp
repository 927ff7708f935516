#pragma once
// What the standalone needs to know of a product beyond its PluginLogic64 type:
// the names shown in messages and used for the preset library, and the identity
// hash that marks its state envelopes and preset files.
#include <cstdint>
#include <string>
#include <string_view>

namespace plarn::standalone {

// [any-thread] 64-bit FNV-1a over the bytes of `text`.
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

    // [any-thread]
    std::uint64_t plugin_id() const noexcept { return fnv1a64(identifier); }
};

}  // namespace plarn::standalone
