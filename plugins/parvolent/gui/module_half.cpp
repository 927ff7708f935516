/*
 * Turns a side and an origin into control placements, and meter readings into shapes. Two constant
 * tables hold offsets from the half's corner and indices into STEREO_LINK_ROWS, from which pots
 * and toggles pick the side's parameter and add the origin. The light functions append to the
 * caller's list in painting order and never clear it. No state is kept between calls.
 */
#include "plugins/parvolent/gui/module_half.hpp"

#include <algorithm>
#include <cmath>

#include "plugins/parvolent/gui/link_table.hpp"

namespace parvolent::gui::module_half {

namespace {

using tolvane::gui::Colour;
using tolvane::gui::FilledRect;
using tolvane::gui::FilledTriangle;
using tolvane::gui::LineSegment;
using tolvane::gui::premultiply;
using tolvane::gui::Rect;

// Lies far outside the slots used in kPots (64 to 86), so it cannot be mistaken for one.
constexpr std::uint32_t kNoMeter = 0xFFFFFFFFu;

struct PotRow {
    std::size_t link_row;  // index into STEREO_LINK_ROWS
    float x, y;
    std::uint32_t even_slot;  // kNoMeter: no meter
};

// Pot 2's row is replaced while pitch tracking is on.
constexpr std::array<PotRow, 16> kPots{{
    {0, 78.25f, 95.0f, kNoMeter},    {3, 238.25f, 95.0f, kNoMeter},  {5, 398.25f, 95.0f, kNoMeter},
    {6, 499.5f, 95.0f, kNoMeter},    {7, 78.25f, 240.0f, kNoMeter},  {10, 238.25f, 240.0f, 64},
    {13, 398.25f, 240.0f, kNoMeter}, {15, 558.25f, 240.0f, kNoMeter}, {16, 78.25f, 385.0f, 70},
    {18, 238.25f, 385.0f, 72},       {20, 398.25f, 385.0f, 74},      {21, 499.5f, 385.0f, 76},
    {22, 78.25f, 530.0f, 78},        {25, 238.25f, 530.0f, kNoMeter}, {28, 398.25f, 530.0f, kNoMeter},
    {30, 558.25f, 530.0f, 86},
}};
constexpr std::size_t kFilterNoteRow = 4;

struct ToggleRow {
    std::size_t link_row;
    float x, y;
    std::uint32_t positions;
};

constexpr std::array<ToggleRow, 14> kToggles{{
    {1, 162.0f, 95.0f, 3},      {2, 314.5f, 95.0f, 3},     {8, 158.25f, 190.0f, 3},   {11, 318.25f, 190.0f, 2},
    {9, 158.25f, 267.5f, 2},    {12, 318.25f, 267.5f, 2},  {14, 474.5f, 240.0f, 3},   {17, 154.5f, 385.1f, 3},
    {19, 314.5f, 385.1f, 3},    {23, 158.25f, 480.0f, 3},  {26, 318.25f, 480.0f, 3},  {24, 158.25f, 557.5f, 3},
    {27, 318.25f, 557.5f, 3},   {29, 474.5f, 530.0f, 3},
}};

// Any side other than 1 counts as right. The row is not range-checked, so the tables must hold
// valid indices.
std::uint32_t side_param(std::size_t link_row, std::uint32_t side) {
    const StereoLinkRow& r = STEREO_LINK_ROWS[link_row];
    return side == 1 ? r.left : r.right;
}

// Straight alpha from a 0..255 float, truncated.
std::uint8_t alpha_of(float a) { return static_cast<std::uint8_t>(std::clamp(a, 0.0f, 255.0f)); }

}  // namespace

// With side 0, entry 5 takes link row 10, so its parameter is the right Ratio id 0xFE1F11 and its
// meter is 0x01000000 + 64 + 1 = 0x01000041.
std::array<PotPlacement, 16> pots(std::uint32_t side, Point origin, bool pitch_track, std::uint32_t attack_mode,
                                  std::uint32_t release_mode) {
    std::array<PotPlacement, 16> out{};
    for (std::size_t i = 0; i < kPots.size(); ++i) {
        const PotRow& p = kPots[i];
        const std::size_t row = (i == 1 && pitch_track) ? kFilterNoteRow : p.link_row;
        out[i].param = side_param(row, side);
        if (p.even_slot != kNoMeter) out[i].meter = meter_id(p.even_slot, side);
        out[i].centre = Point{origin.x + p.x, origin.y + p.y};
    }
    // Entries 8 and 9 are Attack and Release purely by their position in kPots (link rows 16 and
    // 18), so reordering that table means changing these indices too.
    out[8].arc = attack_mode != 2;
    out[9].arc = release_mode != 2;
    return out;
}

std::array<TogglePlacement, 14> toggles(std::uint32_t side, Point origin) {
    std::array<TogglePlacement, 14> out{};
    for (std::size_t i = 0; i < kToggles.size(); ++i) {
        const ToggleRow& t = kToggles[i];
        out[i] = TogglePlacement{side_param(t.link_row, side), t.positions, Point{origin.x + t.x, origin.y + t.y}};
    }
    return out;
}

void led_arrow(tolvane::gui::ShapeList& out, Arrow direction, Point base, Point apex, float value) {
    float intensity = std::clamp(2.5f * value, 0.0f, 1.0f);
    // The clamp lets NaN through, and NaN would also pass the threshold test below, so it has to
    // become 0 first.
    if (std::isnan(intensity)) intensity = 0.0f;
    if (intensity <= 0.05f) return;
    out.emplace_back(FilledTriangle{{base.x - 5.0f, base.y}, {base.x + 5.0f, base.y}, apex,
                                    premultiply(255, 173, 0, alpha_of(intensity * 255.0f))});
    // The glow grows with brightness. A value of 0.2 gives intensity 0.5 and g = 1.25: each base
    // corner moves out by 1.25 and the apex moves 1.875 further along the arrow. The sign of u
    // makes this work for both directions, as y grows downwards.
    const float g = 2.5f * intensity;
    const float u = direction == Arrow::Down ? g : -g;
    out.emplace_back(FilledTriangle{{base.x - 5.0f - g, base.y - u / 1.5f},
                                    {base.x + 5.0f + g, base.y - u / 1.5f},
                                    {apex.x, apex.y + 1.5f * u},
                                    premultiply(255, 173, 0, alpha_of(70.0f * intensity))});
}

void led_segment(tolvane::gui::ShapeList& out, const Rect& s, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const Rect glow{{s.min.x - 1.8f, s.min.y - 1.8f}, {s.max.x + 1.8f, s.max.y + 1.8f}};
    // The glow goes in first so that the opaque segment covers its middle and leaves just a soft
    // rim.
    out.emplace_back(FilledRect{glow, 1.0f, premultiply(r, g, b, 38)});
    out.emplace_back(FilledRect{s, 0.0f, Colour{r, g, b, 255}});
}

// A reading of -5 dB lights two blue segments, since 5 reaches 2 and 4 but not 6; +5 dB lights two
// orange ones. The blue side is full at -40 dB and the orange side at +20 dB, and anything beyond
// adds nothing.
void gain_reduction_bar(tolvane::gui::ShapeList& out, Point origin, float value_db) {
    const float top = origin.y + 318.06f;
    const float bottom = top + 8.9f;
    // Written as plain comparisons so that NaN lights nothing.
    const float cut = -value_db;
    for (int i = 0; i < 20; ++i) {
        if (!(cut >= 2.0f * static_cast<float>(i + 1))) continue;
        const float x = origin.x + 334.05f - 12.7f * static_cast<float>(i);
        led_segment(out, Rect{{x, top}, {x + 8.9f, bottom}}, 0, 160, 255);
    }
    for (int k = 0; k < 10; ++k) {
        if (!(value_db >= 2.0f * static_cast<float>(k + 1))) continue;
        const float x = origin.x + 352.45f + 12.7f * static_cast<float>(k);
        led_segment(out, Rect{{x, top}, {x + 8.9f, bottom}}, 255, 91, 0);
    }
    // The centre mark is added for every reading, even when no segment is lit.
    out.emplace_back(LineSegment{{origin.x + 347.7f, top - 2.0f}, {origin.x + 347.7f, bottom + 2.0f}, 1.0f,
                                 Colour{150, 150, 150, 150}});
}

}  // namespace parvolent::gui::module_half
