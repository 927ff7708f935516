/*
 * Checks device lookup, listing, the cached name lists, the choice of stream settings and error
 * reporting against a fake audio layer, so no sound hardware is needed. Device ids in the
 * expectations are indexes into `device_list`. Lookup, listing and settings tests hand a local
 * layer to the function under test, while the cache test installs one for the whole process,
 * because `DeviceCache::create` takes no layer. The cache and error-report tests depend on real
 * time and therefore poll or sleep.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "plarn/standalone/audio_devices.hpp"
#include "support/fake_audio_layer.hpp"

namespace plarn::standalone {
namespace {

using testing::FakeAudioLayer;
using testing::FakeDevice;

FakeDevice out(const char* name) {
    FakeDevice d;
    d.name = name;
    return d;
}

// A new fake device counts as an output, so an input must clear one flag as well as set the other.
FakeDevice in(const char* name) {
    FakeDevice d;
    d.name = name;
    d.output = false;
    d.input = true;
    return d;
}

TEST(FindDevice, ExactNameFirstThenCaseThenSubstring) {
    FakeAudioLayer layer;
    layer.device_list = {out("External Speakers"), in("Speakers Mic"), out("MacBook PRO Speakers"),
                         out("Speakers"), out("speakers (HDMI)")};
    // Unnamed devices still take up an id. Putting one in front moves the rest up by one, so
    // "External Speakers" is 1 and "Speakers" is 4 in the cases below.
    layer.device_list.insert(layer.device_list.begin(), FakeDevice{});  // unnamed, invisible
    layer.device_list[0].name.reset();

    struct Case {
        const char* text;
        Direction direction;
        std::optional<DeviceId> found;
    };
    // "SPEAKERS" shows the order of the passes: device 1 already contains the text in another
    // case, but a whole-name match ignoring case is tried first and gives 4. "speak" equals no
    // name, so the first output containing it, device 1, wins.
    const std::vector<Case> cases = {
        {"Speakers", Direction::Output, 4},          // exact beats the earlier "External Speakers"
        {"SPEAKERS", Direction::Output, 4},          // then equal ignoring case
        {"pro", Direction::Output, 3},               // then the first containing it in any case
        {"speak", Direction::Output, 1},
        {"", Direction::Output, 1},                  // empty: the first named device of the direction
        {"Speakers", Direction::Input, 2},
        {"mic", Direction::Output, std::nullopt},    // inputs are not outputs
        {"nothing like it", Direction::Output, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(audio::find_device(layer, c.text, c.direction), c.found) << c.text;

    // A failed listing must look like "not found" to the caller, even for a name that was found a
    // moment ago.
    layer.list_fails = true;
    EXPECT_EQ(audio::find_device(layer, "Speakers", Direction::Output), std::nullopt);
}

TEST(FindDevice, LowerCasesBeyondAscii) {
    FakeAudioLayer layer;
    // Lower-casing byte by byte would leave the non-ASCII letters unequal, so both lookups need
    // case mapping by character. A hex escape swallows every hex digit after it; the letter R is
    // not one, so the first literal ends its escape where intended.
    layer.device_list = {out("Ausgang \xC3\x84RGER"), out("\xD0\x94\xD0\x98\xD0\x9D\xD0\x90\xD0\x9C\xD0\x98\xD0\x9A")};
    EXPECT_EQ(audio::find_device(layer, "\xC3\xA4rger", Direction::Output), 0u);
    EXPECT_EQ(audio::find_device(layer, "\xD0\xB4\xD0\xB8\xD0\xBD", Direction::Output), 1u);
}

TEST(ListDevices, MarksTheDefaultsAndSkipsUnnamedDevices) {
    FakeAudioLayer layer;
    layer.device_list = {out("Line Out"), out("Headphones"), in("Built-in Mic"), FakeDevice{}};
    // This device is an output by default, so it would appear under "Output:" if the missing name
    // did not exclude it.
    layer.device_list[3].name.reset();
    layer.default_output = 1;
    layer.default_input = 2;
    ::testing::internal::CaptureStdout();
    audio::list_devices(layer);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Audio devices\nOutput:\n  Line Out\n  Headphones (default)\nInput:\n  Built-in Mic (default)\n");

    // With no list and no defaults the headings are still printed, with nothing beneath them.
    layer.list_fails = true;
    layer.default_output.reset();
    layer.default_input.reset();
    ::testing::internal::CaptureStdout();
    audio::list_devices(layer);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Audio devices\nOutput:\nInput:\n");
}

TEST(DeviceCache, ListsBothDirectionsAndRefreshesInTheBackground) {
    auto layer = testing::install_fake_audio_layer();
    layer->device_list = {out("Line Out"), in("Mic")};
    DeviceCache cache = DeviceCache::create();
    // The names must be there as soon as `create` returns, before any waiting.
    EXPECT_EQ(cache.outputs(), std::vector<std::string>{"Line Out"});
    EXPECT_EQ(cache.inputs(), std::vector<std::string>{"Mic"});

    // Waits up to 5 s (500 times 10 ms) for a refresh that is still running. Without this it could
    // pick up the edit below, and the check for the old names would fail now and then.
    for (int i = 0; i < 500 && cache.refreshing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(cache.refreshing());
    layer->edit([](FakeAudioLayer& l) { l.device_list.push_back(out("Headphones")); });
    EXPECT_EQ(cache.outputs(), std::vector<std::string>{"Line Out"});  // the cache answers until refreshed
    DeviceCache copy = cache;
    // The refresh is started on the copy but awaited and read through the original. This works
    // only if copies share the busy flag as well as the names; otherwise the loop would end at
    // once and the check would race with the refresh.
    copy.refresh_async();
    for (int i = 0; i < 500 && cache.refreshing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(cache.outputs(), (std::vector<std::string>{"Line Out", "Headphones"}));  // copies share the names
}

TEST(ResolveConfig, MergesWishesWithWhatTheDeviceOffers) {
    FakeAudioLayer layer;
    FakeDevice d = out("Interface");
    // Two channels are offered from 44100 to 48000 Hz, and one channel at 96000 Hz alone.
    d.output_ranges = {{2, 44100, 48000, std::nullopt, SampleFormat::F32},
                       {1, 96000, 96000, std::nullopt, SampleFormat::F32}};
    layer.device_list = {d};
    const DeviceConfig defaults{std::nullopt, 48000, 2, SampleFormat::F32};

    struct Case {
        const char* name;
        ConfigWishes wishes;
        std::optional<std::uint16_t> wanted;
        StreamSettings expected;
        const char* message;
    };
    // Rate and channel count are checked separately, not as a pair: 1 channel is accepted at 48000
    // Hz and 96000 Hz is accepted with 2 channels, though no single range offers either
    // combination. Mind the field order: wishes hold rate then buffer, settings hold buffer, rate,
    // channels, so {96000, 256} becomes {256, 96000, 2}.
    const std::vector<Case> cases = {
        {"defaults", {}, std::nullopt, {std::nullopt, 48000, 2}, ""},
        {"offered channel count", {}, 1, {std::nullopt, 48000, 1}, ""},
        {"channel count not offered", {}, 4, {std::nullopt, 48000, 2},
         "bus-layout: device doesn't offer 4 output channels; keeping the 2-channel device stream and mapping "
         "the plugin's output onto it\n"},
        {"rate inside any range", {96000, 256}, std::nullopt, {256, 96000, 2}, ""},
        {"rate nowhere", {12345, std::nullopt}, 2, {std::nullopt, 48000, 2},
         "sample rate 12345 Hz not supported; using device default 48000\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(audio::resolve_config(layer, 0, defaults, c.wishes, c.wanted), c.expected) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.name;
    }

    // If the ranges cannot be read, nothing can be said about what is supported, so the defaults
    // are used and the refused 12345 Hz goes unreported.
    layer.device_list[0].ranges_fail = true;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(audio::resolve_config(layer, 0, defaults, {12345, std::nullopt}, std::nullopt),
              (StreamSettings{std::nullopt, 48000, 2}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(BlockBound, FixedBufferElseTheReportedMaximumElse8192) {
    const StreamSettings fixed{256, 48000, 2};
    const StreamSettings device{std::nullopt, 48000, 2};
    DeviceConfig d{std::nullopt, 48000, 2, SampleFormat::F32};
    EXPECT_EQ(audio::block_bound(fixed, d), 256u);
    EXPECT_EQ(audio::block_bound(device, d), 8192u);
    d.buffer_size = BufferSizeRange{64, 4096};
    EXPECT_EQ(audio::block_bound(device, d), 4096u);
    // 32768 is the largest reported maximum that is accepted. One more, or a maximum of 0, is
    // treated as no usable report and gives 8192.
    d.buffer_size = BufferSizeRange{64, 32768};
    EXPECT_EQ(audio::block_bound(device, d), 32768u);
    d.buffer_size = BufferSizeRange{64, 32769};
    EXPECT_EQ(audio::block_bound(device, d), 8192u);
    d.buffer_size = BufferSizeRange{0, 0};
    EXPECT_EQ(audio::block_bound(device, d), 8192u);
}

TEST(ReportStreamError, OneLinePerSecondAndNoPauseOnTheRealTimeThread) {
    // Align to the start of a second so both reports land in the same one.
    const auto now = std::chrono::system_clock::now();
    const auto next = std::chrono::ceil<std::chrono::seconds>(now);
    // The extra 10 ms keep clear of the boundary and leave about 990 ms of the second for two
    // reports, the first of which pauses for at least part of it.
    std::this_thread::sleep_until(next + std::chrono::milliseconds(10));

    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    audio::report_stream_error("Audio error", StreamError{"device lost"});
    // A different label and message do not get round the limit: the second report falls in the
    // same second and prints nothing.
    audio::report_stream_error("Input error", StreamError{"overrun"});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Audio error: device lost\n");
    // Off the real-time thread, reporting makes the caller pause, which keeps a repeating error
    // from spinning.
    EXPECT_GE(elapsed, std::chrono::milliseconds(100));

    // Starts as true so that the test fails if the thread never stores its measurement. `join`
    // comes before the read, so a plain bool is enough.
    bool paused = true;
    std::thread realtime([&] {
        // The marking is done on a short-lived thread, leaving the test's own thread unmarked.
        // Just the duration is checked, with 50 ms as the limit, half the pause required above.
        audio::mark_realtime_thread();
        const auto t0 = std::chrono::steady_clock::now();
        audio::report_stream_error("Audio error", StreamError{"again"});
        paused = std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(50);
    });
    realtime.join();
    EXPECT_FALSE(paused);
}

}  // namespace
}  // namespace plarn::standalone
