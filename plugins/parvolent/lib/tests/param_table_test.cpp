/*
 * Pins the parameter table as hosts see it: ids, order, ranges, defaults, units and value texts.
 * The expected numbers are written out by hand, so a change to the table or to the hashing fails
 * here even when the table and the parameter set still agree with each other. Most tests build a
 * fresh ParvolentParams and compare its infos or texts with literals; the lookup test instead
 * compares param_position with a plain scan. Display names lead to ids through id_of.
 */
#include "plugins/parvolent/lib/param_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plugins/parvolent/lib/parvolent_params.hpp"
#include "plugins/parvolent/lib/tests/param_lookup.hpp"

namespace {

using parvolent::ParvolentParams;
using parvolent::testing::id_of;
using plarn::ParamInfo;
using plarn::ParamUnit;
using plarn::ValueKind;

TEST(ParamTable, Fnv1aMatchesReferenceVectors) {
    EXPECT_EQ(parvolent::fnv1a32(""), 0x811C9DC5u);
    EXPECT_EQ(parvolent::fnv1a32("a"), 0xE40C292Cu);
    EXPECT_EQ(parvolent::fnv1a32("foobar"), 0xBF9CF968u);
    // These literals depend on the identifier strings alone. The next test derives its expected
    // ids from param_id_for, so it would not notice a change in that function; this one does.
    EXPECT_EQ(parvolent::param_id_for("dc_coupling"), 0x33859Eu);
    EXPECT_EQ(parvolent::param_id_for("lookahead"), 0x1D2113u);
    EXPECT_EQ(parvolent::param_id_for("routing_mode"), 0xC36069u);
    EXPECT_EQ(parvolent::param_id_for("ratio_polarity_r"), 0x7EC55Cu);
}

TEST(ParamTable, EveryIdFollowsTheRuleAndIsUnique) {
    const auto params = std::make_shared<ParvolentParams>();
    const std::vector<ParamInfo> infos = params->param_infos();
    // Stops the test on a wrong count, because the loop below uses the same index into the table.
    ASSERT_EQ(infos.size(), 132u);
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const parvolent::ParamSpec& spec = parvolent::kParamTable[i];
        // The infos come from the member objects and the spec from the table, so a member visited
        // at the wrong position shows up here as a name mismatch.
        EXPECT_EQ(infos[i].name, spec.name.view());
        EXPECT_EQ(infos[i].id, parvolent::param_id_for(spec.identifier.view())) << spec.identifier.view();
        // Parameter ids fit in 24 bits, which leaves the values from 0x01000000 up free for other
        // uses.
        EXPECT_LT(infos[i].id, 0x01000000u) << infos[i].name;
        // The second part of the insert result is false when the id was already in the set.
        EXPECT_TRUE(seen.insert(infos[i].id).second) << "duplicate id of " << infos[i].name;
    }
    // Runs after the loop, when seen holds all parameter ids, so a meter id equal to any of them
    // is caught.
    for (const std::uint32_t m : params->meter_ids()) EXPECT_EQ(seen.count(m), 0u) << m;
}

TEST(ParamTable, IdLookupAgreesWithAScanOfTheIds) {
    // The slow but obvious reference: the first position holding the id, or nothing.
    auto scan = [](std::uint32_t id) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < parvolent::kParamCount; ++i)
            if (parvolent::kParamIds[i] == id) return i;
        return std::nullopt;
    };
    for (std::size_t i = 0; i < parvolent::kParamCount; ++i) {
        // Every id must lead back to its own position, which also rules out two positions sharing
        // one id.
        EXPECT_EQ(parvolent::param_position(parvolent::kParamIds[i]), std::optional<std::size_t>{i});
    }
    // Ids next to the set's, the meter ids, the ends of the range and a spread of
    // others: none of them is found unless a scan finds it too.
    std::vector<std::uint32_t> probes = {0u, 1u, 0x00FFFFFFu, 0x01000000u, 0xFFFFFFFFu};
    for (const std::uint32_t id : parvolent::kParamIds) {
        // Three neighbours on each side of 132 ids give 792 near misses, aimed at a lookup that
        // compares too loosely. Some may be real ids, which is why the scan decides what is
        // expected.
        for (std::uint32_t d = 1; d <= 3; ++d) {
            probes.push_back(id + d);
            probes.push_back(id - d);
        }
    }
    for (std::uint32_t m = 0; m < 256; ++m) probes.push_back(0x01000000u + m);
    // A fixed seed makes the sequence the same on every run, so a failing id can be reproduced.
    std::uint32_t x = 12345u;
    for (int k = 0; k < 100000; ++k) {
        // A linear congruential step; the unsigned overflow wraps modulo 2^32 by definition and is
        // part of the generator.
        x = x * 1664525u + 1013904223u;
        // Even steps drop the low 8 bits and so stay within the 24-bit range of parameter ids; odd
        // steps keep the full 32 bits.
        probes.push_back(x >> (k % 2 == 0 ? 8 : 0));
    }
    // Asserts rather than expects, so a broken lookup reports its first bad id instead of
    // thousands.
    for (const std::uint32_t id : probes) ASSERT_EQ(parvolent::param_position(id), scan(id)) << id;
}

