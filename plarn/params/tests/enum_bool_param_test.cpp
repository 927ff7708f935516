/*
 * Checks which defaults enum and bool parameters accept: a bad one must throw Fatal with a given
 * message, a good one becomes the held value. The enum tests use two label sources, a trait
 * specialisation for a plain enum class and a struct with its own static members. Small builders
 * produce descriptors that differ only in the default, so each case isolates that one number.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "plarn/params/bool_param.hpp"
#include "plarn/params/enum_param.hpp"
#include "plarn/params/fatal.hpp"
#include "plarn/params/tests/param_fixtures.hpp"

namespace {

enum class Knee : std::uint32_t { Hard, Soft, Auto };

// A type that carries its own labels, as the large note and division tables do.
struct Pair {
    static constexpr std::uint32_t variant_count() noexcept { return 2; }
    static std::string_view name(std::uint32_t i) noexcept { return i == 0 ? "Up" : "Down"; }
};

}  // namespace

// Has to stand before the first use that instantiates the traits for Knee, so it comes ahead of
// the static_asserts and the tests.
template <>
struct plarn::ParamEnumTraits<Knee> {
    static constexpr std::uint32_t variant_count() noexcept { return 3; }
    static std::string_view name(std::uint32_t i) noexcept {
        // The order must follow the enumerators, which number from 0: index 2 is Auto in both. The
        // lookup has no bounds check, so callers must pass an index below 3.
        constexpr std::string_view names[] = {"Hard", "Soft", "Auto"};
        return names[i];
    }
};

namespace plarn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

static_assert(ParamEnum<Knee>);
static_assert(ParamEnum<Pair>);
static_assert(!ParamEnum<int>);

ParamInfo enum_info(double d) { return test::make_info(ParamRange::Enum{3}, d, "Knee Mode L", ParamUnit::None, ValueKind::Enum); }
ParamInfo bool_info(double d) { return test::make_info(ParamRange::Integer{0, 1}, d, "DC Coupling", ParamUnit::None, ValueKind::Bool); }

TEST(EnumParam, DefaultFailures) {
    struct Case {
        double d;
        std::string message;
    };
    // The table also fixes the order of the checks: -0.5 is both negative and fractional and is
    // reported as negative. 5e9 lies above the 32-bit range and gets the non-integer message,
    // while 4294967295, the largest 32-bit index, gets as far as the comparison with the variant
    // count.
    const std::vector<Case> cases = {
        {kNaN, "EnumParam 'Knee Mode L' default NaN is not finite"},
        {kInf, "EnumParam 'Knee Mode L' default inf is not finite"},
        {-kInf, "EnumParam 'Knee Mode L' default -inf is not finite"},
        {-1.0, "EnumParam 'Knee Mode L' default -1 is negative; enum variants are 0-indexed"},
        {-0.5, "EnumParam 'Knee Mode L' default -0.5 is negative; enum variants are 0-indexed"},
        {1.5, "EnumParam 'Knee Mode L' default 1.5 is non-integer; supply a 0-indexed variant index"},
        {5e9, "EnumParam 'Knee Mode L' default 5000000000 is non-integer; supply a 0-indexed variant index"},
        {3.0, "EnumParam 'Knee Mode L' default 3 is out of range; only 3 variant(s) defined"},
        {4294967295.0, "EnumParam 'Knee Mode L' default 4294967295 is out of range; only 3 variant(s) defined"},
    };
    for (const Case& c : cases) {
        try {
            EnumParam<Knee> p(enum_info(c.d));
            ADD_FAILURE() << "no failure for " << c.d;
        } catch (const Fatal& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(EnumParam, HoldsTheDefaultIndexAndLabels) {
    // -0.0 does not compare below zero, so it passes as index 0.
    for (const double d : {0.0, -0.0, 1.0, 2.0}) {
        const EnumParam<Knee> p(enum_info(d));
        EXPECT_EQ(p.index(), static_cast<std::uint32_t>(d));
    }
    EnumParam<Knee> p(enum_info(2.0));
    EXPECT_EQ(p.get(), Knee::Auto);
    EXPECT_EQ(p.variant_count(), 3u);
    EXPECT_EQ(p.variant_name(1), "Soft");
    // One past the last index answers an empty name.
    EXPECT_EQ(p.variant_name(3), "");
    p.set_index(1);
    EXPECT_EQ(p.get(), Knee::Soft);

    const EnumParam<Pair> q(test::make_info(ParamRange::Enum{2}, 1.0, "Up Down", ParamUnit::None, ValueKind::Enum));
    EXPECT_EQ(q.variant_name(q.index()), "Down");
    EXPECT_EQ(q.info().name, "Up Down");
}

TEST(BoolParam, DefaultMustBeExactlyZeroOrOne) {
    const std::string tail = " must be exactly 0.0 (false) or 1.0 (true) - bool params have no halfway value";
    struct Case {
        double d;
        std::string shown;
    };
    // 1e-300 shows that the comparison with 0 has no tolerance. Its empty `shown` leaves the
    // printed digits open, so only the start and the end of that message are compared.
    for (const Case& c : std::vector<Case>{{0.5, "0.5"}, {2.0, "2"}, {-1.0, "-1"}, {kNaN, "NaN"}, {1e-300, ""}}) {
        try {
            BoolParam p(bool_info(c.d));
            ADD_FAILURE() << "no failure for " << c.d;
        } catch (const Fatal& e) {
            const std::string what = e.what();
            const std::string head = "BoolParam 'DC Coupling' default ";
            EXPECT_EQ(what.substr(0, head.size()), head);
            if (!c.shown.empty()) {
                EXPECT_EQ(what, head + c.shown + tail);
            }
            EXPECT_EQ(what.substr(what.size() - tail.size()), tail);
        }
    }
    EXPECT_TRUE(BoolParam(bool_info(1.0)).value());
    EXPECT_FALSE(BoolParam(bool_info(0.0)).value());
    // -0.0 compares equal to 0.0 and therefore counts as false.
    EXPECT_FALSE(BoolParam(bool_info(-0.0)).value());
    BoolParam b(bool_info(0.0));
    b.set(true);
    EXPECT_TRUE(b.value());
}

}  // namespace
}  // namespace plarn
