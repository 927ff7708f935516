/*
 * Checks the level detectors one sample at a time, and the conversion of their readings to
 * telemetry. run_detectors advances a DetectorState and returns a DetectorReading; read_telemetry
 * scales that reading and a gain in dB to the range 0 to 1. store_telemetry then interleaves the
 * readings of two modules in one array, from which telemetry_for_mode picks a slot. The state
 * carries over between calls, so the order of the calls within a test is part of what it checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include "plugins/parvolent/dsp/detectors.hpp"

// read_telemetry_pair()'s four-lane vectors stay inside its inlined body.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace parvolent::engine {
namespace {

TEST(DetectorsTest, SilenceReadsFloorAndUnitCrest) {
    for (std::uint8_t input : {kMagnitude, kPeak, kRms}) {
        DetectorState st;
        const DetectorReading d = run_detectors(st, 0.0, 0.9, input);
        EXPECT_EQ(d.power, 0.0);
        EXPECT_EQ(d.level_db, -120.0);
        EXPECT_EQ(d.crest, 1.0);  // r and p both 0
        EXPECT_EQ(d.log_crest, 0.0);
        const TelemetryReading t = read_telemetry(d, 0.0);
        EXPECT_EQ(t.crest, 0.0);
        EXPECT_EQ(t.peak, 0.0);
        EXPECT_EQ(t.rms, 0.0);
        EXPECT_EQ(t.envelope, 0.0);
    }
}

TEST(DetectorsTest, LevelFloorBelowOneInATrillionPower) {
    DetectorState st;
    EXPECT_EQ(run_detectors(st, 1e-6, 0.0, kMagnitude).level_db, -120.0);  // e = 1e-12
    // Squares to 4e-12, just above the floor, and reads about -113.98 dB. Reusing st is harmless,
    // as the magnitude input follows the current sample at once.
    EXPECT_NEAR(run_detectors(st, 2e-6, 0.0, kMagnitude).level_db, 20.0 * std::log10(2e-6), 1e-9);
}

TEST(DetectorsTest, LevelBallisticsByInput) {
    const double q = 0.5;
    // One full-scale sample, then silence.
    {
        DetectorState st;
        EXPECT_NEAR(run_detectors(st, 0.5, q, kMagnitude).level_db, -6.020599913279624, 1e-12);
        EXPECT_EQ(run_detectors(st, 0.0, q, kMagnitude).level_db, -120.0);  // instant
    }
    {
        DetectorState st;
        EXPECT_EQ(run_detectors(st, 1.0, q, kPeak).level_db, 0.0);  // instant rise
        // Falls with the coefficient: p = q.
        EXPECT_NEAR(run_detectors(st, 0.0, q, kPeak).level_db, 10.0 * std::log10(q), 1e-12);
    }
    {
        DetectorState st;
        // Rises with the coefficient: r = 1 - q, then q (1 - q).
        EXPECT_NEAR(run_detectors(st, 1.0, q, kRms).level_db, 10.0 * std::log10(1.0 - q), 1e-12);
        // With q = 0.5 the mean goes from 0.5 to 0.25, so the level falls from about -3.01 to
        // -6.02 dB.
        EXPECT_NEAR(run_detectors(st, 0.0, q, kRms).level_db, 10.0 * std::log10(q * (1.0 - q)),
                    1e-12);
    }
}

TEST(DetectorsTest, FullScaleSineSettles) {
    const double fs = 48000.0;
    const double q = std::exp(-1.0 / (0.1 * fs));  // RMS Time 100 ms
    DetectorState st;
    DetectorReading d{};
    double min_peak = 2.0;
    // One second is ten time constants of 4800 samples, so the start from zero has faded to about
    // e^-10 of the mean.
    for (int i = 0; i < 48000; ++i) {
        d = run_detectors(st, std::sin(6.283185307179586 * 1000.0 * i / fs), q, kRms);
        // The squared sine tops out every 24 samples, and between tops the peak decays only to
        // exp(-24/4800), about 0.995. The limit of 0.99 leaves room for that.
        if (i > 40000) min_peak = std::min(min_peak, d.peak);
    }
    EXPECT_NEAR(d.mean, 0.5, 0.005);
    EXPECT_GT(min_peak, 0.99);
    EXPECT_LE(d.peak, 1.0);
    EXPECT_NEAR(d.crest, 2.0, 0.02);
    const TelemetryReading t = read_telemetry(d, 0.0);
    // Crest is a power ratio shown on a log scale that is full at 400: ln 2 / ln 400 is about
    // 0.116.
    EXPECT_NEAR(t.crest, 0.116, 0.002);
    // Levels map -60..0 dB to 0..1, so a mean of 0.5, or -3.01 dB, gives 1 - 3.01/60.
    EXPECT_NEAR(t.rms, 0.95, 0.001);
    EXPECT_NEAR(t.peak, 1.0, 0.001);
}

TEST(DetectorsTest, TelemetryScales) {
    // The crest field stays 0 here, so the crest expected below can come only from log_crest.
    DetectorReading d{};
    d.log_crest = std::log(400.0);
    d.peak = 1e-3;   // -30 dB
    d.mean = 1e-7;   // -70 dB, below the floor
    struct Case {
        double gain;
        double envelope;
    };
    // The envelope is the size of the gain over 24 dB, whatever its sign, and stops at 1.
    for (const Case c : {Case{0.0, 0.0}, Case{12.0, 0.5}, Case{-24.0, 1.0}, Case{-40.0, 1.0}}) {
        const TelemetryReading t = read_telemetry(d, c.gain);
        EXPECT_NEAR(t.crest, 1.0, 1e-15);
        EXPECT_NEAR(t.peak, 0.5, 1e-12);
        EXPECT_EQ(t.rms, 0.0);
        EXPECT_EQ(t.envelope, c.envelope) << c.gain;
    }
    d.log_crest = 2.0 * std::log(400.0);
    EXPECT_EQ(read_telemetry(d, 0.0).crest, 1.0);
}

TEST(DetectorsTest, TelemetryOrderAndModeSelection) {
    double t[kTelemetryCount] = {};
    store_telemetry(t, TelemetryReading{0.1, 0.2, 0.3, 0.4}, TelemetryReading{0.5, 0.6, 0.7, 0.8});
    const double order[kTelemetryCount] = {0.1, 0.5, 0.2, 0.6, 0.3, 0.7, 0.4, 0.8};
    for (std::size_t i = 0; i < kTelemetryCount; ++i) EXPECT_EQ(t[i], order[i]) << i;
    struct Case {
        std::uint32_t mode;
        double a, b;
    };
    // Modes 2 to 5 read slot 2 * (mode - 2) + module; other modes read 0.
    const Case cases[] = {{0, 0.0, 0.0}, {1, 0.0, 0.0}, {2, 0.1, 0.5}, {3, 0.2, 0.6},
                          {4, 0.3, 0.7}, {5, 0.4, 0.8}, {6, 0.0, 0.0}, {99, 0.0, 0.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(telemetry_for_mode(t, 0, c.mode), c.a) << c.mode;
        EXPECT_EQ(telemetry_for_mode(t, 1, c.mode), c.b) << c.mode;
    }
}

TEST(DetectorsTest, TelemetryOfBothModulesAtOnceMatchesEachAlone) {
    const double nan = std::nan("");
    const double powers[] = {0.0, 1e-300, 1e-12, 3.7e-7, 1e-6, 0.0123, 0.5, 1.0, 7.5, nan};
    for (std::size_t i = 0; i < std::size(powers); ++i) {
        // Since 7 and 10 share no factor, j visits each power once, and it never equals i.
        const std::size_t j = (i * 7 + 3) % std::size(powers);
        const DetectorReading a{0.0, powers[i], powers[j], 2.0, 0.75 * static_cast<double>(i), 0.0};
        const DetectorReading b{0.0, powers[j], powers[i], 1.0, 9.0, 0.0};
        TelemetryReading pa;
        TelemetryReading pb;
        read_telemetry_pair(a, -3.0 * static_cast<double>(i), b, 40.0, pa, pb);
        for (const auto& [pair, alone] : {std::pair{pa, read_telemetry(a, -3.0 * static_cast<double>(i))},
                                          std::pair{pb, read_telemetry(b, 40.0)}}) {
            // Compares bytes because NaN is unequal to itself, and to tell -0.0 from 0.0.
            EXPECT_EQ(std::memcmp(&pair, &alone, sizeof pair), 0) << powers[i] << " " << powers[j];
        }
    }
}

}  // namespace
}  // namespace parvolent::engine
