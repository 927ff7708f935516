/*
 * Checks two conversions at their limits: a host's transport record into the plug-in's own
 * transport info, and bus layouts into the 16-bit channel pairs a host is told about. Values that
 * do not fit are clamped or zeroed instead of wrapping, and an invalid or null record gives the
 * default transport.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plarn/au/au_register.hpp"
#include "plarn/au/au_wrapper_instance.hpp"

namespace {

using namespace plarn;
using namespace plarn::au;

TEST(TransportRecord, FieldsOfAValidRecord) {
    const AuTransport record{1, 1, 1, 0, 7, 8, 96.0, 96000.0, 12.5, 12.0, 4.0, 16.0};
    const TransportInfo t = transport_from_au(&record, 48000.0);
    EXPECT_EQ(t.tempo(), 96.0);
    EXPECT_EQ(t.position_samples(), 96000);
    // Derived from the sample position and the rate: 96000 / 48000 = 2.0.
    EXPECT_EQ(t.position_seconds(), 2.0);
    EXPECT_EQ(t.position_beats(), 12.5);
    EXPECT_EQ(t.bar_start_beats(), 12.0);
    EXPECT_EQ(t.loop_start_beats(), 4.0);
    EXPECT_EQ(t.loop_end_beats(), 16.0);
    EXPECT_EQ(t.time_sig_numerator(), 7);
    EXPECT_EQ(t.time_sig_denominator(), 8);
    EXPECT_TRUE(t.playing());
    EXPECT_TRUE(t.recording());
    EXPECT_FALSE(t.loop_active());
}

TEST(TransportRecord, LimitsAndAbsentRecords) {
    struct Case {
        double position;
        std::int32_t numerator;
        std::uint32_t denominator;
        std::int64_t samples;
        std::uint8_t num;
        std::uint8_t den;
    };
    // NaN becomes 0, huge positions saturate, and -10.7 is cut towards zero to -10. Signature
    // parts are limited to a byte: 300 gives 255 and -3 gives 0, but a denominator of 0xFFFFFFFF
    // gives 0, not 255.
    const Case cases[] = {
        {std::nan(""), -3, 0xFFFFFFFFu, 0, 0, 0},
        {1e30, 300, 4, std::numeric_limits<std::int64_t>::max(), 255, 4},
        {-1e30, 4, 300, std::numeric_limits<std::int64_t>::min(), 4, 255},
        {-10.7, 4, 4, -10, 4, 4},
    };
    for (const Case& c : cases) {
        const AuTransport record{1, 0, 0, 1, c.numerator, c.denominator, 120.0, c.position, 0, 0, 0, 0};
        const TransportInfo t = transport_from_au(&record, 0.0);
        EXPECT_EQ(t.position_samples(), c.samples) << c.position;
        EXPECT_EQ(t.position_seconds(), 0.0) << "no rate, no seconds";
        EXPECT_EQ(t.time_sig_numerator(), c.num);
        EXPECT_EQ(t.time_sig_denominator(), c.den);
        EXPECT_TRUE(t.loop_active());
    }
    // The other fields are nonzero, so the byte comparison would catch a single one leaking
    // through.
    const AuTransport invalid{0, 1, 1, 1, 4, 4, 120.0, 48000.0, 1, 1, 1, 1};
    const TransportInfo zero;
    EXPECT_EQ(transport_from_au(&invalid, 48000.0).bytes(), zero.bytes());
    EXPECT_EQ(transport_from_au(nullptr, 48000.0).bytes(), zero.bytes());
}

TEST(ChannelConfigs, HugeCountsBecomeZero) {
    // 0x8000 is 32768, one more than an int16 holds. Such a count is reported as 0 and its layout
    // kept, so nothing is counted as dropped.
    BusLayout huge{{BusConfig::custom(0x8000, "Main")}, {BusConfig::custom(0x9000, "Main")}};
    BusLayout small = BusLayout::stereo();
    const ChannelConfigs configs = supported_channel_configs({small, huge});
    EXPECT_EQ(configs.inputs, (std::vector<std::int16_t>{2, 0}));
    EXPECT_EQ(configs.outputs, (std::vector<std::int16_t>{2, 0}));
    EXPECT_EQ(configs.dropped, 0u);
    EXPECT_EQ(configs.sidechain_width, 0u);
    EXPECT_TRUE(supported_channel_configs({}).inputs.empty());
}

}  // namespace
