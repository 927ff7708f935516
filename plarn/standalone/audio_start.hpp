/*
 * Runs one pass on the calling thread: start_audio picks a device, settles the stream settings,
 * prepares one plug-in instance for them, hands shared pointers to a detached worker thread and
 * blocks until that worker reports. On success the returned StandaloneAudio and the worker hold
 * the same atomics, queues and plug-in mutex, so both sides act on one state. Fatal problems come
 * back as a string in the result variant, whereas a bad bus layout or channel route only prints to
 * stderr and the start goes on. The order matters throughout, because the instance needs the
 * resolved rate and block bound, and the microphone waits for the output.
 */
#pragma once
// The audio start: output device and configuration, bus layout, the plug-in
// instance prepared for the stream, the saved state and preset, the microphone
// pipeline, channel routes, and the output worker, which reports back once it
// has opened (or failed to open) the output stream.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/plugin/plugin_logic.hpp"
#include "plarn/standalone/audio_channel.hpp"
#include "plarn/standalone/audio_devices.hpp"
#include "plarn/standalone/audio_input.hpp"
#include "plarn/standalone/audio_layer.hpp"
#include "plarn/standalone/audio_output_callback.hpp"
#include "plarn/standalone/audio_output_worker.hpp"
#include "plarn/standalone/audio_routes.hpp"
#include "plarn/standalone/verbose.hpp"
#include "plarn/standalone/midi_input.hpp"
#include "plarn/standalone/stream_loss.hpp"
#include "plarn/standalone/transport.hpp"

namespace plarn::standalone {

// The output side's handle for the menu bar and the window.
class OutputController {
public:
    Sender<OutputRequest> requests;
    std::shared_ptr<std::atomic<bool>> enabled;
    std::shared_ptr<NameCell> device_name;
    // Holds a ChannelRoute code; start_audio leaves it at 0 unless --output-channels parses.
    std::shared_ptr<std::atomic<std::uint64_t>> route;
    // Index into P::bus_layouts(), already range-checked when start_audio stores it.
    std::shared_ptr<std::atomic<std::size_t>> bus_layout;

