/*
 * Answers questions about audio devices by querying the AudioLayer, and remembers the names so
 * that callers need not query each time. Name search, listing and cache all draw on named_devices,
 * so they share one filter and one order. The cache is filled by a detached thread, or by the
 * reader itself when nothing is there yet; its mutex guards the names and an atomic flag admits
 * one refresh at a time. Stream settings and error reports are worked out separately and don't
 * touch the cache.
 */
#include "plarn/standalone/audio_devices.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "plarn/params/fatal.hpp"
#include "plarn/utils/utf8.hpp"

namespace plarn::standalone {
namespace {

// A failed enumeration gives an empty list, the same as having no devices. The layer's order is
// kept, and find_device relies on it when several names match.
std::vector<std::pair<DeviceId, std::string>> named_devices(AudioLayer& layer, Direction direction) {
    std::vector<std::pair<DeviceId, std::string>> out;
    const auto all = layer.devices();
    if (!all) return out;
    for (const DeviceId id : *all) {
        if (!layer.supports(id, direction)) continue;
        auto name = layer.device_name(id);
        if (!name) continue;
        out.emplace_back(id, std::move(*name));
    }
    return out;
}

std::atomic<std::uint64_t> g_last_reported_second{0};

}  // namespace

namespace audio {

std::string lower_case(std::string_view text) { return utf8::lower_case(text); }

std::optional<DeviceId> find_device(AudioLayer& layer, std::string_view text, Direction direction) {
    const auto named = named_devices(layer, direction);
    // An exact name wins over a longer name that merely contains it ("Speakers"
    // must not pick "External Speakers" listed first).
    for (const auto& [id, name] : named) {
        if (name == text) return id;
    }
    const std::string needle = lower_case(text);
    std::vector<std::string> lowered;
    lowered.reserve(named.size());
    for (const auto& entry : named) lowered.push_back(lower_case(entry.second));
    // With "External Speakers" listed before "speakers", the text "Speakers" matches neither
    // exactly; this pass finds the second entry before the substring pass below could take the
    // first.
    for (std::size_t i = 0; i < named.size(); ++i) {
        if (lowered[i] == needle) return named[i].first;
    }
    for (std::size_t i = 0; i < named.size(); ++i) {
        if (lowered[i].find(needle) != std::string::npos) return named[i].first;
    }
    return std::nullopt;
}

std::pair<std::optional<std::string>, std::vector<std::string>> device_names(AudioLayer& layer,
                                                                             Direction direction) {
    std::optional<std::string> default_name;
    if (const auto id = layer.default_device(direction)) default_name = layer.device_name(*id);
    std::vector<std::string> names;
    for (auto& entry : named_devices(layer, direction)) names.push_back(std::move(entry.second));
    return {std::move(default_name), std::move(names)};
}

void list_devices(AudioLayer& layer) {
    std::string text = "Audio devices\nOutput:\n";
    const auto add = [&](Direction direction) {
        const auto [default_name, names] = device_names(layer, direction);
        for (const auto& name : names) {
            text += "  " + name;
            if (default_name && *default_name == name) text += " (default)";
            text += "\n";
        }
    };
    add(Direction::Output);
    text += "Input:\n";
    add(Direction::Input);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

StreamSettings resolve_config(AudioLayer& layer, DeviceId device, const DeviceConfig& d,
                              const ConfigWishes& wishes, std::optional<std::uint16_t> wanted_channels) {
    std::uint16_t channels = d.channels;
    if (wanted_channels && *wanted_channels != d.channels) {
        bool offered = false;
        const auto ranges = layer.supported_configs(device, Direction::Output);
        // If the ranges can't be read, the count is treated as not offered and the device's own
        // channels stay.
        if (ranges.ok()) {
            for (const auto& r : ranges.value()) offered = offered || r.channels == *wanted_channels;
        }
        if (offered) {
            channels = *wanted_channels;
        } else {
            std::fprintf(stderr,
                         "bus-layout: device doesn't offer %u output channels; keeping the %u-channel device "
                         "stream and mapping the plugin's output onto it\n",
                         static_cast<unsigned>(*wanted_channels), static_cast<unsigned>(d.channels));
        }
    }

    std::uint32_t rate = d.sample_rate;
    if (wishes.sample_rate) {
        const std::uint32_t r = *wishes.sample_rate;
        const auto ranges = layer.supported_configs(device, Direction::Output);
        if (ranges.ok()) {
            bool fits = false;
            // Both ends count as supported. A wish for 44100 against a range of 48000 to 96000
            // fails, and the device default is kept with a warning.
            for (const auto& range : ranges.value()) fits = fits || (range.min_rate <= r && r <= range.max_rate);
            if (fits) {
                rate = r;
            } else {
                std::fprintf(stderr, "sample rate %u Hz not supported; using device default %u\n",
                             static_cast<unsigned>(r), static_cast<unsigned>(d.sample_rate));
            }
        }
    }

    StreamSettings s;
    s.buffer_size = wishes.buffer;
    s.sample_rate = rate;
    s.channels = channels;
    return s;
}

std::uint32_t block_bound(const StreamSettings& settings, const DeviceConfig& d) noexcept {
    constexpr std::uint32_t kUnreported = 8192;
    constexpr std::uint32_t kLargest = 32768;
    if (settings.buffer_size) return *settings.buffer_size;
    // A reported maximum counts only from 1 to 32768. A device that reports 0 or 4294967295 gets
    // 8192 instead.
    if (d.buffer_size && d.buffer_size->max >= 1 && d.buffer_size->max <= kLargest) return d.buffer_size->max;
    return kUnreported;
}

void report_stream_error(std::string_view context, const StreamError& error) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    const std::uint64_t second = secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
    // The exchange stores the new second and returns the old one in a single step, so of several
    // threads failing within one second only the first sees a difference and prints.
    if (g_last_reported_second.exchange(second) != second) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(context.size()), context.data(), error.text.c_str());
    }
    // The pause slows down a layer thread that reports errors in a tight loop; a
    // real-time thread must never wait, so there it is skipped.
    if (on_realtime_thread()) return;
    timespec left{0, 50'000'000};
    // A signal can cut the sleep short; nanosleep then writes the remaining time into left, so the
    // retry waits only for the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace audio

DeviceCache::DeviceCache()
    : names_(std::make_shared<PoisonMutex<DeviceNames>>()), refreshing_(std::make_shared<std::atomic<bool>>(false)) {}

DeviceCache DeviceCache::create() {
    DeviceCache cache;
    cache.refresh_async();
    return cache;
}

void DeviceCache::refresh_async() {
    // Whoever turns the flag from false to true starts the thread; a call that finds it already
    // true leaves the work to the running refresh.
    if (refreshing_->exchange(true)) return;
    // The thread holds its own shared pointers instead of this, because it is detached and may
    // outlive the cache object.
    auto names = names_;
    auto refreshing = refreshing_;
    auto layer = audio::layer();
    try {
        std::thread([names, refreshing, layer] {
            auto outputs = audio::device_names(*layer, Direction::Output).second;
            auto inputs = audio::device_names(*layer, Direction::Input).second;
            {
                // Enumeration is finished before the lock is taken, so readers are held up only
                // for the moves.
                auto guard = names->lock();
                if (!guard.poisoned()) {
                    guard->outputs = std::move(outputs);
                    guard->inputs = std::move(inputs);
                    guard->filled = true;
                }
            }
            // Cleared last, so a caller that sees refreshing() turn false can already read the new
            // names.
            refreshing->store(false, std::memory_order_release);
        }).detach();
    } catch (const std::system_error&) {
        throw Fatal("failed to spawn thread");
    }
}

std::vector<std::string> DeviceCache::read(bool want_outputs) {
    bool filled = false;
    {
        auto guard = names_->lock();
        // A poisoned cell passes as filled: new names could not be stored in it, so enumerating
        // would be wasted and the result below is an empty list.
        filled = guard.poisoned() || guard->filled;
    }
    if (!filled) {
        auto layer = audio::layer();
        auto outputs = audio::device_names(*layer, Direction::Output).second;
        auto inputs = audio::device_names(*layer, Direction::Input).second;
        auto guard = names_->lock();
        if (!guard.poisoned()) {
            guard->outputs = std::move(outputs);
            guard->inputs = std::move(inputs);
            guard->filled = true;
        }
    }
    auto guard = names_->lock();
    if (guard.poisoned()) return {};
    return want_outputs ? guard->outputs : guard->inputs;
}

std::vector<std::string> DeviceCache::outputs() { return read(true); }
std::vector<std::string> DeviceCache::inputs() { return read(false); }

}  // namespace plarn::standalone
