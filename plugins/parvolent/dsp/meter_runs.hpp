#pragma once
// The level meters' batches, out of line from the frame: their loops inlined there
// would take registers the staged loops around them need. Each is built for AVX2 as
// well, as the frame is, and updates the bank's channels exactly as MeterChannel::update()
// would, host sample by host sample.
#include <cstddef>
#include <span>

#include "plugins/parvolent/dsp/meters.hpp"

namespace parvolent::engine {

namespace staged {
struct StagedValues;
}

// [audio-thread] Rows 0 .. rows - 1 of the batch into the channels before the output's
// (groups 0 to 5), each row holding one host sample of all twelve.
void meter_batch(MeterBank& channels, const double (*batch)[2 * kGroupOutput], std::size_t rows,
                 const MeterBallistics& b) noexcept;

// [audio-thread] The output pair (group 6) from the written output channels: out0
// holds frames samples; out1 is the second channel (out0 again with one output), read
// as out0 past its end.
void meter_output(MeterBank& channels, const double* out0, std::span<const double> out1, std::size_t frames,
                  const MeterBallistics& b) noexcept;

// [audio-thread] The level meters of a run staged over a whole group (stereo output,
// not mono): the batch's rows before `first`, complete, then the group's input rows
// from `first` on, and groups 2 to 5 read from the staged values and the module
// path's output (down) at the last oversampled sample of each host sample.
void meter_run_in_place(MeterBank& channels, const double (*batch)[2 * kGroupOutput], std::size_t first,
                        std::size_t hosts, const staged::StagedValues& st, const double (*down)[2],
                        std::size_t factor, const MeterBallistics& b) noexcept;

}  // namespace parvolent::engine