    // [any-thread, not the audio thread] None when the cell is marked failed.
    std::optional<std::string> current_name() const {
        // A default-constructed controller has no cell, so this check has to come before the lock.
        if (!device_name) return std::nullopt;
        auto guard = device_name->lock();
        if (guard.poisoned()) return std::nullopt;
        // The result is built before the guard is destroyed, so the name is copied while the cell
        // is still locked.
        return *guard;
    }
};

// Everything the runners keep of the running audio. Dropping it releases the
// request senders, which ends the output and input threads.
template <PluginLogic64 P>
struct StandaloneAudio {
    InputController input;
    OutputController output;
    std::shared_ptr<MidiEventQueue> midi;
    std::shared_ptr<PendingStateQueue> pending_state;
    std::shared_ptr<PluginMutex<P>> plugin;
    std::shared_ptr<Transport> transport;
    // The rate that was resolved with the device, which can differ from the one asked for.
    double sample_rate = 0.0;
    std::uint16_t channels = 0;
    bool has_audio_input = true;
    // Raised when a running stream is lost (its server or device went away).
    std::shared_ptr<StreamLoss> loss;
};

// What the audio start reads of the parsed command line.
template <PluginLogic64 P>
struct AudioStartOptions {
    std::optional<std::string> output;         // --output
    // An index past the last layout is reported and layout 0 is used instead.
    std::optional<std::size_t> bus_layout;     // --bus-layout
    ConfigWishes wishes;                       // --sample-rate, --buffer
    InputOptions input;                        // --input, --input-enabled
    std::optional<std::string> input_channels; // --input-channels
    std::optional<std::string> output_channels;// --output-channels
    std::optional<double> bpm;                 // --bpm
    std::optional<bool> output_enabled;        // --output-enabled; none: unset
    // --state, then --preset: applied to the prepared instance; failures are
    // reported inside and never stop the start.
    std::function<void(PluginInstance<P>&)> apply_saved_state;
    bool has_audio_input = true;
};

// Callers must check which alternative is held: the string means the start failed and carries the
// reason.
template <PluginLogic64 P>
using AudioStartResult = std::variant<StandaloneAudio<P>, std::string>;

namespace audio {

// [main-thread]
template <PluginLogic64 P>
PluginInstance<P> new_plugin_instance(std::shared_ptr<typename P::ParamSet> params) {
    return PluginInstance<P>::create(std::move(params), nullptr);
}

// [main-thread] Error texts are printed by the runners as "Error: {}".
template <PluginLogic64 P>
AudioStartResult<P> start_audio(const AudioStartOptions<P>& options) {
    // The handle stays in a local for the whole function because l is only a reference into what
    // it owns.
    auto layer_handle = layer();
    AudioLayer& l = *layer_handle;

    std::optional<DeviceId> device;
    if (!options.output) {
        device = l.default_device(Direction::Output);
        if (!device) return std::string("no default audio output device. Plug in or enable an output, then retry.");
    } else {
        device = find_device(l, *options.output, Direction::Output);
        if (!device) {
            return "no output device matching '" + *options.output +
                   "'. Run with --list-devices to see available outputs.";
        }
    }

    // These defaults feed both the resolved settings and the block bound, and their sample format
    // goes to the worker, so nothing below can proceed without them.
    auto d = l.default_config(*device, Direction::Output);
    if (!d.ok()) return "could not query default config for the audio output: " + d.error();
    const DeviceConfig defaults = d.value();

    const std::size_t layout_count = P::bus_layouts().size();
    std::size_t layout = 0;
    if (options.bus_layout) {
        // With two layouts declared, 0 and 1 pass, while 2 prints the notice and leaves layout at
        // 0.
        if (*options.bus_layout < layout_count) {
            layout = *options.bus_layout;
        } else {
            std::fprintf(stderr,
                         "--bus-layout %zu: out of range (plugin declares %zu layout(s)); using the default layout\n",
                         *options.bus_layout, layout_count);
        }
    }
    const LayoutTotals totals = layout_channels<P>(layout);
    std::optional<std::uint16_t> wanted;
    // The range check comes before the narrowing cast, which would turn 65536 into 0. Outside 1 to
    // 65535, wanted stays empty and resolve_config gets no channel request.
    if (totals.outputs >= 1 && totals.outputs <= 65535) wanted = static_cast<std::uint16_t>(totals.outputs);
    const StreamSettings settings = resolve_config(l, *device, defaults, options.wishes, wanted);
    const double rate = static_cast<double>(settings.sample_rate);

    auto midi = make_midi_event_queue();
    auto pending = std::make_shared<PendingStateQueue>(1);
    // The same bound goes into the instance's reset and, as an atomic, to the worker, so the two
    // start out agreeing on the largest block.
    const std::uint32_t max_block = block_bound(settings, defaults);

    auto params = std::make_shared<typename P::ParamSet>();
    PluginInstance<P> instance = new_plugin_instance<P>(params);
    ResetInfo info;
    info.sample_rate = rate;
    info.max_block_size = max_block;
    info.process_mode = ProcessMode::Realtime;
    // Reset uses the resolved settings and runs before the saved state is applied, so the state
    // lands on an instance already set up for this stream.
    instance.reset(info);
    if (options.apply_saved_state) options.apply_saved_state(instance);
    // Snapping follows the saved state so that it acts on the loaded parameter values; done
    // earlier, it would settle on the values from before the load.
    instance.params->snap_smoothers();
    // The instance is moved into the mutex here, so the local must not be used afterwards; later
    // access goes through plugin.
    auto plugin = std::make_shared<PluginMutex<P>>(std::move(instance));

    auto loss = std::make_shared<StreamLoss>();
    // The input is set up as Held: it is not switched on here but further down, once the output
    // worker has reported success.
    InputPipeline input = setup_input_pipeline(options.input, options.has_audio_input, settings.channels, rate,
                                               LaunchEnable::Held, loss);
    if (options.input_channels) {
        if (const auto route = ChannelRoute::parse(*options.input_channels)) {
            input.controller.route->store(route->code());
        } else {
            std::fprintf(stderr,
                         "--input-channels: ignoring invalid '%s' (expected 'direct', a channel like '3', or a "
                         "pair like '3-4')\n",
                         options.input_channels->c_str());
        }
    }

    auto transport = std::make_shared<Transport>();
    transport->tempo.store(tempo_from_bpm(options.bpm));
    transport->sample_rate.store(settings.sample_rate);

    std::optional<std::string> device_name;
    // Stays empty when the default device was picked. Both the shared name cell and the worker
    // receive this value.
    if (options.output) device_name = l.device_name(*device);

    OutputController output;
    // Two one-way channels: requests travel to the worker for as long as it runs, and the report
    // comes back to this function.
    auto [request_tx, request_rx] = make_channel<OutputRequest>();
    auto [report_tx, report_rx] = make_channel<OutputReport>();
    output.requests = std::move(request_tx);
    output.device_name = std::make_shared<NameCell>(device_name);
    output.enabled = std::make_shared<std::atomic<bool>>(options.output_enabled.value_or(true));
    output.route = std::make_shared<std::atomic<std::uint64_t>>(0);
    output.bus_layout = std::make_shared<std::atomic<std::size_t>>(layout);
    if (options.output_channels) {
        if (const auto route = ChannelRoute::parse(*options.output_channels)) {
            output.route->store(route->code());
        } else {
            std::fprintf(stderr,
                         "--output-channels: ignoring invalid '%s' (expected 'direct', a channel like '3', or a "
                         "pair like '3-4')\n",
                         options.output_channels->c_str());
        }
    }

    // The initialisers are positional, so their order must match the members of OutputWorkerShare.
    // The pointers are copied here, before input.controller and output are moved into the result
    // below.
    OutputWorkerShare<P> share{plugin,
                               midi,
                               pending,
                               input.queue,
                               input.enabled,
                               input.channels,
                               output.enabled,
                               transport,
                               output.device_name,
                               input.controller.route,
                               output.route,
                               output.bus_layout,
                               std::make_shared<std::atomic<std::uint32_t>>(max_block),
                               loss};
    OutputWorkerConfig config{settings, rate, defaults.format, totals, options.has_audio_input};
    try {
        // Everything is captured by move or copy, not by reference, because the detached thread
        // goes on after this function's locals are gone.
        std::thread([rx = std::move(request_rx), tx = std::move(report_tx), device_name, config, share]() mutable {
            name_this_thread("plarn-standalone-output");
            output_worker_loop<P>(std::move(rx), std::move(tx), std::move(device_name), std::move(config),
                                  std::move(share));
        }).detach();
    } catch (const std::system_error& e) {
        // std::thread throws system_error when the system cannot start a thread; it is turned into
        // the same kind of error text as the other failures.
        return std::string("could not spawn output worker: ") + e.what();
    }

    // Blocks until the worker reports or drops its sender. An empty outer optional means the
    // channel closed without a report; an inner string is the worker's error; an empty inner value
    // means the stream is open.
    auto report = report_rx.recv();
    if (!report) return std::string("output worker exited before reporting: receiving on a closed channel");
    if (*report) return **report;
    // Releases the held input only now, so a failed output start returns without having enabled
    // the microphone.
    if (input.enable_held) input.controller.set_enabled(true);
    if (!output.enabled->load() && verbose()) {
        std::fputs("Output: muted at launch - toggle from the Plugin menu or pass --output-enabled on\n", stderr);
    }

    // From here on the locals are only moved into the result. The worker is unaffected, since it
    // has its own copies of the shared pointers.
    StandaloneAudio<P> audio;
    audio.input = std::move(input.controller);
    audio.output = std::move(output);
    audio.midi = std::move(midi);
    audio.pending_state = std::move(pending);
    audio.plugin = std::move(plugin);
    audio.transport = std::move(transport);
    audio.sample_rate = rate;
    audio.channels = settings.channels;
    audio.has_audio_input = options.has_audio_input;
    audio.loss = std::move(loss);
    return audio;
}

}  // namespace audio
}  // namespace plarn::standalone
