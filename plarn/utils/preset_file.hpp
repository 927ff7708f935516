#pragma once
// The "PLPS" preset file: a key=value text header and the state envelope.
// Layout (little-endian, packed): "PLPS", version 1, H (u32), H header bytes,
// S (u64), S state bytes. No file I/O here: bytes in, bytes out.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plarn/utils/result.hpp"

namespace plarn {

struct PresetMeta {
    std::string uuid{};
    std::string name{};
    std::string category{};
    std::string author{};
    std::string comment{};
    std::vector<std::string> tags{};
    bool is_default = false;

    bool operator==(const PresetMeta&) const = default;
};

// A read preset; `state` views the buffer given to read_preset_file.
struct PresetFile {
    PresetMeta meta;
    std::span<const std::uint8_t> state;
};

namespace preset {

inline constexpr std::uint32_t kMagic = 0x53504C50;  // "PLPS" read little-endian
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::string_view kDefaultExtension = "plarnpreset";

// [any-thread]
std::vector<std::uint8_t> write_preset_file(const PresetMeta& meta, std::span<const std::uint8_t> state);

// Nothing when the bytes are not a version-1 preset file; the header's content
// never makes it fail, only its structure.
// [any-thread]
std::optional<PresetFile> read_preset_file(std::span<const std::uint8_t> bytes);

// The extension without leading dots, or the error text.
// [any-thread]
presets::Result<std::string, std::string> validate_preset_ext(std::string_view ext);

}  // namespace preset
}  // namespace plarn
