#pragma once
// What the feedback delay and filter modulation sections show, apart from drawing:
// the mode and sync indices read from normalized values, the delay-time knob's
// parameter, shown time and meter position in each sync mode, the step row and its
// caption, division prominence and the three-cell row geometry.
#include <cstdint>
#include <optional>
#include <string_view>

#include "plarn/core/editor.hpp"

namespace parvolent::gui::delay {

enum class Side : std::uint8_t { Left = 0, Right = 1 };
enum class Sync : std::uint8_t { Free = 0, Host = 1, Pitch = 2 };

inline constexpr std::uint32_t kMasterTuningId = 0x324CC8;
inline constexpr std::uint32_t kDelayTimeMeter[2] = {0x01000058, 0x01000059};
inline constexpr std::uint32_t kDelayModeId[2] = {0x7B0B87, 0x7AE299};
inline constexpr std::uint32_t kSyncModeId[2] = {0xA75425, 0xA7707B};
inline constexpr std::uint32_t kSyncSwitchId[2] = {0x8C7FAF, 0x8C6FF1};
inline constexpr std::uint32_t kDelayTimeId[2] = {0xD3867C, 0xD376BE};
inline constexpr std::uint32_t kDivisionId[2] = {0x1D053F, 0x1D27E1};
inline constexpr std::uint32_t kPitchNoteId[2] = {0xB0DDDC, 0xB0CE1E};
inline constexpr std::uint32_t kAutoModId[2] = {0x682A7C, 0x681ABE};
inline constexpr std::uint32_t kPitchShiftId[2] = {0xC2EBCB, 0xC301D5};
inline constexpr std::uint32_t kFilterModModeId[2] = {0xD17BD6, 0xD17264};
inline constexpr std::uint32_t kFilterModAmountId[2] = {0xA5913E, 0xA5A0FC};

// [any-thread] nearest(normalized x 5), saturated at 0; 6 or more counts as 0 ("Off").
std::uint32_t mode_index(double normalized) noexcept;
// [any-thread] nearest(normalized x 2): 1 Host, 2 Pitch, anything else Free.
Sync sync_index(double normalized) noexcept;

// [main-thread] "Master Tuning" in Hz as the sections use it: a 32-bit float.
float read_tuning(plarn::EditorBridge& bridge);

// [any-thread] The division nearest to normalized x 148 (at most 148).
std::uint32_t division_index(double normalized) noexcept;
// [any-thread] The note nearest to normalized x 144 (at most 144).
std::uint32_t pitch_note_index(double normalized) noexcept;
// [any-thread] The division whose factor is closest to `target`; ties keep the lower
// index.
std::uint32_t closest_division(double target) noexcept;

// [any-thread] Host: the division's length at 120 BPM, factor x 2000 ms.
double host_shown_ms(double division_normalized) noexcept;
// [any-thread] Host: the division closest to the measured time, / 148; none at or
// below 0.001 ms.
std::optional<float> host_meter_position(float reading_ms) noexcept;
// [any-thread] Pitch: one period of the note, 1000 / f ms (20 when f is not positive).
double pitch_shown_ms(double note_normalized, float tuning) noexcept;
// [any-thread] Pitch: the note of the measured period, / 144; none at or below 0.001.
std::optional<float> pitch_meter_position(float reading_ms, float tuning) noexcept;

struct DelayKnob {
    std::uint32_t param = 0;  // the parameter the knob edits
    std::uint32_t meter = 0;
    std::optional<double> shown_ms;
    std::optional<float> meter_position;
    std::string_view label;  // "Time L" / "Time R"
    bool enabled = true;     // false while the side's delay mode is "Off"
};

// [main-thread] The delay-time knob of a side: Free edits the delay time, Host the
// division, Pitch the note; reads the chosen parameter and the side's delay meter.
DelayKnob delay_time_knob(plarn::EditorBridge& bridge, Side side, std::uint32_t mode, Sync sync, float tuning);

// [any-thread] The step row's caption; none while both sides are Free (no step row).
std::optional<std::string_view> step_row_caption(Sync left, Sync right) noexcept;

enum class StepCell : std::uint8_t { Weak, Division, PitchNote };
// [any-thread] Free shows a weak "---" of P x 18 points; Host the division list;
// Pitch the note list.
StepCell step_cell(Sync sync) noexcept;
// [any-thread] The drop-down id of a side's step cell ("fdbk_div_l_combo" ...), empty
// for Free.
std::string_view step_combo_id(Side side, Sync sync) noexcept;

// [any-thread] The drop-down button shows the division strong: triplets, "1/256",
// "1/128", "1/64", names of at most two characters, and names ending neither in
// "/64" nor in "/256".
bool division_prominent(std::uint32_t index) noexcept;

struct RowCells {
    float side;    // P: each module's cell
    float centre;  // C: the caption cell
};
// [any-thread] For a section of available width c: P = min((c - 46) / 2, 62),
// C = max(c - 2P, 40); every cell is 20 points high.
RowCells row_cells(float c) noexcept;

// [any-thread] The gap between the two delay-time knobs: max(remaining - 70, 0) on the
// 1/32-point grid.
float knob_gap(float remaining) noexcept;

}  // namespace parvolent::gui::delay
