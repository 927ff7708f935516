/*
 * Both the first open and each later switch run through one path: find the device, settle the
 * block bound, reset the plug-in if that bound grew or the caller forces it, build the callback
 * state, open the stream and start it. A stream reaches the loop's slot only once it plays. The
 * loop drops the old stream before it builds the next, so a failed switch has to open the former
 * choice anew. The shared output name, written after each successful start, tells the loop which
 * device to go back to, while the loop's own config carries the channel count and totals of the
 * layout in use.
 */
#pragma once
// The output worker "plarn-standalone-output": the one thread that opens, owns
// and drops output streams. It opens the first stream, reports once to the
// audio start, then serves device and bus-layout switches, falling back to the
// previous device or layout when the new one fails.
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "plarn/plugin/plugin_logic.hpp"
#include "plarn/standalone/audio_channel.hpp"
#include "plarn/standalone/audio_devices.hpp"
#include "plarn/standalone/audio_layer.hpp"
#include "plarn/standalone/audio_output_callback.hpp"
#include "plarn/standalone/stream_loss.hpp"
#include "plarn/standalone/verbose.hpp"

namespace plarn::standalone {

// The loop reads only the field that belongs to `kind`; the factories fill the other one with an
// empty or zero value.
struct OutputRequest {
    enum class Kind : std::uint8_t { SwitchDevice, SwitchBusLayout };
    Kind kind = Kind::SwitchDevice;
    // SwitchDevice: none means the system default output.
    std::optional<std::string> device;
    // Index into the plug-in's bus_layouts().
    std::size_t layout = 0;

