#pragma once
// A scripted audio-I/O layer for the standalone's tests: devices with names,
// defaults and supported ranges set by the test, streams that play only when the
// test pulls a block through them, and failures on demand.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plarn/standalone/audio_layer.hpp"

namespace plarn::standalone::testing {

struct FakeDevice {
    std::optional<std::string> name;  // none: reading the name fails
    bool output = true;
    bool input = false;
    DeviceConfig output_default{std::nullopt, 48000, 2, SampleFormat::F32};
    DeviceConfig input_default{std::nullopt, 48000, 2, SampleFormat::F32};
    bool default_config_fails = false;
    std::vector<ConfigRange> output_ranges{{2, 44100, 48000, std::nullopt, SampleFormat::F32}};
    std::vector<ConfigRange> input_ranges{{2, 44100, 48000, std::nullopt, SampleFormat::F32}};
    bool ranges_fail = false;
    // Opening fails unless the settings fit one of the device's ranges.
    bool strict_open = false;
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
    // A back end that fixes the period whatever is asked (0: honour the request).
    std::uint32_t fixed_frames = 0;
};

class FakeAudioLayer;

class FakeStream final : public AudioStream {
public:
    FakeStream(FakeAudioLayer& owner, DeviceId device, Direction direction, StreamSettings settings,
               OutputHandler output, InputHandler input, ErrorHandler error);
    ~FakeStream() override;

    std::optional<std::string> play() override;
    std::optional<std::string> pause() override;
    std::uint32_t buffer_frames() const noexcept override;

    // [test thread] One output block of `frames` frames through the data handler.
    std::vector<float> pull(std::size_t frames);
    // [test thread] Pulls into a caller's buffer, for allocation tests.
    void pull_into(float* buffer, std::size_t len);
    // [test thread] One capture of interleaved samples through the input handler.
    void push(const std::vector<float>& samples);
    // [test thread] A stream error through the error handler.
    void fail(const std::string& text);
    // [test thread] The stream stops by itself, reported as a real layer's watcher would.
    void lose(const std::string& text);

    const DeviceId device;
    const Direction direction;
    const StreamSettings settings;
    bool playing = false;

private:
    // Streams outlive a test when a detached audio thread drops them late, so
    // they keep their layer alive.
    std::shared_ptr<FakeAudioLayer> keep_;
    FakeAudioLayer& owner_;
    OutputHandler output_;
    InputHandler input_;
    ErrorHandler error_;
};

class FakeAudioLayer final : public AudioLayer, public std::enable_shared_from_this<FakeAudioLayer> {
public:
    std::optional<std::vector<DeviceId>> devices() override;
    bool supports(DeviceId device, Direction direction) override;
    std::optional<std::string> device_name(DeviceId device) override;
    std::optional<DeviceId> default_device(Direction direction) override;
    LayerResult<DeviceConfig> default_config(DeviceId device, Direction direction) override;
    LayerResult<std::vector<ConfigRange>> supported_configs(DeviceId device, Direction direction) override;
    LayerResult<std::unique_ptr<AudioStream>> build_output_stream(DeviceId device, const StreamSettings& settings,
                                                                  SampleFormat format, OutputHandler data,
                                                                  ErrorHandler error) override;
    LayerResult<std::unique_ptr<AudioStream>> build_input_stream(DeviceId device, const StreamSettings& settings,
                                                                 SampleFormat format, InputHandler data,
                                                                 ErrorHandler error) override;

    // [test thread] Scripting; call while no audio thread touches the layer, or
    // through `edit`, which takes the layer's lock.
    template <class F>
    void edit(F&& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change(*this);
    }
    std::vector<FakeDevice> device_list;
    std::optional<DeviceId> default_output = 0;
    std::optional<DeviceId> default_input;
    bool list_fails = false;

    // [test thread] The open stream of that direction (the newest), or null.
    FakeStream* live(Direction direction);
    // [test thread] Waits until `count` build attempts of that direction were made.
    bool wait_for_builds(Direction direction, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    std::size_t builds(Direction direction);
    // Settings of every build attempt, in order.
    std::vector<StreamSettings> attempts(Direction direction);
    // The direction of every build attempt, in order.
    std::vector<Direction> build_order();

private:
    friend class FakeStream;
    LayerResult<std::unique_ptr<AudioStream>> build(DeviceId device, Direction direction,
                                                    const StreamSettings& settings, SampleFormat format,
                                                    OutputHandler output, InputHandler input, ErrorHandler error);
    bool has(DeviceId device) const { return device < device_list.size(); }

    std::mutex mutex_;
    std::condition_variable built_;
    std::vector<FakeStream*> streams_;
    std::vector<StreamSettings> output_attempts_;
    std::vector<StreamSettings> input_attempts_;
    std::vector<Direction> build_order_;
};

// Installs a fresh fake as the process's layer and answers it.
std::shared_ptr<FakeAudioLayer> install_fake_audio_layer();

}  // namespace plarn::standalone::testing
