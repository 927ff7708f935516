// The audio-I/O layer on Linux: RtAudio with its JACK, ALSA and PulseAudio back
// ends, behind our AudioLayer.
//
// Three habits of the library shape this file. Opening a stream that fails
// throws even with an error callback set, so every call is wrapped. The default
// device calls answer 0 when there is no device at all, so defaults are decided
// from the device count. And its error callback is a bare function pointer, run
// on whatever thread hit the error (often the stream's real-time thread): each
// stream gets one of a few trampolines, which copy the text into a lock-free
// mailbox that a reporter thread of ours drains, so handlers never run on the
// real-time thread.
//
// The library never calls that callback when a JACK server goes away: it closes
// the stream on a thread of its own and only writes a line to standard error.
// So the reporter thread also looks at every playing stream's running state a
// few times a second and reports one that stopped by itself as lost.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <rtaudio/RtAudio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <thread>
#include <utility>

#include "plarn/core/bounded_queue.hpp"
#include "plarn/standalone/audio_input.hpp"
#include "plarn/standalone/audio_layer.hpp"

namespace plarn::standalone {
namespace {

// Frames asked for when the command line leaves the buffer to the device; the
// library would otherwise pick its smallest period.
constexpr unsigned kDefaultFrames = 512;

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}

// The PulseAudio back end writes its complaints straight to standard error,
// with no switch to turn them off. Around its calls, standard error points at
// /dev/null unless the user asked for verbose output.
class QuietStderr {
public:
    explicit QuietStderr(bool active) {
        if (!active) return;
        lock_ = std::unique_lock<std::mutex>(mutex());
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ < 0 || null_fd < 0) {
            if (null_fd >= 0) close(null_fd);
            if (saved_ >= 0) close(saved_);
            saved_ = -1;
            return;
        }
        dup2(null_fd, STDERR_FILENO);
        close(null_fd);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    std::unique_lock<std::mutex> lock_;
    int saved_ = -1;
};

// ---- error mailbox ------------------------------------------------------------

constexpr std::size_t kErrorSlots = 4;

struct ErrorMessage {
    std::uint32_t slot = 0;
    std::uint64_t generation = 0;
    std::array<char, 256> text{};
};

class ErrorMailbox {
public:
    static ErrorMailbox& instance() {
        static ErrorMailbox* box = new ErrorMailbox();  // lives as long as detached threads may post
        return *box;
    }

    // [main or worker thread] A free slot for `handler`, or none.
    std::optional<std::uint32_t> acquire(ErrorHandler handler) {
        const std::lock_guard<std::mutex> lock(mutex_);
        start_reporter();
        for (std::uint32_t i = 0; i < kErrorSlots; ++i) {
            if (!slots_[i].handler) {
                slots_[i].handler = std::move(handler);
                ++slots_[i].generation;
                generations_[i].store(slots_[i].generation, std::memory_order_release);
                return i;
            }
        }
        return std::nullopt;
    }

    void release(std::uint32_t slot) {
        const std::lock_guard<std::mutex> lock(mutex_);
        slots_[slot].handler = nullptr;
        slots_[slot].watched = nullptr;
        generations_[slot].store(0, std::memory_order_release);
    }

    // [stream owner] From now on, `audio` no longer running means the stream was
    // lost, reported with `reason`. Taken back (unwatch, release) before the owner
    // stops or closes the stream itself, under the same lock the watcher reads it
    // with, so neither a deliberate stop nor a dropped stream is mistaken for a loss.
    void watch(std::uint32_t slot, const RtAudio* audio, const char* reason) {
        const std::lock_guard<std::mutex> lock(mutex_);
        slots_[slot].watched = audio;
        slots_[slot].lost_reason = reason;
    }

    void unwatch(std::uint32_t slot) {
        const std::lock_guard<std::mutex> lock(mutex_);
        slots_[slot].watched = nullptr;
    }

