#pragma once
// The 64-bit block view the plug-in processes, and the host-owned scratch behind
// it. Hosts hand us 32-bit channel pointers; the plug-in works in 64-bit floats,
// so every block is converted into scratch that was sized before the stream
// started, which keeps the audio thread free of allocation.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plarn {

// A view; it owns nothing. A sub-block view keeps the whole-block slices and
// moves `offset`, so the plug-in reads and writes frames
// offset .. offset + num_frames of every slice.
struct AudioBuffer {
    std::span<const std::span<const double>> inputs;
    std::span<const std::span<double>> outputs;
    // Bit k: input channel k (k < 64) overlaps one of the host's output channels.
    std::uint64_t in_place_mask = 0;
    std::uint64_t offset = 0;
    std::uint64_t num_frames = 0;

    // [audio-thread] This view's frames of input channel k.
    std::span<const double> input(std::size_t k) const noexcept {
        return frames_of(inputs[k]);
    }
    // [audio-thread] This view's frames of output channel l.
    std::span<double> output(std::size_t l) const noexcept { return frames_of(outputs[l]); }

    // [audio-thread] The same slices seen from `start` for `frames` frames.
    AudioBuffer sub_block(std::uint64_t start, std::uint64_t frames) const noexcept {
        AudioBuffer view = *this;
        view.offset = offset + start;
        view.num_frames = frames;
        return view;
    }

private:
    // A slice shorter than the view (an input shared in place is empty) gives
    // what it has rather than a range past its end.
    template <class T>
    std::span<T> frames_of(std::span<T> slice) const noexcept {
        const std::size_t start = offset < slice.size() ? static_cast<std::size_t>(offset) : slice.size();
        const std::size_t available = slice.size() - start;
        return slice.subspan(start, num_frames < available ? static_cast<std::size_t>(num_frames) : available);
    }
};

// Owned by the host instance and reused every block.
struct ScratchBuffers {
    std::vector<std::span<const double>> input_slices;
    std::vector<std::span<double>> output_slices;
    std::vector<std::vector<double>> input_channels;
    std::vector<std::vector<double>> output_channels;
    std::vector<double> zeros;  // what a null input pointer reads as
};

namespace buffer {

// [main-thread] Empty scratch with room for two channels in each list.
ScratchBuffers new_scratch();

// [main-thread] Sizes the scratch for a stream; call it whenever a stream starts
// or changes its configuration, never on the audio thread.
void prepare_scratch(ScratchBuffers& scratch, std::size_t input_channels, std::size_t output_channels,
                     std::size_t max_frames);

// [audio-thread] Converts one host block into `out`, which then points into
// `scratch` until the next call. Allocates only when the scratch was prepared
// for fewer channels or frames than this block has. Null channel pointers are
// allowed on both sides; the pointer arrays may be null when their count is 0.
// With share_in_place, an input channel that is the very same memory as the
// output of the same index is not copied: the plug-in finds its samples in that
// output and its input slice is empty.
void marshal_f32_block(AudioBuffer& out, ScratchBuffers& scratch, const float* const* inputs,
                       float* const* outputs, std::size_t input_count, std::size_t output_count,
                       std::size_t frames, bool share_in_place);

}  // namespace buffer
}  // namespace plarn
