/*
 * Builds a new plugin instance together with the queues, flags and transport that a callback
 * shares, and drives the output callback by direct call, without an audio device. The constructor
 * resets the instance before moving it behind its mutex, and sizes the scratch buffers last, once
 * the state exists. `shares` stays public so that a test can flip flags or queue input between
 * calls.
 */
#pragma once
// An output callback wired to fresh shared handles, for driving it directly.
#include <atomic>
#include <memory>
#include <vector>

#include "plarn/standalone/audio_output_callback.hpp"
#include "support/fake_audio_plugin.hpp"

namespace plarn::standalone::testing {

struct CallbackFixture {
    using P = FakeAudioPlugin;

    CallbackFixture(std::size_t channels, std::size_t nin, std::size_t nout, double rate = 48000.0,
                    std::size_t bound = 1024) {
        auto params = std::make_shared<P::ParamSet>();
        auto instance = PluginInstance<P>::create(params);
        ResetInfo info;
        info.sample_rate = rate;
        info.max_block_size = bound;
        instance.reset(info);
        shares.plugin = std::make_shared<PluginMutex<P>>(std::move(instance));
        shares.midi = make_midi_event_queue();
        shares.pending_state = std::make_shared<PendingStateQueue>(1);
        shares.input_frames = std::make_shared<InputFrameQueue>(64);
        // Input starts off and output on, so a test that wants microphone frames used has to store
        // true here itself.
        shares.input_enabled = std::make_shared<std::atomic<bool>>(false);
        shares.output_enabled = std::make_shared<std::atomic<bool>>(true);
        shares.input_route = std::make_shared<std::atomic<std::uint64_t>>(0);
        shares.output_route = std::make_shared<std::atomic<std::uint64_t>>(0);
        shares.transport = std::make_shared<Transport>();
        // The cast drops any fraction: 44100.9 is stored as 44100.
        shares.transport->sample_rate.store(static_cast<std::uint64_t>(rate));
        shares.params = params;
        state = std::make_unique<OutputCallbackState<P>>(shares, params->param_infos(), channels, nin, nout, rate,
                                                         true);
        buffer::prepare_scratch(state->scratch, nin, nout, bound);
    }

    // One device block of `frames` frames, starting from a non-silent buffer so
    // that every sample the callback leaves alone shows.
    std::vector<float> run(std::size_t frames) {
        std::vector<float> b(frames * state->channels, 99.0f);
        // The callback takes the number of samples, not frames: 4 frames of 2 channels are passed
        // as 8.
        audio::output_callback<P>(b.data(), b.size(), static_cast<std::uint16_t>(state->channels), *state);
        return b;
    }

    // There must be no more values than the frame has lanes, as the index is not checked.
    void queue_frame(std::initializer_list<float> lanes) {
        InputFrame f;
        std::size_t i = 0;
        for (float v : lanes) f.lanes[i++] = v;
        (void)shares.input_frames->force_push(f);
    }

    // The lock is released when this returns, so use the reference between callback runs, on the
    // same thread.
    P& plugin() { return shares.plugin->lock()->logic; }

    CallbackShares<P> shares;
    std::unique_ptr<OutputCallbackState<P>> state;
};

}  // namespace plarn::standalone::testing