    // [any-thread, including real-time] Copies and posts; never waits.
    void post(std::uint32_t slot, const std::string& text) noexcept {
        ErrorMessage m;
        m.slot = slot;
        m.generation = generations_[slot].load(std::memory_order_acquire);
        const std::size_t n = std::min(text.size(), m.text.size() - 1);
        std::memcpy(m.text.data(), text.data(), n);
        (void)queue_.force_push(m);
        ready_.release();
    }

private:
    struct Slot {
        ErrorHandler handler;
        std::uint64_t generation = 0;
        const RtAudio* watched = nullptr;
        const char* lost_reason = "";
    };

    static constexpr std::chrono::milliseconds kWatchPeriod{100};

    // [reporter] Reports each watched stream that stopped running, once.
    void report_losses() {
        std::array<std::pair<ErrorHandler, const char*>, kErrorSlots> lost{};
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (std::uint32_t i = 0; i < kErrorSlots; ++i) {
                Slot& slot = slots_[i];
                // The library's own closing thread writes the state this reads: a
                // single word, and the worst a stale read does is delay the report
                // by one round.
                if (slot.watched == nullptr || slot.watched->isStreamRunning()) continue;
                slot.watched = nullptr;
                lost[i] = {slot.handler, slot.lost_reason};
            }
        }
        for (auto& [handler, reason] : lost) {
            if (handler) handler(StreamError{std::string(reason), true});
        }
    }

    ErrorMailbox() : queue_(32) {}

    void start_reporter() {
        if (started_) return;
        started_ = true;
        std::thread([this] {
            audio::name_this_thread("plarn-standalone-audio-errors");
            for (;;) {
                (void)ready_.try_acquire_for(kWatchPeriod);
                report_losses();
                while (auto m = queue_.try_pop()) {
                    ErrorHandler handler;
                    {
                        const std::lock_guard<std::mutex> lock(mutex_);
                        if (m->generation != 0 && slots_[m->slot].generation == m->generation) {
                            handler = slots_[m->slot].handler;
                        }
                    }
                    if (handler) handler(StreamError{std::string(m->text.data())});
                }
            }
        }).detach();
    }

    std::mutex mutex_;
    std::array<Slot, kErrorSlots> slots_{};
    std::array<std::atomic<std::uint64_t>, kErrorSlots> generations_{};
    BoundedQueue<ErrorMessage> queue_;
    std::counting_semaphore<1 << 20> ready_{0};
    bool started_ = false;
};

// While a stream is being opened or started, the library reports some failures
// only through the error callback and then returns normally; those belong to
// the caller's answer, not to the stream-error reporter.
thread_local std::string* t_capture = nullptr;

template <std::uint32_t I>
void error_trampoline(RtAudioError::Type, const std::string& text) {
    if (t_capture != nullptr) {
        if (t_capture->empty()) *t_capture = text;
        return;
    }
    ErrorMailbox::instance().post(I, text);
}

class CaptureErrors {
public:
    explicit CaptureErrors(std::string& into) : previous_(t_capture) { t_capture = &into; }
    ~CaptureErrors() { t_capture = previous_; }
    CaptureErrors(const CaptureErrors&) = delete;
    CaptureErrors& operator=(const CaptureErrors&) = delete;

private:
    std::string* previous_;
};

constexpr std::array<RtAudioErrorCallback, kErrorSlots> kTrampolines = {
    &error_trampoline<0>, &error_trampoline<1>, &error_trampoline<2>, &error_trampoline<3>};

// ---- streams ------------------------------------------------------------------

class RtStream final : public AudioStream {
public:
    RtStream(RtAudio::Api api, bool verbose, Direction direction, std::uint16_t channels)
        : quiet_(!verbose && api == RtAudio::LINUX_PULSE), direction_(direction), channels_(channels) {
        const QuietStderr quiet(quiet_);
        audio_ = std::make_unique<RtAudio>(api);
        audio_->showWarnings(verbose);
    }

    ~RtStream() override {
        if (error_slot_) ErrorMailbox::instance().unwatch(*error_slot_);
        const QuietStderr quiet(quiet_);
        try {
            if (audio_->isStreamRunning()) audio_->stopStream();
        } catch (const RtAudioError&) {
        }
        try {
            if (audio_->isStreamOpen()) audio_->closeStream();
        } catch (const RtAudioError&) {
        }
        if (error_slot_) ErrorMailbox::instance().release(*error_slot_);
    }

