// Names of the preset library: scope labels, error texts, URIs and folders.
#include <cstdlib>

#include "plarn/utils/preset_store.hpp"
#include "plarn/utils/safe_filename.hpp"
#include "plarn/utils/utf8.hpp"

namespace plarn {

std::string_view scope_label(PresetScope scope) noexcept {
    switch (scope) {
        case PresetScope::Factory:
            return "factory";
        case PresetScope::User:
            return "user";
        case PresetScope::Pack:
            return "pack";
    }
    // Reached by a value outside the three enumerators, for instance one cast from an integer.
    return "user";
}

std::string PresetError::text() const {
    switch (kind_) {
        case Kind::NotFound:
            return "preset not found";
        case Kind::ReadOnly:
            return "factory / pack presets are read-only";
        case Kind::UserDirUnresolved:
            return "user preset directory could not be resolved";
        case Kind::MalformedState:
            return "preset state is malformed or from another plugin";
        case Kind::EmptyName:
            return "preset name is empty";
        case Kind::Io:
            return "preset io: " + io_text_;
    }
    return "preset io: " + io_text_;
}

namespace presets {
namespace {

constexpr std::string_view kUriScheme = "plarn-preset://";

}  // namespace

// Splits at both slash kinds and cleans each piece on its own, so the result has no root and no
// step upwards. Empty and "." pieces drop out: "/My Co//./Synth\A:B" gives "My Co/Synth/A-B".
std::optional<std::filesystem::path> sanitize_preset_user_dir(std::string_view text) {
    std::filesystem::path out;
    bool any = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t stop = text.find_first_of("/\\", start);
        const std::string_view raw = text.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
        const std::string_view piece = utf8::trim_white_space(raw);
        // Tested before safe_filename, which would trim ".." to nothing: "a/../b" would then
        // quietly become "a/b" instead of being refused.
        if (piece == "..") {
            return std::nullopt;
        }
        if (!piece.empty() && piece != ".") {
            const std::string safe = safe_filename(piece);
            // A piece such as "..." or "?" cleans to nothing and is skipped like an empty one.
            if (!safe.empty()) {
                out /= safe;
                any = true;
            }
        }
        if (stop == std::string_view::npos) {
            break;
        }
        start = stop + 1;
    }
    if (!any) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::filesystem::path> user_preset_root(std::string_view vendor, std::string_view plugin,
                                                      std::optional<std::string_view> user_dir_override) {
    std::optional<std::filesystem::path> sub;
    if (user_dir_override) {
        sub = sanitize_preset_user_dir(*user_dir_override);
    }
    // An override that is refused, such as "..", is treated like none: the default folder is used.
    if (!sub) {
        sub = std::filesystem::path("plarn") / safe_filename(vendor) / safe_filename(plugin);
    }
    // An empty or relative HOME would put presets below whatever the current
    // folder happens to be; treat it as unresolved instead.
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return std::nullopt;
    }
    const std::filesystem::path home_path(home);
    if (!home_path.is_absolute()) {
        return std::nullopt;
    }
    return home_path / "Library" / "Audio" / "Presets" / *sub;
}

// The uuid is appended as it is. An empty one leaves a URI ending in "/", which parse_preset_uri
// rejects.
std::string preset_uri(std::string_view vendor, std::string_view plugin, std::string_view uuid) {
    std::string uri(kUriScheme);
    uri += safe_filename(vendor);
    uri += '/';
    uri += safe_filename(plugin);
    uri += '/';
    uri += uuid;
    return uri;
}

std::optional<PresetUriParts> parse_preset_uri(std::string_view text) {
    if (text.size() < kUriScheme.size() || text.substr(0, kUriScheme.size()) != kUriScheme) {
        return std::nullopt;
    }
    const std::string_view rest = text.substr(kUriScheme.size());
    const std::size_t slash1 = rest.find('/');
    if (slash1 == std::string_view::npos || slash1 == 0) {
        return std::nullopt;
    }
    const std::size_t slash2 = rest.find('/', slash1 + 1);
    // Refuses a missing second slash, an empty plugin as in "V//u1", and an empty uuid as in
    // "V/P/".
    if (slash2 == std::string_view::npos || slash2 == slash1 + 1 || slash2 + 1 == rest.size()) {
        return std::nullopt;
    }
    return PresetUriParts{std::string(rest.substr(0, slash1)), std::string(rest.substr(slash1 + 1, slash2 - slash1 - 1)),
                          std::string(rest.substr(slash2 + 1))};
}

}  // namespace presets
}  // namespace plarn
