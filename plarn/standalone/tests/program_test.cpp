// The real parvolent_standalone program, run as a child process with a private
// HOME and a chosen environment: what it prints where, and its exit status.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "plarn/standalone/cli.hpp"
#include "plarn/standalone/tests/preset_fixture.hpp"
#include "support/child_process.hpp"
#include "support/jack_test_server.hpp"

#ifndef PARVOLENT_STANDALONE_EXE
#error "PARVOLENT_STANDALONE_EXE must name the program under test"
#endif

namespace plarn::standalone::testing {
namespace {

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
};

using Env = Environment;

// No audio server or device reachable: the JACK client neither finds nor
// starts a server, and the PulseAudio client has no server to talk to.
Env without_audio() {
    return Env{{"JACK_NO_START_SERVER", "1"},
               {"JACK_DEFAULT_SERVER", "plarn-no-such-server-" + std::to_string(::getpid())},
               {"PULSE_SERVER", "unix:/nonexistent/plarn-no-pulse"}};
}

// The child sees only `env`, so the caller's own PLARN_STANDALONE_* settings
// and audio servers cannot leak into a test.
Outcome run_program(const std::vector<std::string>& args, const Env& env, const fs::path& exe = PARVOLENT_STANDALONE_EXE) {
    std::vector<std::string> argv = {exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult result = run_program_to_end(argv, env, std::chrono::seconds(60));
    EXPECT_TRUE(result.status.has_value()) << exe << " did not end";
    return Outcome{result.out, result.err, result.status.value_or(-1)};
}

class ProgramTest : public ::testing::Test {
protected:
    Env env() const {
        Env e = without_audio();
        e["HOME"] = home_.path().string();
        return e;
    }
    const fs::path& home() const { return home_.path(); }
    fs::path user() const { return user_folder(home()); }

    Outcome run(const std::vector<std::string>& args) const { return run_program(args, env()); }
    Outcome run(const std::vector<std::string>& args, Env extra) const {
        Env all = env();
        for (auto& [k, v] : extra) all[k] = v;
        return run_program(args, all);
    }

    TempDir home_;
};

TEST_F(ProgramTest, HelpPrintsOnlyTheHelpWhateverElseIsThere) {
    const std::string help = cli::help_text("tolvanepreset");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--help", "--bogus"}, {"--sample-rate", "abc", "-h"}, {"-v", "--help"}}) {
        SCOPED_TRACE(args.front());
        const Outcome r = run(args, {{"PLARN_STANDALONE_VERBOSE", "1"}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, help);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_NE(help.find("\n                            on launch (.tolvanepreset or a saved state blob)\n"),
              std::string::npos);
    // Every option's description starts in column 28.
    for (const char* line : {"  --headless                Run", "  --output-enabled <on|off> Enable",
                             "  -v, --verbose             Print", "  -h, --help                Show"}) {
        EXPECT_NE(help.find(std::string("\n") + line), std::string::npos) << line;
        EXPECT_EQ(std::string(line).rfind(' ') + 1, 28u) << line;
    }
}

TEST_F(ProgramTest, EachCommandLineErrorIsOneLineAndStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown arguments: [\"--bogus\"]"},
        {{"--output=Speakers", "-vh"}, "unknown arguments: [\"--output=Speakers\", \"-vh\"]"},
        {{"--verbose", "-v"}, "unknown arguments: [\"--verbose\"]"},
        {{"--headless", "--headless"}, "unknown arguments: [\"--headless\"]"},
        {{"--output", "A", "--output", "B"}, "unknown arguments: [\"--output\", \"B\"]"},
        {{"a\"b\\c\td", "\xff"}, "unknown arguments: [\"a\\\"b\\\\c\\td\", \"\\xFF\"]"},
        {{"--bpm"}, "--bpm: the '--bpm' option doesn't have an associated value"},
        {{"--output", "--headless"}, "--output: the '--output' option doesn't have an associated value"},
        {{"--output", "\xff\xfe"}, "--output: argument is not a UTF-8 string"},
        {{"--sample-rate", "abc"}, "--sample-rate: failed to parse 'abc': invalid digit found in string"},
        {{"--sample-rate", "48000.0"}, "--sample-rate: failed to parse '48000.0': invalid digit found in string"},
        {{"--buffer", "-512"}, "--buffer: failed to parse '-512': invalid digit found in string"},
        {{"--buffer", ""}, "--buffer: failed to parse '': cannot parse integer from empty string"},
        {{"--sample-rate", "4294967296"},
         "--sample-rate: failed to parse '4294967296': number too large to fit in target type"},
        {{"--bus-layout", "18446744073709551616"},
         "--bus-layout: failed to parse '18446744073709551616': number too large to fit in target type"},
        {{"--bpm", "fast"}, "--bpm: failed to parse 'fast': invalid float literal"},
        {{"--bpm", ""}, "--bpm: failed to parse '': cannot parse float from empty string"},
        {{"--input-enabled", "maybe"}, "--input-enabled: expected `on` or `off` (got `maybe`)"},
        {{"--output-enabled", " Enabled "}, "--output-enabled: expected `on` or `off` (got `enabled`)"},
        // Parsing stops at the first error, in the options' fixed order.
        {{"--bpm", "x", "--output"}, "--output: the '--output' option doesn't have an associated value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: " + c.error + "\nRun with --help for usage.\n");
    }
}

TEST_F(ProgramTest, ListsBusLayoutsOnStandardOutput) {
    const Outcome r = run({"--list-bus-layouts"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0: 4 in / 2 out\n1: 3 in / 2 out\n2: 3 in / 1 out\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(ProgramTest, OnlyTheFirstModeInOrderRuns) {
    // The headless runner never returns, so a run that ends at all ran only the
    // listing; each listing below is told apart by what it prints.
    const std::string layouts = "0: 4 in / 2 out\n1: 3 in / 2 out\n2: 3 in / 1 out\n";
    for (const auto& args : std::vector<std::vector<std::string>>{{"--list-devices", "--headless"},
                                                                  {"--list-midi", "--list-devices"},
                                                                  {"--list-bus-layouts", "--list-devices"}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << args.front();
        EXPECT_NE(r.out, layouts);
        EXPECT_EQ(r.out.find("MIDI"), std::string::npos) << r.out;
    }
    const Outcome presets = run({"--list-bus-layouts", "--list-presets", "--headless"});
    EXPECT_EQ(presets.status, 0);
    EXPECT_EQ(presets.out, "");
    EXPECT_EQ(presets.err.rfind("no presets for Parvolent\n", 0), 0u) << presets.err;
    const Outcome bus = run({"--headless", "--list-bus-layouts"});
    EXPECT_EQ(bus.status, 0);
    EXPECT_EQ(bus.out, layouts);
}

TEST_F(ProgramTest, AFailedAudioStartEndsWithStatusOne) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--headless"}, {"--headless", "-v"}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Error: no default audio output device. Plug in or enable an output, then retry.\n"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(ProgramTest, ListPresetsWithAnEmptyLibrary) {
    const Outcome r = run({"--list-presets"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "no presets for Parvolent\n(user presets would live in " + user().string() + ")\n");

    // Without HOME there is no user folder to name.
    const Outcome homeless = run_program({"--list-presets"}, Env{});
    EXPECT_EQ(homeless.status, 0);
    EXPECT_EQ(homeless.err, "no presets for Parvolent\n");
}

TEST_F(ProgramTest, ListPresetsOfEveryScope) {
    const ParamValue p = float_param(0.8);
    const auto state = state_bytes({{p.id, p.value}});
    TempDir factory;
    write_file(factory.path() / "Init.tolvanepreset", preset_bytes("Init", "", state));
    write_file(factory.path() / "Bass" / "Lead.tolvanepreset", preset_bytes("Lead", "Bass", state));
    write_file(user() / "Mine.tolvanepreset", preset_bytes("Mine", "Drums", state));
    write_file(user() / "Legacy.plarnpreset", preset_bytes("Legacy", "", state));
    write_file(user() / "packs" / "Pack1" / "Pad.tolvanepreset", preset_bytes("Pad", "Pads and Strings", state));
    // Another plug-in's preset and a file that is no preset are not listed.
    write_file(user() / "Foreign.tolvanepreset", preset_bytes("Foreign", "", state_bytes({}, {}, 42)));
    write_file(user() / "junk.tolvanepreset", {1, 2, 3});

    const Outcome r = run({"--list-presets", "--presets-dir", factory.path().string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "factory  -              Init\n"
              "factory  Bass           Lead\n"
              "user     -              Legacy\n"
              "user     Drums          Mine\n"
              "pack     Pads and Strings Pad\n");

    // A --presets-dir that does not exist falls back to the program's own
    // factory folder (none here) and never moves the user folder.
    const Outcome missing = run({"--list-presets", "--presets-dir", (factory.path() / "nope").string()});
    EXPECT_EQ(missing.out,
              "user     -              Legacy\n"
              "user     Drums          Mine\n"
              "pack     Pads and Strings Pad\n");
}

TEST_F(ProgramTest, FactoryFolderBesideTheProgram) {
    const ParamValue p = float_param(0.8);
    const auto preset = preset_bytes("Shipped", "", state_bytes({{p.id, p.value}}));
    TempDir place;
    // Outside a bundle: "<name>.presets" beside the executable.
    fs::copy_file(PARVOLENT_STANDALONE_EXE, place.path() / "tool");
    write_file(place.path() / "tool.presets" / "Shipped.tolvanepreset", preset);
    const Outcome beside = run_program({"--list-presets"}, env(), place.path() / "tool");
    EXPECT_EQ(beside.out, "factory  -              Shipped\n");

    // In a bundle: Contents/Resources/Presets, which wins over the folder beside.
    fs::create_directories(place.path() / "App" / "Contents" / "MacOS");
    fs::copy_file(PARVOLENT_STANDALONE_EXE, place.path() / "App" / "Contents" / "MacOS" / "tool");
    write_file(place.path() / "App" / "Contents" / "Resources" / "Presets" / "Bundled.tolvanepreset",
               preset_bytes("Bundled", "", state_bytes({{p.id, p.value}})));
    write_file(place.path() / "App" / "Contents" / "MacOS" / "tool.presets" / "Shipped.tolvanepreset", preset);
    const Outcome bundled = run_program({"--list-presets"}, env(), place.path() / "App" / "Contents" / "MacOS" / "tool");
    EXPECT_EQ(bundled.out, "factory  -              Bundled\n");
}

// Runs that get as far as a working audio start: a private JACK server stands
// in for a sound card.
class LaunchTest : public ProgramTest {
protected:
    static void SetUpTestSuite() {
        if (!JackTestServer::available()) return;
        server_ = new JackTestServer;
        if (server_->up()) idle_ports_ = server_->ports().value_or(std::vector<std::string>{});
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (server_ == nullptr) GTEST_SKIP() << "jackd is not installed";
        // Every slot of the machine's JACK server registry taken (often by
        // servers that were killed outright elsewhere) is the machine's state,
        // not a fault of the program.
        if (!server_->up() && server_->log().find("Too many servers already active") != std::string::npos) {
            GTEST_SKIP() << "the JACK server registry is full:\n" << server_->log();
        }
        ASSERT_TRUE(server_->up()) << "the JACK dummy server did not come up:\n" << server_->log();
    }

    // Starts a headless run and stops it once the audio runs: a verbose run at
    // its last start-up line, a quiet one when its stream's ports appear.
    // Status -1: it was still running, as a headless run should be.
    Outcome launch(const std::vector<std::string>& args, const Env& extra = {}) const {
        // A client can miss a server that is still clearing the last run's
        // client; the audio start then fails, which is not what these runs are
        // about, so such a run is tried again.
        Outcome run;
        for (int attempt = 0; attempt < 4; ++attempt) {
            run = launch_once(args, extra);
            if (run.status == -1 || run.err.find("Error: ") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return run;
    }

    // The lines of the preset and state code. The audio side and the libraries
    // under it (RtAudio, libjack) print notices of their own, most of all while
    // several JACK servers come and go on one machine; they are not what these
    // runs check.
    static std::string own_lines(const std::string& err) {
        std::string kept;
        std::size_t pos = 0;
        while (pos < err.size()) {
            std::size_t nl = err.find('\n', pos);
            if (nl == std::string::npos) nl = err.size() - 1;
            const std::string line = err.substr(pos, nl - pos + 1);
            const bool own = line.rfind("loaded ", 0) == 0 || line.rfind("no preset matching ", 0) == 0 ||
                             line.rfind("failed to read state ", 0) == 0 ||
                             line.rfind("failed to load preset ", 0) == 0 ||
                             line.find(" doesn't look like a state file for ") != std::string::npos ||
                             line.find("'s load_state rejected the extra bytes: ") != std::string::npos;
            if (own) kept += line;
            pos = nl + 1;
        }
        return kept;
    }

    Outcome launch_once(std::vector<std::string> args, const Env& extra) const {
        Env all = env();
        for (const auto& [k, v] : server_->client_environment()) all[k] = v;
        for (const auto& [k, v] : extra) all[k] = v;
        const bool verbose = std::find(args.begin(), args.end(), "-v") != args.end() ||
                             (all.count("PLARN_STANDALONE_VERBOSE") != 0 &&
                              env_flag_is_set(all.at("PLARN_STANDALONE_VERBOSE")));
        // The microphone side opens its stream on its own thread and can report
        // on it at any time; these runs are about what comes before.
        args.insert(args.begin(), {"--headless", "--input-enabled", "off"});
        // A port that was not there before is this run's output stream, which
        // opens after --state and --preset are applied. A killed run's client
        // may linger for a while; its ports are already in the snapshot.
        // Starting while the server still clears the last run's client makes the
        // new client wait for it, so the last run must be gone first.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (server_->ports() != idle_ports_ && std::chrono::steady_clock::now() < settle) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::vector<std::string> before = server_->ports().value_or(std::vector<std::string>{});
        const auto new_port = [&] {
            for (const std::string& name : server_->ports().value_or(std::vector<std::string>{})) {
                if (std::find(before.begin(), before.end(), name) == before.end()) return true;
            }
            return false;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        args.insert(args.begin(), PARVOLENT_STANDALONE_EXE);
        ChildProcess child(args, all);
        while (!child.poll() && std::chrono::steady_clock::now() < deadline) {
            const bool running =
                verbose ? child.err().find("Ctrl-C to quit.\n") != std::string::npos : new_port();
            if (running) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Outcome run;
        run.status = child.poll().value_or(-1);
        child.kill();
        run.out = child.out();
        run.err = child.err();
        return run;
    }

    // This code's messages in a verbose run, which all come before the
    // runner's own start-up lines.
    static std::string before_plugin_line(const std::string& err) {
        const std::size_t at = err.find("Plugin: Parvolent\n");
        EXPECT_NE(at, std::string::npos) << err;
        EXPECT_EQ(own_lines(err.substr(at == std::string::npos ? 0 : at)), "") << err;
        return own_lines(err.substr(0, at));
    }

    static JackTestServer* server_;
    static std::vector<std::string> idle_ports_;  // the server's own, as it came up
};

JackTestServer* LaunchTest::server_ = nullptr;
std::vector<std::string> LaunchTest::idle_ports_;

TEST_F(LaunchTest, StateFiles) {
    const ParamValue p = float_param(0.8);
    TempDir files;
    const fs::path good = files.path() / "good.state";
    const fs::path as_preset = files.path() / "saved.tolvanepreset";
    const fs::path foreign = files.path() / "foreign.state";
    const fs::path truncated = files.path() / "truncated.state";
    const fs::path missing = files.path() / "missing.state";
    const auto state = state_bytes({{p.id, p.value}});
    write_file(good, state);
    write_file(as_preset, preset_bytes("Saved", "", state));
    write_file(foreign, state_bytes({{p.id, p.value}}, {}, product_id() ^ 1));
    write_file(truncated, std::vector<std::uint8_t>(state.begin(), state.begin() + 27));

    struct Case {
        fs::path file;
        std::string message;  // verbose
        std::string quiet;    // without -v
    };
    const std::string wrong = " doesn't look like a state file for Parvolent (wrong magic / version / plugin ID)\n";
    const std::vector<Case> cases = {
        {good, "loaded state from " + good.string() + "\n", ""},
        {as_preset, "loaded state from " + as_preset.string() + "\n", ""},
        {foreign, foreign.string() + wrong, foreign.string() + wrong},
        {truncated, truncated.string() + wrong, truncated.string() + wrong},
        {missing, "failed to read state " + missing.string() + ": No such file or directory\n",
         "failed to read state " + missing.string() + ": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        // A state file that cannot be used never stops the start.
        const Outcome loud = launch({"--state", c.file.string(), "-v"});
        EXPECT_EQ(loud.status, -1) << loud.err;
        EXPECT_EQ(loud.out, "");
        EXPECT_EQ(before_plugin_line(loud.err), c.message);
        if (c.file == as_preset || c.file == truncated) continue;  // same quiet line as a sibling case
        const Outcome quiet = launch({"--state", c.file.string()});
        EXPECT_EQ(quiet.status, -1) << quiet.err;
        EXPECT_EQ(own_lines(quiet.err), c.quiet);
    }
}

TEST_F(LaunchTest, PresetsByName) {
    const ParamValue p = float_param(0.8);
    const auto state = state_bytes({{p.id, p.value}});
    TempDir factory;
    write_file(factory.path() / "Lead.tolvanepreset", preset_bytes("Lead", "", state));
    write_file(user() / "Lead.tolvanepreset", preset_bytes("Lead", "", state));
    write_file(user() / "Mine.tolvanepreset", preset_bytes("Mine", "", state));
    const std::string dir = factory.path().string();

    // The factory preset sorts first among presets of one name; having no uuid
    // (factory files never get one written) does not stop it loading.
    Outcome r = launch({"--preset", "Lead", "--presets-dir", dir, "-v"});
    EXPECT_EQ(before_plugin_line(r.err), "loaded preset \"Lead\" (factory)\n");
    r = launch({"--preset", "Mine", "--presets-dir", dir, "-v"});
    EXPECT_EQ(before_plugin_line(r.err), "loaded preset \"Mine\" (user)\n");
    r = launch({"--preset", "Mine"});
    EXPECT_EQ(own_lines(r.err), "");
    r = launch({"--preset", "No \"such\" one"});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(own_lines(r.err), "no preset matching \"No \\\"such\\\" one\"\n");

    // The state file first, then the preset.
    TempDir files;
    write_file(files.path() / "s.state", state);
    r = launch({"--preset", "Mine", "--state", (files.path() / "s.state").string(), "-v"});
    EXPECT_EQ(before_plugin_line(r.err),
              "loaded state from " + (files.path() / "s.state").string() + "\nloaded preset \"Mine\" (user)\n");
}

TEST_F(LaunchTest, EnvironmentFillsWhatTheCommandLineLeavesOpen) {
    const ParamValue p = float_param(0.8);
    TempDir files;
    const fs::path a = files.path() / "a.state";
    const fs::path b = files.path() / "b.state";
    write_file(a, state_bytes({{p.id, p.value}}));
    write_file(b, state_bytes({{p.id, p.value}}));
    const std::string loaded_a = "loaded state from " + a.string() + "\n";
    const std::string loaded_b = "loaded state from " + b.string() + "\n";

    EXPECT_EQ(before_plugin_line(launch({"-v"}, {{"PLARN_STANDALONE_STATE", a.string()}}).err), loaded_a);
    EXPECT_EQ(before_plugin_line(launch({"-v", "--state", b.string()}, {{"PLARN_STANDALONE_STATE", a.string()}}).err),
              loaded_b);
    // The word rules themselves are the reader's unit tests; here only that the
    // variable reaches the program.
    for (const char* on : {" 1 "}) {
        const Outcome r = launch({}, {{"PLARN_STANDALONE_STATE", a.string()}, {"PLARN_STANDALONE_VERBOSE", on}});
        EXPECT_EQ(before_plugin_line(r.err), loaded_a) << on;
    }
    for (const char* off : {"TRUE"}) {
        const Outcome r = launch({}, {{"PLARN_STANDALONE_STATE", a.string()}, {"PLARN_STANDALONE_VERBOSE", off}});
        EXPECT_EQ(own_lines(r.err), "") << off;
    }
    // Values that do not parse are ignored without a word.
    const Outcome ignored = launch({}, {{"PLARN_STANDALONE_SAMPLE_RATE", "44.1k"},
                                        {"PLARN_STANDALONE_BUFFER", "-1"},
                                        {"PLARN_STANDALONE_BUS_LAYOUT", "x"},
                                        {"PLARN_STANDALONE_BPM", "fast"},
                                        {"PLARN_STANDALONE_OUTPUT_ENABLED", "\xff"},
                                        {"PLARN_STANDALONE_STATE", "\xff"}});
    EXPECT_EQ(ignored.status, -1);
    EXPECT_EQ(own_lines(ignored.err), "");
}

TEST_F(ProgramTest, ThePresetsFolderVariableAndItsOption) {
    const ParamValue p = float_param(0.8);
    TempDir env_factory;
    TempDir cli_factory;
    const auto state = state_bytes({{p.id, p.value}});
    write_file(env_factory.path() / "FromEnv.tolvanepreset", preset_bytes("FromEnv", "", state));
    write_file(cli_factory.path() / "FromCli.tolvanepreset", preset_bytes("FromCli", "", state));
    const Env dir_env = {{"PLARN_STANDALONE_PRESETS_DIR", env_factory.path().string()}};
    EXPECT_EQ(run({"--list-presets"}, dir_env).out, "factory  -              FromEnv\n");
    EXPECT_EQ(run({"--list-presets", "--presets-dir", cli_factory.path().string()}, dir_env).out,
              "factory  -              FromCli\n");
}

}  // namespace
}  // namespace plarn::standalone::testing
