/*
 * Turns normalized parameter values into mode, sync, division and note indexes, and from these and
 * the meter readings works out the times and knob positions shown for the delay. delay_time_knob
 * joins the parts: the sync choice decides which parameter a knob edits and whether it gets a
 * shown time and a meter position. The remaining functions choose captions, combo ids and sizes
 * for the controls. No state is kept between calls; live values are read through the bridge.
 */
#include "plugins/parvolent/gui/delay_mapping.hpp"

#include <algorithm>
#include <cmath>

#include "plarn/params/rounding.hpp"
#include "tolvane/dsp/division.hpp"
#include "tolvane/dsp/pitch_note.hpp"
#include "tolvane/gui/geometry.hpp"

namespace parvolent::gui::delay {

namespace {

using tolvane::dsp::BeatDivision;
using tolvane::dsp::DelayPitchNote;

constexpr std::uint32_t kLastDivision = BeatDivision::kCount - 1;   // 148
constexpr std::uint32_t kLastNote = DelayPitchNote::kCount - 1;     // 144

std::size_t at(Side s) { return static_cast<std::size_t>(s); }

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::uint32_t mode_index(double normalized) noexcept {
    // Six modes lie on steps of 0.2, so 0.4 gives 2. An index beyond 5 becomes 0, the mode in
    // which delay_time_knob disables the knob.
    const std::uint32_t i = plarn::round_to_u32(normalized * 5.0);
    return i >= 6 ? 0 : i;
}

Sync sync_index(double normalized) noexcept {
    // 0.5 gives Host and 1.0 gives Pitch; any other index falls back to Free.
    const std::uint32_t i = plarn::round_to_u32(normalized * 2.0);
    if (i == 1) return Sync::Host;
    if (i == 2) return Sync::Pitch;
    return Sync::Free;
}

float read_tuning(plarn::EditorBridge& bridge) { return static_cast<float>(bridge.get_param_plain(kMasterTuningId)); }

std::uint32_t division_index(double normalized) noexcept {
    return std::min(plarn::round_to_u32(normalized * 148.0), kLastDivision);
}

std::uint32_t pitch_note_index(double normalized) noexcept {
    return std::min(plarn::round_to_u32(normalized * 144.0), kLastNote);
}

std::uint32_t closest_division(double target) noexcept {
    std::uint32_t best = 0;
    double best_distance = std::fabs(BeatDivision::factor(0) - target);
    for (std::uint32_t i = 1; i <= kLastDivision; ++i) {
        const double d = std::fabs(BeatDivision::factor(i) - target);
        // The strict comparison keeps the lower index when two divisions are equally close.
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

double host_shown_ms(double division_normalized) noexcept {
    // Uses a fixed 2000 ms per unit of factor, not the host's tempo: a factor of 0.25 shows 500
    // ms. host_meter_position divides by the same number.
    return BeatDivision::factor(division_index(division_normalized)) * 2000.0;
}

std::optional<float> host_meter_position(float reading_ms) noexcept {
    // Written as a negated test so that a NaN reading also gives no position, like zero and
    // negative ones.
    if (!(reading_ms > 0.001f)) return std::nullopt;
    // Snaps to a division and scales by 148 as division_index does, so the meter lands exactly on
    // a knob step.
    return static_cast<float>(closest_division(static_cast<double>(reading_ms) / 2000.0)) / 148.0f;
}

double pitch_shown_ms(double note_normalized, float tuning) noexcept {
    const double f = DelayPitchNote::frequency_hz(pitch_note_index(note_normalized), static_cast<double>(tuning));
    // The time is one period of the note, so 440 Hz shows about 2.27 ms. A frequency that is not
    // positive shows 20 ms and avoids the division.
    return f > 0.0 ? 1000.0 / f : 20.0;
}

std::optional<float> pitch_meter_position(float reading_ms, float tuning) noexcept {
    if (!(reading_ms > 0.001f)) return std::nullopt;
    const double t = std::clamp(static_cast<double>(reading_ms), 0.2, 2000.0);
    // Limited first so that 39 - semis cannot overflow for an absurd tuning.
    const std::int64_t semis = std::clamp<std::int64_t>(
        plarn::round_to_i64(12.0 * std::log2(1000.0 / t / static_cast<double>(tuning))), -1000, 1000);
    // Longer times get higher indexes. With a tuning of 440, a reading of 2.27 ms is 0 semitones
    // away and gives 39; twice that time is -12 and gives 51.
    const std::int64_t k = std::clamp<std::int64_t>(39 - semis, 0, kLastNote);
    return static_cast<float>(k) / 144.0f;
}

DelayKnob delay_time_knob(plarn::EditorBridge& bridge, Side side, std::uint32_t mode, Sync sync, float tuning) {
    DelayKnob k;
    k.meter = kDelayTimeMeter[at(side)];
    k.label = side == Side::Left ? "Time L" : "Time R";
    k.enabled = mode != 0;
    // In Free the shown time and the meter position keep their defaults, since the parameter is
    // then the delay time itself.
    switch (sync) {
        case Sync::Free: k.param = kDelayTimeId[at(side)]; break;
        case Sync::Host:
            k.param = kDivisionId[at(side)];
            k.shown_ms = host_shown_ms(bridge.get_param(k.param));
            k.meter_position = host_meter_position(bridge.get_meter(k.meter));
            break;
        case Sync::Pitch:
            k.param = kPitchNoteId[at(side)];
            k.shown_ms = pitch_shown_ms(bridge.get_param(k.param), tuning);
            k.meter_position = pitch_meter_position(bridge.get_meter(k.meter), tuning);
            break;
    }
    return k;
}

std::optional<std::string_view> step_row_caption(Sync left, Sync right) noexcept {
    if (left == Sync::Free && right == Sync::Free) return std::nullopt;
    // Pitch is tested before Host, so a mixed pair of sides gets the pitch caption.
    if (left == Sync::Pitch || right == Sync::Pitch) return "Pitch Note";
    if (left == Sync::Host || right == Sync::Host) return "Div";
    return "Step Value";
}

StepCell step_cell(Sync sync) noexcept {
    if (sync == Sync::Host) return StepCell::Division;
    if (sync == Sync::Pitch) return StepCell::PitchNote;
    return StepCell::Weak;
}

std::string_view step_combo_id(Side side, Sync sync) noexcept {
    const bool left = side == Side::Left;
    if (sync == Sync::Host) return left ? "fdbk_div_l_combo" : "fdbk_div_r_combo";
    if (sync == Sync::Pitch) return left ? "fdbk_pitch_l_combo" : "fdbk_pitch_r_combo";
    // Free has no combo, so the id is empty; step_cell returns Weak for the same case.
    return {};
}

bool division_prominent(std::uint32_t index) noexcept {
    const std::string_view name = BeatDivision::name(index);
    // A name ending in "/64" or "/256" fails the last test and needs one of the others: "1/64T"
    // passes by its T, a plain "1/64" only at index 0, 2 or 5.
    return ends_with(name, "T") || index == 0 || index == 2 || index == 5 || name.size() <= 2 ||
           (!ends_with(name, "/64") && !ends_with(name, "/256"));
}

RowCells row_cells(float c) noexcept {
    // Up to c = 170 the first size takes half of what 46 leaves, so 150 gives 52 and 46. Beyond
    // that it stays at 62 and the second grows: 200 gives 62 and 76.
    const float p = std::min((c - 46.0f) / 2.0f, 62.0f);
    return RowCells{p, std::max(c - 2.0f * p, 40.0f)};
}

// Takes 70 off what remains and never goes below zero: 100 leaves 30, 60 leaves 0.
float knob_gap(float remaining) noexcept { return tolvane::gui::snap_to_32nd(std::max(remaining - 70.0f, 0.0f)); }

}  // namespace parvolent::gui::delay
