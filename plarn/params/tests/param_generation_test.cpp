// The change counter a set's parameters bump: every write a reader could derive
// something from moves it, the smoother's own steps and ignored writes do not.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "plarn/params/bool_param.hpp"
#include "plarn/params/enum_param.hpp"
#include "plarn/params/float_param.hpp"
#include "plarn/params/param_generation.hpp"
#include "plarn/params/tests/param_fixtures.hpp"

namespace {
// Index 2 and anything above it are named "C", so the lookup has no failing input.
struct Three {
    static constexpr std::uint32_t variant_count() noexcept { return 3; }
    static std::string_view name(std::uint32_t i) noexcept { return i == 0 ? "A" : i == 1 ? "B" : "C"; }
};
}  // namespace

namespace plarn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One parameter of each type, with two smoothing styles for floats, on a single counter. gen is
// declared first because the initialisers below it take its address, and since members are
// destroyed in reverse order it also outlives the parameters.
struct Owned {
    ParamGeneration gen;
    FloatParam expo{test::make_info(ParamRange::Linear{-1.0, 1.0}), SmoothingStyle::Exponential, 5.0, &gen};
    FloatParam lin{test::make_info(ParamRange::Linear{-1.0, 1.0}), SmoothingStyle::Linear, 5.0, &gen};
    EnumParam<Three> e{test::make_info(ParamRange::Enum{3}, 0.0, "E", ParamUnit::None, ValueKind::Enum), &gen};
    BoolParam b{test::make_info(ParamRange::Integer{0, 1}, 0.0, "B", ParamUnit::None, ValueKind::Bool), &gen};
};

// Runs each action on a fresh set and compares the counter before and after. A write counts even
// when it leaves the value as it was, while a non-finite float is dropped without counting.
TEST(ParamGeneration, EveryWriteMovesItAndNothingElseDoes) {
    struct Case {
        std::string what;
        std::function<void(Owned&)> act;
        bool moves;
    };
    const std::vector<Case> cases = {
        {"float value", [](Owned& o) { o.expo.clamp_plain(0.5); }, true},
        {"float value clamped", [](Owned& o) { o.expo.clamp_plain(7.0); }, true},
        {"float value written again unchanged", [](Owned& o) { o.expo.clamp_plain(o.expo.value()); }, true},
        {"float NaN, ignored", [](Owned& o) { o.expo.clamp_plain(kNaN); }, false},
        {"float infinity, ignored", [](Owned& o) { o.expo.clamp_plain(-kInf); }, false},
        {"smoother snapped", [](Owned& o) { o.lin.snap_to(0.25); }, true},
        {"smoother rate", [](Owned& o) { o.expo.set_sample_rate(96000.0); }, true},
        {"enumeration index", [](Owned& o) { o.e.set_index(2); }, true},
        {"switch", [](Owned& o) { o.b.set(true); }, true},
        {"switch written again unchanged", [](Owned& o) { o.b.set(o.b.value()); }, true},
        // The audio thread's own moves and every read leave it where it is.
        {"reads", [](Owned& o) { (void)(o.expo.value() + o.expo.current() + o.e.index() + o.b.value()); }, false},
        {"smoother steps",
         [](Owned& o) {
             // These two writes give the smoothers a distance to cover and are what makes the
             // whole case count as moving. The counter is read again after them, so the inner
             // check isolates the steps from the targets.
             o.expo.clamp_plain(1.0);
             o.lin.clamp_plain(1.0);
             const std::uint64_t before = o.gen.load();
             double out[4];
             (void)o.expo.smoothed_next();
             (void)o.lin.smoothed_next();
             o.expo.smoothed_next_n(out, 4);
             double c = 0.0, t = 0.0, q = 0.0;
             // The bracketed form of stepping: begin hands out the current value, the target and
             // the coefficient, and end stores the result of one step worked out here, c + (t - c)
             // * q. End is called just when begin returned true.
             if (o.expo.begin_exponential_steps(c, t, q)) o.expo.end_exponential_steps(c + (t - c) * q);
             EXPECT_EQ(o.gen.load(), before);
         },
         true},  // the two targets set first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case and before the counter is read, so neither an earlier case nor
        // construction can affect the comparison.
        Owned o;
        const std::uint64_t before = o.gen.load();
        c.act(o);
        // Checks whether the counter moved, not by how much; the exact amounts are pinned in the
        // tests below.
        EXPECT_EQ(o.gen.load() != before, c.moves);
    }
}

// A group's counter moves with its own parameters' writes and takes the whole counter
// with it; the whole counter's other parameters leave the group's alone.
TEST(ParamGeneration, AGroupCountsItsOwnWritesWithinTheWhole) {
    ParamGeneration whole;
    ParamGeneration group(&whole);
    FloatParam in_group(test::make_info(ParamRange::Linear{-1.0, 1.0}), SmoothingStyle::Exponential, 5.0, &group);
    EnumParam<Three> outside(test::make_info(ParamRange::Enum{3}, 0.0, "E", ParamUnit::None, ValueKind::Enum),
                             &whole);
    // Two writes take both counters from 0 to 2. The snap counts although the value is already
    // 0.5. The later write outside the group takes the whole to 3 and leaves the group at 2.
    in_group.clamp_plain(0.5);
    in_group.snap_to(0.5);
    EXPECT_EQ(group.load(), 2u);
    EXPECT_EQ(whole.load(), 2u);
    outside.set_index(2);
    EXPECT_EQ(group.load(), 2u);
    EXPECT_EQ(whole.load(), 3u);
}

// Parameters built without a counter argument report to the shared unowned one. The Owned set is
// there as a bystander whose counter must stay put.
TEST(ParamGeneration, ParametersOfNoSetCountOnTheUnownedCounter) {
    FloatParam f(test::make_info(ParamRange::Linear{0.0, 1.0}), SmoothingStyle::None, 0.0);
    EnumParam<Three> e(test::make_info(ParamRange::Enum{3}, 0.0, "E", ParamUnit::None, ValueKind::Enum));
    BoolParam b(test::make_info(ParamRange::Integer{0, 1}, 0.0, "B", ParamUnit::None, ValueKind::Bool));
    Owned o;
    const std::uint64_t own = o.gen.load();
    // The unowned counter is reached through a static function and may already have been moved by
    // other tests, so the check is on the difference: three writes, three counts.
    const std::uint64_t before = ParamGeneration::unowned().load();
    f.clamp_plain(0.5);
    e.set_index(1);
    b.set(true);
    EXPECT_EQ(ParamGeneration::unowned().load(), before + 3);
    EXPECT_EQ(o.gen.load(), own);
}

}  // namespace
}  // namespace plarn
