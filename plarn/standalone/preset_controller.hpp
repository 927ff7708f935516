#pragma once
// The object behind the Presets menu and the window's save keys: it remembers
// the current preset, steps through the list, loads by menu label, saves over the
// current preset and runs save-as. The library is walked again on every call.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plarn/core/poison_mutex.hpp"
#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/plugin/plugin_identity.hpp"
#include "plarn/standalone/save_dialog.hpp"
#include "plarn/standalone/standalone_presets.hpp"
#include "plarn/standalone/verbose.hpp"
#include "plarn/utils/preset_store.hpp"
#include "plarn/utils/state.hpp"

namespace plarn::standalone {

// The plug-in instance as the standalone's threads share it.
template <PluginLogic64 P>
using SharedPlugin = std::shared_ptr<PoisonMutex<PluginInstance<P>>>;

struct PresetEntry {
    std::string label;  // "{category} / {name}", or the name alone
    std::string uri;
    std::string name;
    std::optional<std::string> category;

    bool operator==(const PresetEntry&) const = default;
};

// [any-thread]
PresetEntry preset_entry(const PresetRef& ref);

struct PresetControllerInner {
    std::function<std::vector<PresetEntry>()> list;
    std::function<bool(const std::string& text)> load;
    std::function<std::optional<std::string>(const PresetMeta& meta)> save;
    std::function<std::optional<std::string>()> save_as;
    std::string extension;
    std::optional<std::string> current;
};

// A handle: copies share one controller. Main thread only.
class PresetController {
public:
    explicit PresetController(PresetControllerInner inner)
        : inner_(std::make_shared<PresetControllerInner>(std::move(inner))) {}

    // [main-thread] The first entry with exactly this label; nothing when none.
    void load_by_label(std::string_view label) const;
    // [main-thread] The current preset's name while it is still in the library.
    std::optional<std::string> current_name() const;
    // [main-thread] "Save Preset", or "Save Preset ({file-safe name}.{ext})".
    std::string save_menu_title() const;
    // [main-thread] Over the current preset, or save-as when there is none.
    void save() const;
    // [main-thread]
    void save_as() const;
    // [main-thread] +1 next, -1 previous, wrapping around the list.
    void step(int delta) const;
    // [main-thread] URI of the current preset.
    std::optional<std::string> current() const { return inner_->current; }
    // [main-thread] The preset list as it is now (the menu's Load submenu).
    std::vector<PresetEntry> entries() const { return inner_->list(); }

private:
    std::shared_ptr<PresetControllerInner> inner_;
};

namespace presets {

// [main-thread] A user preset's author, comment, tags and default mark carried
// into `meta` when saving will rewrite that preset, so that saving over it keeps
// what only its file holds.
void carry_over_user_meta(const PresetStore& store, PresetMeta& meta);

// [main-thread] The save-as dialog's request for this product.
SaveDialogRequest save_as_request(const PluginIdentity& identity, const std::optional<std::filesystem::path>& folder);

// [main-thread] Builds the controller over the shared instance. `folder` is the
// --presets-dir folder (it only changes where factory presets come from when
// listing and loading); saving always opens the library without it.
template <PluginLogic64 P>
PresetController setup_preset_controller(SharedPlugin<P> plugin, std::optional<std::string> folder,
                                         PluginIdentity identity, std::shared_ptr<SaveDialog> dialog) {
    auto shared_identity = std::make_shared<const PluginIdentity>(std::move(identity));
    PresetControllerInner inner;

    inner.list = [shared_identity, folder]() {
        std::vector<PresetEntry> entries;
        for (const PresetRef& ref : open_store(*shared_identity, folder).enumerate()) {
            entries.push_back(preset_entry(ref));
        }
        return entries;
    };

    inner.load = [shared_identity, folder, plugin](const std::string& text) {
        const PresetStore store = open_store(*shared_identity, folder);
        auto guard = plugin->lock();
        if (guard.poisoned()) {
            print_error("could not lock plugin to load preset\n");
            return false;
        }
        return load_library_preset(store, *guard, text);
    };

    // Values and the snapshot under the lock; files are written after it is released.
    struct Collected {
        std::vector<std::uint32_t> ids;
        std::vector<double> values;
        std::vector<std::uint8_t> custom;
    };
    const auto collect = [plugin]() -> std::optional<Collected> {
        auto guard = plugin->lock();
        if (guard.poisoned()) return std::nullopt;
        CollectedValues values = guard->params->collect_values();
        std::optional<std::vector<std::uint8_t>> snapshot = guard->snapshot_slot->read_offthread();
        return Collected{std::move(values.ids), std::move(values.values),
                         snapshot ? std::move(*snapshot) : std::vector<std::uint8_t>{}};
    };

    inner.save = [shared_identity, collect](const PresetMeta& meta) -> std::optional<std::string> {
        const PresetStore store = open_store(*shared_identity, std::nullopt);
        const std::optional<Collected> collected = collect();
        if (!collected) return std::nullopt;
        std::vector<std::pair<std::uint32_t, double>> pairs;
        const std::size_t n = std::min(collected->ids.size(), collected->values.size());
        pairs.reserve(n);
        for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(collected->ids[i], collected->values[i]);
        PresetMeta full = meta;
        carry_over_user_meta(store, full);
        auto saved = store.save(std::move(full), pairs, collected->custom);
        if (!saved) {
            print_error("failed to save preset: " + saved.error().text() + "\n");
            return std::nullopt;
        }
        print_status("saved preset \"" + saved.value().name + "\" -> " + saved.value().path.string() + "\n");
        return saved.value().uri;
    };

    const std::optional<std::filesystem::path> user_folder = plarn::presets::user_preset_root(
        shared_identity->vendor, shared_identity->name, shared_identity->preset_folder);

    inner.save_as = [shared_identity, collect, user_folder, dialog]() -> std::optional<std::string> {
        const std::optional<Collected> collected = collect();
        if (!collected) return std::nullopt;
        const std::vector<std::uint8_t> state =
            state::serialize_state(shared_identity->plugin_id(), collected->ids, collected->values, collected->custom, {});
        if (user_folder) {
            std::error_code ec;
            std::filesystem::create_directories(*user_folder, ec);
        }
        const std::optional<std::filesystem::path> chosen =
            dialog->run(save_as_request(*shared_identity, user_folder));
        if (!chosen) return std::nullopt;
        const std::optional<std::string> name = write_preset_at(*chosen, state);
        if (!name) return std::nullopt;
        const std::optional<PresetRef> found = open_store(*shared_identity, std::nullopt).find(*name);
        if (!found || found->scope != PresetScope::User) return std::nullopt;
        return found->uri;
    };

    inner.extension = shared_identity->preset_extension;
    return PresetController(std::move(inner));
}

}  // namespace presets
}  // namespace plarn::standalone
