#pragma once
// The 41 left/right pairs of the two modules with their link switches, in the order
// the link menu, the grid and every link gesture follow. Rows 35-37 (Division, Pitch
// Note, Delay Time) are not in the parameter table's pair order; gestures follow
// this table.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace parvolent::gui {

struct StereoLinkRow {
    std::string_view label;    // short name in menus and the grid
    std::string_view section;  // group of the row
    std::uint32_t left;        // the L member's parameter id
    std::uint32_t right;       // the R member's
    std::uint32_t link;        // the link switch (on above 0.5)
};

// "Stereo Link": 0.0 Linked, 0.5 Adjustable, 1.0 Unlinked.
inline constexpr std::uint32_t kStereoLinkParamId = 0xF4DFCC;

inline constexpr std::size_t kStereoLinkRowCount = 41;

// clang-format off
inline constexpr std::array<StereoLinkRow, kStereoLinkRowCount> STEREO_LINK_ROWS{{
    StereoLinkRow{"Input Gain", "Input", 0x2D31A9, 0x2D2837, 0xCE0677},  // 0
    StereoLinkRow{"Filter Func", "Input", 0x5BF693, 0x5C25CD, 0x97A77D},  // 1
    StereoLinkRow{"Filter Resp", "Input", 0xF2C95C, 0xF2B99E, 0xFE8D62},  // 2
    StereoLinkRow{"Filter Freq", "Input", 0xB35706, 0xB37FF4, 0xE15772},  // 3
    StereoLinkRow{"Filter Note", "Input", 0xB468C7, 0xB43FD9, 0xBA9851},  // 4
    StereoLinkRow{"RMS Time", "Input", 0x01DC93, 0x020BCD, 0x7C82B9},  // 5
    StereoLinkRow{"Feed Mix", "Input", 0x8F62A3, 0x8F5F7D, 0xA2F227},  // 6
    StereoLinkRow{"Threshold", "Dynamics", 0xB4E548, 0xB4C8F2, 0x16D29C},  // 7
    StereoLinkRow{"GC Input", "Dynamics", 0x6ED5BE, 0x6EE57C, 0x90AD08},  // 8
    StereoLinkRow{"Up/Down", "Dynamics", 0xE2BE0A, 0xE2C130, 0x509250},  // 9
    StereoLinkRow{"Ratio", "Dynamics", 0xFE2ECF, 0xFE1F11, 0x42EFC9},  // 10
    StereoLinkRow{"Ratio Pol", "Dynamics", 0x7EB59E, 0x7EC55C, 0x2289A2},  // 11
    StereoLinkRow{"Exp/Comp", "Dynamics", 0x430E29, 0x4304B7, 0x71EEEF},  // 12
    StereoLinkRow{"Knee dB", "Dynamics", 0x0B500A, 0x0B5330, 0xEFE298},  // 13
    StereoLinkRow{"Knee Mode", "Dynamics", 0x10C13B, 0x10A4E5, 0xEF1F11},  // 14
    StereoLinkRow{"Auto Knee", "Dynamics", 0x1921D5, 0x190BCB, 0x07CC89},  // 15
    StereoLinkRow{"Attack", "Envelope", 0x394BBF, 0x396E61, 0xDEB41F},  // 16
    StereoLinkRow{"Attack Mode", "Envelope", 0x43904E, 0x436DAC, 0xA5E44C},  // 17
    StereoLinkRow{"Release", "Envelope", 0x997FD4, 0x9956E6, 0x6F09EE},  // 18
    StereoLinkRow{"Release Mode", "Envelope", 0xF0E46F, 0xF0D4B1, 0x647337},  // 19
    StereoLinkRow{"Auto Attack", "Envelope", 0x8B3D00, 0x8B6C3A, 0x5C7E42},  // 20
    StereoLinkRow{"Auto Release", "Envelope", 0xEA8743, 0xEA841D, 0x55CBA7},  // 21
    StereoLinkRow{"Output Gain", "Output", 0xFD7AEA, 0xFD7E10, 0x738D02},  // 22
    StereoLinkRow{"Out Gain Mode", "Output", 0x34A09B, 0x348445, 0x2FF38B},  // 23
    StereoLinkRow{"Stereo CV", "Output", 0x1A21FE, 0x1A31BC, 0x3635A0},  // 24
    StereoLinkRow{"Warm Gain", "Output", 0x043F56, 0x0435E4, 0x4F8976},  // 25
    StereoLinkRow{"Warm Mode", "Output", 0x1F6F61, 0x1F4CBF, 0x3366D3},  // 26
    StereoLinkRow{"Warm Blend", "Output", 0xC9EF6B, 0xCA0575, 0x50D1FB},  // 27
    StereoLinkRow{"Diff Mix", "Output", 0xAD80BC, 0xAD70FE, 0x18F164},  // 28
    StereoLinkRow{"Diff Mode", "Output", 0xAE8208, 0xAE65B2, 0x202C76},  // 29
    StereoLinkRow{"Wet Gain", "Output", 0xF98C4D, 0xF95D13, 0x2AB3EF},  // 30
    StereoLinkRow{"Feedback Mode", "Feedback Delay", 0x7B0B87, 0x7AE299, 0xB768D5},  // 31
    StereoLinkRow{"Feedback Auto Mod", "Feedback Delay", 0x682A7C, 0x681ABE, 0xDA80CA},  // 32
    StereoLinkRow{"Feedback Sync", "Feedback Delay", 0x8C7FAF, 0x8C6FF1, 0x8B3AED},  // 33
    StereoLinkRow{"Feedback Sync Mode", "Feedback Delay", 0xA75425, 0xA7707B, 0xD583BD},  // 34
    StereoLinkRow{"Feedback Division", "Feedback Delay", 0x1D053F, 0x1D27E1, 0x3591B9},  // 35
    StereoLinkRow{"Feedback Pitch Note", "Feedback Delay", 0xB0DDDC, 0xB0CE1E, 0xAAB4CC},  // 36
    StereoLinkRow{"Feedback Delay Time", "Feedback Delay", 0xD3867C, 0xD376BE, 0x01D964},  // 37
    StereoLinkRow{"Feedback Pitch", "Feedback Delay", 0xC2EBCB, 0xC301D5, 0x871E31},  // 38
    StereoLinkRow{"Filter Mod Mode", "Filter Mod", 0xD17BD6, 0xD17264, 0x48181A},  // 39
    StereoLinkRow{"Filter Mod Amount", "Filter Mod", 0xA5913E, 0xA5A0FC, 0x3D17A8},  // 40
}};
// clang-format on

// [any-thread] The first row whose left, right or link id is `id`, or null.
const StereoLinkRow* find_link_row(std::span<const StereoLinkRow> rows, std::uint32_t id) noexcept;

}  // namespace parvolent::gui
