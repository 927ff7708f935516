// The delay lines' memory per configuration: sized for what the settings can reach,
// backed by the plug-in's reset (on the preparing thread), and grown only when the
// settings ask for more. Prints the committed bytes of each configuration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "plugins/parvolent/dsp/tests/engine_host.hpp"
#include "tolvane/dsp/division.hpp"

namespace parvolent::engine {
namespace {

using testing::EngineHost;

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// The smallest lines: four lookahead channels and two feedback channels of 2^20 doubles.
constexpr std::uint64_t kSmallest = 6 * (std::uint64_t{1} << 20) * sizeof(double);

struct Config {
    const char* name;
    std::uint32_t oversampling;
    double tempo;
    void (*apply)(ParvolentParams&);
    std::uint64_t feedback_capacity;  // samples per channel once the blocks have run
};
void PrintTo(const Config& config, std::ostream* os) { *os << config.name; }

void defaults(ParvolentParams&) {}
void longest_lookahead(ParvolentParams& p) { p.lookahead.set_index(6); }
// Free time 500 ms, its RMS modulation by +50 % reaching 500 x 10000^0.5 = 50 s, held
// at 32 s.
void modulated(ParvolentParams& p) {
    p.feedback_delay_mode[1].set_index(4);
    p.feedback_delay_time_ms[1].clamp_plain(500.0);
    p.feedback_auto_mod_pct[1].clamp_plain(50.0);
}
// Four whole notes synced to the host: 8 s at 120 BPM, 32 s at 30 BPM.
void synced(ParvolentParams& p) {
    p.feedback_delay_mode[0].set_index(1);
    p.feedback_delay_sync_mode[0].set_index(1);
    p.feedback_delay_division[0].set_index(tolvane::dsp::BeatDivision::kCount - 1);
}
// One period of the lowest note.
void pitched(ParvolentParams& p) {
    p.feedback_delay_mode[0].set_index(1);
    p.feedback_delay_sync_mode[0].set_index(2);
    p.feedback_delay_pitch[0].set_index(144);
}

class EngineMemory : public ::testing::TestWithParam<Config> {};

TEST_P(EngineMemory, LinesAreSizedForTheSettingsAndBackedAtReset) {
    const Config& config = GetParam();
    EngineHost host;
    ParvolentParams& p = host.params();
    p.oversampling.set_index(config.oversampling);
    config.apply(p);
    p.snap_smoothers();
    host.transport().set_tempo(config.tempo);
    host.prepare_layout(kRate, 0, 256);
    const std::uint64_t at_reset = host.dsp().delay_memory_resident_bytes();
    const std::uint64_t reset_capacity = host.dsp().feedback_buffer().capacity();
    // Everything the reset sized is backed already.
    EXPECT_EQ(at_reset, (4 * host.dsp().lookahead_buffer().capacity() + 2 * reset_capacity) * sizeof(double));

    std::uint64_t n = 0;
    for (int b = 0; b < 40; ++b) {
        for (std::size_t c = 0; c < 4; ++c)
            for (std::size_t i = 0; i < 256; ++i)
                host.inputs()[c][i] = static_cast<float>(0.3 * std::sin(2.0 * kPi * 200.0 * double(n + i) / kRate));
        n += 256;
        host.run(256);
    }
    const std::uint64_t after = host.dsp().delay_memory_resident_bytes();
    EXPECT_EQ(host.dsp().lookahead_buffer().capacity(), kMiB);
    EXPECT_EQ(host.dsp().feedback_buffer().capacity(), config.feedback_capacity);
    if (reset_capacity == config.feedback_capacity) {
        EXPECT_EQ(after, at_reset);
    }
    std::printf("delay lines %-22s %3ux: committed %7.1f MiB at reset, %7.1f MiB after %llu ms (capacity %7.1f MiB)\n",
                config.name, 1u << config.oversampling, double(at_reset) / double(kMiB), double(after) / double(kMiB),
                static_cast<unsigned long long>(n * 1000 / 48000),
                double((4 * host.dsp().lookahead_buffer().capacity() + 2 * host.dsp().feedback_buffer().capacity()) *
                       sizeof(double)) / double(kMiB));
    RecordProperty("committed_bytes_at_reset", std::to_string(at_reset));
    RecordProperty("committed_bytes_after", std::to_string(after));
}

INSTANTIATE_TEST_SUITE_P(
    Configs, EngineMemory,
    ::testing::Values(Config{"defaults", 0, 120.0, &defaults, kMiB}, Config{"defaults", 4, 120.0, &defaults, kMiB},
                      Config{"defaults", 6, 120.0, &defaults, kMiB},
                      Config{"longest_lookahead", 6, 120.0, &longest_lookahead, kMiB},
                      // 32 s at 1x: 1536000 samples.
                      Config{"modulated", 0, 120.0, &modulated, 2 * kMiB},
                      // 8 s at 4x: 1536000 samples, sized at reset (120 BPM).
                      Config{"synced_120bpm", 2, 120.0, &synced, 2 * kMiB},
                      // 32 s at 4x once the first block brings the host's 30 BPM.
                      Config{"synced_30bpm", 2, 30.0, &synced, 8 * kMiB},
                      // Under 1.4 s at 64x.
                      Config{"pitched", 6, 120.0, &pitched, 4 * kMiB}),
    [](const ::testing::TestParamInfo<Config>& param_info) {
        return std::string(param_info.param.name) + "_" + std::to_string(1u << param_info.param.oversampling) + "x";
    });

TEST(EngineMemory, TheSmallestLinesServeEveryFactorWithTheFeedbackDelaysOff) {
    EXPECT_EQ(kSmallest, 48 * kMiB);
    for (std::uint32_t factor = 0; factor < 7; ++factor) {
        EngineHost host;
        host.params().oversampling.set_index(factor);
        host.params().lookahead.set_index(6);
        host.prepare_layout(kRate, 0, 64);
        host.run(64);
        EXPECT_EQ(host.dsp().delay_memory_resident_bytes(), kSmallest) << factor;
    }
}

}  // namespace
}  // namespace parvolent::engine
