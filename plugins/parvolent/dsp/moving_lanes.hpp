#pragma once
// Staged runs across host samples whose smoothers move. With automation the smoothers
// never rest, and a run of one host sample per coefficient change would pay the run's
// set-up for every host sample. Instead ParvolentDsp::process() steps the moving
// smoothers of a whole run ahead (SmootherSet::step_ahead_pair), forms from each host
// sample's values only the run constants those values feed, both modules side by
// side, and writes them into the lanes the staged steps read (MovingLanes), one copy
// per oversampled sample of the host sample. Each value is the expression
// compute_module_coeffs(), prepare_gain_computer() and fill_run_constants() use, so a
// run gives the bits that runs of one host sample give.
//
// Fixed over such a run: the envelope times (Attack, Release, Auto Attack, Auto
// Release: they decide whether the envelopes read ln C at all) and the filter cutoff.
// A smoother moving one of those keeps its host samples in runs of their own.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "plugins/parvolent/dsp/fast_math.hpp"
#include "plugins/parvolent/dsp/module_coeffs.hpp"
#include "plugins/parvolent/dsp/staged_path.hpp"

namespace parvolent::engine::staged {

// Host samples of one such run at most (at 1x; at 4x the converter's run of kRunMax
// oversampled samples is shorter).
inline constexpr std::size_t kLaneHosts = 64;
// Up to this oversampling factor. At 8x and 16x a run of one host sample would pay
// the run's set-up, a coefficient update and the delay lines' writes for 8 or 16
// oversampled samples; the lanes cost about as much per oversampled sample as at 4x
// and spare all of that (measured: the same wall time or less, a sixth fewer
// instructions at 16x). Above 16x a group holds four host samples or fewer.
inline constexpr std::uint32_t kLaneFactorMax = 16;
// A series of a run's host samples, with room for reading four at a time past its end.
using LaneSeries = float[kLaneHosts + 4];

// The smoothed inputs each step's lanes carry.
inline constexpr std::uint32_t kConditionInputs = kInputGainBit | kRmsTimeBit | kFeedMixBit;
inline constexpr std::uint32_t kGainInputs = kThresholdBit | kRatioBit | kKneeBit | kAutoKneeTimeBit;
inline constexpr std::uint32_t kMakeupInputs = kThresholdBit | kRatioBit | kOutputGainBit;
inline constexpr std::uint32_t kOutputInputs = kWarmGainBit | kDiffMixBit | kWetGainBit;
inline constexpr std::uint32_t kLaneInputs = kConditionInputs | kGainInputs | kMakeupInputs | kOutputInputs;
inline constexpr std::size_t kLaneInputCount = std::popcount(kLaneInputs);

// [audio-thread] The steps that read lanes when the inputs `moving` move (in either
// module).
inline MovingGroups moving_groups(std::uint32_t moving) noexcept {
    MovingGroups g;
    g.condition = (moving & kConditionInputs) != 0;
    g.gain = (moving & kGainInputs) != 0;
    g.makeup = (moving & kMakeupInputs) != 0;
    g.output = (moving & kOutputInputs) != 0;
    return g;
}

// One module's inputs over a run: the moving smoothers' values of every host sample
// (rounded as the coefficients take them, the run's first host sample first), the
// others as they rest.
struct LaneSource {
    const ModuleInputs* resting = nullptr;      // the modes and the resting inputs
    const LaneSeries* series = nullptr;  // one row per moving smoother
    std::int8_t row[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // per CoeffInputBit
    std::uint32_t moving = 0;

    // Input `bit` (a CoeffInputBit index) of host sample h.
    [[gnu::always_inline]] double at(unsigned bit, double ModuleInputs::*field, std::uint32_t h) const noexcept {
        return row[bit] < 0 ? resting->*field : static_cast<double>(series[row[bit]][h]);
    }
};

// [audio-thread] The lanes of a run of `hosts` host samples of `factor` (at most
// kLaneFactorMax) oversampled samples each, for the steps g names, from both modules' inputs. A value whose
// inputs rest in a module is taken from rc, which was formed from them. Out of line:
// the frame's own code stays as it is.
void fill_lanes(MovingLanes& ml, const MovingGroups& g, const RunConstants& rc, const LaneSource& a,
                const LaneSource& b, std::uint32_t hosts, std::uint32_t factor) noexcept;

}  // namespace parvolent::engine::staged
