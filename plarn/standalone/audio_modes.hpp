#pragma once
// The run modes that need the audio layer: the device listing, the headless
// runner, and the windowed runner's way for a plug-in without an editor, which
// stops the audio it started and runs headless. The window itself comes with
// the editor.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <variant>

#include "plarn/standalone/audio_devices.hpp"
#include "plarn/standalone/audio_headless.hpp"
#include "plarn/standalone/audio_start.hpp"
#include "plarn/standalone/cli.hpp"
#include "plarn/standalone/midi_input.hpp"
#include "plarn/plugin/plugin_identity.hpp"
#include "plarn/standalone/run.hpp"
#include "plarn/standalone/standalone_presets.hpp"
#include "plarn/standalone/verbose.hpp"

namespace plarn::standalone {

// [main-thread] What the audio start reads of the merged command line.
template <PluginLogic64 P>
AudioStartOptions<P> audio_start_options(const Cli& cli, const PluginIdentity& identity) {
    AudioStartOptions<P> o;
    o.output = cli.output;
    o.bus_layout = cli.bus_layout;
    o.wishes.sample_rate = cli.sample_rate;
    o.wishes.buffer = cli.buffer;
    o.input.input = cli.input;
    o.input.enable_at_start = cli.input_enabled == TriState::On;
    o.input_channels = cli.input_channels;
    o.output_channels = cli.output_channels;
    o.bpm = cli.bpm;
    if (cli.output_enabled != TriState::Unset) o.output_enabled = cli.output_enabled == TriState::On;
    o.apply_saved_state = [cli, identity](PluginInstance<P>& instance) {
        presets::apply_launch_state(instance, cli, identity);
    };
    return o;
}

inline HeadlessMidi headless_midi(const Cli& cli, const PluginIdentity& identity) {
    return HeadlessMidi{cli.midi_input, cli.midi_channel, identity.midi_input_ports};
}

namespace windowed {

// [main-thread] Until the window exists only the branch for a plug-in that offers
// no editor runs: with an editor there is nothing yet to show it in, so that case
// falls back the same way.
template <PluginLogic64 P>
[[noreturn]] void run_windowed(const Cli& cli, const PluginIdentity& identity, const char* category) {
    print_status("Plugin: " + identity.name + "\nCategory: " + category + "\n");
    const auto options = audio_start_options<P>(cli, identity);
    {
        auto started = audio::start_audio<P>(options);
        if (auto* error = std::get_if<std::string>(&started)) exit_with_error(*error, 1);
        auto& running = std::get<StandaloneAudio<P>>(started);
        MidiThreadOptions midi_options;
        midi_options.verbose = verbose();
        MidiInputThread midi = MidiInputThread::start(cli.midi_input, cli.midi_channel, identity.midi_input_ports,
                                                      running.midi, midi_options);
        std::shared_ptr<typename P::ParamSet> params = running.plugin->lock()->params;
        (void)P::editor(params);
        print_error("Plugin returned no editor - falling back to headless mode.\n");
    }
    headless::run_headless<P>(options, headless_midi(cli, identity), identity.name);
}

}  // namespace windowed

// [main-thread] The run modes of a build with the audio layer.
template <PluginLogic64 P>
RunModes modes_with_audio(const PluginIdentity& identity, const char* category) {
    RunModes modes;
    modes.list_devices = [](const Cli&) { audio::list_devices(*audio::layer()); };
    modes.list_midi = [](const Cli&) { midi::list_midi(); };
    modes.headless = [identity](const Cli& cli) {
        headless::run_headless<P>(audio_start_options<P>(cli, identity), headless_midi(cli, identity), identity.name);
    };
    modes.windowed = [identity, category](const Cli& cli) { windowed::run_windowed<P>(cli, identity, category); };
    return modes;
}

}  // namespace plarn::standalone
