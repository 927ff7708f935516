/*
 * Checks how a channel route is read from text, packed into an integer code and applied when
 * plug-in outputs are interleaved into a device buffer. Text counts channels from 1, while
 * ChannelRoute counts from 0. Codes must decode back to the same route, since the integer alone
 * has to carry both the kind of route and its channel. The writing tests pass a route directly to
 * write_output_to_device and compare whole buffers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plarn/standalone/audio_routes.hpp"

namespace plarn::standalone {
namespace {

TEST(ChannelRoute, ParsesTheTextForms) {
    struct Case {
        const char* text;
        std::optional<ChannelRoute> route;
    };
    // Accepted text ignores case and surrounding blanks, and allows a leading plus. A pair must be
    // two adjacent channels in rising order, so 3-4 becomes stereo(2), while 4-3 and 3-5 are
    // refused. Channel 0 does not exist in the text form.
    const std::vector<Case> cases = {
        {"direct", ChannelRoute::direct()},
        {"  ALL\t", ChannelRoute::direct()},
        {"3", ChannelRoute::mono(2)},
        {"+1", ChannelRoute::mono(0)},
        {"3-4", ChannelRoute::stereo(2)},
        {" 1 - 2 ", ChannelRoute::stereo(0)},
        {"\xC2\xA0" "5-6\xE3\x80\x80", ChannelRoute::stereo(4)},  // Unicode blanks at the ends
        {"4-3", std::nullopt},
        {"0-1", std::nullopt},
        {"3-5", std::nullopt},
        {"3-4-5", std::nullopt},
        {"0", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"-3", std::nullopt},
        {"3a", std::nullopt},
        {"stereo", std::nullopt},
        {"18446744073709551616", std::nullopt},  // 2^64
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChannelRoute::parse(c.text), c.route) << '"' << c.text << '"';
    }
}

// A channel number whose cell code would not fit 64 bits is refused rather than
// wrapped onto some small channel.
TEST(ChannelRoute, NumbersBeyondTheCodeRangeAreInvalid) {
    // The limits are zero-based, so adding 1 gives the largest number that may be typed.
    const std::uint64_t last_stereo = ChannelRoute::kMaxStereoChannel + 1;  // 1-based text
    const std::uint64_t last_mono = ChannelRoute::kMaxMonoChannel + 1;
    EXPECT_EQ(ChannelRoute::parse(std::to_string(last_stereo) + "-" + std::to_string(last_stereo + 1)),
              ChannelRoute::stereo(last_stereo - 1));
    EXPECT_EQ(ChannelRoute::parse(std::to_string(last_stereo + 1) + "-" + std::to_string(last_stereo + 2)),
              std::nullopt);
    EXPECT_EQ(ChannelRoute::parse(std::to_string(last_mono)), ChannelRoute::mono(last_mono - 1));
    EXPECT_EQ(ChannelRoute::parse(std::to_string(last_mono + 1)), std::nullopt);
    // This number itself fits 64 bits, but the code for its channel would not. In the pair below,
    // even the second number is too large to read.
    EXPECT_EQ(ChannelRoute::parse("18446744073709551615"), std::nullopt);
    EXPECT_EQ(ChannelRoute::parse("18446744073709551615-18446744073709551616"), std::nullopt);

    // The largest accepted channels must also survive encoding and decoding, where an overflow
    // would turn them into another route.
    for (const auto& text : {std::to_string(last_stereo) + "-" + std::to_string(last_stereo + 1),
                             std::to_string(last_mono)}) {
        const auto route = ChannelRoute::parse(text);
        ASSERT_TRUE(route);
        EXPECT_EQ(ChannelRoute::decode(route->code()), *route) << text;
    }
}

// Direct is 0; from there stereo(n) takes the odd code 2n+1 and mono(n) the even code 2n+2.
// Channel 2 therefore gives 5 and 6.
TEST(ChannelRoute, CodesRoundTrip) {
    const std::vector<std::pair<ChannelRoute, std::uint64_t>> cases = {
        {ChannelRoute::direct(), 0}, {ChannelRoute::stereo(0), 1}, {ChannelRoute::mono(0), 2},
        {ChannelRoute::stereo(2), 5}, {ChannelRoute::mono(2), 6},
    };
    for (const auto& [route, code] : cases) {
        EXPECT_EQ(route.code(), code);
        EXPECT_EQ(ChannelRoute::decode(code), route);
    }
}

struct WriteCase {
    const char* name;
    // Channels per device frame; expected holds two frames of this width.
    std::size_t w;
    std::vector<std::vector<float>> outputs;
    bool enabled;
    ChannelRoute route;
    std::vector<float> expected;  // one frame... two frames interleaved
};

TEST(WriteOutputToDevice, InterleavesThroughTheRoute) {
    // The values differ by a factor of ten so that each sample shows its source: 11 can only be
    // the sum 1 + 10 that mono(0) makes of the first frame.
    const std::vector<float> l{1, 2};
    const std::vector<float> r{10, 20};
    const std::vector<WriteCase> cases = {
        {"stereo direct", 2, {l, r}, true, ChannelRoute::direct(), {1, 10, 2, 20}},
        {"mono on a 4-channel device fills every channel", 4, {l}, true, ChannelRoute::direct(),
         {1, 1, 1, 1, 2, 2, 2, 2}},
        {"stereo on 4 channels repeats the last output", 4, {l, r}, true, ChannelRoute::direct(),
         {1, 10, 10, 10, 2, 20, 20, 20}},
        {"Stereo(3) on 4 channels keeps only the left", 4, {l, r}, true, ChannelRoute::stereo(3),
         {0, 0, 0, 1, 0, 0, 0, 2}},
        {"Stereo(1) on 4 channels", 4, {l, r}, true, ChannelRoute::stereo(1), {0, 1, 10, 0, 0, 2, 20, 0}},
        {"Stereo of a mono output", 3, {l}, true, ChannelRoute::stereo(0), {1, 0, 0, 2, 0, 0}},
        {"Stereo beyond the device", 2, {l, r}, true, ChannelRoute::stereo(2), {0, 0, 0, 0}},
        {"Mono(0) sums a stereo output", 2, {l, r}, true, ChannelRoute::mono(0), {11, 0, 22, 0}},
        {"Mono(1) of a mono output", 2, {l}, true, ChannelRoute::mono(1), {0, 1, 0, 2}},
        {"Mono beyond the device", 2, {l}, true, ChannelRoute::mono(5), {0, 0, 0, 0}},
        {"disabled", 2, {l, r}, false, ChannelRoute::direct(), {0, 0, 0, 0}},
        {"no outputs", 2, {}, true, ChannelRoute::direct(), {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Prefilled with 99 so that a sample the function fails to write shows up, even where
        // silence is expected.
        std::vector<float> b(c.expected.size(), 99.0f);
        audio::write_output_to_device(b.data(), b.size(), c.w, 2, c.outputs, c.enabled, c.route);
        EXPECT_EQ(b, c.expected) << c.name;
    }
}

TEST(WriteOutputToDevice, FramesBeyondTheOutputBuffersAreSilent) {
    const std::vector<std::vector<float>> outputs = {{1, 2}};
    std::vector<float> b(6, 99.0f);
    // Three frames are asked for but the output holds two, so the last pair must be zero instead
    // of a read past the buffer's end.
    audio::write_output_to_device(b.data(), b.size(), 2, 3, outputs, true, ChannelRoute::direct());
    EXPECT_EQ(b, (std::vector<float>{1, 1, 2, 2, 0, 0}));
}

}  // namespace
}  // namespace plarn::standalone
