#pragma once
// The one description of the processor's 132 parameters. Everything else is
// derived from the rows below: the parameter objects of ParvolentParams, their
// descriptors, the declaration order and the id lookup. An id is bound to its
// identifier at compile time (the low 24 bits of its 32-bit FNV-1a hash), so
// an id, a range and a name cannot drift apart.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "plarn/params/float_param.hpp"
#include "plarn/params/param_info.hpp"
#include "plugins/parvolent/lib/param_enums.hpp"
#include "tolvane/dsp/division.hpp"
#include "tolvane/dsp/pitch_note.hpp"

// Left/right pairs, one row per control of the two mirrored modules, in pair order.
// Columns: member (its identifiers add "_l" and "_r", its link switch prefixes
// "link_"), name stem (the names add " L" and " R"), id L, id R, link switch name,
// link switch id; then by kind:
//   FLOAT: range (Linear or Logarithmic), min, max, default, unit, smoothing (Exponential or None)
//   ENUM:  enumeration type, default index
//   BOOL:  default (0 or 1)
// Units are those of TableUnit below.
#define PARVOLENT_PAIRS(FLOAT, ENUM, BOOL)                                                                             \
    FLOAT(input_gain_db, "Input Gain", 0x2D31A9, 0x2D2837, "Link Input Gain", 0xCE0677, Linear, -10, 10, 0, Decibels, Exponential) \
    ENUM(filter_function, "Filter Function", 0x5BF693, 0x5C25CD, "Link Filter Func", 0x97A77D, parvolent::FilterFunction, 2) \
    ENUM(filter_response, "Filter Response", 0xF2C95C, 0xF2B99E, "Link Filter Resp", 0xFE8D62, parvolent::FilterResponse, 0) \
    FLOAT(filter_freq_hz, "Filter Freq", 0xB35706, 0xB37FF4, "Link Filter Freq", 0xE15772, Logarithmic, 20, 20000, 20, Hertz, None) \
    ENUM(filter_note, "Filter Note", 0xB468C7, 0xB43FD9, "Link Filter Note", 0xBA9851, tolvane::dsp::FilterPitchNote, 57) \
    FLOAT(rms_time_ms, "RMS Time", 0x01DC93, 0x020BCD, "Link RMS Time", 0x7C82B9, Logarithmic, 2, 2000, 300, Milliseconds, Exponential) \
    FLOAT(feed_mix_pct, "Feed Mix", 0x8F62A3, 0x8F5F7D, "Link Feed Mix", 0xA2F227, Linear, 0, 1, 1, Percent, Exponential) \
    FLOAT(threshold_db, "Threshold", 0xB4E548, 0xB4C8F2, "Link Threshold", 0x16D29C, Linear, -60, 0, -30, Decibels, Exponential) \
    ENUM(gain_computer_input, "Gain Computer Input", 0x6ED5BE, 0x6EE57C, "Link GC Input", 0x90AD08, parvolent::GainComputerInput, 0) \
    ENUM(upward_downward, "Upward Downward", 0xE2BE0A, 0xE2C130, "Link Up/Down", 0x509250, parvolent::UpwardDownward, 1) \
    FLOAT(ratio_pct, "Ratio", 0xFE2ECF, 0xFE1F11, "Link Ratio", 0x42EFC9, Linear, 0, 1, 0.75, None, Exponential) \
    ENUM(ratio_polarity, "Ratio Polarity", 0x7EB59E, 0x7EC55C, "Link Ratio Pol", 0x2289A2, parvolent::RatioPolarity, 0) \
    ENUM(expand_compress, "Expand Compress", 0x430E29, 0x4304B7, "Link Exp/Comp", 0x71EEEF, parvolent::ExpandCompress, 1) \
    FLOAT(knee_db, "Soft Knee", 0x0B500A, 0x0B5330, "Link Knee dB", 0xEFE298, Linear, 0, 60, 48, Decibels, Exponential) \
    ENUM(knee_mode, "Knee Mode", 0x10C13B, 0x10A4E5, "Link Knee Mode", 0xEF1F11, parvolent::KneeMode, 0) \
    FLOAT(auto_knee_time_s, "Auto Knee Smooth", 0x1921D5, 0x190BCB, "Link Auto Knee", 0x07CC89, Logarithmic, 0.2, 20, 2, Seconds, Exponential) \
    FLOAT(attack_time_ms, "Attack", 0x394BBF, 0x396E61, "Link Attack", 0xDEB41F, Logarithmic, 0.2, 200, 20, Milliseconds, Exponential) \
    ENUM(attack_mode, "Attack Mode", 0x43904E, 0x436DAC, "Link Attack Mode", 0xA5E44C, parvolent::TimeMode, 1) \
    FLOAT(release_time_ms, "Release", 0x997FD4, 0x9956E6, "Link Release", 0x6F09EE, Logarithmic, 2, 2000, 200, Milliseconds, Exponential) \
    ENUM(release_mode, "Release Mode", 0xF0E46F, 0xF0D4B1, "Link Release Mode", 0x647337, parvolent::TimeMode, 1) \
    FLOAT(auto_attack_pct, "Auto Attack", 0x8B3D00, 0x8B6C3A, "Link Auto Attack", 0x5C7E42, Linear, 0, 1, 0, Percent, Exponential) \
    FLOAT(auto_release_pct, "Auto Release", 0xEA8743, 0xEA841D, "Link Auto Release", 0x55CBA7, Linear, 0, 1, 0, Percent, Exponential) \
    FLOAT(output_gain_db, "Output Gain", 0xFD7AEA, 0xFD7E10, "Link Output Gain", 0x738D02, Linear, 0, 60, 48, Decibels, Exponential) \
    ENUM(output_gain_mode, "Output Gain Mode", 0x34A09B, 0x348445, "Link Out Gain Mode", 0x2FF38B, parvolent::OutputGainMode, 1) \
    ENUM(stereo_mode, "Stereo Mode", 0x1A21FE, 0x1A31BC, "Link Stereo CV", 0x3635A0, parvolent::StereoMode, 0) \
    FLOAT(warm_gain_db, "Warm Gain", 0x043F56, 0x0435E4, "Link Warm Gain", 0x4F8976, Linear, 0, 30, 6, Decibels, Exponential) \
    ENUM(warm_mode, "Warm Mode", 0x1F6F61, 0x1F4CBF, "Link Warm Mode", 0x3366D3, parvolent::WarmMode, 2) \
    ENUM(warm_blend, "Warm Blend", 0xC9EF6B, 0xCA0575, "Link Warm Blend", 0x50D1FB, parvolent::WarmBlend, 0) \
    FLOAT(diff_mix_pct, "Diff Mix", 0xAD80BC, 0xAD70FE, "Link Diff Mix", 0x18F164, Linear, -1, 1, 0.5, Percent, Exponential) \
    ENUM(diff_mix_mode, "Diff Mix Mode", 0xAE8208, 0xAE65B2, "Link Diff Mode", 0x202C76, parvolent::DiffMixMode, 2) \
    FLOAT(wet_gain_db, "Wet Gain", 0xF98C4D, 0xF95D13, "Link Wet Gain", 0x2AB3EF, Linear, -45, 0, 0, Decibels, Exponential) \
    ENUM(feedback_delay_mode, "Feedback Delay Mode", 0x7B0B87, 0x7AE299, "Link Feedback Delay Mode", 0xB768D5, parvolent::ModulationSource, 0) \
    FLOAT(feedback_auto_mod_pct, "Feedback Auto Mod", 0x682A7C, 0x681ABE, "Link Feedback Auto Mod", 0xDA80CA, Linear, -100, 100, 0, PercentNumber, None) \
    BOOL(feedback_delay_sync, "Feedback Delay Sync", 0x8C7FAF, 0x8C6FF1, "Link Feedback Delay Sync", 0x8B3AED, 0) \
    ENUM(feedback_delay_sync_mode, "Feedback Delay Sync Mode", 0xA75425, 0xA7707B, "Link Feedback Delay Sync Mode", 0xD583BD, parvolent::DelaySyncMode, 0) \
    FLOAT(feedback_delay_time_ms, "Feedback Delay Time", 0xD3867C, 0xD376BE, "Link Feedback Delay Time ms", 0x01D964, Logarithmic, 0.2, 2000, 20, Milliseconds, Exponential) \
    ENUM(feedback_delay_division, "Feedback Division", 0x1D053F, 0x1D27E1, "Link Feedback Delay Time Div", 0x3591B9, tolvane::dsp::BeatDivision, 15) \
    ENUM(feedback_delay_pitch, "Feedback Delay Pitch", 0xB0DDDC, 0xB0CE1E, "Link Feedback Delay Pitch Note", 0xAAB4CC, tolvane::dsp::DelayPitchNote, 48) \
    FLOAT(feedback_pitch_amount, "Feedback Pitch Shift", 0xC2EBCB, 0xC301D5, "Link Feedback Delay Pitch Shift", 0x871E31, Linear, 0, 100, 100, PercentNumber, None) \
    ENUM(filter_freq_mod_mode, "Filter Freq Mod Mode", 0xD17BD6, 0xD17264, "Link Filter Freq Mod Mode", 0x48181A, parvolent::ModulationSource, 0) \
    FLOAT(filter_freq_mod_pct, "Filter Freq Mod", 0xA5913E, 0xA5A0FC, "Link Filter Freq Mod Amount", 0x3D17A8, Linear, -100, 100, 0, PercentNumber, None)

