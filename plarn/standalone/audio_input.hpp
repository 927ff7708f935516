#pragma once
// The microphone side: a thread that opens and closes the input stream on
// request, the capture handler that turns frames into InputFrames, and the
// lock-free queue the output callback drains. The input stream runs at the
// output stream's rate and channel count, so one input frame is one output
// frame; nothing is resampled.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "plarn/core/bounded_queue.hpp"
#include "plarn/core/poison_mutex.hpp"
#include "plarn/standalone/audio_channel.hpp"
#include "plarn/standalone/audio_layer.hpp"
#include "plarn/standalone/stream_loss.hpp"

namespace plarn::standalone {

struct InputFrame {
    static constexpr std::size_t kLanes = 16;
    std::array<float, kLanes> lanes{};
};

using InputFrameQueue = BoundedQueue<InputFrame>;
using NameCell = PoisonMutex<std::optional<std::string>>;

struct InputRequest {
    enum class Kind : std::uint8_t { SetEnabled, SwitchDevice };
    Kind kind = Kind::SetEnabled;
    bool enabled = false;
    // SwitchDevice: none means the system default input.
    std::optional<std::string> device;

    static InputRequest set_enabled(bool on) { return {Kind::SetEnabled, on, std::nullopt}; }
    static InputRequest switch_device(std::optional<std::string> text) {
        return {Kind::SwitchDevice, false, std::move(text)};
    }
};

class InputController {
public:
    Sender<InputRequest> requests;
    std::shared_ptr<std::atomic<bool>> enabled;
    std::shared_ptr<NameCell> device_name;
    std::shared_ptr<std::atomic<std::uint64_t>> route;
    bool has_device = false;

    // [main-thread] A failed send is ignored.
    void set_enabled(bool on) const { (void)requests.send(InputRequest::set_enabled(on)); }
    // [any-thread, not the audio thread] None when the cell is marked failed.
    std::optional<std::string> current_name() const;
};

// What the audio start reads of the command line for the input side.
struct InputOptions {
    std::optional<std::string> input;  // --input
    bool enable_at_start = false;      // --input-enabled resolved to on
};

struct InputPipeline {
    InputController controller;
    std::shared_ptr<InputFrameQueue> queue;
    std::shared_ptr<std::atomic<bool>> enabled;
    std::shared_ptr<std::atomic<std::size_t>> channels;
    // The launch's enable request, when it was held back (LaunchEnable::Held).
    bool enable_held = false;
};

// When the launch's enable request goes to the input thread. The audio start
// holds it until the output stream is open: with JACK each stream is a client
// named after the program, and the server numbers a second client of the same
// name ("-01"), so the output must always open first for its name to stay put.
enum class LaunchEnable : std::uint8_t { Now, Held };

namespace audio {

// [any-thread] A tenth of a second of frames at `rate`, at least one.
std::size_t input_queue_capacity(double rate) noexcept;

// [main-thread] Builds the queue and cells, starts "plarn-standalone-input"
// (when the plug-in takes audio input) and asks it to open the microphone
// when the command line wants input at launch: at once, or, with
// LaunchEnable::Held, when the caller sends controller.set_enabled(true)
// because enable_held is set. `loss` is raised when the open stream is lost.
InputPipeline setup_input_pipeline(const InputOptions& options, bool has_audio_input,
                                   std::uint16_t output_channels, double rate,
                                   LaunchEnable when = LaunchEnable::Now,
                                   std::shared_ptr<StreamLoss> loss = nullptr);

// [audio-thread] The capture handler: one InputFrame per whole frame, pushed
// with overwrite. A mono device feeds every wanted lane.
void input_data_callback(const float* samples, std::size_t len, std::uint16_t stream_channels,
                         const std::atomic<std::size_t>& wanted_channels, InputFrameQueue& queue) noexcept;

// Everything the input thread shares with the rest.
struct InputShare {
    std::shared_ptr<std::atomic<std::size_t>> channels;
    std::shared_ptr<InputFrameQueue> queue;
    std::shared_ptr<std::atomic<bool>> enabled;
    std::shared_ptr<NameCell> device_name;
    double rate = 0.0;
    // Raised when an open input stream is lost; none: nobody waits for it.
    std::shared_ptr<StreamLoss> loss;
};

// [input thread] Opens or closes the stream in `slot` as `enable` asks; failures
// are printed and leave the enabled flag false.
void build_and_play_input_stream(std::unique_ptr<AudioStream>& slot, bool enable,
                                 const std::optional<std::string>& device, const InputShare& share);

// [input thread] The body of "plarn-standalone-input"; returns once every
// sender of the request channel is gone.
void input_pipeline_main(Receiver<InputRequest> requests, std::optional<std::string> device,
                         InputShare share);

// [any-thread] The kernel keeps 15 bytes of a thread name; logs use the full one.
void name_this_thread(const char* name) noexcept;

}  // namespace audio
}  // namespace plarn::standalone
