#pragma once
// The audio buses a product declares. Hosts lay the channels of all buses of one
// direction out flat, in bus order, so channel counts are plain sums.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plarn {

enum class BusChannels : std::uint8_t { Mono = 0, Stereo = 1, Custom = 2 };

struct BusConfig {
    BusChannels channels = BusChannels::Stereo;
    std::uint32_t custom_channels = 0;  // read only when channels is Custom
    std::string name;
    std::uint8_t aux = 0;  // 1 for a sidechain bus

    static BusConfig mono(std::string bus_name, bool is_aux = false) {
        return BusConfig{BusChannels::Mono, 0, std::move(bus_name), static_cast<std::uint8_t>(is_aux ? 1 : 0)};
    }
    static BusConfig stereo(std::string bus_name, bool is_aux = false) {
        return BusConfig{BusChannels::Stereo, 0, std::move(bus_name), static_cast<std::uint8_t>(is_aux ? 1 : 0)};
    }
    static BusConfig custom(std::uint32_t count, std::string bus_name, bool is_aux = false) {
        return BusConfig{BusChannels::Custom, count, std::move(bus_name), static_cast<std::uint8_t>(is_aux ? 1 : 0)};
    }

    // [any-thread]
    std::uint32_t channel_count() const noexcept {
        switch (channels) {
            case BusChannels::Mono: return 1;
            case BusChannels::Stereo: return 2;
            case BusChannels::Custom: return custom_channels;
        }
        return 0;
    }
};

struct BusLayout {
    std::vector<BusConfig> inputs;
    std::vector<BusConfig> outputs;

    static BusLayout mono() { return BusLayout{{BusConfig::mono("Main")}, {BusConfig::mono("Main")}}; }
    static BusLayout stereo() { return BusLayout{{BusConfig::stereo("Main")}, {BusConfig::stereo("Main")}}; }

    // [any-thread] Sums in 64 bits: custom counts are host-visible numbers, and
    // a wrapped total would size buffers too small.
    std::uint64_t input_channels() const noexcept { return sum(inputs); }
    std::uint64_t output_channels() const noexcept { return sum(outputs); }
    std::uint32_t main_input_channels() const noexcept {
        return inputs.empty() ? 0 : inputs.front().channel_count();
    }

private:
    static std::uint64_t sum(const std::vector<BusConfig>& buses) noexcept {
        std::uint64_t total = 0;
        for (const auto& bus : buses) total += bus.channel_count();
        return total;
    }
};

}  // namespace plarn
