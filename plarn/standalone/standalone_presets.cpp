/*
 * Finds the product's preset library, prints its listing, and reads and writes single files for
 * the standalone. Listing goes through open_store, which picks the factory folder, and then
 * formats each enumerated preset as padded columns. Writing wraps state bytes in a preset file
 * with a new UUID and returns the preset's name, by which the caller can look it up again. File
 * errors come back as values or printed messages, and text from paths is made valid UTF-8 before
 * it is printed.
 */
#include "plarn/standalone/standalone_presets.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "plarn/utils/contained_write.hpp"
#include "plarn/utils/utf8.hpp"

namespace plarn::standalone::presets {
namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& p) {
    std::error_code ec;
    // With the error code, a missing or unreadable path gives false instead of throwing.
    return fs::is_directory(p, ec);  // follows links
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    // The loop ends only because decode_next moves pos forward, on malformed bytes too; each such
    // step counts as one character.
    while (pos < text.size()) {
        (void)utf8::decode_next(text, pos);
        ++count;
    }
    return count;
}

std::string pad(std::string_view text, std::size_t width) {
    std::string out(text);
    // Width is in characters, not bytes, so a two-byte "é" takes one column; longer text is kept
    // whole, not cut.
    for (std::size_t n = char_count(text); n < width; ++n) out += ' ';
    return out;
}

// Path texts from the file system may hold any bytes; messages replace what is
// not UTF-8.
std::string lossy(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        if (utf8::decode_next(text, pos)) {
            out.append(text.substr(at, pos - at));
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

}  // namespace

std::optional<fs::path> installed_factory_root() {
    std::error_code ec;
    // The link names the running executable whatever the working directory or argv[0] is.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    const fs::path folder = exe.parent_path();
    // An executable directly under "/" has no folder above it to search.
    if (folder.empty() || !folder.has_relative_path()) return std::nullopt;
    const fs::path contents = folder.parent_path();
    if (contents.empty()) return std::nullopt;
    // For /opt/x/bin/app this tries /opt/x/Resources/Presets first, then /opt/x/bin/app.presets
    // below.
    if (const fs::path bundled = contents / "Resources" / "Presets"; is_folder(bundled)) return bundled;
    const fs::path beside = folder / (lossy(exe.stem().string()) + ".presets");
    if (is_folder(beside)) return beside;
    return std::nullopt;
}

PresetStore open_store(const PluginIdentity& identity, const std::optional<std::string>& folder) {
    PresetStore store(identity.vendor, identity.name, identity.plugin_id(), identity.preset_folder);
    auto ext = plarn::preset::validate_preset_ext(identity.preset_extension);
    // An extension that fails validation leaves the store's own one in place.
    if (ext) store.extension = ext.value();
    // A given path that is not a folder falls back to the installed presets without a message.
    if (folder && is_folder(fs::path(*folder))) {
        store.factory_root = fs::path(*folder);
    } else {
        store.factory_root = installed_factory_root();
    }
    return store;
}

std::string listing_line(const PresetRef& ref) {
    const std::string category = ref.category.value_or("-");
    // The name comes last and unpadded, so its length cannot shift the columns.
    return pad(scope_label(ref.scope), 8) + " " + pad(category, 14) + " " + ref.name + "\n";
}

void list_presets(const PluginIdentity& identity, const std::optional<std::string>& folder) {
    const PresetStore store = open_store(identity, folder);
    const std::vector<PresetRef> refs = store.enumerate();
    if (refs.empty()) {
        std::string text = "no presets for " + identity.name + "\n";
        if (store.user_root) text += "(user presets would live in " + lossy(store.user_root->string()) + ")\n";
        print_error(text);
        return;
    }
    std::string out;
    for (const PresetRef& ref : refs) out += listing_line(ref);
    print_out(out);
}

FileBytes read_whole_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FileBytes{std::nullopt, std::strerror(errno)};
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    while (true) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            // close() may overwrite errno, so it is saved first.
            const int err = errno;
            ::close(fd);
            return FileBytes{std::nullopt, std::strerror(err)};
        }
        // End of file; an empty file therefore gives an empty vector, not an error.
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    return FileBytes{std::move(bytes), {}};
}

std::optional<std::string> write_preset_at(const fs::path& path, std::span<const std::uint8_t> state) {
    // Kept when the path has no file name, as with a trailing slash.
    std::string name = "Preset";
    if (path.has_filename()) {
        // The stem keeps a leading dot: ".hidden" is a name, not an extension.
        name = lossy(path.stem().string());
    }
    PresetMeta meta;
    meta.uuid = plarn::presets::mint_uuid();
    meta.name = name;
    const std::vector<std::uint8_t> file = plarn::preset::write_preset_file(meta, state);
    // The chosen path may be a link; the write lands where it points.
    std::error_code ec;
    // Resolving before taking the parent gives the link target's folder: a link /a/p to /b/q
    // yields /b. weakly_canonical accepts a file that does not exist yet.
    const fs::path folder = fs::weakly_canonical(fs::absolute(path, ec), ec).parent_path();
    std::optional<std::string> err;
    if (ec) {
        err = ec.message();
    } else if (!is_folder(folder)) {
        // No folder is created here; a missing one is reported as an error.
        err = std::strerror(ENOENT);
    } else {
        // Through a temporary file and a rename, so a failed write never leaves a
        // half-written preset where a good file was.
        err = plarn::presets::detail::write_inside(folder, path, file, false);
    }
    if (err) {
        print_error("failed to write " + lossy(path.string()) + ": " + *err + "\n");
        return std::nullopt;
    }
    print_status("saved preset -> " + lossy(path.string()) + "\n");
    return name;
}

}  // namespace plarn::standalone::presets
