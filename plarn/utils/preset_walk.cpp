// Reading preset files from disk: one file, one scope's folder tree.
#include <algorithm>

#include "plarn/utils/contained_write.hpp"
#include "plarn/utils/preset_store.hpp"
#include "plarn/utils/read_file.hpp"
#include "plarn/utils/utf8.hpp"

namespace plarn::presets {
namespace fs = std::filesystem;

namespace {

// Files lie at most this many folders below a scope's root.
constexpr int kMaxDepth = 6;

// Folds A to Z only; other bytes must match exactly. Texts of different length compare unequal
// because both ends are passed to std::equal.
bool equals_ascii_ci(std::string_view a, std::string_view b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Looks at the text after the last dot: "Lead.v2.PLARNPRESET" passes, while ".plarnpreset" has its
// only dot at 0 and is refused.
bool has_preset_extension(const fs::path& file, std::string_view extension) {
    const std::string name = file.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return false;
    }
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    // The default extension is accepted beside the configured one, so files written under it stay
    // listed after a store switches to another.
    return utf8::is_valid(ext) &&
           (equals_ascii_ci(ext, extension) || equals_ascii_ci(ext, preset::kDefaultExtension));
}

// State of one recursive walk. root, the views and out are borrowed and must outlive it. root
// stays the scope's root at every depth, since read_preset_ref compares against it to derive a
// category.
struct Walk {
    const fs::path& root;
    PresetScope scope;
    std::string_view vendor;
    std::string_view plugin;
    std::uint64_t plugin_id;
    std::string_view extension;
    std::vector<PresetRef>& out;

    void folder(const fs::path& dir, int depth) {
        // The root has depth 0, so folders up to six levels down are read and the seventh is
        // skipped. This also ends a walk caught in a loop of links, since the status call below
        // follows them.
        if (depth > kMaxDepth) {
            return;
        }
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) {
            return;
        }
        // Names are gathered and sorted before any file is read, so the result does not depend on
        // the order the file system returns. That order decides which of two user files with the
        // same uuid enumerate keeps.
        std::vector<std::string> names;
        // An entry that cannot be read ends the folder's listing; what came before it stays.
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            names.push_back(it->path().filename().string());
        }
        // std::string compares as unsigned bytes: the order is the byte order.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const fs::path entry = dir / name;
            // A failed status, as for a broken link, falls through to the extension test; the read
            // then yields nothing. A folder named like a preset is walked as a folder.
            const fs::file_status st = fs::status(entry, ec);
            if (!ec && fs::is_directory(st)) {
                folder(entry, depth + 1);
            } else if (has_preset_extension(entry, extension)) {
                if (auto ref = read_preset_ref(root, entry, scope, vendor, plugin, plugin_id)) {
                    out.push_back(std::move(*ref));
                }
            }
        }
    }
};

}  // namespace

std::optional<PresetRef> read_preset_ref(const std::optional<fs::path>& scope_root, const fs::path& file,
                                         PresetScope scope, std::string_view vendor, std::string_view plugin,
                                         std::uint64_t plugin_id) {
    const auto bytes = detail::read_regular_file(file);
    if (!bytes) {
        return std::nullopt;
    }
    auto parsed = preset::read_preset_file(*bytes);
    if (!parsed) {
        return std::nullopt;
    }
    // The state is parsed in full just to filter: corrupt data or another plug-in's state keeps
    // the file out of the list.
    if (state::accepted_state(state::parse_state(parsed->state, plugin_id)) == nullptr) {
        return std::nullopt;
    }

    PresetMeta& meta = parsed->meta;
    PresetRef ref;
    // Built before the next line moves the uuid out of meta.
    ref.uri = preset_uri(vendor, plugin, meta.uuid);
    ref.uuid = std::move(meta.uuid);
    ref.name = std::move(meta.name);
    ref.tags = std::move(meta.tags);
    ref.path = file;
    // The header's category wins; otherwise the nearest folder names it, so
    // "Bass/Deep/x.plarnpreset" gives "Deep". Files directly in the root get none.
    if (!meta.category.empty()) {
        ref.category = std::move(meta.category);
    } else if (file.has_parent_path()) {
        const fs::path parent = file.parent_path();
        // Two paths that each start with the other are the same folder. Without a scope root this
        // is false and the folder name is used.
        const bool at_root = scope_root && detail::path_starts_with(parent, *scope_root) &&
                             detail::path_starts_with(*scope_root, parent);
        const std::string folder_name = parent.filename().string();
        if (!at_root && !folder_name.empty() && utf8::is_valid(folder_name)) {
            ref.category = folder_name;
        }
    }
    if (!meta.author.empty()) {
        ref.author = std::move(meta.author);
    }
    if (!meta.comment.empty()) {
        ref.comment = std::move(meta.comment);
    }
    ref.is_default = meta.is_default;
    ref.scope = scope;
    return ref;
}

std::vector<PresetRef> enumerate_scope_with_ext(const fs::path& root, PresetScope scope, std::string_view vendor,
                                                std::string_view plugin, std::uint64_t plugin_id,
                                                std::string_view extension) {
    const auto checked = preset::validate_preset_ext(extension);
    // A refused extension falls back to the default instead of listing nothing. The string is held
    // here because walk keeps only a view of it.
    const std::string ext = checked ? checked.value() : std::string(preset::kDefaultExtension);
    std::vector<PresetRef> out;
    Walk walk{root, scope, vendor, plugin, plugin_id, ext, out};
    walk.folder(root, 0);
    return out;
}

std::optional<state::ParsedState> load_preset_file(const fs::path& file, std::uint64_t plugin_id) {
    const auto bytes = detail::read_regular_file(file);
    if (!bytes) {
        return std::nullopt;
    }
    const auto parsed = preset::read_preset_file(*bytes);
    if (!parsed) {
        return std::nullopt;
    }
    // parse_state copies what it needs, so the result may outlive bytes, which parsed->state still
    // views. Outcomes other than Accepted, a foreign plug-in's state included, give nothing.
    auto outcome = state::parse_state(parsed->state, plugin_id);
    if (auto* accepted = std::get_if<state::Accepted>(&outcome)) {
        return std::move(accepted->state);
    }
    return std::nullopt;
}

}  // namespace plarn::presets
