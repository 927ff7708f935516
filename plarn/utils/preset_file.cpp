/*
 * Converts a preset between memory and a binary file, and vets file extensions. The file holds the
 * magic, the version and the header length as 32-bit values, then the header text, a 64-bit state
 * length and the state bytes. The header is one key=value pair per line, so the writer strips
 * whatever would break a line or a tag list, and the reader checks every length before using it.
 */
#include "plarn/utils/preset_file.hpp"

#include <array>
#include <limits>

#include "plarn/utils/byte_io.hpp"
#include "plarn/utils/safe_filename.hpp"
#include "plarn/utils/utf8.hpp"

namespace plarn::preset {
namespace {

// An unstripped break would split the value: a name of "a\ndefault=1" would read back as a name
// and a default flag.
void put_line(std::string& header, std::string_view key, std::string_view value) {
    // Emptiness is judged before the line breaks go, so "\r\n" still writes "key=".
    if (value.empty()) {
        return;
    }
    header.append(key);
    header.push_back('=');
    strip_line_breaks(header, value);
    header.push_back('\n');
}

// Empty pieces are dropped and spaces are kept: "a,, b" gives "a" and " b". After a trailing
// comma, `start` equals the size and one last pass finds nothing.
std::vector<std::string> split_tags(std::string_view value) {
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t comma = value.find(',', start);
        const std::size_t stop = comma == std::string_view::npos ? value.size() : comma;
        if (stop > start) {
            tags.emplace_back(value.substr(start, stop - start));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return tags;
}

// Only the first '=' separates, so a value may contain more of them. Lines without one and unknown
// keys are ignored, and a repeated key overwrites the earlier value.
void apply_line(PresetMeta& meta, std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return;
    }
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (key == "uuid") {
        meta.uuid = value;
    } else if (key == "name") {
        meta.name = value;
    } else if (key == "category") {
        meta.category = value;
    } else if (key == "author") {
        meta.author = value;
    } else if (key == "comment") {
        meta.comment = value;
    } else if (key == "tags") {
        meta.tags = split_tags(value);
    } else if (key == "default") {
        meta.is_default = value == "1";
    }
}

// Spelled out rather than using isalnum, whose answer depends on the locale and which is undefined
// for negative char values.
bool is_ascii_alnum(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool equals_ascii_ci(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> write_preset_file(const PresetMeta& meta, std::span<const std::uint8_t> state) {
    std::string header;
    put_line(header, "uuid", meta.uuid);
    put_line(header, "name", meta.name);
    put_line(header, "category", meta.category);
    put_line(header, "author", meta.author);
    put_line(header, "comment", meta.comment);

    std::string joined;
    for (std::size_t i = 0; i < meta.tags.size(); ++i) {
        if (i > 0) {
            joined.push_back(',');
        }
        // A comma inside a tag would split it on reading, so it is dropped: "lead" and "a,b" are
        // stored as "lead,ab".
        for (const char ch : meta.tags[i]) {
            if (ch != ',') {
                joined.push_back(ch);
            }
        }
    }
    if (!joined.empty()) {
        header.append("tags=");
        strip_line_breaks(header, joined);
        header.push_back('\n');
    }
    if (meta.is_default) {
        header.append("default=1\n");
    }

    std::vector<std::uint8_t> out;
    // The 20 bytes are three 32-bit fields plus the 64-bit state length.
    out.reserve(20 + header.size() + state.size());
    bytes::put_u32(out, kMagic);
    bytes::put_u32(out, kVersion);
    bytes::put_u32(out, static_cast<std::uint32_t>(header.size()));
    out.insert(out.end(), header.begin(), header.end());
    bytes::put_u64(out, state.size());
    bytes::put_bytes(out, state);
    return out;
}

std::optional<PresetFile> read_preset_file(std::span<const std::uint8_t> bytes) {
    const std::size_t len = bytes.size();
    // The length test must come first, because get_u32 does no bounds check of its own.
    if (len < 12 || bytes::get_u32(bytes, 0) != kMagic || bytes::get_u32(bytes, 4) != kVersion) {
        return std::nullopt;
    }
    const std::uint32_t header_len = bytes::get_u32(bytes, 8);
    // The extra 8 covers the state length field, so reading it below stays in bounds. Widening to
    // 64 bits first keeps a header length near 4294967295 from wrapping to a small sum.
    if (!bytes::fits(len, 12, static_cast<std::uint64_t>(header_len) + 8)) {
        return std::nullopt;
    }
    const std::string_view header(reinterpret_cast<const char*>(bytes.data() + 12), header_len);
    if (!utf8::is_valid(header)) {
        return std::nullopt;
    }

    PresetFile file;
    std::size_t start = 0;
    while (start < header.size()) {
        const std::size_t lf = header.find('\n', start);
        // A last line without a line feed is still applied, and keeps any trailing carriage return
        // as part of its value.
        std::string_view line = header.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        // Only a carriage return that precedes a line feed belongs to the line ending.
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        apply_line(file.meta, line);
        if (lf == std::string_view::npos) {
            break;
        }
        start = lf + 1;
    }

    // With a 10-byte header, the state length sits at offset 22 and the state starts at 30.
    const std::size_t state_at = 12 + static_cast<std::size_t>(header_len) + 8;
    const std::uint64_t state_len = bytes::get_u64(bytes, state_at - 8);
    // Only a state running past the end is refused; bytes left over after it are ignored.
    if (!bytes::fits(len, state_at, state_len)) {
        return std::nullopt;
    }
    file.state = bytes.subspan(state_at, static_cast<std::size_t>(state_len));
    return file;
}

presets::Result<std::string, std::string> validate_preset_ext(std::string_view ext) {
    using R = presets::Result<std::string, std::string>;
    // White space goes before the dots, so " ..Syn" becomes "Syn", while ". x" keeps its inner
    // space and fails the character check.
    std::string_view x = utf8::trim_white_space(ext);
    while (!x.empty() && x.front() == '.') {
        x.remove_prefix(1);
    }
    // Messages quote the caller's text as given, not the trimmed form that is being judged.
    std::string quoted = "\"";
    quoted.append(ext);
    quoted.push_back('"');
    if (x.empty()) {
        return R::failure("preset extension must not be empty");
    }
    if (x.size() > 64) {
        return R::failure("preset extension " + quoted + " is too long (max 64 chars)");
    }
    // The first character must be a letter or digit, so "-x" is refused while "x-1" passes.
    bool chars_ok = is_ascii_alnum(x.front());
    for (std::size_t i = 1; chars_ok && i < x.size(); ++i) {
        chars_ok = is_ascii_alnum(x[i]) || x[i] == '-' || x[i] == '_';
    }
    if (!chars_ok) {
        return R::failure("preset extension " + quoted + " may only contain ASCII letters, digits, `-`, or `_`");
    }
    static constexpr std::array<std::string_view, 5> kReserved = {"zip", "ttl", "preset", "aupreset", "vstpreset"};
    for (const std::string_view reserved : kReserved) {
        // Case is ignored here, so "ZIP" is refused too, but an accepted extension is returned
        // with its case unchanged.
        if (equals_ascii_ci(x, reserved)) {
            std::string text = "preset extension \".";
            text.append(x);
            text.append("\" is reserved by another preset/archive format");
            return R::failure(std::move(text));
        }
    }
    return R::success(std::string(x));
}

}  // namespace plarn::preset
