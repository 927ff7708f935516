#pragma once
// The preset library of one plug-in: user, pack and factory presets on disk.
// Nothing is cached; every call walks the folders again. Used by one thread at a
// time; prints nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "plarn/utils/preset_file.hpp"
#include "plarn/utils/result.hpp"
#include "plarn/utils/state.hpp"

namespace plarn {

// The number is the sort rank.
enum class PresetScope : std::uint8_t { Factory = 0, User = 1, Pack = 2 };

// "factory", "user" or "pack".
// [any-thread]
std::string_view scope_label(PresetScope scope) noexcept;

struct PresetRef {
    std::string uuid;
    std::string uri;
    std::string name;
    std::vector<std::string> tags;
    std::filesystem::path path;
    std::optional<std::string> category;
    std::optional<std::string> author;
    std::optional<std::string> comment;
    bool is_default = false;
    PresetScope scope = PresetScope::User;

    bool operator==(const PresetRef&) const = default;
};

class PresetError {
public:
    enum class Kind { NotFound, ReadOnly, UserDirUnresolved, MalformedState, EmptyName, Io };

    // Implicit: every kind but Io is a complete error by itself.
    PresetError(Kind kind) : kind_(kind) {}
    static PresetError io(std::string system_text) { return PresetError(Kind::Io, std::move(system_text)); }
    static PresetError io(const std::error_code& ec) { return io(ec.message()); }

    Kind kind() const noexcept { return kind_; }
    // "preset not found", ..., "preset io: {system error}".
    // [any-thread]
    std::string text() const;

    bool operator==(const PresetError&) const = default;

private:
    PresetError(Kind kind, std::string io_text) : kind_(kind), io_text_(std::move(io_text)) {}

    Kind kind_;
    std::string io_text_;
};

template <class T>
using PresetResult = presets::Result<T, PresetError>;

class PresetStore {
public:
    // Extension "plarnpreset", no factory root, user root from user_preset_root.
    // [main-thread]
    PresetStore(std::string vendor, std::string plugin, std::uint64_t plugin_id,
                std::optional<std::string> user_dir_override = std::nullopt);

    // Every preset of all scopes, de-duplicated by uuid and sorted by scope,
    // category and name. Back-fills a uuid into user and pack files that lack one.
    // [main-thread]
    std::vector<PresetRef> enumerate() const;

    // By preset URI, uuid or name.
    // [main-thread]
    std::optional<PresetRef> find(std::string_view text) const;

    // [main-thread]
    PresetResult<state::ParsedState> load(std::string_view text) const;

    // Saves over the user preset of the same name and category, or creates one;
    // replaces any file already at the target path.
    // [main-thread]
    PresetResult<PresetRef> save(PresetMeta meta, std::span<const std::pair<std::uint32_t, double>> values,
                                 std::span<const std::uint8_t> custom_state) const;

    std::string vendor;
    std::string plugin;
    std::string extension;
    std::optional<std::filesystem::path> factory_root;
    std::optional<std::filesystem::path> user_root;
    std::uint64_t plugin_id;
};

namespace presets {

struct PresetUriParts {
    std::string vendor;
    std::string plugin;
    std::string uuid;

    bool operator==(const PresetUriParts&) const = default;
};

// $HOME/Library/Audio/Presets/ followed by the override or plarn/<vendor>/<plugin>.
// Nothing when HOME is unset, empty or not an absolute path.
// [main-thread]
std::optional<std::filesystem::path> user_preset_root(std::string_view vendor, std::string_view plugin,
                                                      std::optional<std::string_view> user_dir_override);

// A relative folder made of file-safe pieces, or nothing (a ".." piece, or no piece).
// [any-thread]
std::optional<std::filesystem::path> sanitize_preset_user_dir(std::string_view text);

// [main-thread]
std::vector<PresetRef> enumerate_scope_with_ext(const std::filesystem::path& root, PresetScope scope,
                                                std::string_view vendor, std::string_view plugin,
                                                std::uint64_t plugin_id, std::string_view extension);

// Nothing unless the file is a preset whose state is an accepted envelope of plugin_id.
// [main-thread]
std::optional<PresetRef> read_preset_ref(const std::optional<std::filesystem::path>& scope_root,
                                         const std::filesystem::path& file, PresetScope scope,
                                         std::string_view vendor, std::string_view plugin,
                                         std::uint64_t plugin_id);

// [main-thread]
std::optional<state::ParsedState> load_preset_file(const std::filesystem::path& file, std::uint64_t plugin_id);

// "plarn-preset://{vendor}/{plugin}/{uuid}", vendor and plugin made file-safe.
// [any-thread]
std::string preset_uri(std::string_view vendor, std::string_view plugin, std::string_view uuid);

// [any-thread]
std::optional<PresetUriParts> parse_preset_uri(std::string_view text);

// A random version-4 UUID text (36 characters, lowercase).
// [any-thread]
std::string mint_uuid();

}  // namespace presets
}  // namespace plarn
