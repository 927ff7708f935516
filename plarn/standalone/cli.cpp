/*
 * Turns the launch arguments and the environment into one Cli record. set_process_args stores the
 * arguments, and parse_for_ext hands a copy to parse with process_env as the lookup, then prints
 * any help text. parse removes each option it recognises from an Args list, so whatever is left at
 * the end is unknown, and then fills fields that are still open from the environment. A fault on
 * the command line ends parsing with an error text, while an unusable environment value is
 * dropped. set_process_args has to run first, or parse_for_ext sees an empty list.
 */
#include "plarn/standalone/cli.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <utility>

#include "plarn/utils/utf8.hpp"

namespace plarn::standalone {
namespace {

// One entry per printed line; help_text adds the newlines and swaps {preset_ext} for the plug-in's
// own extension.
constexpr std::string_view kHelpLines[] = {
    "plarn standalone",
    "",
    "USAGE:",
    "  <plugin>-standalone [OPTIONS]",
    "",
    "OPTIONS:",
    "  --headless                Run audio only; no window",
    "  --list-devices            List audio output + input devices and exit",
    "  --list-midi               List MIDI input devices and exit",
    "  --output <name>           Audio output device (substring match)",
    "  --input <name>            Audio input device (effect plugins)",
    "  --output-channels <spec>  Route output to specific device channels:",
    "                            `direct` (all, default), a channel like `3`",
    "                            (mono), or a pair like `3-4` (stereo).",
    "  --input-channels <spec>   Route input from specific device channels;",
    "                            same grammar as --output-channels.",
    "  --input-enabled <on|off>  Enable mic input at launch (default: off).",
    "                            Press `I` in the window to toggle live.",
    "  --output-enabled <on|off> Enable speaker output at launch (default: on).",
    "                            Toggle live from the Plugin menu (Cmd+O / Ctrl+O).",
    "  --qwerty-keys             Let the computer keyboard play MIDI notes",
    "                            (default: off). Toggle live with Cmd/Ctrl+K",
    "                            or the Settings menu's Computer Keyboard item.",
    "  --sample-rate <hz>        e.g. 44100, 48000, 96000",
    "  --buffer <frames>         Audio buffer size (power of two recommended)",
    "  --bus-layout <index>      Run in this bus_layouts() entry (its channel",
    "                            count is requested from the device)",
    "  --list-bus-layouts        List the plugin's bus layouts and exit",
    "  --midi-input <name>       MIDI input device (substring match).",
    "                            Repeatable: the i-th --midi-input routes to",
    "                            the plugin's MIDI input port i (multi-port).",
    "  --midi-channel <spec>     MIDI channel filter: `omni` (all, default)",
    "                            or a channel `1`-`16`.",
    "  --bpm <n>                 Transport BPM (default 120)",
    "  --state <path>            Load plugin state or a preset from a file",
    "                            on launch (.{preset_ext} or a saved state blob)",
    "  --preset <uri|name>       Load a library preset on launch",
    "  --list-presets            List the plugin's presets and exit",
    "  -v, --verbose             Print status chatter (device picks, toggles,",
    "                            save/load notices, transport state). Errors",
    "                            and --list-* output always print.",
};

// Appended without replacement, so a {preset_ext} written here would be printed literally.
constexpr std::string_view kHelpTail[] = {
    "  -h, --help                Show this message",
    "",
    "PRECEDENCE (first match wins):",
    "  CLI flag > PLARN_STANDALONE_* env var > plugin-author Defaults",
    "   > runtime default (input off, output on, devices the audio layer picks)",
    "",
    "  Plugin-author defaults are set in code by calling",
    "  plarn::standalone::run_with<Plugin>(identity, Defaults{...}) instead",
    "  of plarn::standalone::run<Plugin>(identity).",
};

// The search resumes after each hit in the source text, so inserted text is not scanned again even
// if it contains the pattern. The pattern must not be empty: an empty one matches at the same
// position for ever.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    // Adds what follows the last hit, or the whole text when there was none.
    out.append(text.substr(pos));
    return out;
}

// The argument list with the taking rules: whole-argument, case-sensitive
// matches, first occurrence only.
class Args {
public:
    explicit Args(std::vector<std::string> args) : args_(std::move(args)) {}

