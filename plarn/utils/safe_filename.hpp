#pragma once
// Turning any text into a single safe path component, and the line-break rule of
// the preset header writer.
#include <string>
#include <string_view>

namespace plarn {

// Replaces every run of unsafe characters (NUL, U+0001..U+001F, U+007F..U+009F,
// " * / : < > ? \ |) by one "-", then trims white space, "-" and "." from both
// ends. Bytes that are not valid UTF-8 count as unsafe characters. The result may
// be empty.
// [any-thread]
std::string safe_filename(std::string_view text);

namespace preset {

// Appends `value` to `target` without its carriage returns and line feeds.
// [any-thread]
void strip_line_breaks(std::string& target, std::string_view value);

}  // namespace preset
}  // namespace plarn
