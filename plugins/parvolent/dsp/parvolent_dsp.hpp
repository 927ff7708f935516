#pragma once
// The processor's audio engine: all state that lives from one process call to the
// next, and the block frame that runs at three rates — once per call (enumeration
// snapshot, delay times, filter bases, link weights, oversampling set-up), once per
// host sample (smoothers, module coefficients, cutoff modulation, meters) and once
// per oversampled sample (both module paths and the output stage).
#include <array>
#include <cstdint>

#include "plarn/core/buffer.hpp"
#include "plarn/plugin/plugin_logic.hpp"
#include "plugins/parvolent/dsp/feedback_delay.hpp"
#include "plugins/parvolent/dsp/meters.hpp"
#include "plugins/parvolent/dsp/module_path.hpp"
#include "plugins/parvolent/dsp/output_stage.hpp"
#include "tolvane/dsp/halfband.hpp"
#include "tolvane/dsp/lookahead.hpp"

namespace parvolent {
class ParvolentParams;
}

namespace parvolent::engine {

class ParvolentDsp {
public:
    // The default engine: 44100 Hz, every state 0, Standard oversampling quality,
    // factor 1, latency 0. Maps the two delay lines at their smallest (lazily zeroed
    // memory).
    // [main-thread]
    ParvolentDsp();

    ParvolentDsp(const ParvolentDsp&) = delete;
    ParvolentDsp& operator=(const ParvolentDsp&) = delete;
    // The delay lines move with their mappings.
    ParvolentDsp(ParvolentDsp&&) noexcept = default;
    ParvolentDsp& operator=(ParvolentDsp&&) noexcept = default;

    // [main-thread]
    void set_sample_rate(double rate) noexcept { sample_rate_ = rate; }
    double sample_rate() const noexcept { return sample_rate_; }

    // Clears the signal history: module, output, meter and filter states, telemetry,
    // the note offset and both delay lines (the lookahead line sized for the longest
    // lookahead at the applied factor first). Clearing hands the lines' pages back to
    // the kernel; commit_delay_memory() backs them again.
    // [main-thread] or between blocks
    void reset_audio_state() noexcept;

    // Sizes both delay lines for the current factor and settings: the lookahead line
    // for the longest lookahead choice, the feedback line for the longest time the
    // feedback settings can reach at this tempo (its smallest size while both delays
    // are off); lines only grow. Stores the latency and, with reinit, sets the
    // lookahead and feedback delay lengths without any glide.
    // [audio-thread] (may grow the delay lines: the one allocation of processing; the
    // pages of a growth are then backed as the line first writes them)
    tolvane::dsp::LookaheadSetup update_lookahead(const ParvolentParams& params, bool reinit,
                                                  double tempo = 120.0) noexcept;

    // Processes one sub-block; of the context it reads the transport tempo and the
    // meter writer. Always answers 0.
    // [audio-thread]
    int process(ParvolentParams& params, const plarn::AudioBuffer& buffer,
                const plarn::LogicProcessContext& context) noexcept;

    // [main-thread] Backs both delay lines' memory (as sized now) at once, as it is
    // after they have been filled once, so no page faults reach the audio thread; the
    // plug-in's reset calls it after sizing them. Answers false when the kernel could
    // not back it all.
    bool commit_delay_memory() noexcept {
        const bool look = lookahead_.commit_pages();
        return feedback_delay_.commit_pages() && look;
    }
    // [main-thread] Bytes of both delay lines backed by memory now.
    std::uint64_t delay_memory_resident_bytes() const noexcept {
        return lookahead_.resident_bytes() + feedback_delay_.resident_bytes();
    }

    // [any-thread] Latency in host samples, from the lookahead alone.
    std::uint32_t latency() const noexcept { return latency_; }
    // Semitones of the last note-on against note 60; transposes the detector filters.
    double note_offset() const noexcept { return note_offset_; }
    // [audio-thread]
    void set_note_offset(double semitones) noexcept { note_offset_ = semitones; }

    std::uint64_t applied_factor() const noexcept { return applied_factor_; }
    std::uint8_t applied_quality() const noexcept { return applied_quality_; }
    const std::array<double, 8>& telemetry() const noexcept { return telemetry_; }
    const ModuleState& module_state(std::size_t m) const noexcept { return m == 0 ? module_a_ : module_b_; }
    const OutputState& output_state(std::size_t m) const noexcept { return m == 0 ? output_a_ : output_b_; }
    const tolvane::dsp::LookaheadBuffer& lookahead_buffer() const noexcept { return lookahead_; }
    const tolvane::dsp::LookaheadBuffer& feedback_buffer() const noexcept { return feedback_delay_; }

