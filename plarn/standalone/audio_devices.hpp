#pragma once
// Finding and listing audio devices, the device-name cache the menus read, the
// merge of the command line's wishes with what a device offers, and the
// reporting of stream errors.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plarn/core/poison_mutex.hpp"
#include "plarn/standalone/audio_layer.hpp"

namespace plarn::standalone {

struct DeviceNames {
    std::vector<std::string> outputs;
    std::vector<std::string> inputs;
    bool filled = false;
};

// Copies share the names and the refreshing flag.
class DeviceCache {
public:
    // [main-thread] Starts its first refresh at once.
    static DeviceCache create();

    // [main-thread] Returns at once; at most one refresh thread runs at a time.
    void refresh_async();
    // [main-thread] Enumerates on the caller's thread when no refresh has finished yet.
    std::vector<std::string> outputs();
    std::vector<std::string> inputs();

    // [any-thread]
    bool refreshing() const noexcept { return refreshing_->load(std::memory_order_acquire); }

private:
    DeviceCache();
    std::vector<std::string> read(bool outputs);

    std::shared_ptr<PoisonMutex<DeviceNames>> names_;
    std::shared_ptr<std::atomic<bool>> refreshing_;
};

// The command line's wishes that resolve_config merges.
struct ConfigWishes {
    std::optional<std::uint32_t> sample_rate;
    std::optional<std::uint32_t> buffer;
};

namespace audio {

// [any-thread, not the audio thread] A device whose name is exactly `text`
// first, then one whose name equals it ignoring case, then the first whose
// lower-cased name contains the lower-cased text (empty text: the first device
// of the direction). Devices without a readable name are skipped.
std::optional<DeviceId> find_device(AudioLayer& layer, std::string_view text, Direction direction);

// [any-thread, not the audio thread] (default device's name, all names of the direction).
std::pair<std::optional<std::string>, std::vector<std::string>> device_names(AudioLayer& layer,
                                                                             Direction direction);

// [main-thread] The --list-devices listing on standard output.
void list_devices(AudioLayer& layer);

// [main-thread] The stream configuration from the device default D, the wishes
// and the channel count the bus layout wants. Warnings go to standard error.
StreamSettings resolve_config(AudioLayer& layer, DeviceId device, const DeviceConfig& d,
                              const ConfigWishes& wishes, std::optional<std::uint16_t> wanted_channels);

// [any-thread] The largest block a stream with these settings may deliver.
std::uint32_t block_bound(const StreamSettings& settings, const DeviceConfig& d) noexcept;

// [any-thread] The error handler of every stream: at most one line per second
// across all streams, then a 50 ms pause that throttles an error storm. The
// pause never runs on a real-time thread.
void report_stream_error(std::string_view context, const StreamError& error);

// [any-thread] Lower-cases the whole text (Unicode), for name matching.
std::string lower_case(std::string_view text);

}  // namespace audio
}  // namespace plarn::standalone
