// The command-line reader over explicit arguments and a fake environment: what
// each option and variable gives, and the precedence between them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "plarn/standalone/cli.hpp"
#include "plarn/standalone/transport.hpp"

namespace plarn::standalone {
namespace {

using Env = std::map<std::string, std::string>;

// Reads variables from the given map only, so the real environment cannot influence a test. Every
// call also checks that help text is written exactly when help was asked for; a failed parse must
// leave it empty.
CliOutcome parse(std::vector<std::string> args, const Env& env = {}) {
    std::string help;
    const cli::EnvReader reader = [&env](std::string_view name) -> std::optional<std::string> {
        const auto it = env.find(std::string(name));
        // A missing variable gives nullopt, while one set to an empty text gives an empty string,
        // so the reader can tell the two apart.
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    CliOutcome outcome = cli::parse(std::move(args), reader, "tolvanepreset", help);
    EXPECT_EQ(help.empty(), !(outcome.cli && outcome.cli->help));
    return outcome;
}

Cli parsed(std::vector<std::string> args, const Env& env = {}) {
    CliOutcome outcome = parse(std::move(args), env);
    EXPECT_TRUE(outcome.cli) << outcome.error;
    // After a failed parse the test goes on with a default Cli, so callers can read fields without
    // touching an empty optional.
    return outcome.cli.value_or(Cli{});
}

TEST(Cli, EveryOptionLandsInItsField) {
    const Cli c = parsed({"--headless", "--list-devices", "--list-midi", "--qwerty-keys", "--verbose", "--output",
                          "Out", "--input", "In", "--output-channels", "3-4", "--input-channels", "1",
                          "--input-enabled", "off", "--output-enabled", " ON ", "--sample-rate", "+48000", "--buffer",
                          "256", "--bus-layout", "2", "--list-bus-layouts", "--midi-input", "X", "--midi-channel",
                          "10", "--midi-input", "Y", "--bpm", "90.5", "--state", " s ", "--preset", "P",
                          "--list-presets", "--presets-dir", "D"});
    // Built from the defaults and compared as a whole, so an option that also changed some other
    // field would fail the test.
    Cli want;
    want.headless = want.list_devices = want.list_midi = want.qwerty_keys = want.verbose = true;
    want.output = "Out";
    want.input = "In";
    want.output_channels = "3-4";
    want.input_channels = "1";
    want.input_enabled = TriState::Off;
    // Given as " ON ": the on/off words are trimmed and their case is ignored.
    want.output_enabled = TriState::On;
    want.sample_rate = 48000;
    want.buffer = 256;
    want.bus_layout = 2;
    want.list_bus_layouts = true;
    // A repeated option appends in command-line order, even with another option in between.
    want.midi_input = {"X", "Y"};
    want.midi_channel = "10";
    want.bpm = 90.5;
    want.state = " s ";  // texts are kept exactly as typed
    want.preset = "P";
    want.list_presets = true;
    want.presets_dir = "D";
    EXPECT_EQ(c, want);
}

TEST(Cli, HelpIgnoresEverythingElse) {
    // Without --help, "--bpm" would be followed by something that is no number. The variables are
    // ignored too: only the help field differs from the defaults.
    const Cli c = parsed({"--bpm", "--output", "x", "--help", "--nonsense"}, {{"VERBOSE", "1"}, {"OUTPUT", "o"}});
    Cli want;
    want.help = true;
    EXPECT_EQ(c, want);
}

TEST(Cli, NumbersFollowTheirSyntax) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    // The largest 32-bit value passes, and one more is refused where wrapping would give 0.
    // Leading zeros stay decimal, a plus sign is allowed, and a minus sign is refused even before
    // zero. Spaces are not trimmed here, unlike around the on/off words.
    for (const Case& c : std::vector<Case>{{"0", 0u},
                                           {"+512", 512u},
                                           {"000044100", 44100u},
                                           {"4294967295", 4294967295u},
                                           {"4294967296", std::nullopt},
                                           {"+", std::nullopt},
                                           {"-0", std::nullopt},
                                           {" 1", std::nullopt},
                                           {"1 ", std::nullopt},
                                           {"0x10", std::nullopt},
                                           {"1e3", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        // The variable obeys the same syntax and is dropped silently when it fails.
        EXPECT_EQ(parsed({}, {{"BUFFER", c.text}}).buffer, c.value);
        // As an option, the same bad text fails the whole parse.
        EXPECT_EQ(parse({"--buffer", c.text}).cli.has_value(), c.value.has_value());
    }
    // This is 2^64 - 1, so the layout index is read at full std::size_t width and not cut to 32
    // bits.
    EXPECT_EQ(parsed({"--bus-layout", "18446744073709551615"}).bus_layout, std::size_t{18446744073709551615ull});

    struct FloatCase {
        const char* text;
        std::optional<double> value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // One digit on either side of the point is enough, so "5." and "+.5" pass but "." does not.
    // "1e400" is beyond the range of a double and becomes infinity instead of an error. Leading
    // spaces, hexadecimal floats and "nan(1)" are refused although strtod would take them.
    // Negative and infinite values pass here; tempo_from_bpm limits them later.
    for (const FloatCase& c : std::vector<FloatCase>{{"120", 120.0},
                                                     {"-3", -3.0},
                                                     {"+.5", 0.5},
                                                     {"5.", 5.0},
                                                     {"1e3", 1000.0},
                                                     {"2.5E-1", 0.25},
                                                     {"1e400", inf},
                                                     {"inf", inf},
                                                     {"-Infinity", -inf},
                                                     {".", std::nullopt},
                                                     {"1e", std::nullopt},
                                                     {"e5", std::nullopt},
                                                     {" 1", std::nullopt},
                                                     {"0x1p3", std::nullopt},
                                                     {"nan(1)", std::nullopt},
                                                     {"1,5", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed({}, {{"BPM", c.text}}).bpm, c.value);
    }
    // NaN is unequal to itself, so it cannot be a row in the table above.
    const auto nan = parsed({"--bpm", "NaN"}).bpm;
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(Cli, OnOffWords) {
    struct Case {
        const char* text;
        TriState option;  // Unset: the option is an error
        // Unset: the variable is ignored and the parse still succeeds, which parsed() checks.
        TriState variable;
    };
    // Surrounding white space and case do not matter, but a space inside the word does: "o n" is
    // refused, and so is an empty text.
    for (const Case& c : std::vector<Case>{{"1", TriState::On, TriState::On},
                                           {"Yes", TriState::On, TriState::On},
                                           {"\tTRUE\n", TriState::On, TriState::On},
                                           {"0", TriState::Off, TriState::Off},
                                           {"No", TriState::Off, TriState::Off},
                                           {"false", TriState::Off, TriState::Off},
                                           {"maybe", TriState::Unset, TriState::Unset},
                                           {"", TriState::Unset, TriState::Unset},
                                           {"o n", TriState::Unset, TriState::Unset}}) {
        SCOPED_TRACE(c.text);
        const CliOutcome option = parse({"--input-enabled", c.text});
        if (c.option == TriState::Unset) {
            EXPECT_FALSE(option.cli);
        } else {
            ASSERT_TRUE(option.cli);
            EXPECT_EQ(option.cli->input_enabled, c.option);
        }
        EXPECT_EQ(parsed({}, {{"OUTPUT_ENABLED", c.text}}).output_enabled, c.variable);
    }
    std::string error;
    EXPECT_FALSE(parse_on_off("  Enabled ", "--input-enabled", &error));
    // The message quotes the word after trimming and lowercasing, so "  Enabled " appears as
    // `enabled`.
    EXPECT_EQ(error, "--input-enabled: expected `on` or `off` (got `enabled`)");
}

TEST(Cli, EnvironmentFlagsAreCaseSensitive) {
    struct Case {
        const char* text;
        bool on;
    };
    // Flags are trimmed but keep their case: "TRUE" and "On" leave a flag off, although
    // OUTPUT_ENABLED accepts such spellings. A text that is not recognised means off and is no
    // error.
    for (const Case& c : std::vector<Case>{{"1", true},
                                           {" 1 ", true},
                                           {"on", true},
                                           {"yes", true},
                                           {"true", true},
                                           {"TRUE", false},
                                           {"On", false},
                                           {"0", false},
                                           {"", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(env_flag_is_set(c.text), c.on);
        const Cli cli = parsed({}, {{"VERBOSE", c.text}, {"QWERTY_KEYS", c.text}});
        EXPECT_EQ(cli.verbose, c.on);
        EXPECT_EQ(cli.qwerty_keys, c.on);
    }
}

TEST(Cli, OptionsBeatVariables) {
    const Env env = {{"OUTPUT", "B"},         {"INPUT", " in "},      {"STATE", "s"},
                     {"MIDI_INPUT", "Keys, Pads"}, {"SAMPLE_RATE", "44100"}, {"INPUT_ENABLED", "on"},
                     {"BPM", "60"},          {"PRESETS_DIR", "env"}};
    const Cli from_env = parsed({}, env);
    EXPECT_EQ(from_env.output, "B");
    EXPECT_EQ(from_env.input, " in ");  // not trimmed
    EXPECT_EQ(from_env.state, "s");
    EXPECT_EQ(from_env.midi_input, std::vector<std::string>{"Keys, Pads"});  // one device, never split
    EXPECT_EQ(from_env.sample_rate, 44100u);
    EXPECT_EQ(from_env.input_enabled, TriState::On);
    EXPECT_EQ(from_env.bpm, 60.0);
    EXPECT_EQ(from_env.presets_dir, "env");

    // The same variables stay in place here, so each value below shows an option winning over a
    // variable that is set.
    const Cli from_cli = parsed({"--output", "A", "--midi-input", "X", "--sample-rate", "96000", "--input-enabled",
                                 "off", "--bpm", "140", "--presets-dir", "cli"},
                                env);
    EXPECT_EQ(from_cli.output, "A");
    // The option replaces the list from the variable and does not add to it.
    EXPECT_EQ(from_cli.midi_input, std::vector<std::string>{"X"});
    EXPECT_EQ(from_cli.sample_rate, 96000u);
    EXPECT_EQ(from_cli.input_enabled, TriState::Off);
    EXPECT_EQ(from_cli.bpm, 140.0);
    EXPECT_EQ(from_cli.presets_dir, "cli");
    // Precedence is decided field by field: no --state was given, so the variable still counts.
    EXPECT_EQ(from_cli.state, "s");

    // Nothing anywhere: both switches stay unset for the defaults to fill.
    const Cli empty = parsed({});
    EXPECT_EQ(empty.input_enabled, TriState::Unset);
    EXPECT_EQ(empty.output_enabled, TriState::Unset);
}

TEST(Cli, DebugQuoteEscapes) {
    EXPECT_EQ(debug_quote("plain"), "\"plain\"");
    EXPECT_EQ(debug_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // The length of 6 keeps the zero byte in the string; without it the text would end after the
    // tab. Control characters without a short form are written as their code in hexadecimal.
    EXPECT_EQ(debug_quote(std::string("\n\r\t\0\x1b\x7f", 6)), "\"\\n\\r\\t\\0\\u{1b}\\u{7f}\"");
    // Valid UTF-8 passes through unchanged, while 0xFF, which cannot occur in UTF-8, is shown as a
    // byte escape.
    EXPECT_EQ(debug_quote("caf\xc3\xa9 \xff"), "\"caf\xc3\xa9 \\xFF\"");
}

TEST(Transport, TempoFromBpm) {
    struct Case {
        std::optional<double> bpm;
        std::uint64_t tempo;
    };
    // The result is in thousandths of a BPM: 90.5 gives 90500, and 0.0012345 gives 1.2345, of
    // which 1 is kept. No value means 120 BPM. Negative numbers and NaN become 0, and values too
    // large stop at the maximum; converting such doubles directly would be undefined behaviour.
    for (const Case& c : std::vector<Case>{{std::nullopt, 120000},
                                           {90.5, 90500},
                                           {0.0012345, 1},
                                           {-10.0, 0},
                                           {std::numeric_limits<double>::quiet_NaN(), 0},
                                           {1e300, UINT64_MAX},
                                           {std::numeric_limits<double>::infinity(), UINT64_MAX}}) {
        // The -1 only labels a failure of the row without a BPM value.
        EXPECT_EQ(tempo_from_bpm(c.bpm), c.tempo) << c.bpm.value_or(-1);
    }
}

}  // namespace
}  // namespace plarn::standalone