    bool contains(std::string_view name) const {
        for (const auto& a : args_) {
            if (a == name) return true;
        }
        return false;
    }

    // Removes only the first match, so a repeated flag stays in the list: with "--headless
    // --headless" the second one ends up among the unknown arguments.
    bool take_flag(std::string_view name) {
        for (auto it = args_.begin(); it != args_.end(); ++it) {
            if (*it == name) {
                // Erasing invalidates the iterator, so the function returns straight away instead
                // of continuing the loop.
                args_.erase(it);
                return true;
            }
        }
        return false;
    }

    // The whole list is searched for the first name before the second.
    bool take_flag(std::string_view first, std::string_view second) {
        // The second name is tried only if the first is absent, so "-v --verbose" takes "-v" and
        // leaves "--verbose" behind.
        return take_flag(first) || take_flag(second);
    }

    // Absent: none and no error. A name that ends the list, or a value that is
    // not UTF-8, sets `error`.
    std::optional<std::string> take_value(std::string_view name, std::string& error) {
        for (std::size_t i = 0; i < args_.size(); ++i) {
            // The argument after the name is taken whatever it looks like, so in "--output
            // --state" the value of --output is "--state".
            if (args_[i] != name) continue;
            if (i + 1 >= args_.size()) {
                error = std::string(name) + ": the '" + std::string(name) + "' option doesn't have an associated value";
                return std::nullopt;
            }
            // The value is moved out before the erase shifts the later arguments down. For
            // "--buffer 256 --bpm 90" with i = 0, entries 0 and 1 go and "--bpm" becomes entry 0.
            std::string value = std::move(args_[i + 1]);
            args_.erase(args_.begin() + static_cast<std::ptrdiff_t>(i),
                        args_.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            if (!utf8::is_valid(value)) {
                error = std::string(name) + ": argument is not a UTF-8 string";
                return std::nullopt;
            }
            return value;
        }
        // error is left untouched here, so a caller tells absence from failure by looking at
        // error, which must be empty on entry.
        return std::nullopt;
    }

    const std::vector<std::string>& rest() const noexcept { return args_; }

private:
    // The arguments not yet taken, in their original order; taking an option shrinks the list.
    std::vector<std::string> args_;
};

// Unsigned decimal: an optional "+", then digits, read left to right so that the
// first fault found decides the reason.
template <class U>
std::optional<U> parse_unsigned(std::string_view text, std::string* reason) {
    if (text.empty()) {
        if (reason) *reason = "cannot parse integer from empty string";
        return std::nullopt;
    }
    std::string_view digits = text;
    // Only a plus sign is skipped; a minus sign stays and fails the digit test below.
    if (digits.front() == '+') digits.remove_prefix(1);
    // Catches a lone "+", which passed the first emptiness check.
    if (digits.empty()) {
        if (reason) *reason = "invalid digit found in string";
        return std::nullopt;
    }
    U value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            if (reason) *reason = "invalid digit found in string";
            return std::nullopt;
        }
        const U digit = static_cast<U>(c - '0');
        // Tests before multiplying, so value never wraps. With a maximum of 65535 and value 6553,
        // digit 5 gives a limit of 65530 / 10 = 6553 and passes, while digit 6 gives 65529 / 10 =
        // 6552 and is refused.
        if (value > (std::numeric_limits<U>::max() - digit) / 10) {
            if (reason) *reason = "number too large to fit in target type";
            return std::nullopt;
        }
        value = static_cast<U>(value * 10 + digit);
    }
    return value;
}

