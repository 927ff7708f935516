#include "plarn/core/buffer.hpp"

#include <algorithm>
#include <cstring>

#include "plarn/core/target_clones.hpp"

namespace plarn::buffer {
namespace {

constexpr std::size_t kMaskBits = 64;

void ensure_channels(std::vector<std::vector<double>>& channels, std::size_t count, std::size_t frames) {
    if (channels.size() < count) channels.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (channels[i].capacity() < frames) channels[i].reserve(frames);
    }
}

}  // namespace

ScratchBuffers new_scratch() {
    ScratchBuffers scratch;
    scratch.input_slices.reserve(2);
    scratch.output_slices.reserve(2);
    return scratch;
}

void prepare_scratch(ScratchBuffers& scratch, std::size_t input_channels, std::size_t output_channels,
                     std::size_t max_frames) {
    scratch.input_slices.reserve(input_channels);
    scratch.output_slices.reserve(output_channels);
    ensure_channels(scratch.input_channels, input_channels, max_frames);
    ensure_channels(scratch.output_channels, output_channels, max_frames);
    if (scratch.zeros.size() < max_frames) scratch.zeros.resize(max_frames, 0.0);
}

// Built for AVX2 as well: the conversions then take four samples an instruction, and
// they run over every channel of every block.
PLARN_TARGET_CLONES void marshal_f32_block(AudioBuffer& out, ScratchBuffers& scratch, const float* const* inputs,
                                           float* const* outputs, std::size_t input_count,
                                           std::size_t output_count, std::size_t frames, bool share_in_place) {
    const std::size_t watched = std::min(output_count, kMaskBits);
    const std::size_t bytes = frames * sizeof(float);

    // Scratch prepared for the stream has a vector per channel with room for the
    // block, so the calls below only look; they allocate when it was prepared too small.
    if (scratch.input_channels.size() < input_count) scratch.input_channels.resize(input_count);
    if (scratch.output_channels.size() < output_count) scratch.output_channels.resize(output_count);
    if (scratch.zeros.size() < frames) scratch.zeros.resize(frames, 0.0);
    scratch.input_slices.resize(input_count);
    scratch.output_slices.resize(output_count);

    std::uint64_t mask = 0;
    // Inputs whose samples the plug-in will find in the same-index output.
    std::uint64_t shared = 0;
    for (std::size_t k = 0; k < input_count; ++k) {
        const float* in = inputs[k];
        if (in == nullptr) {
            scratch.input_slices[k] = std::span<const double>(scratch.zeros.data(), frames);
            continue;
        }
        // [in, in + bytes) and [out, out + bytes) share a byte when their starts lie
        // less than bytes apart either way: one unsigned compare per output.
        bool aliased = false;
        const auto pa = reinterpret_cast<std::uintptr_t>(in);
        for (std::size_t l = 0; l < watched && bytes != 0; ++l) {
            const auto pb = reinterpret_cast<std::uintptr_t>(outputs[l]);
            if (pb != 0 && pa - pb + (bytes - 1) < 2 * bytes - 1) {
                aliased = true;
                break;
            }
        }
        if (aliased && k < kMaskBits) mask |= std::uint64_t{1} << k;
        // Sharing is only sound when the output of the same index holds exactly
        // this input's samples; any other overlap is copied like a plain input,
        // or the plug-in would see another channel's data in its place.
        if (share_in_place && aliased && k < watched && in == outputs[k] && frames > 0) {
            shared |= std::uint64_t{1} << k;
            scratch.input_slices[k] = {};
            continue;
        }
        auto& channel = scratch.input_channels[k];
        if (channel.size() != frames) channel.resize(frames);
        double* const to = channel.data();
        for (std::size_t i = 0; i < frames; ++i) to[i] = static_cast<double>(in[i]);
        scratch.input_slices[k] = std::span<const double>(to, frames);
    }

    for (std::size_t l = 0; l < output_count; ++l) {
        auto& channel = scratch.output_channels[l];
        if (channel.size() != frames) channel.resize(frames);
        double* const to = channel.data();
        if (l < kMaskBits && (shared & (std::uint64_t{1} << l)) != 0) {
            const float* host = outputs[l];
            for (std::size_t i = 0; i < frames; ++i) to[i] = static_cast<double>(host[i]);
        } else {
            std::fill_n(to, frames, 0.0);
        }
        scratch.output_slices[l] = std::span<double>(to, frames);
    }

    out.inputs = std::span<const std::span<const double>>(scratch.input_slices.data(), input_count);
    out.outputs = std::span<const std::span<double>>(scratch.output_slices.data(), output_count);
    out.in_place_mask = mask;
    out.offset = 0;
    out.num_frames = frames;
}

}  // namespace plarn::buffer
