/*
 * Turns list positions into normalized parameter values and back into marks, and sends clicks to
 * the host. The entry_value functions spread n entries evenly over 0 to 1, is_marked compares a
 * current value with one of them, and the send functions wrap each write in a complete edit
 * gesture.
 */
#include "plugins/parvolent/gui/option_lists.hpp"

#include <cmath>

#include "tolvane/dsp/division.hpp"
#include "tolvane/dsp/pitch_note.hpp"

namespace parvolent::gui::options {

namespace {
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}
}  // namespace

// The guard avoids dividing by zero for a one-entry list. Entry 2 of 6 gives 2 / 5 = 0.4.
float entry_value_f32(std::size_t i, std::size_t n) noexcept {
    return n < 2 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1);
}

double entry_value_f64(std::size_t i, std::size_t n) noexcept {
    return n < 2 ? 0.0 : static_cast<double>(i) / static_cast<double>(n - 1);
}

bool is_marked(float current, float value, float tolerance) noexcept { return std::fabs(current - value) < tolerance; }

bool is_marked(double current, double value, double tolerance) noexcept {
    return std::fabs(current - value) < tolerance;
}

std::string_view pitch_note_name(std::size_t i) noexcept {
    return tolvane::dsp::DelayPitchNote::name(static_cast<std::uint32_t>(i));
}

std::string_view division_name(std::size_t i) noexcept {
    return tolvane::dsp::BeatDivision::name(static_cast<std::uint32_t>(i));
}

// The two exact names are tested first because the suffix test would catch them too: "3/64" is not
// strong, "1/64" and "1/4" are.
bool division_entry_strong(std::size_t i) noexcept {
    const std::string_view name = division_name(i);
    if (name == "1/64" || name == "1/256") return true;
    return !ends_with(name, "/64") && !ends_with(name, "/256");
}

void send_option(plarn::EditorBridge& bridge, std::uint32_t id, double value) {
    bridge.begin_edit(id);
    bridge.set_param(id, value);
    bridge.end_edit(id);
}

void send_sync_source(plarn::EditorBridge& bridge, delay::Side side, std::size_t entry) {
    // kSyncValues has three entries, so a larger index would read past its end.
    if (entry > 2) return;
    const std::size_t s = static_cast<std::size_t>(side);
    send_option(bridge, delay::kSyncModeId[s], static_cast<double>(kSyncValues[entry]));
    send_option(bridge, delay::kSyncSwitchId[s], entry == 1 ? 1.0 : 0.0);
}

// Fewer than two names give an empty text; exactly 0.5 gives the first name.
std::string_view on_off_text(double normalized, std::span<const std::string_view> two_names) noexcept {
    if (two_names.size() < 2) return {};
    return normalized > 0.5 ? two_names[1] : two_names[0];
}

}  // namespace parvolent::gui::options