    std::optional<std::string> open(unsigned device, std::uint32_t rate, std::optional<std::uint32_t> frames,
                                    ErrorHandler error) {
        RtAudio::StreamParameters params;
        params.deviceId = device;
        params.nChannels = channels_;
        params.firstChannel = 0;
        RtAudio::StreamOptions options;
        options.streamName = "plarn-standalone";
        frames_ = frames.value_or(kDefaultFrames);
        error_slot_ = ErrorMailbox::instance().acquire(std::move(error));
        const RtAudioErrorCallback on_error = error_slot_ ? kTrampolines[*error_slot_] : nullptr;
        const QuietStderr quiet(quiet_);
        std::string reported;
        try {
            const CaptureErrors capture(reported);
            if (direction_ == Direction::Output) {
                audio_->openStream(&params, nullptr, RTAUDIO_FLOAT32, rate, &frames_, &RtStream::callback, this,
                                   &options, on_error);
            } else {
                audio_->openStream(nullptr, &params, RTAUDIO_FLOAT32, rate, &frames_, &RtStream::callback, this,
                                   &options, on_error);
            }
        } catch (const RtAudioError& e) {
            return e.getMessage();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        if (!audio_->isStreamOpen()) return reported.empty() ? std::string("the stream did not open") : reported;
        return std::nullopt;
    }

    std::optional<std::string> play() override {
        const QuietStderr quiet(quiet_);
        std::string reported;
        try {
            const CaptureErrors capture(reported);
            audio_->startStream();
        } catch (const RtAudioError& e) {
            return e.getMessage();
        }
        if (!audio_->isStreamRunning()) return reported.empty() ? std::string("the stream did not start") : reported;
        if (error_slot_) ErrorMailbox::instance().watch(*error_slot_, audio_.get(), lost_reason());
        return std::nullopt;
    }

    std::optional<std::string> pause() override {
        if (error_slot_) ErrorMailbox::instance().unwatch(*error_slot_);
        try {
            audio_->stopStream();
        } catch (const RtAudioError& e) {
            return e.getMessage();
        }
        return std::nullopt;
    }

    std::uint32_t buffer_frames() const noexcept override { return frames_; }

    OutputHandler output;
    InputHandler input;

private:
    // A JACK stream stops by itself only when its server shuts it out; with the
    // device back ends it is the device that went.
    const char* lost_reason() const noexcept {
        return audio_->getCurrentApi() == RtAudio::UNIX_JACK ? "the audio server went away"
                                                             : "the audio device stopped";
    }

    static int callback(void* out, void* in, unsigned int frames, double, RtAudioStreamStatus, void* user) {
        audio::mark_realtime_thread();
        auto* self = static_cast<RtStream*>(user);
        const std::size_t len = static_cast<std::size_t>(frames) * self->channels_;
        if (self->direction_ == Direction::Output) {
            self->output(static_cast<float*>(out), len, self->channels_);
        } else {
            self->input(static_cast<const float*>(in), len, self->channels_);
        }
        return 0;
    }

    bool quiet_;
    std::unique_ptr<RtAudio> audio_;
    Direction direction_;
    std::uint16_t channels_;
    unsigned frames_ = 0;
    std::optional<std::uint32_t> error_slot_;
};

// ---- the layer ----------------------------------------------------------------

class RtAudioLayer final : public AudioLayer {
public:
    explicit RtAudioLayer(bool verbose) : verbose_(verbose) {
        // A client that tries to start a JACK server of its own stalls for seconds
        // and may grab a device; we only ever talk to a running server.
        setenv("JACK_NO_START_SERVER", "1", 0);
        if (!verbose) {
            snd_lib_error_set_handler(&quiet_alsa);
            jack_set_error_function(&quiet_jack);
            jack_set_info_function(&quiet_jack);
        }
        {
            const QuietStderr quiet(!verbose);
            query_ = pick_api();
        }
        query_->showWarnings(verbose);
        api_ = query_->getCurrentApi();
        quiet_ = !verbose && api_ == RtAudio::LINUX_PULSE;
    }

