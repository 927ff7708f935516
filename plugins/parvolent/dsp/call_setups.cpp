// The engine's set-up outside the frame: construction, the reset, and the per-call
// set-ups kept from call to call (delay lines and cutoffs), which are formed afresh only
// when what they are formed from changes.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "plugins/parvolent/dsp/call_keys.hpp"
#include "plugins/parvolent/dsp/parvolent_dsp.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace parvolent::engine {

namespace {

constexpr std::size_t kModuleA = 0;
constexpr std::size_t kModuleB = 1;

// Collects one module's feedback settings as they stand, with choices as indices, times in ms and
// amounts in percent. Both the key in call_delay_setup() and lookahead_request() start from this,
// so a field added here that shapes a set-up needs its own entry in that key, or a change of it
// goes unnoticed.
FeedbackDelayParams feedback_params(const ParvolentParams& p, std::size_t side) noexcept {
    FeedbackDelayParams fp;
    fp.mode = p.feedback_delay_mode[side].index();
    fp.sync_mode = p.feedback_delay_sync_mode[side].index();
    fp.time_ms = p.feedback_delay_time_ms[side].value();
    fp.division = p.feedback_delay_division[side].index();
    fp.pitch = p.feedback_delay_pitch[side].index();
    fp.auto_mod_pct = p.feedback_auto_mod_pct[side].value();
    fp.pitch_shift_pct = p.feedback_pitch_amount[side].value();
    return fp;
}

// Builds one request covering both modules. Each module has its own on flag and length, while the
// reach is a single figure, the larger of the two modules' values.
tolvane::dsp::LookaheadRequest lookahead_request(const ParvolentParams& p, double host_rate,
                                                 std::uint32_t factor, double tempo) noexcept {
    tolvane::dsp::LookaheadRequest r;
    r.host_rate = host_rate;
    r.factor = factor;
    r.lookahead_seconds = tolvane::dsp::lookahead_seconds(p.lookahead.index());
    const double tuning = p.master_tuning_hz.value();
    for (std::size_t side = 0; side < 2; ++side) {
        const FeedbackDelayParams fp = feedback_params(p, side);
        const bool on = feedback_mode(fp.mode) != kDelayOff;
        // The set-up sizes and initialises at 120 BPM; the host tempo applies per block.
        const double ms = feedback_base_ms(fp, tuning, 120.0);
        // The reach uses the host tempo, unlike the lengths above, and is raised for a module
        // whose mode is off as well.
        r.feedback_reach_ms = std::max(r.feedback_reach_ms, feedback_reach_ms(fp, tuning, tempo));
        if (side == 0) {
            r.feedback_on_a = on;
            r.feedback_ms_a = ms;
        } else {
            r.feedback_on_b = on;
            r.feedback_ms_b = ms;
        }
    }
    return r;
}

}  // namespace

ParvolentDsp::ParvolentDsp() : lookahead_(4), feedback_delay_(2) {
    upsampler_.set_quality(applied_quality_);
    downsampler_.set_quality(applied_quality_);
}

// Returns the signal path to silence. setup_cache_ is left alone: its keys contain the line
// capacities and note_offset_, so a change made to those here shows up at the next comparison. A
// factor of 0, before any has been applied, counts as 1 when the lookahead line is sized.
void ParvolentDsp::reset_audio_state() noexcept {
    module_a_ = {};
    output_a_ = {};
    module_b_ = {};
    output_b_ = {};
    excess_peaks_ = {};
    meter_channels_ = {};
    telemetry_ = {};
    note_offset_ = 0.0;
    upsampler_.clear();
    downsampler_.clear();
    // The feedback line is sized for the settings by update_lookahead(), which a reset
    // calls next.
    const double f = static_cast<double>(std::max<std::uint64_t>(applied_factor_, 1));
    (void)lookahead_.ensure_capacity(
        tolvane::dsp::round_to_count(tolvane::dsp::kLongestLookaheadSeconds * sample_rate_ * f));
    lookahead_.clear();
    feedback_delay_.clear();
    coeff_cache_a_.valid = false;
    coeff_cache_b_.valid = false;
    kept_call_.valid = false;
}