// Fixes the layout of the position index: 41 pairs fill 0 to 81, three globals 82 to 84, the 41
// link switches 85 to 125 and six more globals 126 to 131.
TEST(ParamTable, DeclarationOrder) {
    const std::vector<ParamInfo> infos = std::make_shared<ParvolentParams>()->param_infos();
    ASSERT_EQ(infos.size(), 132u);
    EXPECT_EQ(infos[0].name, "Input Gain L");
    EXPECT_EQ(infos[0].id, 0x2D31A9u);
    EXPECT_EQ(infos[1].name, "Input Gain R");
    EXPECT_EQ(infos[21].name, "Ratio R");
    // The one pair with R ahead of L. Code that assumed L at every even position would swap its
    // sides.
    EXPECT_EQ(infos[22].name, "Ratio Polarity R");
    EXPECT_EQ(infos[23].name, "Ratio Polarity L");
    EXPECT_EQ(infos[24].name, "Expand Compress L");
    EXPECT_EQ(infos[81].name, "Filter Freq Mod R");
    EXPECT_EQ(infos[82].name, "Stereo Routing");
    EXPECT_EQ(infos[83].name, "Sidechain Feed");
    EXPECT_EQ(infos[84].name, "Stereo Link");
    EXPECT_EQ(infos[85].name, "Link Input Gain");
    EXPECT_EQ(infos[125].name, "Link Filter Freq Mod Amount");
    EXPECT_EQ(infos[126].name, "DC Coupling");
    EXPECT_EQ(infos[129].name, "Master Tuning");
    EXPECT_EQ(infos[131].name, "Oversampling Quality");
    EXPECT_EQ(infos[131].id, 0xFFE0C0u);
    EXPECT_EQ(infos[131].default_plain, 1.0);

    // Pairs interleave L and R (R first only for "Ratio Polarity"); links follow in pair order.
    for (std::size_t k = 0; k < 41; ++k) {
        const std::string& a = infos[2 * k].name;
        const std::string& b = infos[2 * k + 1].name;
        // Pair 11 covers positions 22 and 23, the Ratio Polarity pair.
        const std::string first = k == 11 ? " R" : " L";
        const std::string second = k == 11 ? " L" : " R";
        EXPECT_EQ(a.substr(a.size() - 2), first) << a;
        EXPECT_EQ(b.substr(b.size() - 2), second) << b;
        // With the two-character side suffix cut off, both names of a pair must be the same.
        EXPECT_EQ(a.substr(0, a.size() - 2), b.substr(0, b.size() - 2));
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. The rest is not compared, because link names may differ from their pair's: "Link
        // Ratio Pol" belongs to "Ratio Polarity".
        EXPECT_EQ(infos[85 + k].name.rfind("Link ", 0), 0u) << infos[85 + k].name;
    }
}

TEST(ParamTable, SharedDescriptorValues) {
    std::size_t floats = 0, enums = 0, bools = 0;
    for (const ParamInfo& info : std::make_shared<ParvolentParams>()->param_infos()) {
        // The automatable and sample-accurate flags together, the same for every parameter.
        EXPECT_EQ(info.flags, 0x11u) << info.name;
        EXPECT_EQ(info.short_name, info.name);
        EXPECT_TRUE(info.unit_label.empty()) << info.name;
        EXPECT_FALSE(info.midi_channel.has_value()) << info.name;
        EXPECT_EQ(info.midi_binding_kind_code(), 255) << info.name;
        switch (info.value_kind) {
            case ValueKind::Float:
                ++floats;
                EXPECT_TRUE(info.range.kind_number() == 0 || info.range.kind_number() == 1) << info.name;
                break;
            case ValueKind::Enum:
                ++enums;
                EXPECT_EQ(info.range.kind_number(), 5u) << info.name;
                EXPECT_EQ(info.unit, ParamUnit::None) << info.name;
                break;
            case ValueKind::Bool:
                ++bools;
                // A boolean has an integer range but its own value kind, so the two are checked
                // separately.
                EXPECT_EQ(info.range, plarn::ParamRange(plarn::ParamRange::Integer{0, 1})) << info.name;
                EXPECT_EQ(info.unit, ParamUnit::None) << info.name;
                break;
            // No parameter may report the Integer value kind, even though booleans use an integer
            // range.
            case ValueKind::Integer: ADD_FAILURE() << info.name; break;
        }
    }
    // Twenty float pairs and Master Tuning.
    EXPECT_EQ(floats, 41u);
    // Twenty enumeration pairs and six globals: routing, sidechain feed, stereo link, lookahead,
    // oversampling and its quality.
    EXPECT_EQ(enums, 46u);
    // The 41 link switches, the Feedback Delay Sync pair, DC Coupling and Filter Pitch Track.
    EXPECT_EQ(bools, 45u);
}

