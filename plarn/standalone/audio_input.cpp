/*
 * Carries microphone samples from an input stream into a frame queue, under the control of one
 * worker thread. setup_input_pipeline builds the shared queue, flags and request channel and
 * starts that thread; requests then arrive one by one, so only the worker opens or closes the
 * stream and its pointer needs no lock. The stream's callback splits each buffer into frames and
 * pushes them. The enabled flag follows the outcome, not the request: it is set only once a stream
 * plays.
 */
#include "plarn/standalone/audio_input.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "plarn/standalone/audio_devices.hpp"
#include "plarn/standalone/verbose.hpp"

namespace plarn::standalone {

std::optional<std::string> InputController::current_name() const {
    if (!device_name) return std::nullopt;
    auto guard = device_name->lock();
    if (guard.poisoned()) return std::nullopt;
    return *guard;
}

namespace audio {
namespace {

void store_name(NameCell& cell, std::optional<std::string> name) {
    auto guard = cell.lock();
    if (!guard.poisoned()) *guard = std::move(name);
}

std::optional<DeviceId> input_device(AudioLayer& layer, const std::optional<std::string>& text) {
    if (text) return find_device(layer, *text, Direction::Input);
    return layer.default_device(Direction::Input);
}

}  // namespace

void name_this_thread(const char* name) noexcept {
    // Linux takes at most 15 characters plus the terminator and refuses longer names, so
    // "plarn-standalone-input" is cut to "plarn-standalon". Copying one byte less than the zeroed
    // array holds keeps the terminator.
    char kernel_name[16] = {};
    std::strncpy(kernel_name, name, sizeof kernel_name - 1);
    (void)pthread_setname_np(pthread_self(), kernel_name);
}

std::size_t input_queue_capacity(double rate) noexcept {
    // Written as a negated comparison so that NaN lands here too, along with zero and negative
    // rates.
    if (!(rate > 0.0)) return 1;
    // From 2^64 on the cast below would be undefined, so the result is pinned to a tenth of the
    // largest 64-bit value.
    if (rate >= 18446744073709551616.0) return 1844674407370955161ULL;
    const auto whole = static_cast<std::uint64_t>(std::floor(rate));
    // Room for a tenth of a second: 48000 Hz gives 4800 frames. A rate of 5 would give 0, so 1 is
    // the minimum.
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, whole / 10));
}

void input_data_callback(const float* samples, std::size_t len, std::uint16_t stream_channels,
                         const std::atomic<std::size_t>& wanted_channels, InputFrameQueue& queue) noexcept {
    if (stream_channels == 0) return;
    const std::size_t c = stream_channels;
    // An incomplete last frame is dropped: 7 samples in 2 channels make 3 frames.
    const std::size_t frames = len / c;
    const std::size_t lanes = std::min<std::size_t>(InputFrame::kLanes, wanted_channels.load(std::memory_order_relaxed));
    for (std::size_t f = 0; f < frames; ++f) {
        InputFrame frame;
        const float* in = samples + f * c;
        if (c == 1) {
            // A mono input is copied to every wanted lane, so none of them is left without signal.
            for (std::size_t l = 0; l < lanes; ++l) frame.lanes[l] = in[0];
        } else {
            const std::size_t n = std::min(c, lanes);
            for (std::size_t l = 0; l < n; ++l) frame.lanes[l] = in[l];
        }
        (void)queue.force_push(frame);
    }
}