    // [main-thread] Tests: off runs every oversampled sample through the one-at-a-time
    // path, which the staged path must match bit for bit. On by default.
    void set_staged_oversampling(bool on) noexcept { staged_ = on; }
    // [main-thread] Tests: the next call forms every per-call set-up (delays, cutoffs,
    // ballistics, coefficients, lane constants, the moving lanes) afresh, as if nothing
    // were kept.
    void forget_call_setups() noexcept {
        setup_cache_ = CallSetupCache{};
        moving_lanes_ = MovingLanesStore{};
        run_constants_.valid = false;
        coeff_cache_a_.valid = false;
        coeff_cache_b_.valid = false;
        kept_call_.valid = false;
    }

private:
    tolvane::dsp::LookaheadBuffer lookahead_;
    tolvane::dsp::LookaheadBuffer feedback_delay_;
    double sample_rate_ = 44100.0;
    ModuleState module_a_;
    OutputState output_a_;
    ModuleState module_b_;
    OutputState output_b_;
    std::array<double, 8> excess_peaks_{};
    MeterBank meter_channels_{};
    tolvane::dsp::HalfbandUpsampler upsampler_;      // main L, main R, sidechain L, sidechain R
    tolvane::dsp::HalfbandDownsampler downsampler_;  // output L, output R
    std::uint64_t applied_factor_ = 1;
    std::array<double, 8> telemetry_{};  // crest A, B, peak A, B, RMS A, B, envelope A, B
    double note_offset_ = 0.0;
    std::uint32_t latency_ = 0;
    std::uint8_t applied_quality_ = 1;
    bool staged_ = true;

    // Caches of the per-host-sample work, valid while their inputs rest.
    ModuleCoeffCache coeff_cache_a_;
    ModuleCoeffCache coeff_cache_b_;
    // The staged path's lane constants and the coefficient generations they were
    // formed from. Kept as the bytes of a staged::RunConstants, so that its vector
    // types stay out of this header.
    struct RunConstantsCache {
        alignas(32) std::array<unsigned char, 640> bytes{};
        std::array<std::uint64_t, 2> generations{};
        bool valid = false;
    };
    RunConstantsCache run_constants_;
    // The lanes of the staged runs across moving smoothers (a staged::MovingLanes, as
    // bytes for the same reason), kept from call to call so that a lane holding the
    // constant it is asked for is not written again.
    struct MovingLanesStore {
        alignas(32) std::array<unsigned char, 25 * 1024> bytes{};
    };
    MovingLanesStore moving_lanes_;

    // The per-call set-ups, formed again only when an input differs from the last
    // call's, bit for bit (a small block would otherwise pay them every call).
    struct CallSetupCache {
        // Feedback settings of both sides, tuning, tempo, rates, lookahead choice and
        // both lines' capacities.
        std::array<std::uint64_t, 21> delay_key{};
        bool delay_valid = false;
        FeedbackModuleSetup fb_a;
        FeedbackModuleSetup fb_b;
        tolvane::dsp::LookaheadSetup look;
        std::uint64_t look_count = 0;  // what the lines are asked to hold
        std::uint64_t fb_count = 0;
        bool lines_held = false;  // both lines had the room asked for when formed
        std::array<std::array<std::uint64_t, 7>, 2> cut_key{};
        std::array<bool, 2> cut_valid{};
        std::array<CutoffSetup, 2> cut{};
        std::array<std::uint64_t, 2> rate_key{};
        bool rate_valid = false;
        MeterBallistics ballistics;
        double dc_coeff = 0.0;
    };
    CallSetupCache setup_cache_;

    // What the set-up of the last call with Master Tuning at rest read and formed from
    // the settings (every parameter but the smoothed module inputs, which each call reads
    // afresh): taken by a call that finds the settings' counter where it was and the
    // rate, tempo, note offset and line capacities as they were (valid). Only the engine
    // steps a smoother, and only one not resting, so Master Tuning still rests. The kept
    // delay and cutoff set-ups are those of setup_cache_, which only a call that forms
    // the set-up afresh changes. Held only when the delay set-up got all the room it
    // asked for (otherwise its growth is retried every call).
    // at_rest: that call's smoothers all rested too, so with the set's own counter where
    // it was they still rest and the module inputs filled from them still hold; the
    // whole call's set-up is then taken, and the coefficient caches were last updated
    // from these inputs (but for the cutoff).
    struct KeptCall {
        std::uint64_t generation = 0;
        std::uint64_t settings = 0;
        std::array<std::uint64_t, 5> key{};  // rate, tempo, note offset, both capacities
        bool valid = false;
        bool at_rest = false;
        ModuleInputs inputs_a;
        ModuleInputs inputs_b;
        double tuning_f32 = 0.0;
        double link_own = 0.0;
        double link_other = 0.0;
        bool dc_coupled = false;
        bool external_key = false;
        bool routing_sum_diff = false;  // "Sum/Diff" chosen; taken only in a stereo layout
    };
    KeptCall kept_call_;

    // The feedback set-ups and the lines' lengths of this call (update_lookahead()
    // without reinit), from the cache when nothing they depend on moved.
    const CallSetupCache& call_delay_setup(const ParvolentParams& params, std::uint32_t factor, double tempo) noexcept;
    const CutoffSetup& call_cutoff_setup(const ParvolentParams& params, std::size_t side, double tuning_f32) noexcept;
};

}  // namespace parvolent::engine