// Global settings declared right after the pairs (positions 82..84).
// Columns: member (= identifier), name, id; then by kind as for the pairs.
#define PARVOLENT_GLOBALS_FRONT(FLOAT, ENUM, BOOL)                                  \
    ENUM(routing_mode, "Stereo Routing", 0xC36069, parvolent::StereoRouting, 0)          \
    ENUM(sidechain_feed_source, "Sidechain Feed", 0xE1D7C8, parvolent::SidechainFeed, 0) \
    ENUM(stereo_link_mode, "Stereo Link", 0xF4DFCC, parvolent::StereoLinkMode, 0)

// Global settings declared after the link switches (positions 126..131).
#define PARVOLENT_GLOBALS_BACK(FLOAT, ENUM, BOOL)                                                \
    BOOL(dc_coupling, "DC Coupling", 0x33859E, 0)                                                      \
    ENUM(lookahead, "Lookahead", 0x1D2113, parvolent::LookaheadTime, 0)                                \
    BOOL(filter_pitch_track, "Filter Pitch Track", 0xF243F2, 0)                                        \
    FLOAT(master_tuning_hz, "Master Tuning", 0x324CC8, Linear, 400, 480, 440, Hertz, None)             \
    ENUM(oversampling, "Oversampling", 0x6F1CD6, parvolent::OversamplingFactor, 0)                     \
    ENUM(oversampling_quality, "Oversampling Quality", 0xFFE0C0, parvolent::OversamplingQuality, 1)

