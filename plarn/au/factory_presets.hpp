#pragma once
// The preset files shipped inside the component bundle, offered to the host as its
// factory presets. One list per process, built by the first caller from the bundle's
// folder as it is then and never changed or freed, so the names it hands out stay
// valid for the process.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plarn/plugin/plugin_identity.hpp"

namespace plarn::au {

struct FactoryPresetEntry {
    std::filesystem::path path;
    // "{category}/{name}" when the preset has a category, else its name.
    std::string display_name;
};

// [main-thread] The factory folder of a library at `library_file`: the first
// directory of <dir>/../Resources/Presets (a bundle's Contents/Resources/Presets
// when the library sits in Contents/MacOS), <dir>/Resources/Presets and
// <dir>/Presets; none when no candidate is a directory.
std::optional<std::filesystem::path> factory_folder(const std::filesystem::path& library_file);

// [main-thread] The presets of `identity` in `folder`: the preset store's walk for
// the factory scope, presets marked default first (the walk's order otherwise), and
// entries without a path or whose name holds a NUL left out.
std::vector<FactoryPresetEntry> list_factory_presets(const std::filesystem::path& folder,
                                                     const PluginIdentity& identity);

// [any-thread] The process-wide list, found next to the file of the library this
// code is linked into (dladdr); empty when that file cannot be found, its path is not
// UTF-8, or there is no factory folder. Concurrent first callers wait for one
// builder; the identity of the first call is the one used.
const std::vector<FactoryPresetEntry>& factory_presets(const PluginIdentity& identity);

}  // namespace plarn::au