void build_and_play_input_stream(std::unique_ptr<AudioStream>& slot, bool enable,
                                 const std::optional<std::string>& device, const InputShare& share) {
    // Nothing to do when the stream already is in the wanted state. A failed enable leaves slot
    // empty, so the next enable tries again.
    if ((slot != nullptr) == enable) return;
    if (!enable) {
        // The stream goes first, so its callback can't refill the queue while it is drained.
        // Leftover frames would otherwise still be waiting at the next enable.
        slot.reset();
        share.enabled->store(false, std::memory_order_release);
        while (share.queue->try_pop()) {
        }
        return;
    }

    auto layer_handle = layer();
    AudioLayer& l = *layer_handle;
    const auto id = input_device(l, device);
    if (!id) {
        std::fputs("mic enable failed: no input device available\n", stderr);
        share.enabled->store(false, std::memory_order_release);
        return;
    }
    auto name = l.device_name(*id);

    double r = share.rate;
    std::uint32_t rate32 = 0;
    // NaN fails the self-comparison and leaves 0, since its cast to an integer is undefined. The
    // clamp keeps other rates within 32 bits.
    if (r == r) rate32 = static_cast<std::uint32_t>(std::clamp(r, 0.0, 4294967295.0));
    const auto ch = static_cast<std::uint16_t>(share.channels->load(std::memory_order_relaxed));

    std::optional<StreamSettings> settings;
    if (auto ranges = l.supported_configs(*id, Direction::Input); ranges.ok()) {
        for (const auto& range : ranges.value()) {
            if (range.channels == ch && range.min_rate <= rate32 && rate32 <= range.max_rate) {
                settings = StreamSettings{std::nullopt, rate32, ch};
                break;
            }
        }
    }
    if (!settings) {
        if (auto d = l.default_config(*id, Direction::Input); d.ok()) {
            std::fprintf(stderr, "mic: device can't open %u ch @ %u Hz; using its default %u ch @ %u Hz\n",
                         static_cast<unsigned>(ch), static_cast<unsigned>(rate32),
                         static_cast<unsigned>(d.value().channels), static_cast<unsigned>(d.value().sample_rate));
            settings = StreamSettings{std::nullopt, d.value().sample_rate, d.value().channels};
        } else {
            // With no default to fall back on, the wished format is tried anyway, and a refusal is
            // reported by the build below.
            settings = StreamSettings{std::nullopt, rate32, ch};
        }
    }

    auto wanted = share.channels;
    auto queue = share.queue;
    InputHandler data = [wanted, queue](const float* s, std::size_t n, std::uint16_t channels) {
        input_data_callback(s, n, channels, *wanted, *queue);
    };
    ErrorHandler error = [loss = share.loss](const StreamError& e) {
        report_stream_error("Input error", e);
        if (e.lost && loss) loss->raise(e.text);
    };

    std::string failure;
    auto built = l.build_input_stream(*id, *settings, SampleFormat::F32, std::move(data), std::move(error));
    if (!built.ok()) {
        failure = "could not build input stream: " + built.error();
    } else if (auto started = built.value()->play()) {
        built.value().reset();
        failure = "could not start input stream: " + *started;
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "mic enable failed: %s\n", failure.c_str());
        share.enabled->store(false, std::memory_order_release);
        return;
    }
    slot = std::move(built).value();
    share.enabled->store(true, std::memory_order_release);
    store_name(*share.device_name, std::move(name));
}

void input_pipeline_main(Receiver<InputRequest> requests, std::optional<std::string> device,
                         InputShare share) {
    std::unique_ptr<AudioStream> stream;
    bool last_enable = false;
    for (;;) {
        auto request = requests.recv();
        // The channel is empty and its last sender is gone, which ends the thread.
        if (!request) break;
        if (request->kind == InputRequest::Kind::SetEnabled) {
            build_and_play_input_stream(stream, request->enabled, device, share);
            last_enable = request->enabled;
            continue;
        }
        device = request->device;
        // last_enable holds what was asked for, not whether it worked, so choosing another device
        // retries an enable that failed earlier.
        if (last_enable) {
            // The old stream has to go first, or build_and_play_input_stream would see one open
            // and return without using the new device.
            stream.reset();
            share.enabled->store(false, std::memory_order_release);
            build_and_play_input_stream(stream, true, device, share);
        } else {
            store_name(*share.device_name, device);
        }
    }
    stream.reset();
}

InputPipeline setup_input_pipeline(const InputOptions& options, bool has_audio_input,
                                   std::uint16_t output_channels, double rate, LaunchEnable when,
                                   std::shared_ptr<StreamLoss> loss) {
    InputPipeline p;
    p.queue = std::make_shared<InputFrameQueue>(input_queue_capacity(rate));
    p.channels = std::make_shared<std::atomic<std::size_t>>(output_channels);

    std::optional<std::string> name;
    if (has_audio_input) {
        auto layer_handle = layer();
        if (const auto id = input_device(*layer_handle, options.input)) name = layer_handle->device_name(*id);
        if (!name) std::fputs("Note: no input device found - input-enable will be a no-op.\n", stderr);
    }

    p.enabled = std::make_shared<std::atomic<bool>>(false);
    auto [sender, receiver] = make_channel<InputRequest>();
    p.controller.requests = std::move(sender);
    p.controller.enabled = p.enabled;
    p.controller.device_name = std::make_shared<NameCell>(name);
    p.controller.route = std::make_shared<std::atomic<std::uint64_t>>(0);
    p.controller.has_device = name.has_value();
    // Returning here destroys the receiver, so later requests are refused by send() instead of
    // piling up.
    if (!has_audio_input) return p;

    InputShare share{p.channels, p.queue, p.enabled, p.controller.device_name, rate, std::move(loss)};
    try {
        std::thread([rx = std::move(receiver), name, share]() mutable {
            name_this_thread("plarn-standalone-input");
            input_pipeline_main(std::move(rx), std::move(name), std::move(share));
        }).detach();
    } catch (const std::system_error&) {
        // Without the thread, requests go nowhere; the output still runs.
    }

    const bool sent = options.enable_at_start;
    if (sent && when == LaunchEnable::Now) p.controller.set_enabled(true);
    // Held sends no request and only marks it, leaving the enable to the caller.
    p.enable_held = sent && when == LaunchEnable::Held;
    if (verbose()) {
        std::fprintf(stderr, "Input:  %s (%s)\n", name ? name->c_str() : "(none)",
                     sent ? "enabled" : "disabled - press Cmd+I in the window or pass --input-enabled on");
    }
    return p;
}

}  // namespace audio
}  // namespace plarn::standalone