namespace parvolent {

enum class ParamKind : std::uint8_t { Float, Enum, Bool };
enum class RangeShape : std::uint8_t { Linear, Logarithmic };

// Display units of the table. PercentNumber is a value already in percent
// (-100..100): hosts see the percent unit code, but the text must not scale it
// by 100 as the percent unit's generic text does.
enum class TableUnit : std::uint8_t { None, Decibels, Hertz, Milliseconds, Seconds, Percent, PercentNumber };

// [any-thread] The unit code hosts and stored descriptors carry.
constexpr plarn::ParamUnit host_unit(TableUnit u) noexcept {
    switch (u) {
        case TableUnit::None: return plarn::ParamUnit::None;
        case TableUnit::Decibels: return plarn::ParamUnit::Decibels;
        case TableUnit::Hertz: return plarn::ParamUnit::Hertz;
        case TableUnit::Milliseconds: return plarn::ParamUnit::Milliseconds;
        case TableUnit::Seconds: return plarn::ParamUnit::Seconds;
        case TableUnit::Percent:
        case TableUnit::PercentNumber: return plarn::ParamUnit::Percent;
    }
    return plarn::ParamUnit::None;
}

// [any-thread] 32-bit FNV-1a over the bytes of `text`.
constexpr std::uint32_t fnv1a32(std::string_view text) noexcept {
    std::uint32_t h = 0x811C9DC5u;
    for (const char c : text) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 0x01000193u;
    }
    return h;
}

// [any-thread] The id rule every parameter obeys.
constexpr std::uint32_t param_id_for(std::string_view identifier) noexcept {
    return fnv1a32(identifier) & 0x00FFFFFFu;
}

// A text assembled at compile time (stem plus " L", member plus "_r" ...),
// NUL-terminated so it also serves as a C string.
struct TableText {
    std::array<char, 40> chars{};
    std::size_t size = 0;

    constexpr TableText() = default;
    constexpr TableText(std::string_view a, std::string_view b = {}) {
        for (const char c : a) chars[size++] = c;
        for (const char c : b) chars[size++] = c;
        chars[size] = '\0';
    }
    constexpr std::string_view view() const noexcept { return {chars.data(), size}; }
};

using ValueNameFn = std::string_view (*)(std::uint32_t) noexcept;

