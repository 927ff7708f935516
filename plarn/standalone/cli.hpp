#pragma once
// The standalone's command line and its PLARN_STANDALONE_* environment settings,
// turned into one record. An option beats its variable; the author's Defaults and
// the runtime defaults are applied later by whoever uses the value.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plarn::standalone {

enum class TriState : std::uint8_t { Off = 0, On = 1, Unset = 2 };
static_assert(sizeof(TriState) == 1);

struct Cli {
    std::optional<std::size_t> bus_layout;
    std::optional<double> bpm;
    std::vector<std::string> midi_input;
    std::optional<std::string> output;
    std::optional<std::string> input;
    std::optional<std::string> output_channels;
    std::optional<std::string> input_channels;
    std::optional<std::string> midi_channel;
    std::optional<std::string> state;
    std::optional<std::string> preset;
    std::optional<std::string> presets_dir;
    std::optional<std::uint32_t> sample_rate;
    std::optional<std::uint32_t> buffer;
    bool headless = false;
    bool list_devices = false;
    bool list_midi = false;
    bool qwerty_keys = false;
    bool list_bus_layouts = false;
    bool list_presets = false;
    bool verbose = false;
    bool help = false;
    TriState input_enabled = TriState::Unset;
    TriState output_enabled = TriState::Unset;

    bool operator==(const Cli&) const = default;
};

// A parsed record, or the one line of text that says what was wrong.
struct CliOutcome {
    std::optional<Cli> cli;
    std::string error;
};

namespace cli {

inline constexpr std::string_view kEnvPrefix = "PLARN_STANDALONE_";

// Answers the value of a variable named without its prefix; none when it is
// absent or not valid UTF-8.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

// [main-thread] The process environment, as an EnvReader.
std::optional<std::string> process_env(std::string_view name);

// [any-thread] The help text with {preset_ext} filled in, tail included.
std::string help_text(std::string_view preset_ext);

// [any-thread] The whole parse over explicit arguments (after the program name)
// and environment. The help text, when asked for, is appended to `help_out`
// rather than printed, so the caller decides where it goes.
CliOutcome parse(std::vector<std::string> args, const EnvReader& env, std::string_view preset_ext,
                 std::string& help_out);

// [main-thread] Keeps the process arguments for parse_for_ext; main calls it first.
void set_process_args(int argc, const char* const* argv);

// [main-thread] parse over the stored process arguments and the process
// environment; the help text goes to standard output.
CliOutcome parse_for_ext(std::string_view preset_ext);

}  // namespace cli

// [any-thread] Trimmed and lower-cased: 1/on/yes/true or 0/no/off/false; any
// other word gives "{label}: expected `on` or `off` (got `{word}`)".
std::optional<bool> parse_on_off(std::string_view value, std::string_view label, std::string* error);

// [any-thread] Trimmed, then exactly 1, on, yes or true (case matters).
bool env_flag_is_set(std::string_view value);

// [main-thread] The variable PLARN_STANDALONE_{name}; none when absent or not UTF-8.
std::optional<std::string> env_option(std::string_view name);

// [any-thread] `text` in double quotes with quotes, backslashes, control
// characters and bytes that are not UTF-8 written as escapes, so that any
// argument or name prints on one unambiguous line.
std::string debug_quote(std::string_view text);

}  // namespace plarn::standalone
