/*
 * Builds the host's list of factory presets by starting from the library's own file on disk. That
 * path leads to a preset folder, the preset store walks the folder, and the refs it returns are
 * reordered, filtered and given display names. factory_presets runs these steps once behind a flag
 * shared by all callers, while the other public functions keep no state. A step that finds nothing
 * leaves the list empty.
 */
#include "plarn/au/factory_presets.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "plarn/utils/preset_store.hpp"
#include "plarn/utils/utf8.hpp"

namespace plarn::au {

namespace {

// The error_code overload answers false for a missing or unreadable path instead of throwing, so
// the search can go on to the next candidate.
bool is_dir(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::optional<std::filesystem::path> this_library_file() {
    Dl_info info{};
    // The address belongs to a function linked into this library, so dladdr names this library's
    // file and not the host's executable.
    if (dladdr(reinterpret_cast<const void*>(&factory_folder), &info) == 0 || info.dli_fname == nullptr) {
        return std::nullopt;
    }
    const std::string_view name(info.dli_fname);
    if (name.empty() || !utf8::is_valid(name)) return std::nullopt;
    return std::filesystem::path(std::string(name));
}

}  // namespace

std::optional<std::filesystem::path> factory_folder(const std::filesystem::path& library_file) {
    const std::filesystem::path dir = library_file.parent_path();
    const std::filesystem::path candidates[] = {
        dir.parent_path() / "Resources" / "Presets",
        dir / "Resources" / "Presets",
        dir / "Presets",
    };
    for (const auto& candidate : candidates) {
        if (is_dir(candidate)) return candidate;
    }
    return std::nullopt;
}

std::vector<FactoryPresetEntry> list_factory_presets(const std::filesystem::path& folder,
                                                     const PluginIdentity& identity) {
    std::vector<PresetRef> refs = presets::enumerate_scope_with_ext(
        folder, PresetScope::Factory, identity.vendor, identity.name, identity.plugin_id(), identity.preset_extension);
    // Stable, so both groups keep their order: a, b (default), c, d (default) becomes b, d, a, c.
    std::stable_partition(refs.begin(), refs.end(), [](const PresetRef& ref) { return ref.is_default; });
    std::vector<FactoryPresetEntry> entries;
    entries.reserve(refs.size());
    for (const PresetRef& ref : refs) {
        if (ref.path.empty()) continue;
        std::string name = ref.category ? *ref.category + "/" + ref.name : ref.name;
        // Read as a C string, such a name would end early at the NUL.
        if (name.find('\0') != std::string::npos) continue;
        entries.push_back(FactoryPresetEntry{ref.path, std::move(name)});
    }
    return entries;
}

const std::vector<FactoryPresetEntry>& factory_presets(const PluginIdentity& identity) {
    static std::once_flag once;
    static std::vector<FactoryPresetEntry>* list = nullptr;
    // An exception leaving call_once would make the next caller build again; the catch inside
    // makes the first result final, even an empty one.
    std::call_once(once, [&] {
        auto built = std::make_unique<std::vector<FactoryPresetEntry>>();
        try {
            if (auto file = this_library_file()) {
                if (auto folder = factory_folder(*file)) *built = list_factory_presets(*folder, identity);
            }
        } catch (...) {
            // An unreadable folder shrinks the list, down to empty.
            built->clear();
        }
        // Kept for the process: the host holds the names.
        list = built.release();
    });
    return *list;
}

}  // namespace plarn::au
