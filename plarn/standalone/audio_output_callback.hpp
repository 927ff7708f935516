/*
 * Data flows from the shared queues into 32-bit channel buffers, through 64-bit scratch buffers
 * for the plug-in, and back through 32-bit buffers to the interleaved device block.
 * output_callback is the entry point and the exception barrier; process_block does the work in a
 * fixed order while holding the plug-in lock. Other threads reach it through the atomics and
 * queues in CallbackShares, while OutputCallbackState holds the working buffers that are reused
 * from call to call.
 */
#pragma once
// The standalone's real-time road: the output stream's data handler. Per call it
// applies at most one editor state, turns the queued MIDI into events at offset
// 0, routes queued microphone frames into the plug-in's inputs, advances the
// standalone transport, runs the plug-in through the chunked driver on 64-bit
// buffers and writes the result to the device through the output route. It only
// ever try-locks the plug-in; a busy plug-in gives a silent block.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "plarn/core/bounded_queue.hpp"
#include "plarn/core/buffer.hpp"
#include "plarn/core/chunked_process.hpp"
#include "plarn/core/event_list.hpp"
#include "plarn/core/poison_mutex.hpp"
#include "plarn/core/process_context.hpp"
#include "plarn/core/transport_info.hpp"
#include "plarn/params/param_info.hpp"
#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/standalone/audio_input.hpp"
#include "plarn/standalone/audio_routes.hpp"
#include "plarn/standalone/midi_input.hpp"
#include "plarn/standalone/transport.hpp"

namespace plarn::standalone {

using PendingStateQueue = BoundedQueue<std::vector<std::uint8_t>>;

template <PluginLogic64 P>
using PluginMutex = PoisonMutex<PluginInstance<P>>;

// The handles every output stream's callback shares with the rest of the host.
template <PluginLogic64 P>
struct CallbackShares {
    std::shared_ptr<PluginMutex<P>> plugin;
    std::shared_ptr<MidiEventQueue> midi;
    std::shared_ptr<PendingStateQueue> pending_state;
    std::shared_ptr<InputFrameQueue> input_frames;
    std::shared_ptr<std::atomic<bool>> input_enabled;
    std::shared_ptr<std::atomic<bool>> output_enabled;
    std::shared_ptr<std::atomic<std::uint64_t>> input_route;
    std::shared_ptr<std::atomic<std::uint64_t>> output_route;
    std::shared_ptr<Transport> transport;
    std::shared_ptr<typename P::ParamSet> params;
};

// Owned by one stream and touched only by its callback once the stream runs.
template <PluginLogic64 P>
struct OutputCallbackState {
    static constexpr std::size_t kEventCapacity = 256;
    static constexpr std::uint32_t kMinSubBlock = 32;

    // [output worker] Lists sized for `channels`; the per-channel 32-bit buffers
    // come on the first call.
    OutputCallbackState(CallbackShares<P> handles, std::vector<ParamInfo> infos, std::size_t channel_count,
                        std::size_t total_inputs, std::size_t total_outputs, double rate, bool audio_input)
        : in_events(kEventCapacity),
          out_events(kEventCapacity),
          scratch_events(kEventCapacity),
          param_infos(std::move(infos)),
          scratch(buffer::new_scratch()),
          shares(std::move(handles)),
          channels(channel_count),
          nin(total_inputs),
          nout(total_outputs),
          sample_rate(rate),
          has_audio_input(audio_input) {
        // Reserving here lets the callback push up to channel_count entries into each list without
        // allocating on the audio thread.
        outputs.reserve(channel_count);
        inputs.reserve(channel_count);
        in_ptrs.reserve(channel_count);
        out_ptrs.reserve(channel_count);
    }