    std::optional<std::vector<DeviceId>> devices() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        const Snapshot& snap = snapshot();
        if (!snap.listed) return std::nullopt;
        std::vector<DeviceId> ids;
        for (DeviceId i = 0; i < snap.infos.size(); ++i) ids.push_back(i);
        return ids;
    }

    bool supports(DeviceId device, Direction direction) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto* info = device_info(device);
        if (info == nullptr) return false;
        return (direction == Direction::Output ? info->outputChannels : info->inputChannels) > 0;
    }

    std::optional<std::string> device_name(DeviceId device) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto* info = device_info(device);
        if (info == nullptr || info->name.empty()) return std::nullopt;
        return info->name;
    }

    std::optional<DeviceId> default_device(Direction direction) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        const Snapshot& snap = snapshot();
        // The library answers 0 also when there is no device at all.
        if (snap.infos.empty()) return std::nullopt;
        const unsigned id = direction == Direction::Output ? snap.default_output : snap.default_input;
        const auto* info = device_info(id);
        if (info == nullptr || (direction == Direction::Output ? info->outputChannels : info->inputChannels) == 0) {
            return std::nullopt;
        }
        return id;
    }

    LayerResult<DeviceConfig> default_config(DeviceId device, Direction direction) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto* info = device_info(device);
        if (!info || !info->probed) return LayerResult<DeviceConfig>::failure("the device could not be probed");
        const unsigned channels = direction == Direction::Output ? info->outputChannels : info->inputChannels;
        if (channels == 0) return LayerResult<DeviceConfig>::failure("the device has no channels in that direction");
        DeviceConfig c;
        c.channels = static_cast<std::uint16_t>(std::min(channels, 65535u));
        c.sample_rate = info->preferredSampleRate;
        if (c.sample_rate == 0 && !info->sampleRates.empty()) c.sample_rate = info->sampleRates.back();
        // The library converts every native format to 32-bit float itself.
        c.format = SampleFormat::F32;
        return LayerResult<DeviceConfig>::success(c);
    }

    LayerResult<std::vector<ConfigRange>> supported_configs(DeviceId device, Direction direction) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto* info = device_info(device);
        if (!info || !info->probed) {
            return LayerResult<std::vector<ConfigRange>>::failure("the device could not be probed");
        }
        const unsigned channels = std::min(
            direction == Direction::Output ? info->outputChannels : info->inputChannels, 65535u);
        std::vector<ConfigRange> ranges;
        for (unsigned ch = 1; ch <= channels; ++ch) {
            for (const unsigned rate : info->sampleRates) {
                ranges.push_back(ConfigRange{static_cast<std::uint16_t>(ch), rate, rate, std::nullopt, SampleFormat::F32});
            }
        }
        return LayerResult<std::vector<ConfigRange>>::success(std::move(ranges));
    }

    LayerResult<std::unique_ptr<AudioStream>> build_output_stream(DeviceId device, const StreamSettings& settings,
                                                                  SampleFormat format, OutputHandler data,
                                                                  ErrorHandler error) override {
        if (format != SampleFormat::F32) return LayerResult<std::unique_ptr<AudioStream>>::failure("only F32 streams");
        auto stream = std::make_unique<RtStream>(api_, verbose_, Direction::Output, settings.channels);
        stream->output = std::move(data);
        if (auto failed = stream->open(device, settings.sample_rate, settings.buffer_size, std::move(error))) {
            return LayerResult<std::unique_ptr<AudioStream>>::failure(*failed);
        }
        return LayerResult<std::unique_ptr<AudioStream>>::success(std::move(stream));
    }

    LayerResult<std::unique_ptr<AudioStream>> build_input_stream(DeviceId device, const StreamSettings& settings,
                                                                 SampleFormat format, InputHandler data,
                                                                 ErrorHandler error) override {
        if (format != SampleFormat::F32) return LayerResult<std::unique_ptr<AudioStream>>::failure("only F32 streams");
        auto stream = std::make_unique<RtStream>(api_, verbose_, Direction::Input, settings.channels);
        stream->input = std::move(data);
        if (auto failed = stream->open(device, settings.sample_rate, settings.buffer_size, std::move(error))) {
            return LayerResult<std::unique_ptr<AudioStream>>::failure(*failed);
        }
        return LayerResult<std::unique_ptr<AudioStream>>::success(std::move(stream));
    }

