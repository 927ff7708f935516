#pragma once
// The drop-down option lists apart from drawing: their entries, the value each entry
// writes, which entry the current value marks, and the gestures a click sends. The
// per-module lists compare in 32-bit floats, the header lists in 64-bit; a NaN
// current value marks nothing.
#include <cstdint>
#include <span>
#include <string_view>

#include "plarn/core/editor.hpp"
#include "plugins/parvolent/gui/delay_mapping.hpp"

namespace parvolent::gui::options {

inline constexpr std::uint32_t kDcCouplingId = 0x33859E;
inline constexpr std::uint32_t kFilterPitchTrackId = 0xF243F2;
inline constexpr std::uint32_t kOversamplingId = 0x6F1CD6;
inline constexpr std::uint32_t kOversamplingQualityId = 0xFFE0C0;
inline constexpr std::uint32_t kLookaheadId = 0x1D2113;

// Tolerances by which the current value marks an entry.
inline constexpr float kModeTolerance = 0.08f;
inline constexpr float kSyncTolerance = 0.15f;
inline constexpr float kFineTolerance = 0.0001f;  // pitch notes, divisions
inline constexpr double kHeaderTolerance = 0.0001;

inline constexpr std::string_view kModeNames[] = {"Off", "Manual", "Crest", "Peak", "RMS", "Envelope"};
inline constexpr std::string_view kSyncNames[] = {"Free", "Host", "Pitch"};
inline constexpr float kSyncValues[] = {0.0f, 0.5f, 1.0f};
inline constexpr std::string_view kOversamplingNames[] = {"Off", "2x", "4x", "8x", "16x", "32x", "64x"};
inline constexpr std::string_view kQualityNames[] = {"Economy", "Standard", "Ultra"};
inline constexpr std::string_view kLookaheadNames[] = {"Off", "0.5 ms", "1 ms", "2 ms", "5 ms", "10 ms", "20 ms"};
inline constexpr std::string_view kCouplingNames[] = {"AC", "DC"};
inline constexpr std::string_view kOnOffNames[] = {"Off", "On"};

// [any-thread] Entry i of n writes i / (n - 1) (0 for a one-entry list).
float entry_value_f32(std::size_t i, std::size_t n) noexcept;
double entry_value_f64(std::size_t i, std::size_t n) noexcept;

// [any-thread] |current - value| < tolerance.
bool is_marked(float current, float value, float tolerance) noexcept;
bool is_marked(double current, double value, double tolerance) noexcept;

// [any-thread] The entry texts of the long lists: 145 notes "C8" .. "C-4", 149
// divisions "1/256" .. "4/1".
std::string_view pitch_note_name(std::size_t i) noexcept;
std::string_view division_name(std::size_t i) noexcept;
inline constexpr std::size_t kPitchNoteCount = 145;
inline constexpr std::size_t kDivisionCount = 149;

// [any-thread] The division list draws an entry strong unless it is a fine step (a
// name ending in "/64" or "/256", other than "1/64" and "1/256").
bool division_entry_strong(std::size_t i) noexcept;

// [main-thread] One complete gesture: begin_edit, set_param(value), end_edit.
void send_option(plarn::EditorBridge& bridge, std::uint32_t id, double value);

// [main-thread] A click on sync source `entry` (0 Free, 1 Host, 2 Pitch): the sync mode
// (0, 0.5, 1) and then the tempo-sync switch (on for Host only), each its own gesture.
void send_sync_source(plarn::EditorBridge& bridge, delay::Side side, std::size_t entry);

// [any-thread] The shown text of an on/off drop-down from the normalized value: the
// second entry above 0.5.
std::string_view on_off_text(double normalized, std::span<const std::string_view> two_names) noexcept;

}  // namespace parvolent::gui::options
