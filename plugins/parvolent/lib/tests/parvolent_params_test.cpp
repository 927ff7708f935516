/*
 * Checks the parameter set from both sides it is used from: by id, as a host does, and through its
 * members, as the engine does. Most tests write with set_plain, set_normalized or restore_values
 * and read back with get_plain, collect_values or the member itself. Parameters are found by name
 * through id_of, and the fixture gives each test a new set, so expected values often rest on the
 * defaults. The last two tests watch the counters that writes move, generation and
 * settings_generation.
 */
#include "plugins/parvolent/lib/parvolent_params.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/parvolent/lib/tests/param_lookup.hpp"

namespace {

using parvolent::ParvolentParams;
using parvolent::testing::id_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class ParvolentParamsTest : public ::testing::Test {
protected:
    std::shared_ptr<ParvolentParams> params = std::make_shared<ParvolentParams>();

    // The optional is compared directly with a number, so an id the set does not know fails the
    // check instead of passing as some value.
    std::optional<double> plain(const char* name) const { return params->get_plain(id_of(name)); }
};

TEST_F(ParvolentParamsTest, FreshSet) {
    EXPECT_EQ(params->param_count(), 132u);
    EXPECT_EQ(params->ui_zoom_percent.load(), 0u);
    EXPECT_EQ(params->mono_layout.load(), 0u);
    EXPECT_EQ(params->utilities_collapsed.load(), 0u);

    const std::vector<std::uint32_t> meters = params->meter_ids();
    // The size must hold before back() is called below, which is undefined on an empty vector. Ids
    // run without gaps, so the last of 90 is 0x01000000 + 89, or 0x01000059.
    ASSERT_EQ(meters.size(), 90u);
    for (std::size_t i = 0; i < meters.size(); ++i) EXPECT_EQ(meters[i], 0x01000000u + i);
    EXPECT_EQ(meters.back(), 0x01000059u);

    EXPECT_EQ(plain("Feedback Division L"), 15.0);
    EXPECT_EQ(plain("Feedback Delay Pitch R"), 48.0);
    EXPECT_EQ(plain("Filter Note L"), 57.0);
    EXPECT_EQ(plain("DC Coupling"), 0.0);
    EXPECT_EQ(plain("Master Tuning"), 440.0);
    // Links are on in a new set; the index is printed to tell which pair failed.
    for (std::size_t k = 0; k < parvolent::kPairCount; ++k) EXPECT_TRUE(params->link[k].value()) << k;

    // The engine's direct view agrees with the host's view by id.
    EXPECT_EQ(params->threshold_db[0].value(), -30.0);
    EXPECT_EQ(params->filter_note[0].index(), 57u);
    EXPECT_EQ(params->oversampling_quality.get(), parvolent::OversamplingQuality::Standard);
    EXPECT_EQ(params->ratio_polarity[1].info().name, "Ratio Polarity R");
}

// Sets `plain` (or the normalised value) on a fresh set and reads the plain value back.
struct SetCase {
    const char* param;
    // Picks the setter: true sends input through set_normalized, false through set_plain. The
    // expected value is plain in both cases.
    bool normalized;
    double input;
    double expected;
};

// Two rows guard the rounding of enumerations. 0.49999999999999994 is the largest double below one
// half, and adding 0.5 to it gives 1.0, so floor(x + 0.5) would choose 1 instead of 0.
// 4294967296.0 is 2^32, which would wrap to 0 if it were cut to 32 bits before the clamp; the
// expected index is 148.
TEST_F(ParvolentParamsTest, SetAndGetEdgeCases) {
    // The same number can mean different things to the two setters: DC Coupling is off at plain
    // 0.5 but on at normalised 0.5. Plain NaN leaves a float as it was, yet sends an enumeration
    // to 0 and a boolean to off. For Knee Mode, with indices 0 to 2, normalised 0.74 gives 1.48
    // and so 1, while 0.75 gives 1.5 and so 2.
    const SetCase cases[] = {
        // Floats clamp; non-finite plain values leave the value alone.
        {"Threshold L", false, -80, -60},
        {"Threshold L", false, 5, 0},
        {"Threshold L", false, kNaN, -30},
        {"Threshold L", false, kInf, -30},
        {"Threshold L", false, -kInf, -30},
        {"Threshold R", false, -12.5, -12.5},
        // Enumerations round half away from zero and clamp onto a valid index.
        {"Knee Mode L", false, 1.5, 2},
        {"Knee Mode L", false, 1.4, 1},
        {"Knee Mode L", false, -1, 0},
        {"Knee Mode L", false, 1e12, 2},
        {"Knee Mode L", false, kInf, 2},
        {"Knee Mode L", false, -kInf, 0},
        {"Knee Mode L", false, kNaN, 0},
        {"Knee Mode L", false, 0.49999999999999994, 0},
        {"Upward Downward L", false, 0.5, 1},
        {"Upward Downward L", false, 0.49, 0},
        {"Feedback Division R", false, 148.4, 148},
        {"Feedback Division R", false, 4294967296.0, 148},
        // Booleans are on strictly above one half.
        {"DC Coupling", false, 0.5, 0},
        {"DC Coupling", false, 0.51, 1},
        {"DC Coupling", false, 2, 1},
        {"DC Coupling", false, -1, 0},
        {"DC Coupling", false, kNaN, 0},
        {"Link Threshold", false, 0.5, 0},
        // Normalised values go through the range; NaN behaves as 0, outside 0..1 clamps.
        {"Filter Freq L", true, 0.5, 632.4555320336759},
        {"Feedback Division L", true, 1.0, 148},
        {"Feedback Division L", true, 0.0, 0},
        {"DC Coupling", true, 0.5, 1},
        {"DC Coupling", true, 0.49, 0},
        {"Threshold L", true, kNaN, -60},
        {"Knee Mode R", true, kNaN, 0},
        {"Link Ratio", true, kNaN, 0},
        {"Threshold L", true, 7, 0},
        {"Threshold L", true, -3, -60},
        {"Knee Mode R", true, 7, 2},
        {"DC Coupling", true, 7, 1},
        {"DC Coupling", true, -3, 0},
        {"Knee Mode R", true, 0.74, 1},
        {"Knee Mode R", true, 0.75, 2},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(std::string(c.param) + (c.normalized ? " normalized " : " plain ") + std::to_string(c.input));
        // Each row needs its own set: an expected -30 for Threshold L means the write was ignored,
        // which shows only while the default is still in place.
        ParvolentParams fresh;
        const std::uint32_t id = id_of(c.param);
        ASSERT_NE(id, 0u);
        if (c.normalized) {
            fresh.set_normalized(id, c.input);
        } else {
            fresh.set_plain(id, c.input);
        }
        const std::optional<double> got = fresh.get_plain(id);
        // Reading an empty optional is undefined, so the test stops here if the id has no value.
        ASSERT_TRUE(got.has_value());
        // The expected frequency is the square root of 400000, which no double holds exactly, so
        // it gets a tolerance; the other rows must match exactly.
        if (c.param == std::string("Filter Freq L")) {
            EXPECT_NEAR(*got, c.expected, 1e-9);
        } else {
            EXPECT_EQ(*got, c.expected);
        }
    }
}

TEST_F(ParvolentParamsTest, NormalizedRoundTrip) {
    const std::uint32_t freq = id_of("Filter Freq L");
    params->set_normalized(freq, 0.5);
    EXPECT_NEAR(*params->get_normalized(freq), 0.5, 1e-12);

    const std::uint32_t knee = id_of("Knee Mode L");
    params->set_plain(knee, 1);
    // Index 1 of 0 to 2 sits exactly halfway, so no tolerance is needed.
    EXPECT_EQ(params->get_normalized(knee), 0.5);
    const std::uint32_t dc = id_of("DC Coupling");
    params->set_plain(dc, 1);
    EXPECT_EQ(params->get_normalized(dc), 1.0);

    // The interface's combined forms answer through the set's own get operations.
    EXPECT_EQ(params->set_normalized_returning_plain(id_of("Threshold R"), 0.25), -45.0);
    // Normalised 0.5 falls exactly on the 8x choice, so it reads back unchanged. An input between
    // two choices would come back as the normalised value of the choice it was rounded to.
    EXPECT_EQ(params->set_normalized_returning_normalized(id_of("Oversampling"), 0.5), 0.5);
    EXPECT_EQ(params->oversampling.get(), parvolent::OversamplingFactor::X8);
}

// value() is the target and current() is where the smoother stands. A write by id moves the target
// alone, so the engine can glide towards it; snap_smoothers makes the two equal at once.
TEST_F(ParvolentParamsTest, SetPlainLeavesTheSmootherToTheEngine) {
    plarn::FloatParam& gain = params->input_gain_db[0];
    params->set_plain(id_of("Input Gain L"), 6.0);
    EXPECT_EQ(gain.value(), 6.0);
    EXPECT_EQ(gain.current(), 0.0);
    params->snap_smoothers();
    EXPECT_EQ(gain.current(), 6.0);
    // The right side still stands at 0 after a snap of the whole set, so the write to the left
    // side was not carried over.
    EXPECT_EQ(params->input_gain_db[1].current(), 0.0);
}

TEST_F(ParvolentParamsTest, SetSampleRateReachesEveryFloat) {
    params->set_sample_rate(96000.0);
    EXPECT_EQ(params->input_gain_db[0].smoother_rate(), 96000.0);
    EXPECT_EQ(params->feedback_pitch_amount[1].smoother_rate(), 96000.0);
    EXPECT_EQ(params->master_tuning_hz.smoother_rate(), 96000.0);
    // The coefficient is that of a one-pole smoother, 1 - exp(-1 / n), with n the time constant in
    // samples. Here n is 480, which is 5 ms at 96000 Hz, so a coefficient left over from another
    // rate would not match.
    EXPECT_DOUBLE_EQ(params->threshold_db[1].coefficient(), 1.0 - std::exp(-1.0 / 480.0));
}

// Formatting takes the number passed in and does not read the stored value, so it need not follow
// the clamping of set_plain. Feedback Division 149 shows as 1/256, although writing 149 would
// store 148, which shows as 4/1.
TEST_F(ParvolentParamsTest, FormatValue) {
    struct Case {
        const char* param;
        double plain;
        const char* text;
    };
    // The two note lists run in opposite directions. Feedback Delay Pitch falls as the index
    // rises: 39 is A4 and 144, which is 105 semitones lower, is C-4. Filter Note rises from C0, so
    // 123 = 10 * 12 + 3 is D#10.
    const Case cases[] = {
        {"Filter Function L", 5, "Multiband"},
        {"Filter Function L", 1.4, "DynEq"},
        {"Filter Function L", -2, "Multiband"},
        {"Filter Function L", kNaN, "Multiband"},
        {"Filter Function L", 1e300, "Multiband"},
        {"Oversampling", 3, "8x"},
        {"Feedback Division L", 149, "1/256"},
        {"Feedback Division L", 148, "4/1"},
        {"Feedback Delay Pitch L", 39, "A4"},
        {"Feedback Delay Pitch L", 144, "C-4"},
        {"Filter Note R", 123, "D#10"},
        {"DC Coupling", 0.5, "Off"},
        {"DC Coupling", 0.6, "On"},
        {"Link Attack", 0.6, "On"},
        {"Threshold L", -30, "-30.0 dB"},
        {"Threshold L", -80, "-80.0 dB"},  // shown as given, not clamped
        {"Feed Mix L", 1, "100%"},
        {"Ratio L", 0.75, "0.75"},
        {"Auto Knee Smooth L", 0.5, "500 ms"},
        {"Filter Freq L", 1000, "1.0 kHz"},
        // Percent numbers show as they are stored.
        {"Feedback Auto Mod L", 50, "50%"},
        {"Feedback Auto Mod R", -100, "-100%"},
        {"Feedback Pitch Shift L", 50, "50%"},
        {"Feedback Pitch Shift R", 99.5, "100%"},
        {"Filter Freq Mod L", -37.4, "-37%"},
        {"Filter Freq Mod R", 50, "50%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.param) + " " + std::to_string(c.plain));
        // An id without a parameter would answer an empty optional, which equals no text, so a
        // mistyped name fails too.
        EXPECT_EQ(params->format_value(id_of(c.param), c.plain), c.text);
    }
}

// These six show their stored number unscaled, 50 as 50%, whereas Feed Mix shows 1 as 100%. The
// unit reported to a caller must still be Percent, so the unit alone does not tell how a number is
// scaled.
TEST_F(ParvolentParamsTest, PercentPairsKeepThePercentUnitCode) {
    for (const char* name : {"Feedback Auto Mod L", "Feedback Auto Mod R", "Feedback Pitch Shift L",
                             "Feedback Pitch Shift R", "Filter Freq Mod L", "Filter Freq Mod R"}) {
        for (const plarn::ParamInfo& info : params->param_infos()) {
            if (info.name == name) {
                EXPECT_EQ(info.unit, plarn::ParamUnit::Percent) << name;
            }
        }
    }
}

TEST_F(ParvolentParamsTest, UnknownIdsAnswerNoneAndChangeNothing) {
    const plarn::CollectedValues before = params->collect_values();
    // The first two are the first and last meter ids, so meters cannot be read or written as
    // parameters. Zero and 0xFFFFFFFF are the ends of the 32-bit range.
    for (const std::uint32_t id : {0x01000000u, 0x01000059u, 0u, 0xFFFFFFFFu, 0x33859Fu}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(params->get_plain(id).has_value());
        EXPECT_FALSE(params->get_normalized(id).has_value());
        EXPECT_FALSE(params->format_value(id, 0.0).has_value());
        EXPECT_FALSE(params->set_normalized_returning_plain(id, 1.0).has_value());
        // The two plain setters return nothing that is checked here, so the comparison of
        // collected values after the loop is what shows that they changed nothing.
        params->set_plain(id, 1.0);
        params->set_normalized(id, 1.0);
    }
    const plarn::CollectedValues after = params->collect_values();
    EXPECT_EQ(after.ids, before.ids);
    EXPECT_EQ(after.values, before.values);
}

TEST_F(ParvolentParamsTest, CollectValuesOfAFreshSetAreTheDefaults) {
    const plarn::CollectedValues values = params->collect_values();
    const std::vector<plarn::ParamInfo> infos = params->param_infos();
    ASSERT_EQ(values.ids.size(), 132u);
    ASSERT_EQ(values.values.size(), 132u);
    // Ids and values are matched by position: collect_values must list parameters in the same
    // order as param_infos.
    for (std::size_t i = 0; i < infos.size(); ++i) {
        EXPECT_EQ(values.ids[i], infos[i].id);
        EXPECT_EQ(values.values[i], infos[i].default_plain) << infos[i].name;
    }
}

TEST_F(ParvolentParamsTest, CollectRestoreRoundTrip) {
    // Move every parameter away from its default, to values only exact storage keeps.
    const std::vector<plarn::ParamInfo> infos = params->param_infos();
    // Stepping by 0.61 and keeping the fraction spreads the values over the range: 0.37, then
    // 0.98, then 0.59. Neighbouring parameters thus get different values, and a restore that mixed
    // up two of them would be likely to show.
    for (std::size_t i = 0; i < infos.size(); ++i)
        params->set_normalized(infos[i].id, std::fmod(0.37 + 0.61 * static_cast<double>(i), 1.0));
    // The tiny offset from -0.1 is lost in a 32-bit float or a short decimal text, so the exact
    // comparison below would catch either.
    params->set_plain(id_of("Threshold L"), -0.1 - 1e-15);

    const plarn::CollectedValues saved = params->collect_values();
    std::vector<plarn::IdValue> pairs;
    for (std::size_t i = 0; i < saved.ids.size(); ++i) pairs.emplace_back(saved.ids[i], saved.values[i]);

    auto other = std::make_shared<ParvolentParams>();
    other->restore_values(pairs);
    const plarn::CollectedValues restored = other->collect_values();
    EXPECT_EQ(restored.ids, saved.ids);
    EXPECT_EQ(restored.values, saved.values);

    // Restoring in any order, with unknown ids mixed in, lands on the same values.
    std::vector<plarn::IdValue> reversed(pairs.rbegin(), pairs.rend());
    // A meter id among the pairs must be skipped without stopping the restore of the others.
    reversed.emplace_back(0x01000003u, 7.0);
    auto third = std::make_shared<ParvolentParams>();
    third->restore_values(reversed);
    // Order does not matter here because each parameter occurs once in the list; the next test
    // covers repeated ids.
    EXPECT_EQ(third->collect_values().values, saved.values);
}

TEST_F(ParvolentParamsTest, RestoreAppliesSetPlainRulesInListOrder) {
    const std::uint32_t knee = id_of("Knee Mode L");
    const std::uint32_t thr = id_of("Threshold R");
    // Both ids occur twice, and the later entry must win. Knee goes to 2 by clamping 9.0, then to
    // 1 by rounding 0.6. Threshold keeps -30 on NaN, then takes -60 by clamping -70.
    const std::vector<plarn::IdValue> values = {{knee, 9.0}, {thr, kNaN}, {thr, -70.0}, {knee, 0.6}};
    params->restore_values(values);
    EXPECT_EQ(params->get_plain(knee), 1.0);
    EXPECT_EQ(params->get_plain(thr), -60.0);
}

TEST_F(ParvolentParamsTest, OperationsLeaveTheSharedFieldsAlone) {
    // These three values live in the set but have no parameter id, so they are stored directly and
    // no parameter operation, not even an empty restore, may reset them.
    params->ui_zoom_percent.store(150);
    params->utilities_collapsed.store(1);
    params->mono_layout.store(1);
    params->set_plain(id_of("Oversampling"), 2);
    params->snap_smoothers();
    params->set_sample_rate(48000.0);
    params->restore_values({});
    (void)params->collect_values();
    EXPECT_EQ(params->ui_zoom_percent.load(), 150u);
    EXPECT_EQ(params->utilities_collapsed.load(), 1u);
    EXPECT_EQ(params->mono_layout.load(), 1u);
}

}  // namespace

// The set's change counter is bumped by the parameter objects themselves, so a
// parameter that was built without the set's counter would be missed here: each of
// the 132 is written through every host path, one at a time.
TEST_F(ParvolentParamsTest, EveryParameterWriteMovesTheSetsCounter) {
    const std::vector<plarn::ParamInfo> infos = params->param_infos();
    ASSERT_EQ(infos.size(), 132u);
    for (const plarn::ParamInfo& info : infos) {
        SCOPED_TRACE(info.name);
        const std::uint64_t g0 = params->generation().load();
        // Writing the default over itself changes no value, yet the counter must move: it counts
        // writes, not differences. A reader may therefore see a new count with equal values, but
        // not a parameter write without a new count.
        params->set_plain(info.id, info.default_plain);
        const std::uint64_t g1 = params->generation().load();
        EXPECT_GT(g1, g0);
        params->set_normalized(info.id, 1.0);
        const std::uint64_t g2 = params->generation().load();
        EXPECT_GT(g2, g1);
        (void)params->set_normalized_returning_plain(info.id, 0.0);
        const std::uint64_t g3 = params->generation().load();
        EXPECT_GT(g3, g2);
        // A restore with a single entry shows that this path also reaches the counter of the
        // parameter being tested.
        const plarn::IdValue back[] = {{info.id, info.default_plain}};
        params->restore_values(back);
        EXPECT_GT(params->generation().load(), g3);
    }
    // The smoothers' set-wide operations too; reads, unknown ids and the shared
    // fields, which are no parameters, leave it alone.
    const std::uint64_t before = params->generation().load();
    params->snap_smoothers();
    const std::uint64_t snapped = params->generation().load();
    EXPECT_GT(snapped, before);
    params->set_sample_rate(96000.0);
    const std::uint64_t rated = params->generation().load();
    EXPECT_GT(rated, snapped);
    (void)params->collect_values();
    (void)params->get_plain(infos[0].id);
    (void)params->get_normalized(infos[0].id);
    params->set_plain(0x01000003u, 1.0);
    params->utilities_collapsed.store(1);
    params->mono_layout.store(1);
    // Nothing since the rate change may have counted, so one comparison covers the reads, the
    // write to a meter id and the two direct stores.
    EXPECT_EQ(params->generation().load(), rated);
    // Sets are counted apart.
    auto other = std::make_shared<ParvolentParams>();
    const std::uint64_t other_before = other->generation().load();
    params->set_plain(infos[0].id, infos[0].default_plain);
    // The write went to the first set, so movement here would mean that the two sets share a
    // counter.
    EXPECT_EQ(other->generation().load(), other_before);
}

// The settings' counter moves with every write but those of the floats the engine
// steps per host sample, which move the set's counter alone; so it is derived from the
// rows, and a new row is counted as a setting unless it joins that list.
TEST_F(ParvolentParamsTest, EveryWriteButThoseOfPerSampleFloatsMovesTheSettingsCounter) {
    std::vector<std::uint32_t> per_sample;
    // Each list entry is a pointer to a member that holds a left and a right float. Applying it to
    // the set gives the pair, and both ids are collected, so 15 entries make the 30 checked below.
    for (const parvolent::FloatPairMember m : parvolent::kPerSampleFloats)
        for (std::size_t s = 0; s < 2; ++s) per_sample.push_back(((*params).*m)[s].info().id);
    ASSERT_EQ(per_sample.size(), 30u);
    std::size_t settings_seen = 0;
    for (const plarn::ParamInfo& info : params->param_infos()) {
        SCOPED_TRACE(info.name);
        const bool setting = std::find(per_sample.begin(), per_sample.end(), info.id) == per_sample.end();
        settings_seen += setting ? 1 : 0;
        const std::uint64_t s0 = params->settings_generation().load();
        const std::uint64_t g0 = params->generation().load();
        params->set_normalized(info.id, 0.75);
        // The comparison works both ways: a setting must move this counter and a per-sample float
        // must leave it still. The set's own counter has to move in either case.
        EXPECT_EQ(params->settings_generation().load() != s0, setting);
        EXPECT_GT(params->generation().load(), g0);
    }
    // The count shows that all 30 collected ids were met among the 132 parameters; an id missing
    // there would leave more than 102 settings.
    EXPECT_EQ(settings_seen, 132u - 30u);
    // Snapping a per-sample float leaves the settings alone; a rate change moves them.
    const std::uint64_t s0 = params->settings_generation().load();
    params->threshold_db[1].snap_to(-12.0);
    EXPECT_EQ(params->settings_generation().load(), s0);
    // Master Tuning is a single float and so cannot be in the list of pairs. The rate change
    // reaches it as well, which is why the settings counter moves although no value was written.
    params->set_sample_rate(96000.0);
    EXPECT_GT(params->settings_generation().load(), s0);
}
