#pragma once
// Reading a whole preset file. Only regular files are read: a FIFO would block the
// listing forever and a device such as /dev/zero would never end, and both can sit
// in a preset folder under a preset's name (directly or through a link).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace plarn::presets::detail {

// The file's bytes, or nothing when it cannot be opened or read or is not a
// regular file (links followed).
// [main-thread]
std::optional<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& file);

}  // namespace plarn::presets::detail
