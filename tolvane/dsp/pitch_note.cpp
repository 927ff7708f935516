/*
 * Gives names and frequencies for two semitone-indexed note lists, one falling in pitch as the
 * index rises and one climbing. Names are built at compile time, so the views returned point into
 * static storage and stay valid. Frequencies are computed on each call from the distance to
 * kA4Index, with the same sign as the Direction used for the names; the two must change together.
 */
#include "tolvane/dsp/pitch_note.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace tolvane::dsp {
namespace {

// Fixed storage that can be filled in a constant expression. The longest names, such as "C#-4" and
// "D#10", use four of the six characters.
struct NoteName {
    std::array<char, 6> text{};
    std::size_t len = 0;
};

// `semitones_from_a4` 0 is "A4"; octaves change at C, so count from C0, which
// lies 57 semitones below A4, and floor towards negative octaves.
constexpr NoteName note_name(int semitones_from_a4) {
    constexpr std::array<const char*, 12> kClasses = {"C",  "C#", "D",  "D#", "E",  "F",
                                                      "F#", "G",  "G#", "A",  "A#", "B"};
    const int from_c0 = semitones_from_a4 + 57;
    // Integer division truncates towards zero, so negative values are rounded down by hand: -1
    // gives octave -1 and class 11, "B-1", while -12 gives "C-1".
    const int octave = from_c0 >= 0 ? from_c0 / 12 : -((-from_c0 + 11) / 12);
    const int pitch_class = from_c0 - octave * 12;
    NoteName n;
    for (const char* c = kClasses[static_cast<std::size_t>(pitch_class)]; *c != '\0'; ++c)
        n.text[n.len++] = *c;
    int magnitude = octave;
    if (octave < 0) {
        n.text[n.len++] = '-';
        magnitude = -octave;
    }
    if (magnitude >= 10) n.text[n.len++] = static_cast<char>('0' + magnitude / 10);
    n.text[n.len++] = static_cast<char>('0' + magnitude % 10);
    return n;
}

// Index 0 of the delay list is 39 semitones above A4, "C8"; index 123 of the filter list is 66
// above, "D#10".
template <std::size_t N, int Direction>
constexpr std::array<NoteName, N> build_notes(int a4_index) {
    std::array<NoteName, N> notes{};
    for (std::size_t i = 0; i < N; ++i)
        notes[i] = note_name(Direction * (static_cast<int>(i) - a4_index));
    return notes;
}

constexpr auto kDelayNotes =
    build_notes<DelayPitchNote::kCount, -1>(static_cast<int>(DelayPitchNote::kA4Index));
constexpr auto kFilterNotes =
    build_notes<FilterPitchNote::kCount, 1>(static_cast<int>(FilterPitchNote::kA4Index));

constexpr std::uint32_t checked(std::uint32_t index, std::uint32_t count) {
    return index < count ? index : 0;
}

std::string_view view(const NoteName& n) { return {n.text.data(), n.len}; }

double semitones_to_ratio(int semitones) {
    return std::pow(2.0, static_cast<double>(semitones) / 12.0);
}

}  // namespace

std::string_view DelayPitchNote::name(std::uint32_t index) noexcept {
    return view(kDelayNotes[checked(index, kCount)]);
}

double DelayPitchNote::frequency_hz(std::uint32_t index, double tuning_hz) noexcept {
    // Made signed before the subtraction, since indices above 39 lie below A4 and would wrap as
    // unsigned.
    const int i = static_cast<int>(checked(index, kCount));
    return tuning_hz * semitones_to_ratio(static_cast<int>(kA4Index) - i);
}

double DelayPitchNote::period_ms(std::uint32_t index, double tuning_hz) noexcept {
    return 1000.0 / frequency_hz(index, tuning_hz);
}

std::string_view FilterPitchNote::name(std::uint32_t index) noexcept {
    return view(kFilterNotes[checked(index, kCount)]);
}

double FilterPitchNote::frequency_hz(std::uint32_t index, double tuning_hz) noexcept {
    const int i = static_cast<int>(checked(index, kCount));
    return tuning_hz * semitones_to_ratio(i - static_cast<int>(kA4Index));
}

}  // namespace tolvane::dsp
