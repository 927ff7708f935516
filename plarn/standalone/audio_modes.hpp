#pragma once
// The run modes that need the audio layer: the device listing, the headless
// runner, and the windowed runner, which shows the plug-in's editor in a window
// of its own (a plug-in without an editor stops the audio it started and runs
// headless).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <variant>

#include "plarn/standalone/audio_devices.hpp"
#include "plarn/standalone/audio_headless.hpp"
#include "plarn/standalone/audio_start.hpp"
#include "plarn/standalone/editor_bridge.hpp"
#include "plarn/standalone/menu_controller.hpp"
#include "plarn/standalone/preset_controller.hpp"
#include "plarn/standalone/save_dialog.hpp"
#include "plarn/standalone/standalone_window.hpp"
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

// [main-thread] Returns after the window was closed (status 0), or ends the
// process: status 1 when the audio cannot start, no X display can be had, the
// connection to it is lost or the audio is; a plug-in without an editor runs
// headless instead.
template <PluginLogic64 P>
void run_windowed(const Cli& cli, const PluginIdentity& identity, const char* category) {
    print_status("Plugin: " + identity.name + "\nCategory: " + category + "\n");
    const auto options = audio_start_options<P>(cli, identity);
    std::optional<StandaloneAudio<P>> running;
    {
        auto started = audio::start_audio<P>(options);
        if (auto* error = std::get_if<std::string>(&started)) exit_with_error(*error, 1);
        running.emplace(std::move(std::get<StandaloneAudio<P>>(started)));
    }
    MidiThreadOptions midi_options;
    midi_options.verbose = verbose();
    MidiInputThread midi = MidiInputThread::start(cli.midi_input, cli.midi_channel, identity.midi_input_ports,
                                                  running->midi, midi_options);
    std::shared_ptr<typename P::ParamSet> params = running->plugin->lock()->params;
    std::unique_ptr<Editor> editor = P::editor(params);
    if (!editor) {
        print_error("Plugin returned no editor - falling back to headless mode.\n");
        {
            MidiInputThread first = std::move(midi);  // one MIDI thread at a time
        }
        running.reset();
        headless::run_headless<P>(options, headless_midi(cli, identity), identity.name);
    }

    auto pending_resize = std::make_shared<PendingResizeCell>(0);
    auto keyboard_enabled = std::make_shared<std::atomic<bool>>(cli.qwerty_keys);
    StandaloneAudio<P>& audio = *running;
    PresetController presets = presets::setup_preset_controller<P>(
        audio.plugin, cli.presets_dir, identity, std::make_shared<ZenityDialog>());

    StandaloneWindowContents contents;
    contents.title = identity.name;
    contents.editor = std::move(editor);
    contents.editor_context =
        standalone_editor_context<P>(audio.plugin, audio.pending_state, audio.transport, pending_resize);
    contents.keys.input = audio.input;
    contents.keys.output_enabled = audio.output.enabled;
    contents.keys.has_audio_input = audio.has_audio_input;
    contents.keys.keyboard_enabled = keyboard_enabled;
    contents.keys.transport = audio.transport;
    contents.keys.midi = audio.midi;
    contents.keys.presets = presets;
    MenuInstallArgs menu{identity.name,          audio.has_audio_input, audio.channels,
                         audio.input,            audio.output,          midi.controller(),
                         presets,                keyboard_enabled,      bus_layout_channel_totals(P::bus_layouts())};
    contents.menu = std::move(menu);
    contents.pending_resize = pending_resize;
    contents.loss = audio.loss;
    contents.midi_thread.emplace(std::move(midi));

    const WindowOutcome outcome = open_window(std::move(contents));
    switch (outcome.kind) {
        case WindowOutcome::Kind::Closed:
            running.reset();
            print_status("Goodbye!\n");
            return;
        case WindowOutcome::Kind::NoDisplay:
            running.reset();
            exit_with_error("cannot open the X display; use --headless to run without a window", 1);
        case WindowOutcome::Kind::DisplayLost:
            running.reset();
            print_error("Error: lost the connection to the X display\n");
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(1);
        case WindowOutcome::Kind::Failed:
            running.reset();
            exit_with_error(outcome.reason, 1);
        case WindowOutcome::Kind::AudioLost:
            // As headless: the streams are gone, nothing is left to stop.
            print_error("Error: " + outcome.reason + "\n");
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(1);
    }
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
