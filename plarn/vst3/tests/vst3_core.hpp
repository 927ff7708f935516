#pragma once
// Fixtures for the wrapper core's own tests: host channel buffers, a test tone, and
// a product that fails on request and records the custom states it loads.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "plarn/vst3/bundle/parvolent_vst3_export.hpp"
#include "plarn/vst3/vst3_slots.hpp"

namespace plarn::vst3::testing {

// Channels of one sample type with their pointer arrays.
template <class T>
struct HostChannels {
    HostChannels(std::size_t count, std::size_t frames) : data(count, std::vector<T>(frames, T{0})) {
        for (auto& c : data) ptrs.push_back(c.data());
    }
    T* const* out() { return ptrs.data(); }
    const T* const* in() const { return ptrs.data(); }
    std::uint32_t count() const { return static_cast<std::uint32_t>(data.size()); }
    std::vector<std::vector<T>> data;
    std::vector<T*> ptrs;
};

// A 1 kHz tone at -40 dBFS on the main channels, a quieter one on the sidechain,
// from running sample `start`.
template <class T>
void fill_tone(HostChannels<T>& in, std::size_t frames, std::uint64_t start = 0, double rate = 48000.0) {
    const double amplitude = std::pow(10.0, -40.0 / 20.0);
    for (std::size_t c = 0; c < in.data.size(); ++c) {
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(start + i) / rate;
            const double a = c < 2 ? amplitude : amplitude * 0.5;
            in.data[c][i] = static_cast<T>(static_cast<float>(a * std::sin(2.0 * 3.14159265358979323846 * 1000.0 * t)));
        }
    }
}

// The product with switches to fail in reset, load_state or process, and a record
// of the custom states it was given.
struct Throwing : parvolent::Parvolent {
    static inline bool fail_reset = false;
    static inline bool fail_load = false;
    static inline bool fail_process = false;
    static inline std::vector<std::vector<std::uint8_t>> loaded;

    void reset(parvolent::ParvolentParams& params, const ResetInfo& info) {
        if (fail_reset) throw std::runtime_error("boom");
        Parvolent::reset(params, info);
    }
    LoadStateResult load_state(std::span<const std::uint8_t> bytes) {
        if (fail_load) throw std::runtime_error("boom");
        loaded.emplace_back(bytes.begin(), bytes.end());
        return LoadStateResult::success();
    }
    ProcessStatus process(parvolent::ParvolentParams& params, const AudioBuffer& buffer, const EventList& events,
                          const LogicProcessContext& context) {
        if (fail_process) throw std::runtime_error("boom");
        return Parvolent::process(params, buffer, events, context);
    }
};

}  // namespace plarn::vst3

namespace plarn::vst3 {

template <>
struct Vst3Export<testing::Throwing> {
    static constexpr std::string_view type_name = "tests::Throwing";
    static PluginIdentity identity() { return parvolent::identity(); }
    static constexpr Uid class_id = make_uid(9, 9, 9, 9);
    static constexpr std::string_view url = "https://example.invalid";
};

}  // namespace plarn::vst3
