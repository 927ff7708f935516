/*
 * Checks the step that turns the host's float channel pointers into the double-precision view the
 * process code reads, and the sub-block views cut from it. A test builds raw pointer arrays,
 * passes them to marshal_f32_block with a scratch, then looks at the channel slices and at
 * in_place_mask, which has one bit per input that overlaps an output. The last argument decides
 * whether an input lying exactly on its own output is copied or handed over inside that output's
 * slice.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "plarn/core/buffer.hpp"

namespace plarn {
namespace {

// The view's slices refer to samples they do not own, so the scratch is kept beside it for the
// whole test. Members are destroyed in reverse order, so the view goes first.
struct Block {
    ScratchBuffers scratch = buffer::new_scratch();
    AudioBuffer view;
};

TEST(MarshalF32Block, ConvertsInputsAndStartsOutputsAtZero) {
    Block b;
    // Room for 8 frames but a block of 4: num_frames has to follow the block, not the prepared
    // size.
    buffer::prepare_scratch(b.scratch, 2, 2, 8);
    std::vector<float> l{0.5f, -0.25f, 1.0f, 0.1f};
    std::vector<float> r{-1.0f, 0.75f, 0.0f, 3.0e-38f};
    // Host outputs start at 9, so a view output reading 0 cannot have been loaded from host
    // memory.
    std::vector<float> out_l(4, 9.0f), out_r(4, 9.0f);
    const float* ins[] = {l.data(), r.data()};
    float* outs[] = {out_l.data(), out_r.data()};

    buffer::marshal_f32_block(b.view, b.scratch, ins, outs, 2, 2, 4, false);

    ASSERT_EQ(b.view.inputs.size(), 2u);
    ASSERT_EQ(b.view.outputs.size(), 2u);
    EXPECT_EQ(b.view.num_frames, 4u);
    EXPECT_EQ(b.view.offset, 0u);
    EXPECT_EQ(b.view.in_place_mask, 0u);
    for (std::size_t i = 0; i < 4; ++i) {
        // Every float is exactly representable as a double, so equality is right here; 0.1f has to
        // be compared in its widened form, as it differs from the double 0.1.
        EXPECT_EQ(b.view.inputs[0][i], static_cast<double>(l[i]));
        EXPECT_EQ(b.view.inputs[1][i], static_cast<double>(r[i]));
        EXPECT_EQ(b.view.outputs[0][i], 0.0);
        EXPECT_EQ(b.view.outputs[1][i], 0.0);
    }
}

TEST(MarshalF32Block, NullInputReadsAsSilenceAndNullOutputStillGetsAChannel) {
    Block b;
    buffer::prepare_scratch(b.scratch, 2, 1, 16);
    std::vector<float> r(16, 0.5f);
    const float* ins[] = {nullptr, r.data()};
    float* outs[] = {nullptr};

    buffer::marshal_f32_block(b.view, b.scratch, ins, outs, 2, 1, 16, false);

    ASSERT_EQ(b.view.inputs[0].size(), 16u);
    for (double s : b.view.inputs[0]) EXPECT_EQ(s, 0.0);
    // The null channel keeps its index, so the real one is still found at input 1.
    EXPECT_EQ(b.view.inputs[1][15], 0.5);
    ASSERT_EQ(b.view.outputs[0].size(), 16u);
    EXPECT_EQ(b.view.in_place_mask, 0u);
}

TEST(MarshalF32Block, AliasedInputIsCopiedAndMarkedWhenNotShared) {
    Block b;
    buffer::prepare_scratch(b.scratch, 3, 2, 8);
    std::vector<float> host(24);
    // Each sample holds its own index, so a value tells where it came from: output 1 covers 8 to
    // 15 and input 2 covers 12 to 19, overlapping in 12 to 15.
    for (std::size_t i = 0; i < host.size(); ++i) host[i] = static_cast<float>(i);
    std::vector<float> separate(8, 2.0f);
    // Input 0 is output 0 exactly; input 2 overlaps the second half of output 1
    // by a few frames; input 1 touches nothing.
    float* outs[] = {host.data(), host.data() + 8};
    const float* ins[] = {host.data(), separate.data(), host.data() + 12};

    buffer::marshal_f32_block(b.view, b.scratch, ins, outs, 3, 2, 8, false);

    // Bits 0 and 2 are set, one for the exact match and one for the partial overlap; input 1
    // leaves bit 1 clear.
    EXPECT_EQ(b.view.in_place_mask, 0b101u);
    ASSERT_EQ(b.view.inputs[0].size(), 8u);
    EXPECT_NE(b.view.inputs[0].data(), nullptr);
    EXPECT_EQ(b.view.inputs[0][3], 3.0);
    EXPECT_EQ(b.view.inputs[2][0], 12.0);
    // The output is cleared although input 0 still reads 3.0 at frame 3, so the two no longer
    // share storage.
    for (double s : b.view.outputs[0]) EXPECT_EQ(s, 0.0);
}

TEST(MarshalF32Block, AdjacentBuffersDoNotCountAsAliased) {
    Block b;
    std::vector<float> host(8, 1.0f);
    // The input covers floats 0 to 3 and the output 4 to 7. The end of a range is exclusive, so
    // touching ranges do not overlap.
    float* outs[] = {host.data() + 4};
    const float* ins[] = {host.data()};
    buffer::marshal_f32_block(b.view, b.scratch, ins, outs, 1, 1, 4, false);
    EXPECT_EQ(b.view.in_place_mask, 0u);
}

TEST(MarshalF32Block, SharedInPlaceInputIsFoundInItsOutput) {
    Block b;
    buffer::prepare_scratch(b.scratch, 2, 2, 4);
    std::vector<float> a{1.0f, 2.0f, 3.0f, 4.0f};
    std::vector<float> c{5.0f, 6.0f, 7.0f, 8.0f};
    float* outs[] = {a.data(), c.data()};
    // Input 0 is output 0: shared. Input 1 is output 0 as well, which is not its
    // own output, so it must be copied or its samples would be lost.
    const float* ins[] = {a.data(), a.data()};

    buffer::marshal_f32_block(b.view, b.scratch, ins, outs, 2, 2, 4, true);

    // The mask marks overlap with an output, shared or copied alike. What tells a shared input
    // apart is its empty slice, so a reader must then take the samples from the output, as the
    // next two checks do.
    EXPECT_EQ(b.view.in_place_mask, 0b11u);
    EXPECT_TRUE(b.view.inputs[0].empty());
    EXPECT_EQ(b.view.outputs[0][2], 3.0);
    ASSERT_EQ(b.view.inputs[1].size(), 4u);
    EXPECT_EQ(b.view.inputs[1][3], 4.0);
    for (double s : b.view.outputs[1]) EXPECT_EQ(s, 0.0);
}

TEST(MarshalF32Block, GrowsScratchThatWasPreparedTooSmall) {
    Block b;
    buffer::prepare_scratch(b.scratch, 1, 1, 4);
    std::vector<float> in(64, 0.25f);
    std::vector<float> out(64);
    // Three inputs, two outputs and 64 frames exceed the prepared 1, 1 and 4 in every dimension,
    // and the null input needs a full-length silent channel too.
    const float* ins[] = {in.data(), nullptr, in.data()};
    float* outs[] = {out.data(), out.data()};

    buffer::marshal_f32_block(b.view, b.scratch, ins, outs, 3, 2, 64, false);

    ASSERT_EQ(b.view.inputs.size(), 3u);
    EXPECT_EQ(b.view.inputs[1].size(), 64u);
    EXPECT_EQ(b.view.inputs[2][63], 0.25);
    EXPECT_EQ(b.view.outputs[1].size(), 64u);
}

TEST(MarshalF32Block, NoChannelsAndNoFrames) {
    Block b;
    // Null pointer arrays are accepted when both channel counts are zero.
    buffer::marshal_f32_block(b.view, b.scratch, nullptr, nullptr, 0, 0, 0, false);
    EXPECT_TRUE(b.view.inputs.empty());
    EXPECT_TRUE(b.view.outputs.empty());
    EXPECT_EQ(b.view.num_frames, 0u);
}

TEST(AudioBufferView, SubBlockSeesItsOwnFramesOfTheSameSlices) {
    Block b;
    std::vector<float> in{0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<float> out(8);
    const float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    buffer::marshal_f32_block(b.view, b.scratch, ins, outs, 1, 1, 8, false);

    // Frames 3 to 6 of the block. The slices stay whole and only input() and output() apply the
    // offset, so frame 3 of the sub-block's output is frame 3 + 3 = 6 of the block's.
    const AudioBuffer sub = b.view.sub_block(3, 4);
    EXPECT_EQ(sub.offset, 3u);
    EXPECT_EQ(sub.num_frames, 4u);
    EXPECT_EQ(sub.inputs.data(), b.view.inputs.data());
    ASSERT_EQ(sub.input(0).size(), 4u);
    EXPECT_EQ(sub.input(0)[0], 3.0);
    sub.output(0)[3] = 1.5;
    EXPECT_EQ(b.view.outputs[0][6], 1.5);
    // A nested view keeps counting from the whole block.
    EXPECT_EQ(sub.sub_block(1, 2).input(0)[0], 4.0);
}

}  // namespace
}  // namespace plarn