// One parameter as declared.
struct ParamSpec {
    TableText identifier;
    TableText name;
    std::uint32_t id = 0;
    ParamKind kind = ParamKind::Float;
    // Floats only.
    RangeShape shape = RangeShape::Linear;
    double min = 0.0;
    double max = 0.0;
    TableUnit unit = TableUnit::None;
    plarn::SmoothingStyle smoothing = plarn::SmoothingStyle::None;
    // Plain default: the value, the index, or 0/1.
    double default_plain = 0.0;
    // Enumerations only.
    std::uint32_t value_count = 0;
    ValueNameFn value_name = nullptr;
};

inline constexpr std::size_t kParamCount = 132;
inline constexpr std::size_t kPairCount = 41;
inline constexpr std::size_t kFirstGlobalFront = 82;
inline constexpr std::size_t kFirstLink = 85;
inline constexpr std::size_t kFirstGlobalBack = 126;
inline constexpr std::size_t kMeterCount = 90;
inline constexpr std::uint32_t kFirstMeterId = 0x01000000u;
// Smoothing time of every smoothed float.
inline constexpr double kSmoothingMs = 5.0;

// The two members of a pair. Module A reads side L (array index 0), module B
// side R (array index 1).
enum class Side : std::size_t { L = 0, R = 1 };

#define PARVOLENT_NAME_ENTRY(member, ...) member,
// Pair controls in pair order (k = 0..40).
enum class Pair : std::size_t { PARVOLENT_PAIRS(PARVOLENT_NAME_ENTRY, PARVOLENT_NAME_ENTRY, PARVOLENT_NAME_ENTRY) };
enum class GlobalFront : std::size_t {
    PARVOLENT_GLOBALS_FRONT(PARVOLENT_NAME_ENTRY, PARVOLENT_NAME_ENTRY, PARVOLENT_NAME_ENTRY)
};
enum class GlobalBack : std::size_t {
    PARVOLENT_GLOBALS_BACK(PARVOLENT_NAME_ENTRY, PARVOLENT_NAME_ENTRY, PARVOLENT_NAME_ENTRY)
};
#undef PARVOLENT_NAME_ENTRY

// [any-thread] Declaration positions. Pair k is at 2k (L) and 2k + 1 (R), except
// "Ratio Polarity", whose R member comes first; saved states keep this order.
constexpr std::size_t pair_position(Pair pair, Side side) noexcept {
    const std::size_t k = static_cast<std::size_t>(pair);
    if (pair == Pair::ratio_polarity) return side == Side::L ? 2 * k + 1 : 2 * k;
    return 2 * k + static_cast<std::size_t>(side);
}
// [any-thread] The pair's index k, which also indexes its link switch.
constexpr std::size_t pair_index(Pair pair) noexcept { return static_cast<std::size_t>(pair); }
constexpr std::size_t link_position(Pair pair) noexcept { return kFirstLink + static_cast<std::size_t>(pair); }
constexpr std::size_t global_position(GlobalFront g) noexcept {
    return kFirstGlobalFront + static_cast<std::size_t>(g);
}
constexpr std::size_t global_position(GlobalBack g) noexcept {
    return kFirstGlobalBack + static_cast<std::size_t>(g);
}