// Has three ways out: same key and lines held, same key with a refused growth tried again, or
// everything formed afresh. Each of them sets latency_. The reference points into setup_cache_, so
// a later call that forms the set-up again overwrites what it shows.
const ParvolentDsp::CallSetupCache& ParvolentDsp::call_delay_setup(const ParvolentParams& params,
                                                                   std::uint32_t factor, double tempo) noexcept {
    CallSetupCache& c = setup_cache_;
    const FeedbackDelayParams fa = feedback_params(params, kModuleA);
    const FeedbackDelayParams fb = feedback_params(params, kModuleB);
    const double tuning = params.master_tuning_hz.value();
    // Seven entries per module, five shared ones, then the two capacities at positions 19 and 20.
    // Those two are addressed by number further down, so an entry inserted before them means
    // changing these numbers too.
    const std::array<std::uint64_t, 21> key = {
        fa.mode, fa.sync_mode, bits(fa.time_ms), fa.division, fa.pitch, bits(fa.auto_mod_pct), bits(fa.pitch_shift_pct),
        fb.mode, fb.sync_mode, bits(fb.time_ms), fb.division, fb.pitch, bits(fb.auto_mod_pct), bits(fb.pitch_shift_pct),
        bits(tuning), bits(tempo), bits(sample_rate_), factor, params.lookahead.index(),
        lookahead_.capacity(), feedback_delay_.capacity()};
    if (c.delay_valid && same_key(key, c.delay_key)) {
        // The capacities are part of the key, so lines that held what was asked
        // still hold it.
        if (c.lines_held) {
            // update_lookahead() writes latency_ as well, so even an unchanged set-up has to put
            // its own value back.
            latency_ = c.look.latency;
            return c;
        }
        // A growth the kernel refused is retried every call.
        const bool look_held = lookahead_.ensure_capacity(c.look_count);
        // Asked for in a statement of its own, so that a refusal for the lookahead line does not
        // keep this line from growing.
        const bool fb_held = feedback_delay_.ensure_capacity(c.fb_count);
        // If a capacity moved, the kept lengths were limited to the old one and must be formed
        // again. A line still refused also falls through to the full set-up.
        if (look_held && fb_held && lookahead_.capacity() == key[19] && feedback_delay_.capacity() == key[20]) {
            latency_ = c.look.latency;
            return c;
        }
    }
    // The oversampled rate: 48000 Hz at factor 4 gives 192000, and the counts below are in samples
    // at that rate.
    const double rate = static_cast<double>(factor) * sample_rate_;
    c.fb_a = feedback_module_setup(fa, tuning, tempo, rate);
    c.fb_b = feedback_module_setup(fb, tuning, tempo, rate);
    const tolvane::dsp::LookaheadRequest r = lookahead_request(params, sample_rate_, factor, tempo);
    // The feedback line must hold the longest of the reach at the host tempo and the 120 BPM
    // length of each module that is on. With 500 ms at a rate of 192000 the count comes from
    // 192000 * 500 / 1000 = 96000.
    double reach_ms = r.feedback_reach_ms;
    if (r.feedback_on_a) reach_ms = std::max(reach_ms, r.feedback_ms_a);
    if (r.feedback_on_b) reach_ms = std::max(reach_ms, r.feedback_ms_b);
    c.look_count = tolvane::dsp::round_to_count(tolvane::dsp::kLongestLookaheadSeconds * rate);
    c.fb_count = tolvane::dsp::round_to_count(rate * reach_ms / 1000.0);
    c.look = tolvane::dsp::update_lookahead(lookahead_, feedback_delay_, r, false);
    latency_ = c.look.latency;
    // The same requests the set-up made: answered at once, they tell whether it got
    // all it asked for.
    c.lines_held = lookahead_.ensure_capacity(c.look_count) && feedback_delay_.ensure_capacity(c.fb_count);
    // Keyed by the capacities the lengths were limited to.
    c.delay_key = key;
    // The set-up may have grown the lines after the key was taken. With the earlier capacities
    // stored, the next identical call would read the new ones, find a difference and form
    // everything again.
    c.delay_key[19] = lookahead_.capacity();
    c.delay_key[20] = feedback_delay_.capacity();
    c.delay_valid = true;
    return c;
}

// Keeps one cutoff set-up per module, so moving a control of one leaves the other's in place. side
// must be 0 or 1.
const CutoffSetup& ParvolentDsp::call_cutoff_setup(const ParvolentParams& p, std::size_t side,
                                                   double tuning_f32) noexcept {
    CallSetupCache& c = setup_cache_;
    const bool track = p.filter_pitch_track.value();
    const std::uint32_t note = p.filter_note[side].index();
    const double freq = p.filter_freq_hz[side].value();
    const std::uint32_t mod_mode = p.filter_freq_mod_mode[side].index();
    const double mod_pct = p.filter_freq_mod_pct[side].value();
    // These are the seven arguments of setup_filter_cutoff(), among them the member note_offset_.
    // An argument added to that call has to be added here too.
    const std::array<std::uint64_t, 7> key = {track, note, bits(tuning_f32), bits(freq), bits(note_offset_),
                                              mod_mode, bits(mod_pct)};
    if (!c.cut_valid[side] || !same_key(key, c.cut_key[side])) {
        c.cut[side] = setup_filter_cutoff(track, note, tuning_f32, freq, note_offset_, mod_mode, mod_pct);
        c.cut_key[side] = key;
        c.cut_valid[side] = true;
    }
    return c.cut[side];
}

// Forms the request and applies it on every call, without comparing keys, and takes the factor
// from the oversampling parameter, where call_delay_setup() is handed one.
tolvane::dsp::LookaheadSetup ParvolentDsp::update_lookahead(const ParvolentParams& params, bool reinit,
                                                            double tempo) noexcept {
    // Lengths and latency set here are not those a kept call would restore.
    kept_call_.valid = false;
    const std::uint32_t factor = tolvane::dsp::oversampling_factor(params.oversampling.index());
    const tolvane::dsp::LookaheadSetup setup = tolvane::dsp::update_lookahead(
        lookahead_, feedback_delay_, lookahead_request(params, sample_rate_, factor, tempo), reinit);
    latency_ = setup.latency;
    return setup;
}

}  // namespace parvolent::engine