// Descriptor, fresh plain and normalised value, and the text of the default.
struct Row {
    // The display name, which is also the key for finding the id.
    const char* name;
    std::uint32_t id;
    ValueKind kind;
    int range_kind;  // 0 Linear, 1 Logarithmic, 4 Integer, 5 Enum
    double min;
    double max;
    double default_plain;
    // Where the default sits between min and max on the parameter's own scale, so a logarithmic
    // range measures it in ratios.
    double default_normalized;
    ParamUnit unit;
    plarn::SmoothingStyle smoothing;  // floats only
    const char* default_text;
};

TEST(ParamTable, ParametersRangesDefaultsAndTexts) {
    using S = plarn::SmoothingStyle;
    const ValueKind F = ValueKind::Float, E = ValueKind::Enum, B = ValueKind::Bool;
    // The pairs are sampled by one side each, while all nine globals have a row. For a logarithmic
    // row the normalised default is ln(default/min) / ln(max/min): Attack R gives ln(100) /
    // ln(1000), which is 2/3. A linear row uses plain distance: Ratio L gives 0.75 of the way from
    // 0 to 1.
    const Row rows[] = {
        {"Input Gain L", 0x2D31A9, F, 0, -10, 10, 0, 0.5, ParamUnit::Decibels, S::Exponential, "0.0 dB"},
        {"Input Gain R", 0x2D2837, F, 0, -10, 10, 0, 0.5, ParamUnit::Decibels, S::Exponential, "0.0 dB"},
        {"Filter Function L", 0x5BF693, E, 5, 0, 2, 2, 1.0, ParamUnit::None, S::None, "Sidechain"},
        {"Filter Freq R", 0xB37FF4, F, 1, 20, 20000, 20, 0.0, ParamUnit::Hertz, S::None, "20 Hz"},
        {"Filter Note L", 0xB468C7, E, 5, 0, 123, 57, 57.0 / 123.0, ParamUnit::None, S::None, "A4"},
        {"RMS Time L", 0x01DC93, F, 1, 2, 2000, 300, 0.7253637530185604, ParamUnit::Milliseconds, S::Exponential, "300.0 ms"},
        {"Feed Mix R", 0x8F5F7D, F, 0, 0, 1, 1, 1.0, ParamUnit::Percent, S::Exponential, "100%"},
        {"Threshold L", 0xB4E548, F, 0, -60, 0, -30, 0.5, ParamUnit::Decibels, S::Exponential, "-30.0 dB"},
        {"Upward Downward R", 0xE2C130, E, 5, 0, 1, 1, 1.0, ParamUnit::None, S::None, "Downward"},
        {"Ratio L", 0xFE2ECF, F, 0, 0, 1, 0.75, 0.75, ParamUnit::None, S::Exponential, "0.75"},
        {"Ratio Polarity R", 0x7EC55C, E, 5, 0, 1, 0, 0.0, ParamUnit::None, S::None, "Positive"},
        {"Soft Knee R", 0x0B5330, F, 0, 0, 60, 48, 0.8, ParamUnit::Decibels, S::Exponential, "48.0 dB"},
        {"Auto Knee Smooth L", 0x1921D5, F, 1, 0.2, 20, 2, 0.5, ParamUnit::Seconds, S::Exponential, "2.00 s"},
        {"Attack R", 0x396E61, F, 1, 0.2, 200, 20, 2.0 / 3.0, ParamUnit::Milliseconds, S::Exponential, "20.0 ms"},
        {"Release Mode L", 0xF0E46F, E, 5, 0, 2, 1, 0.5, ParamUnit::None, S::None, "Active"},
        {"Auto Release R", 0xEA841D, F, 0, 0, 1, 0, 0.0, ParamUnit::Percent, S::Exponential, "0%"},
        {"Output Gain Mode L", 0x34A09B, E, 5, 0, 2, 1, 0.5, ParamUnit::None, S::None, "Auto"},
        {"Warm Mode R", 0x1F4CBF, E, 5, 0, 2, 2, 1.0, ParamUnit::None, S::None, "Clean"},
        {"Diff Mix L", 0xAD80BC, F, 0, -1, 1, 0.5, 0.75, ParamUnit::Percent, S::Exponential, "50%"},
        {"Wet Gain R", 0xF95D13, F, 0, -45, 0, 0, 1.0, ParamUnit::Decibels, S::Exponential, "0.0 dB"},
        {"Feedback Auto Mod L", 0x682A7C, F, 0, -100, 100, 0, 0.5, ParamUnit::Percent, S::None, "0%"},
        {"Feedback Delay Sync R", 0x8C6FF1, B, 4, 0, 1, 0, 0.0, ParamUnit::None, S::None, "Off"},
        {"Feedback Delay Time L", 0xD3867C, F, 1, 0.2, 2000, 20, 0.5, ParamUnit::Milliseconds, S::Exponential, "20.0 ms"},
        {"Feedback Division L", 0x1D053F, E, 5, 0, 148, 15, 15.0 / 148.0, ParamUnit::None, S::None, "1/8"},
        {"Feedback Delay Pitch R", 0xB0CE1E, E, 5, 0, 144, 48, 1.0 / 3.0, ParamUnit::None, S::None, "C4"},
        {"Feedback Pitch Shift R", 0xC301D5, F, 0, 0, 100, 100, 1.0, ParamUnit::Percent, S::None, "100%"},
        {"Filter Freq Mod R", 0xA5A0FC, F, 0, -100, 100, 0, 0.5, ParamUnit::Percent, S::None, "0%"},
        {"Stereo Routing", 0xC36069, E, 5, 0, 1, 0, 0.0, ParamUnit::None, S::None, "Stereo"},
        {"Sidechain Feed", 0xE1D7C8, E, 5, 0, 1, 0, 0.0, ParamUnit::None, S::None, "Wet Out"},
        {"Stereo Link", 0xF4DFCC, E, 5, 0, 2, 0, 0.0, ParamUnit::None, S::None, "Linked"},
        {"Link Input Gain", 0xCE0677, B, 4, 0, 1, 1, 1.0, ParamUnit::None, S::None, "On"},
        {"Link Ratio Pol", 0x2289A2, B, 4, 0, 1, 1, 1.0, ParamUnit::None, S::None, "On"},
        {"Link Filter Freq Mod Amount", 0x3D17A8, B, 4, 0, 1, 1, 1.0, ParamUnit::None, S::None, "On"},
        {"DC Coupling", 0x33859E, B, 4, 0, 1, 0, 0.0, ParamUnit::None, S::None, "Off"},
        {"Lookahead", 0x1D2113, E, 5, 0, 6, 0, 0.0, ParamUnit::None, S::None, "Off"},
        {"Filter Pitch Track", 0xF243F2, B, 4, 0, 1, 0, 0.0, ParamUnit::None, S::None, "Off"},
        {"Master Tuning", 0x324CC8, F, 0, 400, 480, 440, 0.5, ParamUnit::Hertz, S::None, "440 Hz"},
        {"Oversampling", 0x6F1CD6, E, 5, 0, 6, 0, 0.0, ParamUnit::None, S::None, "Off"},
        {"Oversampling Quality", 0xFFE0C0, E, 5, 0, 2, 1, 0.5, ParamUnit::None, S::None, "Standard"},
    };
    const auto params = std::make_shared<ParvolentParams>();
    const std::vector<ParamInfo> infos = params->param_infos();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::uint32_t id = id_of(r.name);
        // id_of gives 0 for an unknown name, so a misspelt row stops here and not in a later
        // check.
        ASSERT_EQ(id, r.id);
        const ParamInfo* info = nullptr;
        // The pointer refers into infos, which must not change while it is in use.
        for (const ParamInfo& i : infos)
            if (i.id == id) info = &i;
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->value_kind, r.kind);
        EXPECT_EQ(info->range.kind_number(), static_cast<std::uint64_t>(r.range_kind));
        // Limits and defaults are carried over from the table without arithmetic, so exact
        // equality is right for them.
        EXPECT_EQ(info->range.min(), r.min);
        EXPECT_EQ(info->range.max(), r.max);
        EXPECT_EQ(info->default_plain, r.default_plain);
        EXPECT_EQ(info->unit, r.unit);
        // Nothing has been written to the set yet, so the current value is still the default. An
        // empty result would compare unequal and fail.
        EXPECT_EQ(params->get_plain(id), r.default_plain);
        ASSERT_TRUE(params->get_normalized(id).has_value());
        // The logarithmic mapping rounds, so the normalised value gets a small tolerance.
        EXPECT_NEAR(*params->get_normalized(id), r.default_normalized, 1e-12);
        EXPECT_EQ(params->format_value(id, r.default_plain), r.default_text);
    }
    // The smoothing style sits on the parameter objects the engine reads.
    EXPECT_EQ(params->input_gain_db[1].style(), plarn::SmoothingStyle::Exponential);
    // The smoothing time shared by the float parameters, in milliseconds.
    EXPECT_EQ(params->input_gain_db[1].smoothing_ms(), 5.0);
    EXPECT_EQ(params->filter_freq_hz[0].style(), plarn::SmoothingStyle::None);
    EXPECT_EQ(params->feedback_auto_mod_pct[0].style(), plarn::SmoothingStyle::None);
    EXPECT_EQ(params->master_tuning_hz.style(), plarn::SmoothingStyle::None);
    EXPECT_EQ(params->release_time_ms[0].style(), plarn::SmoothingStyle::Exponential);
}

