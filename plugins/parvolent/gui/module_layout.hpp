#pragma once
// Where the controls of one module half stand, in points from the half's top-left
// corner. The editor places its pots, toggles and LEDs here, and the artwork generator
// draws the skin's labels, scales, LED housings and meter cells at twice these
// offsets (the skin has two pixels per point), so the skin and the controls cannot
// drift apart.
#include <array>
#include <cstdint>
#include <optional>

#include "plugins/parvolent/lib/param_table.hpp"

namespace parvolent::gui::layout {

inline constexpr float kHalfWidth = 760.5f;
inline constexpr float kHalfHeight = 642.5f;

// Pot arc rule: whether the value-to-meter arc is drawn.
enum class Arc : std::uint8_t { Never, UnlessAttackBypass, UnlessReleaseBypass };

struct PotPlace {
    float x, y;
    Pair pair;
    // Bound instead of `pair` while Filter Pitch Track is on (only pot 2).
    std::optional<Pair> pitch_track_pair;
    // Meter slot of the L side (the R side is the next slot); none for plain pots.
    std::optional<std::uint32_t> meter_slot_l;
    Arc arc;
};

inline constexpr std::array<PotPlace, 16> kPots{{
    {78.25f, 95.0f, Pair::input_gain_db, {}, {}, Arc::Never},
    {238.25f, 95.0f, Pair::filter_freq_hz, Pair::filter_note, {}, Arc::Never},
    {398.25f, 95.0f, Pair::rms_time_ms, {}, {}, Arc::Never},
    {499.5f, 95.0f, Pair::feed_mix_pct, {}, {}, Arc::Never},
    {78.25f, 240.0f, Pair::threshold_db, {}, {}, Arc::Never},
    {238.25f, 240.0f, Pair::ratio_pct, {}, 64u, Arc::Never},
    {398.25f, 240.0f, Pair::knee_db, {}, {}, Arc::Never},
    {558.25f, 240.0f, Pair::auto_knee_time_s, {}, {}, Arc::Never},
    {78.25f, 385.0f, Pair::attack_time_ms, {}, 70u, Arc::UnlessAttackBypass},
    {238.25f, 385.0f, Pair::release_time_ms, {}, 72u, Arc::UnlessReleaseBypass},
    {398.25f, 385.0f, Pair::auto_attack_pct, {}, 74u, Arc::Never},
    {499.5f, 385.0f, Pair::auto_release_pct, {}, 76u, Arc::Never},
    {78.25f, 530.0f, Pair::output_gain_db, {}, 78u, Arc::Never},
    {238.25f, 530.0f, Pair::warm_gain_db, {}, {}, Arc::Never},
    {398.25f, 530.0f, Pair::diff_mix_pct, {}, {}, Arc::Never},
    {558.25f, 530.0f, Pair::wet_gain_db, {}, 86u, Arc::Never},
}};

struct TogglePlace {
    float x, y;
    Pair pair;
    std::uint32_t positions;
};

inline constexpr std::array<TogglePlace, 14> kToggles{{
    {162.0f, 95.0f, Pair::filter_function, 3},
    {314.5f, 95.0f, Pair::filter_response, 3},
    {158.25f, 190.0f, Pair::gain_computer_input, 3},
    {318.25f, 190.0f, Pair::ratio_polarity, 2},
    {158.25f, 267.5f, Pair::upward_downward, 2},
    {318.25f, 267.5f, Pair::expand_compress, 2},
    {474.5f, 240.0f, Pair::knee_mode, 3},
    {154.5f, 385.1f, Pair::attack_mode, 3},
    {314.5f, 385.1f, Pair::release_mode, 3},
    {158.25f, 480.0f, Pair::output_gain_mode, 3},
    {318.25f, 480.0f, Pair::warm_mode, 3},
    {158.25f, 557.5f, Pair::stereo_mode, 3},
    {318.25f, 557.5f, Pair::warm_blend, 3},
    {474.5f, 530.0f, Pair::diff_mix_mode, 3},
}};

// Drawn sizes: a pot senses a square of this side, a toggle's image is this square.
inline constexpr float kPotSize = 88.2f;
inline constexpr float kToggleImageSize = 49.0f;

// LED arrows: a triangle with its base centred on x (half width kLedHalfBase) and its
// apex on the same x.
struct LedArrow {
    float base_y, apex_y;
    bool down;
    std::uint32_t meter_slot_l;
};

inline constexpr float kLedX = 22.38f;
inline constexpr float kLedHalfBase = 5.0f;
inline constexpr std::array<LedArrow, 4> kLeds{{
    {72.63f, 85.12f, true, 56},
    {110.63f, 98.12f, false, 58},
    {506.3f, 518.8f, true, 82},
    {544.3f, 531.8f, false, 84},
}};

// Gain-reduction bar: one row of square cells, 20 blue ones growing left from the
// centre for reduction, 10 orange ones growing right for gain.
inline constexpr float kGrTop = 318.06f;
inline constexpr float kGrCell = 8.9f;
inline constexpr float kGrPitch = 12.7f;
inline constexpr int kGrReductionCells = 20;
inline constexpr int kGrGainCells = 10;
// Left edge of reduction cell 0 (the one nearest the centre) and of gain cell 0.
inline constexpr float kGrReductionX0 = 334.05f;
inline constexpr float kGrGainX0 = 352.45f;
inline constexpr float kGrCentreX = 347.7f;
inline constexpr std::uint32_t kGrMeterSlotL = 80;

// [any-thread] Left edge of reduction cell i (0..19) and of gain cell k (0..9).
constexpr float gr_reduction_cell_x(int i) noexcept { return kGrReductionX0 - kGrPitch * static_cast<float>(i); }
constexpr float gr_gain_cell_x(int k) noexcept { return kGrGainX0 + kGrPitch * static_cast<float>(k); }

}  // namespace parvolent::gui::layout