// Only a is lowered, so b must already be lower case, as the literals passed by parse_float are.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal floating point with optional sign, fraction and exponent, or the words
// inf, infinity and nan in any case. Checked here because strtod would also take
// white space, hexadecimal and "nan(...)".
std::optional<double> parse_float(std::string_view text, std::string* reason) {
    if (text.empty()) {
        if (reason) *reason = "cannot parse float from empty string";
        return std::nullopt;
    }
    const auto invalid = [&]() -> std::optional<double> {
        if (reason) *reason = "invalid float literal";
        return std::nullopt;
    };
    // body drops the sign for the checks only; strtod later gets the full text, sign included.
    std::string_view body = text;
    bool negative = false;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_ascii_case(body, "nan")) {
        return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    }
    // Digits on both sides of the point are counted together, so "5.", ".5" and "5.5" pass while
    // "." has none and is refused.
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    while (i < body.size() && is_digit(body[i])) {
        ++i;
        ++mantissa_digits;
    }
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) {
            ++i;
            ++mantissa_digits;
        }
    }
    if (mantissa_digits == 0) return invalid();
    // An exponent mark needs at least one digit after its optional sign: "1e-3" passes, "1e" and
    // "1e+" do not.
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < body.size() && is_digit(body[i])) {
            ++i;
            ++exponent_digits;
        }
        if (exponent_digits == 0) return invalid();
    }
    // The scan must have used up the whole text. "120bpm" stops at index 3 and "0x10" at index 1,
    // so both are invalid.
    if (i != body.size()) return invalid();
    // The program never changes its C locale, so strtod reads "." as the point.
    const std::string copy(text);
    errno = 0;
    // The copy supplies the terminating null that strtod needs and a string_view need not have.
    // Overflow is not refused: "1e999" comes back as infinity.
    return std::strtod(copy.c_str(), nullptr);
}

// For example, "--buffer 12x" gives: --buffer: failed to parse '12x': invalid digit found in
// string.
std::string number_error(std::string_view option, std::string_view value, std::string_view reason) {
    return std::string(option) + ": failed to parse '" + std::string(value) + "': " + std::string(reason);
}

// Changes only the bytes A to Z, so multi-byte UTF-8 characters pass through intact.
std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

void append_escape(std::string& out, unsigned value, bool as_byte) {
    char buf[16];
    if (as_byte) {
        std::snprintf(buf, sizeof buf, "\\x%02X", value);
    } else {
        std::snprintf(buf, sizeof buf, "\\u{%x}", value);
    }
    out += buf;
}

// A function-local static is built on first use, so it does not depend on the initialisation order
// of other globals.
std::vector<std::string>& stored_args() {
    static std::vector<std::string> args;
    return args;
}

}  // namespace

// Walks the text one code point at a time and wraps it in double quotes, so that control
// characters and broken bytes in an argument show up visibly in the error message.
std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        // Moves pos past what it read. The loop relies on pos advancing on a failed decode too,
        // since the branch below goes on without touching it.
        const auto c = utf8::decode_next(text, pos);
        if (!c) {
            append_escape(out, static_cast<unsigned char>(text[at]), true);
            continue;
        }
        switch (*c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\t': out += "\\t"; break;
            case U'\0': out += "\\0"; break;
            default:
                // Covers the control characters below 0x20 that have no short form above, plus DEL
                // and the range 0x80 to 0x9F.
                if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) {
                    append_escape(out, static_cast<unsigned>(*c), false);
                } else {
                    // Copies the original bytes of this one code point, so accented letters and
                    // other non-ASCII text stay readable.
                    out.append(text.substr(at, pos - at));
                }
        }
    }
    out += '"';
    return out;
}

// Matches after trimming and lowering, so " ON " counts as on. The error text shows that
// normalised word, not the raw input. error may be null when the caller does not need a reason.
std::optional<bool> parse_on_off(std::string_view value, std::string_view label, std::string* error) {
    const std::string word = to_lower_ascii(utf8::trim_white_space(value));
    if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
    if (word == "0" || word == "no" || word == "off" || word == "false") return false;
    if (error) *error = std::string(label) + ": expected `on` or `off` (got `" + word + "`)";
    return std::nullopt;
}

// Compares without lowering the case, so "on" counts and "ON" does not, unlike parse_on_off. Other
// words simply mean not set.
bool env_flag_is_set(std::string_view value) {
    const std::string_view word = utf8::trim_white_space(value);
    return word == "1" || word == "on" || word == "yes" || word == "true";
}

std::optional<std::string> env_option(std::string_view name) {
    const std::string full = std::string(cli::kEnvPrefix) + std::string(name);
    const char* value = std::getenv(full.c_str());
    // Only an unset variable yields none here; one set to an empty string is returned as an empty
    // text.
    if (value == nullptr) return std::nullopt;
    // Copied at once, because the buffer behind getenv can change when the environment is
    // modified.
    std::string text(value);
    // Text that is not UTF-8 is treated as if the variable were unset, where the same fault on the
    // command line is an error.
    if (!utf8::is_valid(text)) return std::nullopt;
    return text;
}