namespace table_detail {

constexpr ParamSpec float_spec(TableText identifier, TableText name, std::uint32_t id, RangeShape shape,
                               double min, double max, double def, TableUnit unit,
                               plarn::SmoothingStyle smoothing) {
    ParamSpec s;
    s.identifier = identifier;
    s.name = name;
    s.id = id;
    s.kind = ParamKind::Float;
    s.shape = shape;
    s.min = min;
    s.max = max;
    s.default_plain = def;
    s.unit = unit;
    s.smoothing = smoothing;
    return s;
}

template <class E>
constexpr ParamSpec enum_spec(TableText identifier, TableText name, std::uint32_t id, double def) {
    ParamSpec s;
    s.identifier = identifier;
    s.name = name;
    s.id = id;
    s.kind = ParamKind::Enum;
    s.default_plain = def;
    s.value_count = plarn::ParamEnumTraits<E>::variant_count();
    s.value_name = &plarn::ParamEnumTraits<E>::name;
    return s;
}

constexpr ParamSpec bool_spec(TableText identifier, TableText name, std::uint32_t id, double def) {
    ParamSpec s;
    s.identifier = identifier;
    s.name = name;
    s.id = id;
    s.kind = ParamKind::Bool;
    s.default_plain = def;
    return s;
}

#define PARVOLENT_PAIR_FLOAT(member, stem, id_l, id_r, link_name, link_id, shape, min, max, def, unit, smoothing) \
    put_pair(Pair::member,                                                                                     \
             float_spec({#member, "_l"}, {stem, " L"}, id_l, RangeShape::shape, min, max, def, TableUnit::unit, \
                        plarn::SmoothingStyle::smoothing),                                                     \
             float_spec({#member, "_r"}, {stem, " R"}, id_r, RangeShape::shape, min, max, def, TableUnit::unit, \
                        plarn::SmoothingStyle::smoothing),                                                     \
             {"link_", #member}, link_name, link_id);
#define PARVOLENT_PAIR_ENUM(member, stem, id_l, id_r, link_name, link_id, Type, def)                          \
    put_pair(Pair::member, enum_spec<Type>({#member, "_l"}, {stem, " L"}, id_l, def),                        \
             enum_spec<Type>({#member, "_r"}, {stem, " R"}, id_r, def), {"link_", #member}, link_name, link_id);
#define PARVOLENT_PAIR_BOOL(member, stem, id_l, id_r, link_name, link_id, def)                                \
    put_pair(Pair::member, bool_spec({#member, "_l"}, {stem, " L"}, id_l, def),                              \
             bool_spec({#member, "_r"}, {stem, " R"}, id_r, def), {"link_", #member}, link_name, link_id);
#define PARVOLENT_GLOBAL_FLOAT(member, name, id, shape, min, max, def, unit, smoothing)                        \
    put(global_position(Where::member), float_spec({#member}, {name}, id, RangeShape::shape, min, max, def,  \
                                                   TableUnit::unit, plarn::SmoothingStyle::smoothing));
#define PARVOLENT_GLOBAL_ENUM(member, name, id, Type, def) \
    put(global_position(Where::member), enum_spec<Type>({#member}, {name}, id, def));
#define PARVOLENT_GLOBAL_BOOL(member, name, id, def) \
    put(global_position(Where::member), bool_spec({#member}, {name}, id, def));

struct TableBuilder {
    std::array<ParamSpec, kParamCount> specs{};
    std::array<bool, kParamCount> filled{};
    bool clash = false;

    constexpr void put(std::size_t position, const ParamSpec& spec) {
        if (position >= kParamCount || filled[position]) {
            clash = true;
            return;
        }
        specs[position] = spec;
        filled[position] = true;
    }
    constexpr void put_pair(Pair pair, const ParamSpec& l, const ParamSpec& r, TableText link_identifier,
                            std::string_view link_name, std::uint32_t link_id) {
        put(pair_position(pair, Side::L), l);
        put(pair_position(pair, Side::R), r);
        // Link switches are on by default: a fresh editor moves both sides together.
        put(link_position(pair), bool_spec(link_identifier, {link_name}, link_id, 1.0));
    }

    constexpr void build() {
        PARVOLENT_PAIRS(PARVOLENT_PAIR_FLOAT, PARVOLENT_PAIR_ENUM, PARVOLENT_PAIR_BOOL)
        {
            using Where = GlobalFront;
            PARVOLENT_GLOBALS_FRONT(PARVOLENT_GLOBAL_FLOAT, PARVOLENT_GLOBAL_ENUM, PARVOLENT_GLOBAL_BOOL)
        }
        {
            using Where = GlobalBack;
            PARVOLENT_GLOBALS_BACK(PARVOLENT_GLOBAL_FLOAT, PARVOLENT_GLOBAL_ENUM, PARVOLENT_GLOBAL_BOOL)
        }
    }
};

#undef PARVOLENT_PAIR_FLOAT
#undef PARVOLENT_PAIR_ENUM
#undef PARVOLENT_PAIR_BOOL
#undef PARVOLENT_GLOBAL_FLOAT
#undef PARVOLENT_GLOBAL_ENUM
#undef PARVOLENT_GLOBAL_BOOL

constexpr TableBuilder build_table() {
    TableBuilder b;
    b.build();
    return b;
}

inline constexpr TableBuilder kBuilt = build_table();

constexpr bool every_position_once() {
    if (kBuilt.clash) return false;
    for (const bool f : kBuilt.filled)
        if (!f) return false;
    return true;
}

constexpr bool ids_follow_the_rule() {
    for (const ParamSpec& s : kBuilt.specs)
        if (s.id != param_id_for(s.identifier.view())) return false;
    return true;
}

constexpr bool ids_unique_and_outside_meters() {
    for (std::size_t i = 0; i < kParamCount; ++i) {
        const std::uint32_t id = kBuilt.specs[i].id;
        if (id >= kFirstMeterId && id < kFirstMeterId + kMeterCount) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (kBuilt.specs[j].id == id) return false;
    }
    return true;
}

constexpr bool defaults_valid() {
    for (const ParamSpec& s : kBuilt.specs) {
        switch (s.kind) {
            case ParamKind::Float:
                if (!(s.min < s.max) || s.default_plain < s.min || s.default_plain > s.max) return false;
                if (s.shape == RangeShape::Logarithmic && !(s.min > 0.0)) return false;
                break;
            case ParamKind::Enum:
                if (s.default_plain < 0.0 || s.default_plain >= static_cast<double>(s.value_count) ||
                    s.default_plain != static_cast<double>(static_cast<std::uint32_t>(s.default_plain)))
                    return false;
                break;
            case ParamKind::Bool:
                if (s.default_plain != 0.0 && s.default_plain != 1.0) return false;
                break;
        }
    }
    return true;
}

static_assert(every_position_once(), "every declaration position holds exactly one parameter");
static_assert(ids_follow_the_rule(), "a tabled id differs from the FNV-1a rule for its identifier");
static_assert(ids_unique_and_outside_meters(), "parameter ids must be unique and outside the meter ids");
static_assert(defaults_valid(), "a tabled default lies outside its range");

}  // namespace table_detail

// The 132 parameters in declaration order.
inline constexpr const std::array<ParamSpec, kParamCount>& kParamTable = table_detail::kBuilt.specs;

// The ids in declaration order.
inline constexpr std::array<std::uint32_t, kParamCount> kParamIds = [] {
    std::array<std::uint32_t, kParamCount> ids{};
    for (std::size_t i = 0; i < kParamCount; ++i) ids[i] = kParamTable[i].id;
    return ids;
}();

inline constexpr std::array<std::uint32_t, kMeterCount> kMeterIds = [] {
    std::array<std::uint32_t, kMeterCount> ids{};
    for (std::size_t i = 0; i < kMeterCount; ++i) ids[i] = kFirstMeterId + static_cast<std::uint32_t>(i);
    return ids;
}();

namespace table_detail {

// The id lookup: an open-addressed table of declaration positions, built at compile
// time (nothing at run time). Hosts' automation looks ids up for every change event,
// and a scan of the ids took a few dozen comparisons each.
inline constexpr std::size_t kPositionSlots = 1024;  // a power of two, about eight per parameter
inline constexpr std::uint32_t kPositionShift = 32 - 10;
static_assert(kPositionSlots == std::size_t{1} << (32 - kPositionShift) && kPositionSlots >= 2 * kParamCount);

constexpr std::size_t position_slot(std::uint32_t id) noexcept {
    return static_cast<std::size_t>(static_cast<std::uint32_t>(id * 0x61C88647u) >> kPositionShift);
}

// Each slot: 0 when empty, else the position + 1; an id sits at its slot or after it.
inline constexpr std::array<std::uint16_t, kPositionSlots> kPositionTable = [] {
    std::array<std::uint16_t, kPositionSlots> table{};
    for (std::size_t i = 0; i < kParamCount; ++i) {
        std::size_t slot = position_slot(kParamIds[i]);
        while (table[slot] != 0) slot = (slot + 1) & (kPositionSlots - 1);
        table[slot] = static_cast<std::uint16_t>(i + 1);
    }
    return table;
}();

// The longest run of occupied slots: what a lookup of an id not in the set walks.
constexpr std::size_t longest_run() noexcept {
    std::size_t longest = 0;
    for (std::size_t start = 0; start < kPositionSlots; ++start) {
        std::size_t run = 0;
        while (run < kPositionSlots && kPositionTable[(start + run) & (kPositionSlots - 1)] != 0) ++run;
        longest = run > longest ? run : longest;
    }
    return longest;
}
static_assert(longest_run() <= 4, "the id table's hash crowds the slots; pick another multiplier");

}  // namespace table_detail

// [any-thread] Declaration position of the parameter with `id`, none for an id not in
// the set.
constexpr std::optional<std::size_t> param_position(std::uint32_t id) noexcept {
    using namespace table_detail;
    for (std::size_t slot = position_slot(id);; slot = (slot + 1) & (kPositionSlots - 1)) {
        const std::uint16_t entry = kPositionTable[slot];
        if (entry == 0) return std::nullopt;
        if (kParamIds[entry - 1] == id) return static_cast<std::size_t>(entry - 1);
    }
}

}  // namespace parvolent
