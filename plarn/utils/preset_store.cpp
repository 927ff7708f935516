/*
 * Lists, finds, loads and saves the presets of one plug-in. The listing is the core: find searches
 * the sorted list, load takes its path from find, and save looks in the list for a user preset to
 * overwrite. Listing can also write, because user files without a uuid are rewritten with a fresh
 * one on the way.
 */
#include "plarn/utils/preset_store.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "plarn/utils/contained_write.hpp"
#include "plarn/utils/read_file.hpp"
#include "plarn/utils/safe_filename.hpp"

namespace plarn {
namespace fs = std::filesystem;

namespace {

// Gives a listed user file without a uuid its own: the rewrite goes through a
// temporary file and never leaves the user folder. Any failure leaves the file
// as it was and the preset without uuid.
void backfill_uuid(const PresetStore& store, PresetRef& ref) {
    const std::optional<fs::path> real = presets::detail::resolve_inside(*store.user_root, ref.path);
    if (!real) {
        return;
    }
    // parsed->state views this buffer, so it has to live until write_preset_file has built the new
    // bytes.
    const auto bytes = presets::detail::read_regular_file(*real);
    if (!bytes) {
        return;
    }
    auto parsed = preset::read_preset_file(*bytes);
    if (!parsed) {
        return;
    }
    // Empty at the walk but set now: another path to the same file (a link inside
    // the folder) was given its uuid a moment ago.
    if (parsed->meta.uuid.empty()) {
        parsed->meta.uuid = presets::mint_uuid();
        const std::vector<std::uint8_t> rewritten = preset::write_preset_file(parsed->meta, parsed->state);
        // A returned value is the error. Leaving here keeps ref without a uuid, so the list shows
        // no uuid that is missing on disk.
        if (presets::detail::write_inside(*store.user_root, *real, rewritten, false)) {
            return;
        }
    }
    // Reached after a rewrite and also when the file already had its uuid. The URI is rebuilt
    // because read_preset_ref made it from the empty uuid.
    ref.uuid = parsed->meta.uuid;
    ref.uri = presets::preset_uri(store.vendor, store.plugin, ref.uuid);
}

}  // namespace

// user_root is computed from the members vendor and plugin, not from the moved-from parameters.
// That works because the class declares both before user_root; members are initialised in
// declaration order.
PresetStore::PresetStore(std::string vendor_name, std::string plugin_name, std::uint64_t id,
                         std::optional<std::string> user_dir_override)
    : vendor(std::move(vendor_name)),
      plugin(std::move(plugin_name)),
      extension(preset::kDefaultExtension),
      user_root(presets::user_preset_root(vendor, plugin, user_dir_override)),
      plugin_id(id) {}

std::vector<PresetRef> PresetStore::enumerate() const {
    std::vector<PresetRef> all;
    if (user_root) {
        // Packs lie below the user root, so one walk covers both scopes; entries under "packs" are
        // relabelled in the loop.
        all = presets::enumerate_scope_with_ext(*user_root, PresetScope::User, vendor, plugin, plugin_id, extension);
        const fs::path packs = *user_root / "packs";
        for (PresetRef& ref : all) {
            if (ref.uuid.empty()) {
                backfill_uuid(*this, ref);
            }
            if (presets::detail::path_starts_with(ref.path, packs)) {
                ref.scope = PresetScope::Pack;
            }
        }
    }
    if (factory_root) {
        auto factory =
            presets::enumerate_scope_with_ext(*factory_root, PresetScope::Factory, vendor, plugin, plugin_id, extension);
        // Factory entries go last, so when uuids collide the user or pack copy is kept and hides
        // the factory one.
        all.insert(all.end(), std::make_move_iterator(factory.begin()), std::make_move_iterator(factory.end()));
    }

    std::unordered_set<std::string> seen;
    std::vector<PresetRef> unique;
    unique.reserve(all.size());
    for (PresetRef& ref : all) {
        // Presets still without a uuid skip the check; otherwise the first of them would swallow
        // the rest.
        if (!ref.uuid.empty() && !seen.insert(ref.uuid).second) {
            continue;
        }
        unique.push_back(std::move(ref));
    }

    // Must follow the de-duplication, which relies on user entries coming before factory ones;
    // this sort reverses that. Full ties keep the order of the walk.
    std::stable_sort(unique.begin(), unique.end(), [](const PresetRef& a, const PresetRef& b) {
        if (a.scope != b.scope) {
            return a.scope < b.scope;
        }
        if (a.category != b.category) {
            return a.category < b.category;  // none sorts before any text
        }
        return a.name < b.name;
    });
    return unique;
}

std::optional<PresetRef> PresetStore::find(std::string_view text) const {
    std::string key(text);
    if (const auto parts = presets::parse_preset_uri(text)) {
        // A URI carries file-safe names, so the store's own are cleaned the same way before
        // comparing. A URI for another plug-in ends the search.
        if (parts->vendor != safe_filename(vendor) || parts->plugin != safe_filename(plugin)) {
            return std::nullopt;
        }
        key = parts->uuid;
    }
    if (key.empty()) {
        return std::nullopt;
    }
    const std::vector<PresetRef> list = enumerate();
    for (const PresetRef& ref : list) {
        if (ref.uuid == key) {
            return ref;
        }
    }
    // Names come second, so a uuid match wins over a preset named like that uuid. Among equal
    // names the first in sort order is taken: factory, then user, then pack.
    for (const PresetRef& ref : list) {
        if (ref.name == text) {
            return ref;
        }
    }
    return std::nullopt;
}

PresetResult<state::ParsedState> PresetStore::load(std::string_view text) const {
    using R = PresetResult<state::ParsedState>;
    const std::optional<PresetRef> ref = find(text);
    if (!ref) {
        return R::failure(PresetError::Kind::NotFound);
    }
    auto parsed = presets::load_preset_file(ref->path, plugin_id);
    if (!parsed) {
        return R::failure(PresetError::Kind::MalformedState);
    }
    return R::success(std::move(*parsed));
}

PresetResult<PresetRef> PresetStore::save(PresetMeta meta, std::span<const std::pair<std::uint32_t, double>> values,
                                          std::span<const std::uint8_t> custom_state) const {
    using R = PresetResult<PresetRef>;
    if (!user_root) {
        return R::failure(PresetError::Kind::UserDirUnresolved);
    }
    const std::string file_name = safe_filename(meta.name);
    // Tests the cleaned name: "?" is refused although meta.name is not empty. The header still
    // gets the name as typed.
    if (file_name.empty()) {
        return R::failure(PresetError::Kind::EmptyName);
    }

    std::optional<PresetRef> match;
    for (PresetRef& ref : enumerate()) {
        // A missing category counts as an empty one. Pack and factory presets are passed over as
        // matches.
        if (ref.scope == PresetScope::User && ref.name == meta.name && ref.category.value_or("") == meta.category) {
            match = std::move(ref);
            break;
        }
    }
    fs::path target;
    if (match) {
        // Overwriting keeps the old uuid and path, whatever uuid the caller passed, so existing
        // URIs still find the preset.
        meta.uuid = match->uuid;
        target = match->path;
    } else {
        if (meta.uuid.empty()) {
            meta.uuid = presets::mint_uuid();
        }
        fs::path folder = *user_root;
        if (!meta.category.empty()) {
            folder /= safe_filename(meta.category);
        }
        // Category "Lead/Pad" and name "A:B" give "Lead-Pad/A-B.plarnpreset" with the default
        // extension.
        target = folder / (file_name + "." + extension);
    }

    std::vector<std::uint32_t> ids;
    std::vector<double> plain;
    ids.reserve(values.size());
    plain.reserve(values.size());
    for (const auto& [id, value] : values) {
        ids.push_back(id);
        plain.push_back(value);
    }
    const std::vector<std::uint8_t> state_bytes = state::serialize_state(plugin_id, ids, plain, custom_state, {});
    const std::vector<std::uint8_t> file = preset::write_preset_file(meta, state_bytes);
    if (auto err = presets::detail::write_inside(*user_root, target, file, true)) {
        return R::failure(PresetError::io(std::move(*err)));
    }

    // Reads the new file back, so the caller gets the same kind of entry a listing would give. A
    // failure at this point leaves the written file in place.
    auto saved = presets::read_preset_ref(user_root, target, PresetScope::User, vendor, plugin, plugin_id);
    if (!saved) {
        return R::failure(PresetError::Kind::MalformedState);
    }
    return R::success(std::move(*saved));
}

}  // namespace plarn