private:
    // The first back end, in the library's order, that has a device, as the
    // library's own choice would be; a JACK server that is up but refuses one
    // client now and then is asked again rather than passed over for another back end.
    static std::unique_ptr<RtAudio> pick_api() {
        std::vector<RtAudio::Api> apis;
        RtAudio::getCompiledApi(apis);
        for (const RtAudio::Api api : apis) {
            try {
                auto candidate = std::make_unique<RtAudio>(api);
                candidate->showWarnings(false);
                const int tries = api == RtAudio::UNIX_JACK && jack_server_listening() ? 5 : 1;
                for (int t = 0; t < tries; ++t) {
                    if (candidate->getDeviceCount() > 0) return candidate;
                    if (t + 1 < tries) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            } catch (const RtAudioError&) {
            }
        }
        return std::make_unique<RtAudio>();
    }

    // Whether a JACK server answers at all: one client, opened and closed.
    static bool jack_server_listening() {
        jack_status_t status{};
        jack_client_t* client = jack_client_open("plarn-standalone-probe", JackNoStartServer, &status);
        if (client == nullptr) return false;
        jack_client_close(client);
        return true;
    }

    // One reading of the device list, kept briefly: with JACK every query of the
    // library opens and closes a client of the server, and a start-up asks dozens
    // of questions about the same few devices.
    struct Snapshot {
        bool listed = false;
        std::vector<std::optional<RtAudio::DeviceInfo>> infos;
        unsigned default_output = 0;
        unsigned default_input = 0;
        std::chrono::steady_clock::time_point taken{};
    };

    const Snapshot& snapshot() {
        const auto now = std::chrono::steady_clock::now();
        if (snapshot_.listed && now - snapshot_.taken < kSnapshotLife) return snapshot_;
        Snapshot fresh;
        const QuietStderr quiet(quiet_);
        try {
            const unsigned count = query_->getDeviceCount();
            fresh.listed = true;
            for (unsigned i = 0; i < count; ++i) fresh.infos.push_back(probe(i));
            if (count > 0) {
                fresh.default_output = query_->getDefaultOutputDevice();
                fresh.default_input = query_->getDefaultInputDevice();
            }
        } catch (const RtAudioError&) {
            fresh.listed = false;
        }
        fresh.taken = std::chrono::steady_clock::now();
        snapshot_ = std::move(fresh);
        return snapshot_;
    }

    // A busy JACK server now and then refuses the short-lived client a probe
    // opens; a second try usually gets through.
    std::optional<RtAudio::DeviceInfo> probe(unsigned device) {
        std::optional<RtAudio::DeviceInfo> info;
        for (int attempt = 0; attempt < 3; ++attempt) {
            try {
                info = query_->getDeviceInfo(device);
            } catch (const RtAudioError&) {
                info.reset();
            }
            if (info && info->probed) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return info;
    }

    const RtAudio::DeviceInfo* device_info(DeviceId device) {
        const Snapshot& snap = snapshot();
        if (device >= snap.infos.size() || !snap.infos[device]) return nullptr;
        return &*snap.infos[device];
    }

    static constexpr std::chrono::milliseconds kSnapshotLife{1000};

    Snapshot snapshot_;
    bool verbose_;
    bool quiet_ = false;
    std::mutex mutex_;
    std::unique_ptr<RtAudio> query_;
    RtAudio::Api api_ = RtAudio::UNSPECIFIED;
};

}  // namespace

namespace audio {

std::shared_ptr<AudioLayer> make_rtaudio_layer(bool verbose) { return std::make_shared<RtAudioLayer>(verbose); }

}  // namespace audio
}  // namespace plarn::standalone
