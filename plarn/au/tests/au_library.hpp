/*
 * Loads the component library with dlopen and gives tests typed access to its exported tables,
 * without going through a component host. library() opens it on first use and hands the same
 * Library to later callers, who create an instance through table(), process blocks with run(), and
 * destroy the instance themselves. HostBuffers supplies the channel arrays in the pointer form
 * that process expects, and tone() fills one with a test signal.
 */
#pragma once
// The built libparvolent, loaded once per test process and never unloaded, and the
// small host-side helpers the tests drive it with.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "plarn/au/au_records.hpp"

namespace plarn::au::testing {

// The exported tables are themselves pointer variables, and dlsym yields the address of a
// variable, hence the extra level of indirection. The members stay null if the open failed, so
// table() needs a successful open.
struct Library {
    void* handle = nullptr;
    const AuDescriptor* const* descriptor = nullptr;
    const AuCallbacks* const* callbacks = nullptr;
    const AuParamRecord* const* params = nullptr;
    const std::uint32_t* num_params = nullptr;

    template <class F>
    F* symbol(const char* name) const {
        return reinterpret_cast<F*>(dlsym(handle, name));
    }
    const AuCallbacks& table() const { return **callbacks; }
};

// [main-thread] Opens the library at `path` (the built one by default).
inline Library open_library(const std::string& path = PARVOLENT_AU_LIBRARY) {
    Library lib;
    // RTLD_NOW resolves undefined functions at once, so a missing one fails here and not in the
    // middle of a test. RTLD_LOCAL keeps the library's symbols from serving libraries loaded
    // later.
    lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle == nullptr) {
        // ADD_FAILURE because the fatal ASSERT macros return without a value, which this return
        // type does not allow.
        ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
        return lib;
    }
    lib.descriptor = lib.symbol<const AuDescriptor* const>("g_descriptor");
    lib.callbacks = lib.symbol<const AuCallbacks* const>("g_callbacks");
    lib.params = lib.symbol<const AuParamRecord* const>("g_param_descriptors");
    lib.num_params = lib.symbol<const std::uint32_t>("g_num_params");
    return lib;
}

inline const Library& library() {
    static const Library lib = open_library();
    return lib;
}

// Host-side channel buffers: `channels` of `frames` floats each.
struct HostBuffers {
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
    HostBuffers(std::size_t channels, std::size_t frames, float fill = 0.0f)
        : data(channels, std::vector<float>(frames, fill)) {
        // These point into the vectors in data. They survive a move of the whole object, but not
        // the resizing of a channel, and a copy would still point at the source's samples.
        for (auto& channel : data) pointers.push_back(channel.data());
    }
    const float* const* in() const { return pointers.data(); }
    float* const* out() { return pointers.data(); }
    std::uint32_t count() const { return static_cast<std::uint32_t>(pointers.size()); }
    bool silent() const {
        for (const auto& channel : data) {
            for (float v : channel) {
                // An exact comparison: the smallest non-zero sample counts as sound, and so does
                // NaN.
                if (v != 0.0f) return false;
            }
        }
        return true;
    }
};

// A -40 dBFS sine on the main pair, the sidechain silent.
inline HostBuffers tone(std::size_t frames, std::size_t offset = 0) {
    HostBuffers in(4, frames);
    // 10^(-40/20) is 0.01.
    const double amplitude = std::pow(10.0, -40.0 / 20.0);
    for (std::size_t i = 0; i < frames; ++i) {
        // 1000 Hz at 48000 Hz repeats after 48 frames. Passing the frames already played as offset
        // continues the phase into the next block without a jump.
        const float v = static_cast<float>(amplitude * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i + offset) / 48000.0));
        in.data[0][i] = v;
        in.data[1][i] = v;
    }
    return in;
}

inline void run(const AuCallbacks& t, void* instance, const HostBuffers& in, HostBuffers& out, std::uint32_t frames,
                const AuParamEvent* events = nullptr, std::uint32_t event_count = 0) {
    // Only audio and parameter events are passed; the other arguments go in as null with zero
    // counts. Both buffers need at least `frames` samples per channel.
    t.process(instance, in.in(), out.out(), in.count(), out.count(), frames, nullptr, 0, nullptr, 0, events,
              event_count, nullptr);
}

}  // namespace plarn::au::testing