    static OutputRequest switch_device(std::optional<std::string> text) {
        return {Kind::SwitchDevice, std::move(text), 0};
    }
    static OutputRequest switch_bus_layout(std::size_t index) { return {Kind::SwitchBusLayout, std::nullopt, index}; }
};

// The worker's single report: none for success, else the error text.
using OutputReport = std::optional<std::string>;

// What the audio start hands the worker besides its own values.
template <PluginLogic64 P>
struct OutputWorkerShare {
    std::shared_ptr<PluginMutex<P>> plugin;
    std::shared_ptr<MidiEventQueue> midi;
    std::shared_ptr<PendingStateQueue> pending_state;
    std::shared_ptr<InputFrameQueue> input_frames;
    std::shared_ptr<std::atomic<bool>> input_enabled;
    // The worker stores here the channel count of the output stream it started last.
    std::shared_ptr<std::atomic<std::size_t>> input_channels;
    std::shared_ptr<std::atomic<bool>> output_enabled;
    std::shared_ptr<Transport> transport;
    // Name of the device last started. A failed attempt leaves it alone, so it still names the
    // device to restore.
    std::shared_ptr<NameCell> output_name;
    std::shared_ptr<std::atomic<std::uint64_t>> input_route;
    std::shared_ptr<std::atomic<std::uint64_t>> output_route;
    // Changes only after a stream plays with the new layout, so a failed switch leaves the old
    // index in place.
    std::shared_ptr<std::atomic<std::size_t>> bus_layout;
    // Largest block bound so far. The worker only raises it, and raising it goes with a plug-in
    // reset.
    std::shared_ptr<std::atomic<std::uint32_t>> max_block;
    // Raised when an open output stream is lost; none: nobody waits for it.
    std::shared_ptr<StreamLoss> loss;
};

struct LayoutTotals {
    std::uint64_t inputs = 0;
    std::uint64_t outputs = 0;
    friend bool operator==(const LayoutTotals&, const LayoutTotals&) = default;
};

// The worker's own values.
struct OutputWorkerConfig {
    // A bus-layout switch may change the channel count in here; the other settings stay as the
    // audio start gave them.
    StreamSettings settings;
    double rate = 0.0;
    SampleFormat format = SampleFormat::F32;
    // Totals of the layout in use, replaced only after a layout switch has succeeded.
    LayoutTotals totals;
    bool has_audio_input = true;
};

namespace audio {

// [any-thread] Channel totals of one of the plug-in's bus layouts; (0, 0) for an
// index beyond the last.
template <PluginLogic64 P>
LayoutTotals layout_channels(std::size_t index) {
    const auto layouts = P::bus_layouts();
    if (index >= layouts.size()) return {};
    return {layouts[index].input_channels(), layouts[index].output_channels()};
}

// The message a fatal failure ends the program with; no guard turns it into a result.
[[noreturn]] inline void fatal_exit(const char* message) noexcept {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

// Without a precision, to_chars writes the fewest digits that read back as the same double, so
// 44100.0 prints as "44100". That takes at most 24 characters, so the buffer cannot run out.
inline std::string shortest(double v) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, v);
    return std::string(text, result.ptr);
}

// Holds the plug-in's lock for the whole reset, so the caller must not hold it already. A poisoned
// lock ends the program instead of returning an error.
template <PluginLogic64 P>
void reprepare(PluginMutex<P>& plugin, double rate, std::uint32_t bound) {
    auto guard = plugin.lock();
    if (guard.poisoned()) fatal_exit("plugin mutex poisoned at audio setup");
    ResetInfo info;
    info.sample_rate = rate;
    info.max_block_size = bound;
    info.process_mode = ProcessMode::Realtime;
    guard->reset(info);
}

// A named device that is not found gives none, not the default; falling back is left to
// restore_output_stream.
inline std::optional<DeviceId> output_device(AudioLayer& layer, const std::optional<std::string>& text) {
    if (text) return find_device(layer, *text, Direction::Output);
    return layer.default_device(Direction::Output);
}

// [output worker] Opens a stream and, on success, puts it into `slot`.
template <PluginLogic64 P>
OutputReport build_and_play_output_stream(const std::optional<std::string>& device, const OutputWorkerConfig& config,
                                          std::uint16_t channels, LayoutTotals totals, bool force,
                                          const OutputWorkerShare<P>& share, std::unique_ptr<AudioStream>& slot) {
    auto layer_handle = layer();
    AudioLayer& l = *layer_handle;
    const auto id = output_device(l, device);
    if (!id) {
        if (device) return "no output device matching '" + *device + "'";
        return std::string("no default audio output device");
    }
    auto name = l.device_name(*id);

    std::vector<ParamInfo> infos;
    std::shared_ptr<typename P::ParamSet> params;
    {
        // The block ends this guard early because reprepare locks the same mutex further down. The
        // parameter set is kept through its shared pointer and used after the lock is gone.
        auto guard = share.plugin->lock();
        if (guard.poisoned()) fatal_exit("plugin mutex poisoned at audio setup");
        infos = guard->params->param_infos();
        params = guard->params;
    }

    auto d = l.default_config(*id, Direction::Output);
    if (!d.ok()) return "could not query the output config for the scratch bound: " + d.error();

    StreamSettings settings = config.settings;
    settings.channels = channels;
    std::uint32_t bound = block_bound(settings, d.value());
    // With max_block at 512, a bound of 256 changes nothing unless forced, while 1024 is stored
    // and the plug-in is reset for it.
    if (bound > share.max_block->load()) {
        share.max_block->store(bound);
        reprepare(*share.plugin, config.rate, bound);
    } else if (force) {
        reprepare(*share.plugin, config.rate, bound);
    }

    CallbackShares<P> handles{share.plugin,         share.midi,         share.pending_state, share.input_frames,
                              share.input_enabled,  share.output_enabled, share.input_route, share.output_route,
                              share.transport,      params};
    // The data handler captures this pointer, so the state lives as long as the handler does. The
    // local copy lets the scratch grow again below.
    auto state = std::make_shared<OutputCallbackState<P>>(std::move(handles), std::move(infos), channels,
                                                          totals.inputs, totals.outputs, config.rate,
                                                          config.has_audio_input);
    buffer::prepare_scratch(state->scratch, totals.inputs, totals.outputs, bound);

    if (config.format != SampleFormat::F32) {
        return std::string("audio output format ") + sample_format_name(config.format) +
               " is not supported (plarn standalone handles f32 only)";
    }

    OutputHandler data = [state](float* b, std::size_t len, std::uint16_t c) { output_callback<P>(b, len, c, *state); };
    // Each error is printed, but only one that marks the stream as lost wakes whoever waits on
    // `loss`. The pointer is copied into the handler, so it does not depend on `share` staying
    // alive.
    ErrorHandler error = [loss = share.loss](const StreamError& e) {
        report_stream_error("Audio error", e);
        if (e.lost && loss) loss->raise(e.text);
    };
    auto built = l.build_output_stream(*id, settings, SampleFormat::F32, std::move(data), std::move(error));
    if (!built.ok()) return "could not build output stream: " + built.error();
    std::unique_ptr<AudioStream> stream = std::move(built).value();

    // Some back ends (JACK) fix the period whatever was asked: prepare the plug-in
    // and the scratch for the block the stream will really deliver.
    const std::uint32_t actual = stream->buffer_frames();
    // If 512 was expected and the stream delivers 1024, the scratch is enlarged here, before
    // play() lets the callback use it.
    if (actual > bound) {
        bound = actual;
        // A larger earlier bound may already cover this block: with max_block at 2048 and an
        // actual 1024, only the scratch grows and the plug-in is not reset again.
        if (bound > share.max_block->load()) {
            share.max_block->store(bound);
            reprepare(*share.plugin, config.rate, bound);
        }
        buffer::prepare_scratch(state->scratch, totals.inputs, totals.outputs, bound);
    }

    if (auto failed = stream->play()) {
        stream.reset();
        return "could not start output stream: " + *failed;
    }

    // Reached only with a playing stream. Every earlier return leaves `slot` as the caller passed
    // it, which in the loop means empty.
    slot = std::move(stream);
    share.input_channels->store(channels);
    {
        // A poisoned name cell is no reason to fail a stream that already plays; the old name
        // simply stays.
        auto guard = share.output_name->lock();
        if (!guard.poisoned()) *guard = name;
    }
    if (verbose()) {
        std::fprintf(stderr, "Output: %s @ %s Hz, %u ch\n", name ? name->c_str() : "(unnamed)",
                     shortest(config.rate).c_str(), static_cast<unsigned>(channels));
    }
    return std::nullopt;
}

// [output worker] Reopens `device`, or the system default when that fails.
template <PluginLogic64 P>
OutputReport restore_output_stream(const std::optional<std::string>& device, const OutputWorkerConfig& config,
                                   std::uint16_t channels, LayoutTotals totals, bool force,
                                   const OutputWorkerShare<P>& share, std::unique_ptr<AudioStream>& slot) {
    auto first = build_and_play_output_stream<P>(device, config, channels, totals, force, share, slot);
    // Without a device name the first try already was the system default, so a second would repeat
    // it. When both tries fail, the caller gets the error of the default one.
    if (!first || !device) return first;
    return build_and_play_output_stream<P>(std::nullopt, config, channels, totals, force, share, slot);
}

// None stands for a poisoned cell as well as for a missing name, and output_device takes either as
// the system default.
inline std::optional<std::string> read_name(NameCell& cell) {
    auto guard = cell.lock();
    if (guard.poisoned()) return std::nullopt;
    return *guard;
}

// [output worker] The thread body; returns once every request sender is gone.
template <PluginLogic64 P>
void output_worker_loop(Receiver<OutputRequest> requests, Sender<OutputReport> report,
                        std::optional<std::string> device, OutputWorkerConfig config, OutputWorkerShare<P> share) {
    std::unique_ptr<AudioStream> stream;
    (void)report.send(build_and_play_output_stream<P>(device, config, config.settings.channels, config.totals,
                                                       false, share, stream));
    // Nothing more is reported, so the sender goes now. The loop runs even if the first open
    // failed, and a later device switch can still bring up a stream.
    report.reset();

    for (;;) {
        auto request = requests.recv();
        if (!request) break;
        if (request->kind == OutputRequest::Kind::SwitchDevice) {
            const auto previous = read_name(*share.output_name);
            // The old stream goes first, so two streams never drive the same plug-in and queues at
            // once.
            stream.reset();
            auto failed = build_and_play_output_stream<P>(request->device, config, config.settings.channels,
                                                          config.totals, false, share, stream);
            if (failed) {
                std::fprintf(stderr, "output device switch failed: %s; restoring previous device\n", failed->c_str());
                if (auto again = restore_output_stream<P>(previous, config, config.settings.channels, config.totals,
                                                          false, share, stream)) {
                    std::fprintf(stderr, "failed to restore previous output device: %s\n", again->c_str());
                }
            }
            continue;
        }

        const auto target = read_name(*share.output_name);
        auto layer_handle = layer();
        const auto id = output_device(*layer_handle, target);
        // Checked while the current stream is still open: without a device the request is dropped
        // and playback goes on undisturbed.
        if (!id) {
            std::fputs("bus-layout: no output device\n", stderr);
            continue;
        }
        const LayoutTotals totals = layout_channels<P>(request->layout);
        // Clamped before narrowing, since a total of 70000 would otherwise wrap to 4464.
        const auto wanted = static_cast<std::uint16_t>(std::min<std::uint64_t>(totals.outputs, 65535));
        const std::uint16_t old_channels = config.settings.channels;
        // The stream takes the layout's channel count only if the device lists it. A six-output
        // layout on a device that offers one or two channels keeps the old count, as does a failed
        // query.
        if (auto ranges = layer_handle->supported_configs(*id, Direction::Output); ranges.ok()) {
            for (const auto& r : ranges.value()) {
                if (r.channels == wanted) {
                    config.settings.channels = wanted;
                    break;
                }
            }
        }
        stream.reset();
        // Forced, because a new layout needs a plug-in reset even when the block bound has not
        // grown.
        auto failed =
            build_and_play_output_stream<P>(target, config, config.settings.channels, totals, true, share, stream);
        if (!failed) {
            share.bus_layout->store(request->layout);
            config.totals = totals;
            continue;
        }
        std::fprintf(stderr, "bus-layout switch failed: %s; reverting to the previous layout\n", failed->c_str());
        // Only the channel count needs undoing; config.totals was not touched yet and still
        // describes the previous layout.
        config.settings.channels = old_channels;
        if (auto again =
                restore_output_stream<P>(target, config, old_channels, config.totals, true, share, stream)) {
            std::fprintf(stderr, "failed to restore the previous bus layout: %s\n", again->c_str());
        }
    }
    stream.reset();
}

}  // namespace audio
}  // namespace plarn::standalone
