#pragma once
// The run mode without a window: start the audio and the MIDI input, then keep
// the process alive until it is killed.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "plarn/standalone/audio_start.hpp"
#include "plarn/standalone/verbose.hpp"
#include "plarn/standalone/midi_input.hpp"

namespace plarn::standalone {

// What the headless runner reads besides the audio start's options.
struct HeadlessMidi {
    std::vector<std::string> midi_input;       // --midi-input
    std::optional<std::string> midi_channel;   // --midi-channel
    std::size_t port_count = 1;
};

namespace headless {

// [main-thread] Never returns. A failed audio start prints "Error: {}" and ends
// the process with status 1, before any MIDI thread starts; so does a stream
// lost later, once the main thread is woken for it. Ctrl-C ends the process
// through the signal's default action.
template <PluginLogic64 P>
[[noreturn]] void run_headless(const AudioStartOptions<P>& options, const HeadlessMidi& midi_options,
                               std::string_view plugin_name) {
    auto started = audio::start_audio<P>(options);
    if (auto* error = std::get_if<std::string>(&started)) {
        std::fprintf(stderr, "Error: %s\n", error->c_str());
        std::fflush(stderr);
        std::fflush(stdout);
        std::_Exit(1);
    }
    // Both stay alive, owned by this frame, until the process ends.
    StandaloneAudio<P>& running = std::get<StandaloneAudio<P>>(started);
    MidiThreadOptions midi_thread_options;
    midi_thread_options.verbose = verbose();
    MidiInputThread midi = MidiInputThread::start(midi_options.midi_input, midi_options.midi_channel,
                                                  midi_options.port_count, running.midi, midi_thread_options);
    (void)midi;
    if (verbose()) {
        std::fprintf(stderr, "Plugin: %.*s\n", static_cast<int>(plugin_name.size()), plugin_name.data());
        std::fputs("Ctrl-C to quit.\n", stderr);
    }
    // Parked until a stream is lost. The layer's watcher only raises the flag;
    // the ending happens here, on the main thread.
    const std::string reason = running.loss->wait();
    std::fprintf(stderr, "Error: %s\n", reason.c_str());
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(1);
}

}  // namespace headless
}  // namespace plarn::standalone
