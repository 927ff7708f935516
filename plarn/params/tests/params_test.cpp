/*
 * Tests the Params interface through a small concrete set, and the ID validation that sets run
 * when they are built. TwoFloats supplies lookups and conversions for two float parameters, and
 * the first test calls the inherited operations through a base pointer to see them built on those
 * overrides. The validation tests feed lists of parameters and meters to validate_param_ids and
 * compare the exact failure text. A derived set then shows that validation has to be repeated in
 * each constructor that extends the parameter list.
 */
#include "plarn/params/params.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plarn/params/fatal.hpp"
#include "plarn/params/float_param.hpp"
#include "plarn/params/tests/param_fixtures.hpp"

namespace plarn {
namespace {

// A two-parameter set that only fills the set-specific operations, so the
// interface's defaults are what is under test.
class TwoFloats : public Params {
public:
    TwoFloats()
        : gain_(test::make_info(ParamRange::Linear{-10.0, 10.0}, 0.0, "Gain", ParamUnit::Decibels, ValueKind::Float, 10),
                SmoothingStyle::Exponential, 5.0),
          freq_(test::make_info(ParamRange::Logarithmic{20.0, 20000.0}, 1000.0, "Freq", ParamUnit::Hertz,
                                ValueKind::Float, 20),
                SmoothingStyle::None, 0.0) {
        // Runs in the body, when both parameters exist and their descriptors can be read. A
        // colliding ID throws Fatal out of the constructor, so no such set comes into being.
        validate_ids();
    }

    std::vector<ParamInfo> param_infos() const override { return {gain_.info(), freq_.info()}; }
    std::size_t param_count() const noexcept override { return 2; }
    // Equals 16777216, well away from the parameter IDs 10 and 20, because meters and parameters
    // share one ID space in validation.
    std::vector<std::uint32_t> meter_ids() const override { return {0x01000000}; }
    std::optional<double> get_normalized(std::uint32_t id) const noexcept override {
        const FloatParam* p = find(id);
        if (!p) return std::nullopt;
        return p->info().range.normalize(p->value());
    }
    // The range turns the normalised value into a plain one, which clamp_plain then stores. An
    // unknown ID is ignored silently, as the function returns nothing and is noexcept.
    void set_normalized(std::uint32_t id, double value) noexcept override {
        if (FloatParam* p = find(id)) p->clamp_plain(p->info().range.denormalize(value));
    }
    std::optional<double> get_plain(std::uint32_t id) const noexcept override {
        const FloatParam* p = find(id);
        if (!p) return std::nullopt;
        return p->value();
    }
    void set_plain(std::uint32_t id, double value) noexcept override {
        if (FloatParam* p = find(id)) p->clamp_plain(value);
    }
    // From here on the overrides are inert: nothing is formatted, collected or restored, so this
    // set can't serve a test of saved state.
    std::optional<std::string> format_value(std::uint32_t, double) const override { return std::nullopt; }
    void snap_smoothers() noexcept override {}
    void set_sample_rate(double) noexcept override {}
    CollectedValues collect_values() const override { return {}; }
    void restore_values(std::span<const IdValue>) noexcept override {}

private:
    // The IDs repeat those given in the constructor, and the overload below repeats the mapping
    // for writing. All three places must agree, or a listed parameter becomes unreachable.
    const FloatParam* find(std::uint32_t id) const noexcept {
        return id == 10 ? &gain_ : id == 20 ? &freq_ : nullptr;
    }
    FloatParam* find(std::uint32_t id) noexcept {
        return id == 10 ? &gain_ : id == 20 ? &freq_ : nullptr;
    }

    FloatParam gain_;
    FloatParam freq_;
};

TEST(Params, InterfaceDefaults) {
    std::shared_ptr<Params> set = std::make_shared<TwoFloats>();
    std::vector<ParamInfo> infos;
    // Starts with an entry already present, to show that appending keeps what is there and adds
    // the set's own in declaration order.
    infos.push_back(test::make_info(ParamRange::Enum{2}, 0.0, "Existing"));
    set->append_param_infos(infos);
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].name, "Existing");
    EXPECT_EQ(infos[1].name, "Gain");
    EXPECT_EQ(infos[2].name, "Freq");

    // In -10 to 10 the position 0.75 is -10 + 0.75 * 20 = 5, which is both returned and stored.
    // The logarithmic parameter below goes through an exponential and back, so it is compared with
    // a tolerance.
    EXPECT_EQ(set->set_normalized_returning_plain(10, 0.75), 5.0);
    EXPECT_EQ(set->get_plain(10), 5.0);
    const std::optional<double> n = set->set_normalized_returning_normalized(20, 0.5);
    ASSERT_TRUE(n.has_value());
    EXPECT_NEAR(*n, 0.5, 1e-12);
    // An ID the set doesn't know gives nullopt from both functions, which tells it apart from a
    // write that succeeded.
    EXPECT_EQ(set->set_normalized_returning_plain(99, 0.5), std::nullopt);
    EXPECT_EQ(set->set_normalized_returning_normalized(99, 0.5), std::nullopt);

