#pragma once
// The staged output stage's loop, out of the frame's body. The loop holds no call: a
// call clobbers every vector register, and a loop that holds one (or shares a body
// with one) keeps its recursions in memory. A sample that the soft limiter changes
// (the C library's tanh) is rare; the loop stops before it, the sample is worked out
// on its own, and the loop goes on after it.
#include <cstdint>

#include "plugins/parvolent/dsp/fast_math.hpp"
#include "plugins/parvolent/dsp/feedback_delay.hpp"
#include "plugins/parvolent/dsp/output_stage.hpp"

namespace parvolent::engine::staged {

struct StagedValues;
struct StagedLanes;
struct MovingLanes;

// What the loop reads and the states it carries from sample to sample.
struct OutputRun {
    StagedValues* st = nullptr;
    const StagedLanes* dry = nullptr;
    const MovingLanes* moving = nullptr;
    double (*down)[2] = nullptr;
    double* look_ch[4] = {};
    std::uint64_t look_mask = 0;
    RingTap look_tap;
    OutputPairCoeffs coeffs;
    double dc_coeff = 0.0;
    std::uint32_t n = 0;
    // Carried: the stage's states, the keys' DC blocker and the lookahead line's
    // write index (only moved while the loop writes that line).
    OutputPairState state;
    fast::Double2 key_state{};
    std::uint64_t look_write = 0;
};

// The copy of the loop a run takes. tracking only without lookahead; moving neither
// with keys read ahead, nor tracking, nor plain routing.
struct OutputFlags {
    bool external = false;  // the key is the sidechain's
    bool ahead = false;     // the internal keys came from the feedback line
    bool coupled = false;   // "DC Coupling" On
    bool look = false;      // lookahead on: the line is written and read in the loop
    bool tracking = false;  // see output_pair()
    bool plain = false;     // Warm off and the wet signal out
    bool moving = false;    // the stage's coefficients per sample from the lanes
};

// [audio-thread] The samples from k on up to the first that the limiter changes;
// answers its index (run.n when there is none). The carried states in run are those
// after the last sample done.
std::uint32_t output_span(OutputRun& run, std::uint32_t k, const OutputFlags& flags) noexcept;

// [audio-thread] The samples from k to the run's end with the limiter (a run whose
// signal reaches it mostly stays there), its excess into peaks.
void output_limited(OutputRun& run, std::uint32_t k, const OutputFlags& flags, LimitPeaks& peaks) noexcept;

}  // namespace parvolent::engine::staged
