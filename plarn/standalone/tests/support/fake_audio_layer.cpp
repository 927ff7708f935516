/*
 * Stands in for an audio back end in tests: queries are answered from device_list, and a
 * successful build hands back a FakeStream that holds the caller's handlers. No thread here drives
 * the streams; samples move when a test calls pull or push, which run the handlers on the calling
 * thread. Streams enter themselves in the layer's streams_ list and take themselves off it, which
 * is how live() finds them. That list and the recorded attempts share the layer's mutex, which is
 * not recursive, so a stream must be built and destroyed with it released.
 */
#include "fake_audio_layer.hpp"

#include <algorithm>

namespace plarn::standalone::testing {

// keep_ stays null when no shared_ptr owns the layer; the stream then relies on the caller to keep
// the layer alive, because owner_ is a plain reference.
FakeStream::FakeStream(FakeAudioLayer& owner, DeviceId id, Direction dir, StreamSettings s, OutputHandler output,
                       InputHandler input, ErrorHandler error)
    : device(id),
      direction(dir),
      settings(s),
      keep_(owner.weak_from_this().lock()),
      owner_(owner),
      output_(std::move(output)),
      input_(std::move(input)),
      error_(std::move(error)) {
    const std::lock_guard<std::mutex> lock(owner_.mutex_);
    owner_.streams_.push_back(this);
}

// Members are destroyed after this body, so the mutex is already unlocked when keep_ lets go of
// what may be the last reference to the layer.
FakeStream::~FakeStream() {
    const std::lock_guard<std::mutex> lock(owner_.mutex_);
    owner_.streams_.erase(std::remove(owner_.streams_.begin(), owner_.streams_.end(), this), owner_.streams_.end());
}

std::optional<std::string> FakeStream::play() {
    const std::lock_guard<std::mutex> lock(owner_.mutex_);
    // The script is read at play time, so a test can set play_error after the stream was built. On
    // an error playing is left as it was, and live() passes over a stream that never started.
    if (owner_.has(device) && owner_.device_list[device].play_error) return owner_.device_list[device].play_error;
    playing = true;
    return std::nullopt;
}

std::optional<std::string> FakeStream::pause() {
    playing = false;
    return std::nullopt;
}

// The device's fixed period wins over the request: with fixed_frames 512 and a request for 256 the
// answer is 512, with fixed_frames 0 it is 256, and with no request either it is 0.
std::uint32_t FakeStream::buffer_frames() const noexcept {
    if (owner_.has(device) && owner_.device_list[device].fixed_frames != 0) {
        return owner_.device_list[device].fixed_frames;
    }
    return settings.buffer_size.value_or(0);
}

std::vector<float> FakeStream::pull(std::size_t frames) {
    // The non-zero fill makes samples the handler failed to write show up as 1234 instead of
    // passing for silence.
    std::vector<float> buffer(frames * settings.channels, 1234.0f);
    pull_into(buffer.data(), buffer.size());
    return buffer;
}

// len counts samples, not frames: 256 frames of stereo need 512. The calling thread is marked
// before the handler runs on it.
void FakeStream::pull_into(float* buffer, std::size_t len) {
    audio::mark_realtime_thread();
    output_(buffer, len, settings.channels);
}

void FakeStream::push(const std::vector<float>& samples) { input_(samples.data(), samples.size(), settings.channels); }

void FakeStream::fail(const std::string& text) { error_(StreamError{text}); }

// The second field, set to true, is what tells this report apart from one sent by fail().
void FakeStream::lose(const std::string& text) { error_(StreamError{text, true}); }

std::optional<std::vector<DeviceId>> FakeAudioLayer::devices() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (list_fails) return std::nullopt;
    std::vector<DeviceId> ids;
    // An id is just the position in device_list, so erasing an entry gives the devices behind it
    // new ids. An empty list is still a success, unlike list_fails.
    for (DeviceId i = 0; i < device_list.size(); ++i) ids.push_back(i);
    return ids;
}

bool FakeAudioLayer::supports(DeviceId device, Direction direction) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!has(device)) return false;
    return direction == Direction::Output ? device_list[device].output : device_list[device].input;
}

std::optional<std::string> FakeAudioLayer::device_name(DeviceId device) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!has(device)) return std::nullopt;
    return device_list[device].name;
}

std::optional<DeviceId> FakeAudioLayer::default_device(Direction direction) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto id = direction == Direction::Output ? default_output : default_input;
    // default_output starts at 0 even while device_list is empty; has(0) is then false and the
    // answer is none instead of an id that points nowhere.
    if (!id || !has(*id)) return std::nullopt;
    return id;
}

LayerResult<DeviceConfig> FakeAudioLayer::default_config(DeviceId device, Direction direction) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // An unknown id is ruled out before device_list is indexed, so it reports a vanished device
    // whatever failures are scripted.
    if (!has(device)) return LayerResult<DeviceConfig>::failure("device vanished");
    const FakeDevice& d = device_list[device];
    if (d.default_config_fails) return LayerResult<DeviceConfig>::failure("config query refused");
    return LayerResult<DeviceConfig>::success(direction == Direction::Output ? d.output_default : d.input_default);
}

