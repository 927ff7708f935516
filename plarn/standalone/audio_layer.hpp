#pragma once
// Our own small interface over the audio-I/O layer: what the standalone needs of
// it (device list and names, default devices, default and supported
// configurations, building, playing and dropping streams, stream errors) and
// nothing more. The real layer is RtAudio (audio_rtaudio.cpp); tests install a
// fake one, so the host above is exercised against both.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace plarn::standalone {

enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

// [any-thread] "I8" ... "F64".
const char* sample_format_name(SampleFormat format) noexcept;

enum class Direction : std::uint8_t { Output, Input };

struct BufferSizeRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
};

// A device's default configuration for one direction.
struct DeviceConfig {
    std::optional<BufferSizeRange> buffer_size;  // none: not reported
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

// One entry of the configurations a device supports for one direction.
struct ConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_rate = 0;
    std::uint32_t max_rate = 0;
    std::optional<BufferSizeRange> buffer_size;
    SampleFormat format = SampleFormat::F32;
};

// The configuration a stream is opened with.
struct StreamSettings {
    std::optional<std::uint32_t> buffer_size;  // none: the device's default
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;

    friend bool operator==(const StreamSettings&, const StreamSettings&) = default;
};

// A value or the layer's error text.
template <class T>
class LayerResult {
public:
    static LayerResult success(T value) { return LayerResult(std::in_place_index<0>, std::move(value)); }
    static LayerResult failure(std::string text) { return LayerResult(std::in_place_index<1>, std::move(text)); }

    bool ok() const noexcept { return store_.index() == 0; }
    T& value() & { return std::get<0>(store_); }
    const T& value() const& { return std::get<0>(store_); }
    T&& value() && { return std::get<0>(std::move(store_)); }
    const std::string& error() const& { return std::get<1>(store_); }

private:
    template <std::size_t I, class A>
    LayerResult(std::in_place_index_t<I> tag, A&& a) : store_(tag, std::forward<A>(a)) {}
    std::variant<T, std::string> store_;
};

// Opaque to everything above the layer; valid until the device list changes.
using DeviceId = std::uint32_t;

struct StreamError {
    std::string text;
    // The stream stopped on its own and will not run again: its server or device
    // went away. Reported once per stream; `text` then says what happened.
    bool lost = false;
};

// [audio-thread] Interleaved samples: `len` samples, a multiple of `channels`.
using OutputHandler = std::function<void(float* data, std::size_t len, std::uint16_t channels)>;
using InputHandler = std::function<void(const float* data, std::size_t len, std::uint16_t channels)>;
// Never called on a stream's real-time thread: the layer hands such errors to a
// thread of its own, so a handler may print and sleep. A layer also watches each
// playing stream and reports, once, a stream that stops without being paused or
// dropped (StreamError::lost).
using ErrorHandler = std::function<void(const StreamError&)>;

// A built stream. Dropping it stops and closes it; after the destructor returns
// no handler of it runs any more.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    // [main-thread or the owning worker] Error text on failure.
    virtual std::optional<std::string> play() = 0;
    virtual std::optional<std::string> pause() = 0;
    // Frames per callback the stream was given; some back ends fix it whatever
    // was asked. 0 when the layer cannot tell.
    virtual std::uint32_t buffer_frames() const noexcept = 0;
};

// Every query may run on any of the standalone's non-real-time threads; an
// implementation serialises them itself.
class AudioLayer {
public:
    virtual ~AudioLayer() = default;

    // All devices in the system's order; none when the list cannot be obtained.
    virtual std::optional<std::vector<DeviceId>> devices() = 0;
    virtual bool supports(DeviceId device, Direction direction) = 0;
    // None when the name cannot be read.
    virtual std::optional<std::string> device_name(DeviceId device) = 0;
    // None when there is no default device of that direction.
    virtual std::optional<DeviceId> default_device(Direction direction) = 0;
    virtual LayerResult<DeviceConfig> default_config(DeviceId device, Direction direction) = 0;
    virtual LayerResult<std::vector<ConfigRange>> supported_configs(DeviceId device, Direction direction) = 0;

    virtual LayerResult<std::unique_ptr<AudioStream>> build_output_stream(DeviceId device,
                                                                          const StreamSettings& settings,
                                                                          SampleFormat format,
                                                                          OutputHandler data,
                                                                          ErrorHandler error) = 0;
    virtual LayerResult<std::unique_ptr<AudioStream>> build_input_stream(DeviceId device,
                                                                         const StreamSettings& settings,
                                                                         SampleFormat format, InputHandler data,
                                                                         ErrorHandler error) = 0;
};

namespace audio {

// [any-thread] The process's layer: the one installed, else the RtAudio layer,
// made on first use (quiet unless verbose).
std::shared_ptr<AudioLayer> layer();

// [main-thread] Replaces the process's layer (tests); before any audio thread starts.
void install_layer(std::shared_ptr<AudioLayer> replacement);

// [main-thread] The RtAudio layer. Unless verbose, the libraries' own messages on
// standard error are silenced.
std::shared_ptr<AudioLayer> make_rtaudio_layer(bool verbose);

// [audio-thread] Layers mark their real-time threads, so code that may be reached
// from them (the stream-error reporter) knows not to wait.
void mark_realtime_thread() noexcept;
// [any-thread]
bool on_realtime_thread() noexcept;

}  // namespace audio
}  // namespace plarn::standalone