    std::vector<std::vector<float>> outputs;
    std::vector<std::vector<float>> inputs;
    EventList in_events;
    EventList out_events;
    EventList scratch_events;
    std::vector<ParamInfo> param_infos;
    std::vector<const float*> in_ptrs;
    std::vector<float*> out_ptrs;
    ScratchBuffers scratch;
    AudioBuffer block;
    CallbackShares<P> shares;
    std::size_t channels = 0;
    std::size_t nin = 0;
    std::size_t nout = 0;
    // Handed to the plug-in in its process context; the transport arithmetic uses the Transport's
    // own sample_rate instead.
    double sample_rate = 0.0;
    bool has_audio_input = true;
};

namespace audio {

namespace detail {

// Converting an out-of-range double to an integer is undefined, so the limits are tested first.
// The negated test sends NaN to 0 along with zero and negatives. The upper bound is 2^64, which a
// double holds exactly, unlike the largest 64-bit integer.
inline std::uint64_t to_u64_saturating(double v) noexcept {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// The two bounds differ in strictness because -2^63 is itself a valid result while 2^63 is already
// one too large. NaN becomes 0.
inline std::int64_t to_i64_saturating(double v) noexcept {
    if (v != v) return 0;
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Gives `list` exactly `count` buffers of `frames` zeros; grows only when a
// longer block or more channels arrive than ever before.
inline void zeroed_buffers(std::vector<std::vector<float>>& list, std::size_t count, std::size_t frames) {
    if (list.size() > count) list.resize(count);
    while (list.size() < count) list.emplace_back();
    // assign reuses a buffer's capacity, so blocks no longer than an earlier one do not allocate,
    // and it also wipes the previous block's samples.
    for (auto& b : list) b.assign(frames, 0.0f);
}

// Adds one captured frame to sample i of the plug-in inputs, which the caller has zeroed
// beforehand. Lanes at or past `lanes` are skipped, leaving those inputs silent.
inline void feed_input_frame(std::vector<std::vector<float>>& in, std::size_t i, const InputFrame& frame,
                             ChannelRoute route, std::size_t lanes) noexcept {
    const std::size_t nin = in.size();
    switch (route.kind) {
        case ChannelRoute::Kind::Direct:
            for (std::size_t j = 0; j < std::min(nin, lanes); ++j) in[j][i] += frame.lanes[j];
            return;
        case ChannelRoute::Kind::Stereo: {
            const std::uint64_t a = route.channel;
            // With channel 2 and four lanes, lane 2 goes to input 0 and lane 3 to input 1. With
            // channel 3 only input 0 is fed, since lane 4 is out of range.
            if (nin >= 1 && a < lanes) {
                in[0][i] += frame.lanes[a];
                if (nin >= 2 && a + 1 < lanes) in[1][i] += frame.lanes[a + 1];
            }
            return;
        }
        case ChannelRoute::Kind::Mono: {
            const std::uint64_t a = route.channel;
            // One lane is copied to both of the first two inputs, so a single microphone is heard
            // on both sides; further inputs stay silent.
            if (nin >= 1 && a < lanes) {
                in[0][i] += frame.lanes[a];
                if (nin >= 2) in[1][i] += frame.lanes[a];
            }
            return;
        }
    }
}

// The transport of this block, from the values read before its advance.
inline TransportInfo block_transport(std::uint64_t tempo, std::uint64_t position, std::uint64_t rate,
                                     bool playing) noexcept {
    // Tempo is stored in thousandths of a beat per minute and position in millionths of a beat.
    // Tempo 120000 and position 4000000 give 120 bpm and beat 4, hence 2 seconds, or sample 96000
    // at a rate of 48000.
    const double bpm = static_cast<double>(tempo) / 1000.0;
    const double beats = static_cast<double>(position) / 1000000.0;
    const double tr = static_cast<double>(rate);
    TransportInfo t;
    t.set_tempo(bpm);
    // A zero tempo would divide by zero, so seconds and samples are then not set, while the beat
    // position still is.
    if (bpm > 0.0) {
        const double seconds = beats * 60.0 / bpm;
        t.set_position_seconds(seconds);
        t.set_position_samples(to_i64_saturating(beats * 60.0 / bpm * tr));
    }
    t.set_position_beats(beats);
    t.set_time_sig_numerator(4);
    t.set_time_sig_denominator(4);
    t.set_playing(playing);
    return t;
}

// Needs c to be non-zero, which output_callback checks. `frames` counts samples per channel: 1024
// samples over 2 channels are 512 frames.
template <PluginLogic64 P>
void process_block(float* b, std::size_t len, std::size_t c, OutputCallbackState<P>& st) {
    const std::size_t frames = len / c;
    auto guard = st.shares.plugin->try_lock();
    // Returning here leaves pending state, MIDI and microphone frames in their queues and the
    // transport where it was, so a later call that gets the lock picks them up.
    if (!guard) {
        std::fill(b, b + len, 0.0f);
        return;
    }
    PluginInstance<P>& instance = **guard;

    // The state is loaded before any event or sample of this block is handled, so the whole block
    // runs with it. At most one is taken per call; others wait for the following blocks.
    if (auto state = st.shares.pending_state->try_pop()) {
        (void)instance.logic.load_state(std::span<const std::uint8_t>(state->data(), state->size()));
        instance.logic.state_changed();
        instance.publishing.marker.reset();
    }

    st.in_events.clear();
    st.out_events.clear();
    while (auto midi = st.shares.midi->try_pop()) {
        (void)st.in_events.push(midi->to_event(0));
    }

    zeroed_buffers(st.outputs, st.nout, frames);
    if (st.has_audio_input) {
        zeroed_buffers(st.inputs, st.nin, frames);
        if (st.shares.input_enabled->load(std::memory_order_acquire)) {
            const ChannelRoute route = ChannelRoute::decode(st.shares.input_route->load(std::memory_order_relaxed));
            // When fewer frames are queued than the block needs, the rest of the input stays zero:
            // 300 queued frames for a block of 512 leave the last 212 samples silent.
            const std::size_t n = std::min(frames, st.shares.input_frames->size());
            const std::size_t lanes = std::min<std::size_t>(InputFrame::kLanes, c);
            for (std::size_t i = 0; i < n; ++i) {
                const auto frame = st.shares.input_frames->try_pop();
                // The size read above is only a snapshot of a queue another thread also works on,
                // so an empty pop ends the loop early.
                if (!frame) break;
                feed_input_frame(st.inputs, i, *frame, route, lanes);
            }
        }
    } else {
        st.inputs.clear();
    }

    // Pointers are gathered afresh on each call because the buffers may have been reallocated or
    // changed in number just above.
    st.in_ptrs.clear();
    for (const auto& in : st.inputs) st.in_ptrs.push_back(in.data());
    st.out_ptrs.clear();
    for (auto& out : st.outputs) st.out_ptrs.push_back(out.data());

    constexpr std::size_t kU32 = 0xFFFFFFFFu;
    buffer::marshal_f32_block(st.block, st.scratch, st.in_ptrs.data(), st.out_ptrs.data(),
                              std::min(st.in_ptrs.size(), kU32), std::min(st.out_ptrs.size(), kU32),
                              std::min(frames, kU32), false);

    Transport& tr = *st.shares.transport;
    // Read once, before the advance, so the plug-in is told where the block starts and the advance
    // uses the same tempo and rate.
    const std::uint64_t tempo = tr.tempo.load(std::memory_order_relaxed);
    const std::uint64_t position = tr.position.load(std::memory_order_relaxed);
    const std::uint64_t rate = tr.sample_rate.load(std::memory_order_relaxed);
    const bool playing = tr.playing.load(std::memory_order_relaxed);
    if (playing && rate != 0) {
        const double bpm = static_cast<double>(tempo) / 1000.0;
        const double beats = static_cast<double>(position) / 1000000.0;
        // At 120 bpm and 48000 Hz, 512 frames last 512 / 48000 * 120 / 60 = 0.021333 beats, so a
        // position of 0 becomes 21333. A zero rate is excluded above because it is the divisor
        // here.
        const double advanced =
            (beats + static_cast<double>(frames) / static_cast<double>(rate) * bpm / 60.0) * 1000000.0;
        tr.position.store(to_u64_saturating(advanced), std::memory_order_relaxed);
    }

    ProcessContext context{st.in_events,
                           st.scratch_events,
                           block_transport(tempo, position, rate, playing),
                           st.out_events,
                           std::span<const ParamInfo>(st.param_infos),
                           st.sample_rate,
                           nullptr,
                           nullptr,
                           OutputCallbackState<P>::kMinSubBlock,
                           ProcessMode::Realtime};
    (void)chunked_process::run_chunked(instance, *st.shares.params, st.block, context);

    // Narrows the plug-in's 64-bit result to 32 bits. The bounds take the shorter side, and
    // samples not covered keep the zeros written at the start of the block.
    for (std::size_t i = 0; i < st.outputs.size() && i < st.scratch.output_channels.size(); ++i) {
        const auto& wide = st.scratch.output_channels[i];
        const std::size_t n = std::min(wide.size(), frames);
        for (std::size_t k = 0; k < n; ++k) st.outputs[i][k] = static_cast<float>(wide[k]);
    }

    const ChannelRoute out_route = ChannelRoute::decode(st.shares.output_route->load(std::memory_order_relaxed));
    // On this path nothing has been written to `b` until now. The muted state and the route are
    // applied here, after processing, so the plug-in and the transport keep running while output
    // is disabled.
    write_output_to_device(b, len, c, frames, st.outputs, st.shares.output_enabled->load(std::memory_order_relaxed),
                           out_route);
}

}  // namespace detail

// [audio-thread] Fills all `len` samples of `b` in every case. A failure the
// plug-in throws marks the plug-in mutex failed (every later call is silent)
// and is answered with silence here: nothing unwinds into the audio-I/O layer.
template <PluginLogic64 P>
void output_callback(float* b, std::size_t len, std::uint16_t channels, OutputCallbackState<P>& state) noexcept {
    // Dividing by a zero channel count in process_block would not raise a C++ exception, so the
    // catch below could not handle it.
    if (channels == 0) {
        std::fill(b, b + len, 0.0f);
        return;
    }
    try {
        detail::process_block(b, len, channels, state);
    } catch (...) {
        // The plug-in lock has already been released by unwinding at this point. The fill covers
        // the whole block, replacing anything written before the throw.
        std::fill(b, b + len, 0.0f);
    }
}

}  // namespace audio
}  // namespace plarn::standalone