// Checks the text of each index, and through the final comparison also the number of values.
TEST(ParamTable, EnumerationValueTexts) {
    struct Labels {
        const char* param;
        std::vector<std::string> names;
    };
    // Names stand in index order. The literal with hex escapes is split in two because an escape
    // takes in every hex digit that follows, and would otherwise swallow the "60d" of "60dB".
    const Labels cases[] = {
        {"Filter Function R", {"Multiband", "DynEq", "Sidechain"}},
        {"Filter Response L", {"Highpass", "Bandpass", "Lowpass"}},
        {"Gain Computer Input R", {"Magnitude", "Peak", "Rms"}},
        {"Upward Downward L", {"Upward", "Downward"}},
        {"Ratio Polarity L", {"Positive", "Negative"}},
        {"Expand Compress R", {"Expand", "Compress"}},
        {"Knee Mode L", {"Hard", "Soft", "Auto"}},
        {"Attack Mode R", {"x10", "Active", "Bypass"}},
        {"Release Mode R", {"x10", "Active", "Bypass"}},
        {"Output Gain Mode R", {"+60dB", "Auto", "\xE2\x80\x93" "60dB"}},
        {"Stereo Mode L", {"Stereo", "50%", "Mono"}},
        {"Warm Mode L", {"Warm", "Blend", "Clean"}},
        {"Warm Blend R", {"50%", "25%", "10%"}},
        {"Diff Mix Mode L", {"Dry", "Mix", "Wet"}},
        {"Feedback Delay Mode R", {"Off", "Manual", "Crest", "Peak", "RMS", "Envelope"}},
        {"Filter Freq Mod Mode L", {"Off", "Manual", "Crest", "Peak", "RMS", "Envelope"}},
        {"Feedback Delay Sync Mode L", {"Free", "Host", "Pitch"}},
        {"Stereo Routing", {"Stereo", "Sum/Diff"}},
        {"Sidechain Feed", {"Wet Out", "Ext (In 3/4)"}},
        {"Stereo Link", {"Linked", "Adjustable", "Unlinked"}},
        {"Lookahead", {"Off", "0.5 ms", "1 ms", "2 ms", "5 ms", "10 ms", "20 ms"}},
        {"Oversampling", {"Off", "2x", "4x", "8x", "16x", "32x", "64x"}},
        {"Oversampling Quality", {"Economy", "Standard", "Ultra"}},
    };
    const auto params = std::make_shared<ParvolentParams>();
    for (const Labels& c : cases) {
        SCOPED_TRACE(c.param);
        const std::uint32_t id = id_of(c.param);
        // Catches a misspelt parameter name before its texts are compared.
        ASSERT_NE(id, 0u);
        for (std::size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(params->format_value(id, static_cast<double>(i)), c.names[i]);
        // One past the last value wraps to the first.
        EXPECT_EQ(params->format_value(id, static_cast<double>(c.names.size())), c.names[0]);
    }
    // The three large enumerations carry their value counts.
    EXPECT_EQ(params->feedback_delay_division[0].variant_count(), 149u);
    // Each count is one more than the range maximum in the rows above: 145 pitches run from 0 to
    // 144.
    EXPECT_EQ(params->feedback_delay_pitch[1].variant_count(), 145u);
    EXPECT_EQ(params->filter_note[0].variant_count(), 124u);
}

}  // namespace
