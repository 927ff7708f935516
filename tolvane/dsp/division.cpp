/*
 * Builds the table of note lengths at compile time and answers index lookups from it. Each entry
 * pairs an exact reduced fraction of a whole note with its label text; the entries are generated
 * by family, then sorted by length, so an index is a rank and not a generation position. Lookups
 * clamp the index first, then read the constant table, so they share no mutable state.
 */
#include "tolvane/dsp/division.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tolvane::dsp {
namespace {

struct Division {
    std::uint64_t num = 0;
    std::uint64_t den = 1;
    std::array<char, 8> label{};
    std::size_t label_len = 0;
};

constexpr std::uint64_t gcd(std::uint64_t a, std::uint64_t b) {
    while (b != 0) {
        const std::uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

constexpr void append_number(Division& d, std::uint64_t v) {
    // Twenty digits hold the largest 64-bit value. They come out lowest first, so the second loop
    // copies them backwards.
    std::array<char, 20> digits{};
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) d.label[d.label_len++] = digits[--n];
}

constexpr void append_char(Division& d, char c) { d.label[d.label_len++] = c; }

// A plain division labelled by its reduced fraction, whole notes as "n/1".
constexpr Division fraction(std::uint64_t num, std::uint64_t den) {
    const std::uint64_t g = gcd(num, den);
    Division d;
    d.num = num / g;
    d.den = den / g;
    append_number(d, d.num);
    append_char(d, '/');
    append_number(d, d.den);
    return d;
}

// Two thirds of a plain division; labelled "1/dT" below a whole note and "nT" from it on.
constexpr Division triplet(std::uint64_t num, std::uint64_t den) {
    // The label keeps the undotted source length while num/den hold the real one: triplet(1, 8) is
    // 2/24, stored as 1/12 and labelled "1/8T".
    const std::uint64_t g = gcd(2 * num, 3 * den);
    Division d;
    d.num = 2 * num / g;
    d.den = 3 * den / g;
    append_number(d, num);
    if (den != 1) {
        append_char(d, '/');
        append_number(d, den);
    }
    append_char(d, 'T');
    return d;
}

// The families must fill the table exactly: 3 + 128 + 7 + 3 + 8 = 149 entries. Adding or removing
// one shifts the index of every longer length.
constexpr std::array<Division, BeatDivision::kCount> build_divisions() {
    std::array<Division, BeatDivision::kCount> all{};
    std::size_t n = 0;
    all[n++] = fraction(1, 256);
    all[n++] = fraction(1, 128);
    all[n++] = fraction(3, 256);
    for (std::uint64_t k = 1; k <= 128; ++k) all[n++] = fraction(k, 64);
    for (std::uint64_t den = 128; den >= 2; den /= 2) all[n++] = triplet(1, den);
    for (std::uint64_t whole : {1, 2, 4}) all[n++] = triplet(whole, 1);
    for (std::uint64_t k = 9; k <= 16; ++k) all[n++] = fraction(k, 4);
    // Cross-multiplying compares the fractions exactly, without rounding.
    std::sort(all.begin(), all.end(), [](const Division& a, const Division& b) {
        return a.num * b.den < b.num * a.den;
    });
    return all;
}

constexpr auto kDivisions = build_divisions();

constexpr bool strictly_increasing() {
    for (std::size_t i = 1; i < kDivisions.size(); ++i) {
        const Division& a = kDivisions[i - 1];
        const Division& b = kDivisions[i];
        if (!(a.num * b.den < b.num * a.den)) return false;
    }
    return true;
}
// Two equal lengths would make the saved index ambiguous.
static_assert(strictly_increasing());

constexpr std::uint32_t checked(std::uint32_t index) {
    return index < BeatDivision::kCount ? index : 0;
}

}  // namespace

std::string_view BeatDivision::name(std::uint32_t index) noexcept {
    const Division& d = kDivisions[checked(index)];
    // The view points into the static table, so it stays valid; its length comes from label_len,
    // not a terminator.
    return {d.label.data(), d.label_len};
}

double BeatDivision::factor(std::uint32_t index) noexcept {
    const Division& d = kDivisions[checked(index)];
    return static_cast<double>(d.num) / static_cast<double>(d.den);
}

double BeatDivision::duration_ms(std::uint32_t index, double tempo_bpm) noexcept {
    // A whole note is four beats of 60000 ms / tempo: 1/8 at 120 gives 2000 * 0.125 = 250 ms. The
    // tempo is not checked, so zero divides by zero.
    return 240000.0 / tempo_bpm * factor(index);
}

}  // namespace tolvane::dsp
