#pragma once
// The standalone's side of presets and state files: the library opened for the
// product, the --list-presets listing, and applying --state and --preset to an
// instance. The library itself prints nothing; every message is printed here.
// Everything runs on the main thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/plugin/plugin_logic.hpp"
#include "plarn/standalone/cli.hpp"
#include "plarn/plugin/plugin_identity.hpp"
#include "plarn/standalone/verbose.hpp"
#include "plarn/utils/preset_file.hpp"
#include "plarn/utils/preset_store.hpp"
#include "plarn/utils/state.hpp"

namespace plarn::standalone {

// How apply_state_blob ended.
struct StateBlobOutcome {
    enum class Kind { Applied, Refused, AppliedWithError };
    Kind kind = Kind::Refused;
    std::string error;  // the plug-in's load_state text, for AppliedWithError
};

namespace presets {

// [main-thread] The folder of factory presets installed with the program:
// Resources/Presets in the folder above the executable's (an application
// bundle's Contents), else "<executable name>.presets" beside it.
std::optional<std::filesystem::path> installed_factory_root();

// [main-thread] The product's library. `folder`, when it names an existing
// folder, is the factory root; it never moves the user folder.
PresetStore open_store(const PluginIdentity& identity, const std::optional<std::string>& folder);

// [main-thread] The --list-presets listing on standard output; with no presets,
// says so on standard error (and where user presets would live).
void list_presets(const PluginIdentity& identity, const std::optional<std::string>& folder);

// [main-thread] Writes a new preset file at `path` (replacing any file there)
// holding `state`; the preset's name is the file name without its extension.
// Answers that name, or nothing after printing why the write failed.
std::optional<std::string> write_preset_at(const std::filesystem::path& path, std::span<const std::uint8_t> state);

// [main-thread] The bytes of a whole file, or the system's reason.
struct FileBytes {
    std::optional<std::vector<std::uint8_t>> bytes;
    std::string error;
};
FileBytes read_whole_file(const std::filesystem::path& path);

// [main-thread] The scope label and category columns of one listing line.
std::string listing_line(const PresetRef& ref);

// [main-thread] Applies an accepted parsed preset state: values in saved order,
// smoothers snapped, then the custom blob (a non-empty one) through load_state.
template <PluginLogic64 P>
void apply_preset_state(PluginInstance<P>& instance, const state::ParsedState& parsed) {
    for (const auto& [id, value] : parsed.values) instance.params->set_plain(id, value);
    instance.params->snap_smoothers();
    if (parsed.custom_state && !parsed.custom_state->empty()) {
        // A preset whose extra bytes the plug-in rejects still gives its values.
        (void)instance.logic.load_state(*parsed.custom_state);
        instance.logic.state_changed();
        instance.publishing.marker.reset();
    }
}

// [main-thread] Finds `text` (URI, uuid or name) in the library and applies it;
// false after printing why not.
template <PluginLogic64 P>
bool load_library_preset(const PresetStore& store, PluginInstance<P>& instance, std::string_view text) {
    const std::optional<PresetRef> found = store.find(text);
    if (!found) {
        print_error("no preset matching " + debug_quote(text) + "\n");
        return false;
    }
    // A factory file without a uuid has a URI that finds nothing; it is still the
    // preset the name found, so it is read from its own path.
    if (found->uuid.empty()) {
        const auto parsed = plarn::presets::load_preset_file(found->path, store.plugin_id);
        if (!parsed) {
            print_error("failed to load preset " + debug_quote(found->name) + ": " +
                        PresetError(PresetError::Kind::MalformedState).text() + "\n");
            return false;
        }
        apply_preset_state(instance, *parsed);
    } else {
        auto loaded = store.load(found->uri);
        if (!loaded) {
            print_error("failed to load preset " + debug_quote(found->name) + ": " + loaded.error().text() + "\n");
            return false;
        }
        apply_preset_state(instance, loaded.value());
    }
    print_status("loaded preset \"" + found->name + "\" (" + std::string(scope_label(found->scope)) + ")\n");
    return true;
}

// [main-thread] A state envelope of this plug-in: values set (smoothers are left
// to the caller), then the custom blob through load_state.
template <PluginLogic64 P>
StateBlobOutcome apply_state_blob(PluginInstance<P>& instance, std::span<const std::uint8_t> bytes,
                                  std::uint64_t plugin_id) {
    const state::ParseOutcome outcome = state::parse_state(bytes, plugin_id);
    const state::ParsedState* parsed = state::accepted_state(outcome);
    if (parsed == nullptr) return StateBlobOutcome{StateBlobOutcome::Kind::Refused, {}};
    for (const auto& [id, value] : parsed->values) instance.params->set_plain(id, value);
    if (!parsed->custom_state) return StateBlobOutcome{StateBlobOutcome::Kind::Applied, {}};
    const LoadStateResult result = instance.logic.load_state(*parsed->custom_state);
    instance.logic.state_changed();
    instance.publishing.marker.reset();
    if (!result.ok()) return StateBlobOutcome{StateBlobOutcome::Kind::AppliedWithError, result.message()};
    return StateBlobOutcome{StateBlobOutcome::Kind::Applied, {}};
}

// [main-thread] --state: a preset file's embedded state, or the file itself as a
// state envelope. Every failure is printed and none is fatal.
template <PluginLogic64 P>
void load_state_file(PluginInstance<P>& instance, const std::filesystem::path& path, const PluginIdentity& identity) {
    const std::string shown = path.string();
    FileBytes file = read_whole_file(path);
    if (!file.bytes) {
        print_error("failed to read state " + shown + ": " + file.error + "\n");
        return;
    }
    std::vector<std::uint8_t> bytes;
    if (const auto preset = plarn::preset::read_preset_file(*file.bytes)) {
        bytes.assign(preset->state.begin(), preset->state.end());
    } else {
        bytes = std::move(*file.bytes);
    }
    const StateBlobOutcome outcome = apply_state_blob(instance, bytes, identity.plugin_id());
    switch (outcome.kind) {
        case StateBlobOutcome::Kind::Refused:
            print_error(shown + " doesn't look like a state file for " + identity.name +
                        " (wrong magic / version / plugin ID)\n");
            break;
        case StateBlobOutcome::Kind::AppliedWithError:
            print_error(shown + " parsed but " + identity.name + "'s load_state rejected the extra bytes: " +
                        outcome.error + "\n");
            break;
        case StateBlobOutcome::Kind::Applied:
            print_status("loaded state from " + shown + "\n");
            break;
    }
}

// [main-thread] What audio start does with --state and --preset before the
// instance is shared: the state file first, then the preset, then the smoothers
// snapped so that the loaded values take effect without a ramp.
template <PluginLogic64 P>
void apply_launch_state(PluginInstance<P>& instance, const Cli& cli, const PluginIdentity& identity) {
    if (cli.state) load_state_file(instance, std::filesystem::path(*cli.state), identity);
    if (cli.preset) {
        const PresetStore store = open_store(identity, cli.presets_dir);
        (void)load_library_preset(store, instance, *cli.preset);
    }
    instance.params->snap_smoothers();
}

}  // namespace presets
}  // namespace plarn::standalone
