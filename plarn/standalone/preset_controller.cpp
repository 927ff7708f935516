/*
 * Turns a menu label, a step or a save key into a library action and tracks which preset is
 * current. The actions are callbacks in a state that copies of the controller share, which is how
 * const methods can change the current URI. That URI moves only after a callback reports success.
 * The list is fetched afresh, so the URI may have left it, and the lookups allow for that.
 */
#include "plarn/standalone/preset_controller.hpp"

#include "plarn/utils/safe_filename.hpp"

namespace plarn::standalone {

PresetEntry preset_entry(const PresetRef& ref) {
    PresetEntry entry;
    entry.label = ref.category ? *ref.category + " / " + ref.name : ref.name;
    entry.uri = ref.uri;
    entry.name = ref.name;
    entry.category = ref.category;
    return entry;
}

std::optional<std::string> PresetController::current_name() const {
    if (!inner_->current) return std::nullopt;
    for (const PresetEntry& entry : inner_->list()) {
        if (entry.uri == *inner_->current) return entry.name;
    }
    return std::nullopt;
}

std::string PresetController::save_menu_title() const {
    const std::optional<std::string> name = current_name();
    if (!name) return "Save Preset";
    return "Save Preset (" + safe_filename(*name) + "." + inner_->extension + ")";
}

void PresetController::load_by_label(std::string_view label) const {
    for (const PresetEntry& entry : inner_->list()) {
        // Labels need not be unique; the first match decides, and a failed load does not try a
        // later one.
        if (entry.label != label) continue;
        if (inner_->load(entry.uri)) inner_->current = entry.uri;
        return;
    }
}

void PresetController::step(int delta) const {
    const std::vector<PresetEntry> entries = inner_->list();
    if (entries.empty()) return;
    const auto n = static_cast<long long>(entries.size());
    // Used when there is no current preset or it has left the list: forward starts at the first
    // entry, backward at the last.
    long long target = delta < 0 ? n - 1 : 0;
    if (inner_->current) {
        for (long long i = 0; i < n; ++i) {
            if (entries[static_cast<std::size_t>(i)].uri == *inner_->current) {
                // The remainder of a negative number is negative in C++, hence the second wrap:
                // with n = 3, i = 0 and delta = -1, -1 becomes 2.
                target = ((i + delta) % n + n) % n;
                break;
            }
        }
    }
    const std::string uri = entries[static_cast<std::size_t>(target)].uri;
    if (inner_->load(uri)) inner_->current = uri;
}

void PresetController::save() const {
    const std::optional<std::string> name = current_name();
    if (!name) {
        save_as();
        return;
    }
    PresetMeta meta;
    meta.name = *name;
    for (const PresetEntry& entry : inner_->list()) {
        // Dereferencing is sound here because current_name() gave a name, which it does only with
        // a current URI set.
        if (entry.uri == *inner_->current) {
            meta.category = entry.category.value_or("");
            break;
        }
    }
    if (auto uri = inner_->save(meta)) inner_->current = std::move(*uri);
}

void PresetController::save_as() const {
    // A cancelled or failed save-as yields no URI, and the current preset stays.
    if (auto uri = inner_->save_as()) inner_->current = std::move(*uri);
}

namespace presets {

void carry_over_user_meta(const PresetStore& store, PresetMeta& meta) {
    // The same match the store makes when it picks the file to rewrite.
    for (const PresetRef& ref : store.enumerate()) {
        // No category and an empty one count as equal, since the metadata holds a plain string.
        if (ref.scope != PresetScope::User || ref.name != meta.name || ref.category.value_or("") != meta.category) {
            continue;
        }
        // Only empty fields are filled, so a value the caller set wins; the default mark can be
        // gained here but not lost.
        if (meta.author.empty()) meta.author = ref.author.value_or("");
        if (meta.comment.empty()) meta.comment = ref.comment.value_or("");
        if (meta.tags.empty()) meta.tags = ref.tags;
        meta.is_default = meta.is_default || ref.is_default;
        return;
    }
}

SaveDialogRequest save_as_request(const PluginIdentity& identity, const std::optional<std::filesystem::path>& folder) {
    SaveDialogRequest request;
    request.title = "Save preset for " + identity.name;
    request.extension = identity.preset_extension;
    request.filter_name = identity.preset_extension == "plarnpreset" ? "plarn preset" : identity.vendor + " preset";
    request.suggested_name = "Preset." + identity.preset_extension;
    request.start_folder = folder;
    return request;
}

}  // namespace presets
}  // namespace plarn::standalone