LayerResult<std::vector<ConfigRange>> FakeAudioLayer::supported_configs(DeviceId device, Direction direction) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!has(device)) return LayerResult<std::vector<ConfigRange>>::failure("device vanished");
    const FakeDevice& d = device_list[device];
    if (d.ranges_fail) return LayerResult<std::vector<ConfigRange>>::failure("range query refused");
    return LayerResult<std::vector<ConfigRange>>::success(direction == Direction::Output ? d.output_ranges
                                                                                          : d.input_ranges);
}

LayerResult<std::unique_ptr<AudioStream>> FakeAudioLayer::build(DeviceId device, Direction direction,
                                                                const StreamSettings& settings, SampleFormat format,
                                                                OutputHandler output, InputHandler input,
                                                                ErrorHandler error) {
    using R = LayerResult<std::unique_ptr<AudioStream>>;
    // Carries the verdict out of the locked block. FakeStream's constructor takes the same mutex,
    // so creating the stream inside the block would deadlock.
    std::optional<std::string> failure;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        (direction == Direction::Output ? output_attempts_ : input_attempts_).push_back(settings);
        // Attempts are recorded before any check, so refused builds count in builds(), attempts()
        // and wait_for_builds() too.
        build_order_.push_back(direction);
        if (!has(device)) {
            failure = "device vanished";
        } else if (format != SampleFormat::F32) {
            failure = "format refused";
        } else {
            const FakeDevice& d = device_list[device];
            // A scripted build_error comes ahead of the range check, so it applies whether or not
            // strict_open is set.
            if (d.build_error) {
                failure = d.build_error;
            } else if (d.strict_open) {
                const auto& ranges = direction == Direction::Output ? d.output_ranges : d.input_ranges;
                // Channels must match exactly and both rate limits are inclusive. With the default
                // range of 2 channels at 44100 to 48000, stereo at 48000 fits, while mono at 48000
                // or stereo at 96000 is refused. The requested buffer size plays no part.
                const bool fits = std::any_of(ranges.begin(), ranges.end(), [&](const ConfigRange& r) {
                    return r.channels == settings.channels && r.min_rate <= settings.sample_rate &&
                           settings.sample_rate <= r.max_rate;
                });
                if (!fits) failure = "configuration not supported";
            }
        }
    }
    R result = failure ? R::failure(*failure)
                       : R::success(std::make_unique<FakeStream>(*this, device, direction, settings,
                                                                 std::move(output), std::move(input),
                                                                 std::move(error)));
    // Waiters are notified after failures as well, since they count attempts and not streams.
    built_.notify_all();
    return result;
}

LayerResult<std::unique_ptr<AudioStream>> FakeAudioLayer::build_output_stream(DeviceId device,
                                                                              const StreamSettings& settings,
                                                                              SampleFormat format, OutputHandler data,
                                                                              ErrorHandler error) {
    // The unused handler is null, so push() must not be called on an output stream, nor pull() on
    // an input stream.
    return build(device, Direction::Output, settings, format, std::move(data), nullptr, std::move(error));
}

LayerResult<std::unique_ptr<AudioStream>> FakeAudioLayer::build_input_stream(DeviceId device,
                                                                             const StreamSettings& settings,
                                                                             SampleFormat format, InputHandler data,
                                                                             ErrorHandler error) {
    return build(device, Direction::Input, settings, format, nullptr, std::move(data), std::move(error));
}

FakeStream* FakeAudioLayer::live(Direction direction) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Streams are listed in construction order, so walking backwards finds the newest. If two
    // outputs play and the newer is paused, the older is answered. The pointer does not own the
    // stream and is good only until its owner destroys it.
    for (auto it = streams_.rbegin(); it != streams_.rend(); ++it) {
        if ((*it)->direction == direction && (*it)->playing) return *it;
    }
    return nullptr;
}

std::size_t FakeAudioLayer::builds(Direction direction) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return (direction == Direction::Output ? output_attempts_ : input_attempts_).size();
}

bool FakeAudioLayer::wait_for_builds(Direction direction, std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count runs from the layer's creation, so waiting for one more build means passing
    // builds() + 1. The wait releases the mutex, which lets build() record its attempt; a timeout
    // answers false if the count is still short.
    return built_.wait_for(lock, timeout, [&] {
        return (direction == Direction::Output ? output_attempts_ : input_attempts_).size() >= count;
    });
}

std::vector<StreamSettings> FakeAudioLayer::attempts(Direction direction) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return direction == Direction::Output ? output_attempts_ : input_attempts_;
}

std::vector<Direction> FakeAudioLayer::build_order() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return build_order_;
}

std::shared_ptr<FakeAudioLayer> install_fake_audio_layer() {
    // Shared ownership is needed here: without it weak_from_this() yields nothing and streams
    // could not keep the layer alive.
    auto fake = std::make_shared<FakeAudioLayer>();
    audio::install_layer(fake);
    return fake;
}

}  // namespace plarn::standalone::testing