    EXPECT_EQ(set->parse_value(10, "3 dB"), std::nullopt);
    EXPECT_TRUE(set->extension_bytes().empty());
    set->extension_hook();
    // The constructor has already validated once; a second run on an unchanged set must pass too.
    EXPECT_NO_THROW(set->validate_ids());
}

// The two fields validation looks at; infos_of fills in the rest. The name becomes a std::string,
// so it must not be null.
struct Declared {
    std::uint32_t id;
    const char* name;
};

std::vector<ParamInfo> infos_of(const std::vector<Declared>& declared) {
    std::vector<ParamInfo> out;
    for (const Declared& d : declared) {
        out.push_back(test::make_info(ParamRange::Linear{0.0, 1.0}, 0.0, d.name, ParamUnit::None, ValueKind::Float, d.id));
    }
    return out;
}

TEST(ValidateIds, Failures) {
    const std::string nested_hint =
        " (likely a parent / nested-struct collision; the per-struct compile-time check can't see across "
        "nested types)";
    struct Case {
        std::string what;
        std::vector<Declared> params;
        std::vector<std::uint32_t> meters;
        std::string message;  // empty: accepted
    };
    // The duplicate reported is the one whose repeat comes first, paired with its earliest holder.
    // In 1, 7, 2, 7, 1 the second 7 comes before the second 1, so 7 is named with 'B' and 'D',
    // although 1 was declared earlier. Parameters are checked before meters, so a list that breaks
    // both rules reports the parameter.
    const std::vector<Case> cases = {
        {"unique", {{1, "A"}, {2, "B"}, {3, "C"}}, {100, 101}, ""},
        {"empty", {}, {}, ""},
        {"first duplicate in declaration order",
         {{1, "A"}, {7, "B"}, {2, "C"}, {7, "D"}, {1, "E"}},
         {},
         "duplicate parameter ID 7: 'B' and 'D'" + nested_hint},
        {"earlier of three", {{5, "A"}, {5, "B"}, {5, "C"}}, {}, "duplicate parameter ID 5: 'A' and 'B'" + nested_hint},
        {"parameters are checked before meters",
         {{1, "A"}, {1, "B"}},
         {1, 1},
         "duplicate parameter ID 1: 'A' and 'B'" + nested_hint},
        {"meter equals a parameter", {{1, "A"}, {16777216, "Meterish"}}, {16777216}, "meter ID 16777216 collides with parameter ID for 'Meterish'"},
        {"duplicate meter",
         {{1, "A"}},
         {100, 101, 100},
         "duplicate meter ID 100 (two nested parameter structs each declare a meter; nested meters are not "
         "supported, declare every meter in one parameter struct)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.message.empty()) {
            EXPECT_NO_THROW(validate_param_ids(infos_of(c.params), c.meters));
            continue;
        }
        try {
            validate_param_ids(infos_of(c.params), c.meters);
            // Reached just when validation returns normally; without it a missing exception would
            // pass unnoticed.
            ADD_FAILURE() << "no failure";
        } catch (const Fatal& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// A set that extends another with a colliding parameter: the check run by the
// most-derived constructor sees the full list and stops it.
class TwoFloatsPlusOne : public TwoFloats {
public:
    // While the base constructor runs, virtual calls resolve to TwoFloats, so its own check sees
    // the IDs 10 and 20 and passes. This second call sees all three entries; without it the
    // repeated 10 would go undetected.
    TwoFloatsPlusOne() { validate_ids(); }
    std::vector<ParamInfo> param_infos() const override {
        std::vector<ParamInfo> infos = TwoFloats::param_infos();
        infos.push_back(test::make_info(ParamRange::Linear{0.0, 1.0}, 0.0, "Extra", ParamUnit::None,
                                        ValueKind::Float, 10));
        return infos;
    }
    std::size_t param_count() const noexcept override { return 3; }
};

TEST(ValidateIds, SeesTheMostDerivedSet) {
    try {
        // Construction itself is what throws, so the variable is never used.
        TwoFloatsPlusOne set;
        ADD_FAILURE() << "no failure";
    } catch (const Fatal& e) {
        // rfind with position 0 can match at the start alone, which makes this a prefix test. The
        // hint that follows the names is covered in Failures.
        EXPECT_EQ(std::string(e.what()).rfind("duplicate parameter ID 10: 'Gain' and 'Extra'", 0), 0u);
    }
}

}  // namespace
}  // namespace plarn
