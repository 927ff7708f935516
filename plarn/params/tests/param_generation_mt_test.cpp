// The change counter across threads: a reader that loads the count before the cells
// sees every write the count includes, and racing writers are all counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "plarn/params/enum_param.hpp"
#include "plarn/params/float_param.hpp"
#include "plarn/params/param_generation.hpp"
#include "plarn/params/tests/param_fixtures.hpp"

namespace {
struct Many {
    static constexpr std::uint32_t variant_count() noexcept { return 1u << 20; }
    static std::string_view name(std::uint32_t) noexcept { return "v"; }
};
}  // namespace

namespace plarn {
namespace {

constexpr int kWrites = 20000;

TEST(ParamGenerationConcurrency, AReaderSeesEveryWriteItsCountIncludes) {
    ParamGeneration gen;
    FloatParam f(test::make_info(ParamRange::Linear{0.0, 1e9}), SmoothingStyle::Exponential, 5.0, &gen);
    std::atomic<bool> done{false};
    // The writer's k-th write stores k, so a count of g promises a value of g or more.
    std::thread writer([&] {
        for (int k = 1; k <= kWrites; ++k) f.clamp_plain(static_cast<double>(k));
        done.store(true, std::memory_order_release);
    });
    std::uint64_t seen = 0;
    bool ordered = true;
    while (!done.load(std::memory_order_acquire)) {
        const std::uint64_t g = gen.load();
        const double v = f.value();
        ordered = ordered && v >= static_cast<double>(g) && g >= seen;
        seen = g;
    }
    writer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(gen.load(), static_cast<std::uint64_t>(kWrites));
    EXPECT_EQ(f.value(), static_cast<double>(kWrites));
}

// The same through a group's counter: its count and the whole set's both promise the
// writes they include (here every write is the group's).
TEST(ParamGenerationConcurrency, AGroupsCountAndTheWholeCountBothPromiseTheirWrites) {
    ParamGeneration whole;
    ParamGeneration group(&whole);
    FloatParam f(test::make_info(ParamRange::Linear{0.0, 1e9}), SmoothingStyle::Exponential, 5.0, &group);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int k = 1; k <= kWrites; ++k) f.clamp_plain(static_cast<double>(k));
        done.store(true, std::memory_order_release);
    });
    bool ordered = true;
    while (!done.load(std::memory_order_acquire)) {
        const std::uint64_t w = whole.load();
        const std::uint64_t g = group.load();
        const double v = f.value();
        ordered = ordered && v >= static_cast<double>(g) && g >= w;
    }
    writer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(group.load(), static_cast<std::uint64_t>(kWrites));
    EXPECT_EQ(whole.load(), static_cast<std::uint64_t>(kWrites));
}

TEST(ParamGenerationConcurrency, RacingWritersAreAllCounted) {
    ParamGeneration gen;
    FloatParam f(test::make_info(ParamRange::Linear{-1.0, 1.0}), SmoothingStyle::Exponential, 5.0, &gen);
    EnumParam<Many> e(test::make_info(ParamRange::Enum{1u << 20}, 0.0, "E", ParamUnit::None, ValueKind::Enum),
                      &gen);
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&, t] {
            for (int k = 0; k < kWrites; ++k) {
                if (t == 0) {
                    f.clamp_plain(k % 2 == 0 ? 0.5 : -0.5);
                } else if (t == 1) {
                    e.set_index(static_cast<std::uint32_t>(k));
                } else {
                    f.snap_to(f.value());
                }
            }
        });
    }
    // An audio thread stepping the smoother meanwhile counts nothing.
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load(std::memory_order_relaxed)) (void)f.smoothed_next();
    });
    for (std::thread& w : writers) w.join();
    stop.store(true, std::memory_order_relaxed);
    audio.join();
    EXPECT_EQ(gen.load(), 3u * kWrites);
}

}  // namespace
}  // namespace plarn