namespace cli {

std::optional<std::string> process_env(std::string_view name) { return env_option(name); }

std::string help_text(std::string_view preset_ext) {
    std::string out;
    for (const auto line : kHelpLines) {
        out += replace_all(line, "{preset_ext}", preset_ext);
        out += '\n';
    }
    for (const auto line : kHelpTail) {
        out.append(line);
        out += '\n';
    }
    return out;
}

// Works in a fixed order: help, flags, options with values, leftovers, environment. Because the
// environment comes last, a faulty command line returns before any variable is read.
CliOutcome parse(std::vector<std::string> arg_list, const EnvReader& env, std::string_view preset_ext,
                 std::string& help_out) {
    Args args(std::move(arg_list));
    Cli cli;
    const auto fail = [](std::string text) { return CliOutcome{std::nullopt, std::move(text)}; };

    // Help wins wherever it stands and whatever else is wrong: "--buffer x -h" prints help rather
    // than a parse error.
    if (args.contains("-h") || args.contains("--help")) {
        help_out += help_text(preset_ext);
        Cli help;
        help.help = true;
        return CliOutcome{help, {}};
    }

    // Flags first, so that a flag word is never taken as a later option's value.
    cli.headless = args.take_flag("--headless");
    cli.list_devices = args.take_flag("--list-devices");
    cli.list_midi = args.take_flag("--list-midi");
    cli.qwerty_keys = args.take_flag("--qwerty-keys");
    cli.verbose = args.take_flag("-v", "--verbose");

    // Shared by the option helpers below, where an empty text means no fault so far. Each failure
    // must therefore return at once, or the next option would see the old error as its own.
    std::string error;
    const auto text_option = [&](std::string_view name, std::optional<std::string>& field) {
        field = args.take_value(name, error);
        return error.empty();
    };
    const auto tri_option = [&](std::string_view name, TriState& field) {
        const auto value = args.take_value(name, error);
        if (!error.empty()) return false;
        // A missing option is not a failure; the field stays Unset so that the environment may
        // still fill it.
        if (!value) return true;
        const auto on = parse_on_off(*value, name, &error);
        if (!on) return false;
        field = *on ? TriState::On : TriState::Off;
        return true;
    };
    // The number type is taken from the optional passed in, so the overflow limit in
    // parse_unsigned follows each field's own width.
    const auto unsigned_option = [&](std::string_view name, auto& field) {
        using U = typename std::remove_reference_t<decltype(field)>::value_type;
        const auto value = args.take_value(name, error);
        if (!error.empty()) return false;
        if (!value) return true;
        std::string reason;
        field = parse_unsigned<U>(*value, &reason);
        if (!field) {
            error = number_error(name, *value, reason);
            return false;
        }
        return true;
    };

    // Only the first occurrence is read here. With "--output a --output b" the second pair stays
    // in the list and is reported as unknown arguments: ["--output", "b"].
    if (!text_option("--output", cli.output)) return fail(error);
    if (!text_option("--input", cli.input)) return fail(error);
    if (!text_option("--output-channels", cli.output_channels)) return fail(error);
    if (!text_option("--input-channels", cli.input_channels)) return fail(error);
    if (!tri_option("--input-enabled", cli.input_enabled)) return fail(error);
    if (!tri_option("--output-enabled", cli.output_enabled)) return fail(error);
    if (!unsigned_option("--sample-rate", cli.sample_rate)) return fail(error);
    if (!unsigned_option("--buffer", cli.buffer)) return fail(error);
    if (!unsigned_option("--bus-layout", cli.bus_layout)) return fail(error);
    cli.list_bus_layouts = args.take_flag("--list-bus-layouts");
    // Takes pairs until none is left, keeping their order, because the position in the list is the
    // port number: the first value is entry 0, the second entry 1.
    while (true) {
        auto value = args.take_value("--midi-input", error);
        if (!error.empty()) return fail(error);
        if (!value) break;
        cli.midi_input.push_back(std::move(*value));
    }
    if (!text_option("--midi-channel", cli.midi_channel)) return fail(error);
    {
        const auto value = args.take_value("--bpm", error);
        if (!error.empty()) return fail(error);
        if (value) {
            std::string reason;
            cli.bpm = parse_float(*value, &reason);
            if (!cli.bpm) return fail(number_error("--bpm", *value, reason));
        }
    }
    if (!text_option("--state", cli.state)) return fail(error);
    if (!text_option("--preset", cli.preset)) return fail(error);
    cli.list_presets = args.take_flag("--list-presets");
    if (!text_option("--presets-dir", cli.presets_dir)) return fail(error);

    // Every known option has been removed by now, so what remains is misspelt, repeated or a stray
    // word. All of it is listed in one message instead of only the first.
    if (!args.rest().empty()) {
        std::string list = "[";
        bool first = true;
        for (const auto& a : args.rest()) {
            if (!first) list += ", ";
            first = false;
            list += debug_quote(a);
        }
        list += "]";
        return fail("unknown arguments: " + list);
    }

    // The environment fills only what the command line left open, and never fails.
    const auto env_text = [&](std::string_view name, std::optional<std::string>& field) {
        // An environment text is stored unchecked; a value from the command line, even an empty
        // one, keeps the variable from being read.
        if (!field) field = env(name);
    };
    env_text("OUTPUT", cli.output);
    env_text("INPUT", cli.input);
    env_text("OUTPUT_CHANNELS", cli.output_channels);
    env_text("INPUT_CHANNELS", cli.input_channels);
    env_text("MIDI_CHANNEL", cli.midi_channel);
    env_text("STATE", cli.state);
    env_text("PRESET", cli.preset);
    env_text("PRESETS_DIR", cli.presets_dir);
    const auto env_tri = [&](std::string_view name, TriState& field) {
        // An explicit off counts as set, so "--input-enabled off" holds against a variable that
        // says on.
        if (field != TriState::Unset) return;
        const auto value = env(name);
        if (!value) return;
        // Passes no error target: an unrecognised word leaves the field Unset instead of stopping
        // the launch.
        const auto on = parse_on_off(*value, name, nullptr);
        if (on) field = *on ? TriState::On : TriState::Off;
    };
    env_tri("INPUT_ENABLED", cli.input_enabled);
    env_tri("OUTPUT_ENABLED", cli.output_enabled);
    const auto env_flag = [&](std::string_view name, bool& field) {
        // The environment can raise a flag but not lower one that was given on the command line.
        if (field) return;
        const auto value = env(name);
        field = value && env_flag_is_set(*value);
    };
    env_flag("QWERTY_KEYS", cli.qwerty_keys);
    env_flag("VERBOSE", cli.verbose);
    const auto env_unsigned = [&](std::string_view name, auto& field) {
        using U = typename std::remove_reference_t<decltype(field)>::value_type;
        if (field) return;
        // A value that does not parse, such as "48k", gives none, the same as an unset variable.
        if (const auto value = env(name)) field = parse_unsigned<U>(*value, nullptr);
    };
    env_unsigned("SAMPLE_RATE", cli.sample_rate);
    env_unsigned("BUFFER", cli.buffer);
    env_unsigned("BUS_LAYOUT", cli.bus_layout);
    if (!cli.bpm) {
        if (const auto value = env("BPM")) cli.bpm = parse_float(*value, nullptr);
    }
    // The variable supplies at most one device, stored as entry 0, and is ignored as soon as the
    // command line names one.
    if (cli.midi_input.empty()) {
        if (auto value = env("MIDI_INPUT")) cli.midi_input.push_back(std::move(*value));
    }
    return CliOutcome{std::move(cli), {}};
}

void set_process_args(int argc, const char* const* argv) {
    auto& args = stored_args();
    // Clearing first makes a second call replace the earlier list instead of adding to it.
    args.clear();
    // Starts at 1 to skip the program name, which parse would otherwise report as unknown.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
}

CliOutcome parse_for_ext(std::string_view preset_ext) {
    std::string help;
    // parse receives a copy of the stored list and consumes that, so this function can be called
    // again with the same result as long as the environment is unchanged.
    CliOutcome outcome = parse(stored_args(), process_env, preset_ext, help);
    // Only the help branch of parse writes to this text, so it is empty on ordinary and failed
    // parses alike.
    if (!help.empty()) {
        std::fwrite(help.data(), 1, help.size(), stdout);
        // Flushed so that the help appears right away, even when stdout is a pipe and would hold
        // it back.
        std::fflush(stdout);
    }
    return outcome;
}

}  // namespace cli
}  // namespace plarn::standalone
