#pragma once
// The standalone's generic entry: parse the command line and environment, set
// the verbose switch, merge the author's launch defaults and run exactly one run
// mode. Generic over the plug-in type; the program's main supplies the product.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plarn/core/bus_layout.hpp"
#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/plugin/plugin_logic.hpp"
#include "plarn/standalone/cli.hpp"
#include "plarn/plugin/plugin_identity.hpp"
#include "plarn/standalone/standalone_presets.hpp"
#include "plarn/standalone/verbose.hpp"

namespace plarn::standalone {

// The plug-in author's launch defaults; Unset leaves the runtime default
// (input off, output on).
struct Defaults {
    TriState input_enabled = TriState::Unset;
    TriState output_enabled = TriState::Unset;
};

// The run modes that need the audio, MIDI and window layers. Each receives the
// parsed, merged command line. `headless` never returns; `windowed` returns when
// the window closes.
struct RunModes {
    std::function<void(const Cli&)> list_devices;
    std::function<void(const Cli&)> list_midi;
    std::function<void(const Cli&)> headless;
    std::function<void(const Cli&)> windowed;
};

// [any-thread] One line per layout: "{i}: {in} in / {out} out".
std::string bus_layout_listing(const std::vector<BusLayout>& layouts);

// [main-thread] Prints "Error: {text}" and ends the process with `status`.
[[noreturn]] void exit_with_error(const std::string& text, int status);

// [main-thread] The program's answer to a mode that needs a layer this build
// does not have: a clear error and exit status 1, never an empty listing.
[[noreturn]] void exit_missing_layer(const std::string& what);

// [main-thread] The instance the audio start builds, prepared for `rate` and
// `max_block`, with --state and then --preset applied and the smoothers snapped.
// Nothing shares it yet, so nothing is locked.
template <PluginLogic64 P>
PluginInstance<P> launch_instance(const Cli& cli, const PluginIdentity& identity, double rate,
                                  std::uint64_t max_block) {
    auto params = std::make_shared<typename P::ParamSet>();
    PluginInstance<P> instance = PluginInstance<P>::create(std::move(params));
    instance.reset(ResetInfo{rate, max_block, ProcessMode::Realtime});
    presets::apply_launch_state(instance, cli, identity);
    return instance;
}

// [main-thread] Until an audio layer is linked in: everything the audio start
// does before it needs a device (the instance, --state, --preset), then the
// failure a failed audio start gives.
template <PluginLogic64 P>
[[noreturn]] void run_without_audio(const Cli& cli, const PluginIdentity& identity) {
    constexpr double kRate = 48000.0;
    constexpr std::uint64_t kMaxBlock = 8192;
    (void)launch_instance<P>(cli, identity, kRate, kMaxBlock);
    exit_with_error("this build has no audio output layer yet, so " + identity.name +
                        " cannot play; only --help and the preset and bus-layout listings work",
                    1);
}

// [main-thread] Run modes for a build without audio, MIDI or window layers.
template <PluginLogic64 P>
RunModes modes_without_audio(const PluginIdentity& identity) {
    RunModes modes;
    modes.list_devices = [](const Cli&) { exit_missing_layer("audio device"); };
    modes.list_midi = [](const Cli&) { exit_missing_layer("MIDI"); };
    modes.headless = [identity](const Cli& cli) { run_without_audio<P>(cli, identity); };
    // With no window layer the windowed runner does what it does for a plug-in
    // without an editor: it runs headless.
    modes.windowed = modes.headless;
    return modes;
}

// [main-thread] Returns (exit status 0) or ends the process: 2 for a command-line
// error, 1 when audio cannot start.
template <PluginLogic64 P>
void run_with(const PluginIdentity& identity, Defaults defaults, const RunModes& modes) {
    const CliOutcome parsed = cli::parse_for_ext(identity.preset_extension);
    if (!parsed.cli) {
        print_error("Error: " + parsed.error + "\nRun with --help for usage.\n");
        std::exit(2);
    }
    Cli cli = *parsed.cli;
    if (cli.help) return;
    set_verbose(cli.verbose);
    if (cli.input_enabled == TriState::Unset) cli.input_enabled = defaults.input_enabled;
    if (cli.output_enabled == TriState::Unset) cli.output_enabled = defaults.output_enabled;

    if (cli.list_devices) {
        modes.list_devices(cli);
    } else if (cli.list_midi) {
        modes.list_midi(cli);
    } else if (cli.list_presets) {
        presets::list_presets(identity, cli.presets_dir);
    } else if (cli.list_bus_layouts) {
        print_out(bus_layout_listing(P::bus_layouts()));
    } else if (cli.headless) {
        modes.headless(cli);
    } else {
        modes.windowed(cli);
    }
}

template <PluginLogic64 P>
void run_with(const PluginIdentity& identity, Defaults defaults) {
    run_with<P>(identity, defaults, modes_without_audio<P>(identity));
}

// [main-thread] run_with with no author defaults.
template <PluginLogic64 P>
void run(const PluginIdentity& identity) {
    run_with<P>(identity, Defaults{});
}

}  // namespace plarn::standalone
