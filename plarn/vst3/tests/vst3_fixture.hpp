#pragma once
// What the component tests share: the built bundle's factory, the product's class id
// and a few of its parameter ids.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "plarn/vst3/bundle/parvolent_vst3_export.hpp"
#include "plarn/vst3/tests/vst3_bundle.hpp"
#include "plarn/vst3/tests/vst3_test_host.hpp"

namespace plarn::vst3::testing {

inline const Uid kClassId = Vst3Export<parvolent::Parvolent>::class_id;

inline constexpr ParamID kLookahead = 0x1D2113;      // enum, 7 options; 1.0 is "20 ms"
inline constexpr ParamID kInputGainL = 0x2D31A9;
inline constexpr ParamID kThresholdL = 0xB4E548;
inline constexpr ParamID kOversampling = 0x6F1CD6;
inline constexpr ParamID kFirstProxy = 0x2000000;  // MIDI channel 1, CC 0

// The bundle's factory, opened as a host opens it.
inline IPluginFactory* bundle_factory() {
    const Bundle& b = bundle();
    EXPECT_NE(b.handle, nullptr) << b.path << ": " << b.error;
    return b.get_factory != nullptr ? b.get_factory() : nullptr;
}

inline IPluginFactory3* factory3() { return reinterpret_cast<IPluginFactory3*>(bundle_factory()); }

// A plug-in initialized with `app` (null: no context), as hosts start one.
inline std::unique_ptr<Plugin> make_plugin(HostApplication* app = nullptr) {
    auto plugin = std::make_unique<Plugin>(bundle_factory(), kClassId);
    EXPECT_EQ(plugin->created, kResultOk);
    if (*plugin) {
        EXPECT_EQ(plugin->c().initialize(plugin->component, app != nullptr ? app->iface() : nullptr), kResultOk);
    }
    return plugin;
}

// A −40 dBFS sine of `hz` at `rate`, from sample `start`.
template <class T>
void fill_tone(std::vector<T>& channel, double hz, double rate, std::size_t start, std::size_t frames) {
    const double amplitude = 0.01;
    for (std::size_t i = 0; i < frames; ++i) {
        channel[i] = static_cast<T>(amplitude * std::sin(2.0 * 3.141592653589793 * hz * static_cast<double>(start + i) / rate));
    }
}

}  // namespace plarn::vst3::testing
