#pragma once
// Replacing a file below a folder without leaving that folder: the bytes go to a
// temporary file beside the target, which is then renamed over it, so a crash
// mid-write leaves the old file whole; and the target, with every link on its way
// resolved, must still lie inside the folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace plarn::presets::detail {

// True when `p` starts, component by component, with `prefix` (lexically).
// [any-thread]
bool path_starts_with(const std::filesystem::path& p, const std::filesystem::path& prefix);

// Where a write to `target` would land once links are resolved, or nothing when
// that place is outside `root` (or cannot be resolved). The parent folder of
// `target` must exist.
// [main-thread]
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& root,
                                                    const std::filesystem::path& target);

// Writes `bytes` to `target` (replacing it), creating missing parent folders
// first when `create_parents` is set. Returns the system's error text on failure.
// [main-thread]
std::optional<std::string> write_inside(const std::filesystem::path& root, const std::filesystem::path& target,
                                        std::span<const std::uint8_t> bytes, bool create_parents);

}  // namespace plarn::presets::detail
