/*
 * Starts the standalone's audio on a fake audio layer and checks what comes back: error texts, the
 * reset values the plug-in received, the open streams and the lines printed to stderr. The fixture
 * installs a layer with two output devices before each test; a test shapes that layer, starts
 * audio and then sends requests through the returned handle. A worker carries those requests out
 * later, so the switching tests wait for a number of stream builds first and poll for the
 * resulting state after that. They read the captured stderr only after these waits, because the
 * messages are printed while the request is handled.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "plarn/standalone/audio_start.hpp"
#include "support/fake_audio_layer.hpp"
#include "support/fake_audio_plugin.hpp"

namespace plarn::standalone::testing {
namespace {

using P = FakeAudioPlugin;
using Options = AudioStartOptions<P>;

// The single range offers exactly the default channel count at 44100 to 48000 Hz. Tests that need
// a refused rate or a further channel count change the ranges before they start audio.
FakeDevice device(const char* name, std::uint16_t channels = 2) {
    FakeDevice d;
    d.name = name;
    d.output_default.channels = channels;
    d.output_ranges = {{channels, 44100, 48000, std::nullopt, SampleFormat::F32}};
    d.strict_open = true;
    return d;
}

// Polls up to 500 times with 10 ms between, so it gives up after about five seconds and returns as
// soon as the condition holds. The condition may run many times and should therefore have no side
// effects.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class AudioStart : public ::testing::Test {
protected:
    void SetUp() override {
        layer = install_fake_audio_layer();
        // Tests address devices by position: 0 is Speakers, which is also the default output, 1 is
        // Headphones, and devices added later start at 2.
        layer->device_list = {device("Speakers"), device("Headphones")};
    }
    // The verbose switch outlives a test. Left on, it would add lines to the stderr text that
    // other tests compare in full.
    void TearDown() override { set_verbose(false); }

    // Gives an empty string when the start succeeds; the started audio is then destroyed together
    // with the local result.
    std::string start_error(const Options& options) {
        auto result = audio::start_audio<P>(options);
        if (auto* e = std::get_if<std::string>(&result)) return *e;
        return "";
    }
    StandaloneAudio<P> start(const Options& options = {}) {
        auto result = audio::start_audio<P>(options);
        // ADD_FAILURE records the message but does not leave the function. The std::get below then
        // throws on the string alternative, so a test cannot go on without a handle.
        if (auto* e = std::get_if<std::string>(&result)) ADD_FAILURE() << *e;
        return std::get<StandaloneAudio<P>>(std::move(result));
    }
    // Returns a copy made under the plug-in mutex, which is released again when the expression
    // ends.
    ResetInfo last_reset(StandaloneAudio<P>& a) { return a.plugin->lock()->logic.last_reset; }

    std::shared_ptr<FakeAudioLayer> layer;
};

// All steps share one layer, so each fault is cleared before the next is set; otherwise the
// earlier fault could still answer.
TEST_F(AudioStart, FailuresBeforeAndFromTheWorker) {
    Options named{};
    named.output = "Studio";
    EXPECT_EQ(start_error(named),
              "no output device matching 'Studio'. Run with --list-devices to see available outputs.");

    layer->default_output.reset();
    // At start this failure carries advice for the user; the restore after a failed device switch
    // prints it without the second sentence.
    EXPECT_EQ(start_error({}), "no default audio output device. Plug in or enable an output, then retry.");

    layer->default_output = 0;
    layer->device_list[0].default_config_fails = true;
    EXPECT_EQ(start_error({}), "could not query default config for the audio output: config query refused");

    layer->device_list[0].default_config_fails = false;
    layer->device_list[0].output_default.format = SampleFormat::I16;
    EXPECT_EQ(start_error({}), "audio output format I16 is not supported (plarn standalone handles f32 only)");

    layer->device_list[0].output_default.format = SampleFormat::F32;
    layer->device_list[0].build_error = "device busy";
    EXPECT_EQ(start_error({}), "could not build output stream: device busy");

    layer->device_list[0].build_error.reset();
    layer->device_list[0].play_error = "no clock";
    EXPECT_EQ(start_error({}), "could not start output stream: no clock");
}

TEST_F(AudioStart, PreparesThePluginForTheBlockTheStreamDelivers) {
    {
        // Each start has its own block, so its handle is gone before the next start uses the same
        // layer.
        auto a = start();
        EXPECT_EQ(last_reset(a).max_block_size, 8192u);  // no buffer range reported
        EXPECT_EQ(last_reset(a).sample_rate, 48000.0);
        EXPECT_EQ(a.channels, 2);
        EXPECT_EQ(a.output.current_name(), "Speakers");  // the worker names the default it opened
    }
    {
        Options o{};
        o.wishes.buffer = 256;
        // Part of a name is enough and case does not matter: "head" finds "Headphones".
        o.output = "head";
        auto a = start(o);
        EXPECT_EQ(last_reset(a).max_block_size, 256u);
        EXPECT_EQ(a.output.current_name(), "Headphones");
    }
    {
        // A back end that fixes its period above the request.
        layer->device_list[0].fixed_frames = 1024;
        Options o{};
        o.wishes.buffer = 256;
        auto a = start(o);
        // The delivered period wins over the wish of 256. Prepared for 256 only, the plug-in would
        // be handed blocks four times its stated maximum.
        EXPECT_EQ(last_reset(a).max_block_size, 1024u);
        FakeStream* s = layer->live(Direction::Output);
        ASSERT_NE(s, nullptr);
        const auto block = s->pull(1024);
        // 1024 frames of two channels are 2048 samples.
        EXPECT_EQ(block.size(), 2048u);
    }
}

TEST_F(AudioStart, BadSettingsAreReportedAndReplacedByDefaults) {
    Options o{};
    // Three layouts have the indexes 0 to 2, so 3 is the first one out of range.
    o.bus_layout = 3;
    o.input_channels = "4-3";
    // This is above 18446744073709551615, the largest 64-bit value, so the text must be refused
    // and not wrapped into some other channel. The "4-3" before it looks like a pair, but its
    // channels descend.
    o.output_channels = "99999999999999999999";
    ::testing::internal::CaptureStderr();
    auto a = start(o);
    // Comparing the whole text also fixes the order of the messages and rules out further lines.
    // The note about the input appears because the base fixture has no input device.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "--bus-layout 3: out of range (plugin declares 3 layout(s)); using the default layout\n"
              "Note: no input device found - input-enable will be a no-op.\n"
              "--input-channels: ignoring invalid '4-3' (expected 'direct', a channel like '3', or a pair like "
              "'3-4')\n"
              "--output-channels: ignoring invalid '99999999999999999999' (expected 'direct', a channel like "
              "'3', or a pair like '3-4')\n");
    EXPECT_EQ(a.output.bus_layout->load(), 0u);
    EXPECT_EQ(a.input.route->load(), 0u);
    EXPECT_EQ(a.output.route->load(), 0u);
}

TEST_F(AudioStart, TempoRoutesAndMutedLaunch) {
    Options o{};
    o.bpm = 90.5;
    o.output_enabled = false;
    o.output_channels = "2";
    // The "Output: Speakers" line depends on verbose mode: the full text expected in the previous
    // test, which runs without it, has no such line.
    set_verbose(true);
    ::testing::internal::CaptureStderr();
    auto a = start(o);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Output: Speakers @ 48000 Hz, 2 ch\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Output: muted at launch - toggle from the Plugin menu or pass --output-enabled on\n"),
              std::string::npos)
        << err;
    // Tempo is held in thousandths of a BPM, so 90.5 becomes 90500.
    EXPECT_EQ(a.transport->tempo.load(), 90500u);
    // The option counts channels from 1 and the route from 0, so "2" is mono(1).
    EXPECT_EQ(a.output.route->load(), ChannelRoute::mono(1).code());
    FakeStream* s = layer->live(Direction::Output);
    ASSERT_NE(s, nullptr);
    // Muting does not close the stream: it still delivers blocks, filled with silence.
    for (float v : s->pull(16)) EXPECT_EQ(v, 0.0f);

    Options negative{};
    negative.bpm = -3;
    // A negative tempo ends at 0 and does not wrap around in the unsigned field.
    EXPECT_EQ(start(negative).transport->tempo.load(), 0u);
}

TEST_F(AudioStart, DeviceSwitchToADeviceRejectingTheRateRestoresThePreviousOne) {
    layer->device_list.push_back(device("Old Interface"));
    // The device offers 96000 Hz only while the running audio is at 48000 Hz, so opening it for
    // the switch is refused.
    layer->device_list[2].output_ranges = {{2, 96000, 96000, std::nullopt, SampleFormat::F32}};
    Options o{};
    o.output = "Speakers";
    auto a = start(o);
    ASSERT_EQ(layer->builds(Direction::Output), 1u);

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(a.output.requests.send(OutputRequest::switch_device("Old Interface")));
    // Failed attempts count too: build 1 is the start, build 2 the refused device and build 3 the
    // restore.
    ASSERT_TRUE(layer->wait_for_builds(Direction::Output, 3));
    // The build count can rise before the stream is live, so the stream has to be polled for
    // separately.
    ASSERT_TRUE(eventually([&] { return layer->live(Direction::Output) != nullptr; }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "output device switch failed: could not build output stream: configuration not supported; restoring "
              "previous device\n");
    EXPECT_EQ(layer->live(Direction::Output)->device, 0u);
    EXPECT_EQ(a.output.current_name(), "Speakers");
}

TEST_F(AudioStart, RestoreFallsBackToTheDefaultWhenThePreviousDeviceVanished) {
    Options o{};
    o.output = "Headphones";
    auto a = start(o);
    // The restore looks for the previous device by name, so renaming it makes it vanish while its
    // stream is open. Once audio is running, the tests change the layer through edit() and not
    // through its fields.
    layer->edit([](FakeAudioLayer& l) { l.device_list[1].name = "Phones B"; });

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(a.output.requests.send(OutputRequest::switch_device("Nowhere")));
    // No device matches "Nowhere", so that attempt builds nothing and the second build is already
    // the restore.
    ASSERT_TRUE(layer->wait_for_builds(Direction::Output, 2));
    ASSERT_TRUE(eventually([&] { return layer->live(Direction::Output) != nullptr; }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "output device switch failed: no output device matching 'Nowhere'; restoring previous device\n");
    EXPECT_EQ(layer->live(Direction::Output)->device, 0u);
    EXPECT_EQ(a.output.current_name(), "Speakers");

    // With the default gone as well, both lines are printed and nothing plays.
    layer->edit([](FakeAudioLayer& l) {
        l.default_output.reset();
        // The device now playing loses its name as well, so the restore finds neither it nor a
        // default.
        l.device_list[0].name = "Line A";
    });
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(a.output.requests.send(OutputRequest::switch_device("Nowhere")));
    ASSERT_TRUE(eventually([&] { return layer->live(Direction::Output) == nullptr; }));
    // No new stream marks the end of the failed restore, and the old one may be gone before the
    // second line is printed. The pause gives that line time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "output device switch failed: no output device matching 'Nowhere'; restoring previous device\n"
              "failed to restore previous output device: no default audio output device\n");
}

TEST_F(AudioStart, BusLayoutSwitchFollowsTheChannelsTheDeviceOffers) {
    // The device now offers one or two channels, but not four.
    layer->device_list[0].output_ranges.push_back({1, 44100, 48000, std::nullopt, SampleFormat::F32});
    auto a = start();
    const int resets_before = a.plugin->lock()->logic.resets;

    ASSERT_TRUE(a.output.requests.send(OutputRequest::switch_bus_layout(1)));
    ASSERT_TRUE(layer->wait_for_builds(Direction::Output, 2));
    ASSERT_TRUE(eventually([&] { return a.output.bus_layout->load() == 1; }));
    ASSERT_TRUE(eventually([&] { return layer->live(Direction::Output) != nullptr; }));
    EXPECT_EQ(layer->live(Direction::Output)->settings.channels, 1);
    EXPECT_GT(a.plugin->lock()->logic.resets, resets_before);  // always re-prepared

    // A device with two channels only keeps its stream at two.
    ASSERT_TRUE(a.output.requests.send(OutputRequest::switch_bus_layout(2)));
    ASSERT_TRUE(layer->wait_for_builds(Direction::Output, 3));
    ASSERT_TRUE(eventually([&] { return a.output.bus_layout->load() == 2; }));
    ASSERT_TRUE(eventually([&] { return layer->live(Direction::Output) != nullptr; }));
    // The layout index moves to 2 all the same. The new stream takes over the count of the stream
    // before it, which is 1, and not the device's default of 2.
    EXPECT_EQ(layer->live(Direction::Output)->settings.channels, 1);  // four not offered: unchanged
}

TEST_F(AudioStart, FailedBusLayoutSwitchRevertsToThePreviousLayout) {
    auto a = start();
    // Set after the start has succeeded, this makes both the switch and the return to the old
    // layout fail when their streams are to play.
    layer->edit([](FakeAudioLayer& l) { l.device_list[0].play_error = "clock lost"; });
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(a.output.requests.send(OutputRequest::switch_bus_layout(1)));
    ASSERT_TRUE(layer->wait_for_builds(Direction::Output, 3));
    // Build 3 is counted before its play fails and the last message is printed, so the text needs
    // a moment more.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "bus-layout switch failed: could not start output stream: clock lost; reverting to the previous "
              "layout\nfailed to restore the previous bus layout: could not start output stream: clock lost\n");
    // The index is back at 0 although no stream could be reopened.
    EXPECT_EQ(a.output.bus_layout->load(), 0u);
}

// A microphone next to the speakers, for the cases that open both streams.
class AudioStartWithMic : public AudioStart {
protected:
    void SetUp() override {
        // The base setup has to run first because it creates the layer. Its two outputs take
        // positions 0 and 1, which puts the microphone at 2.
        AudioStart::SetUp();
        FakeDevice mic;
        mic.name = "USB Mic";
        mic.output = false;
        mic.input = true;
        layer->device_list.push_back(mic);
        layer->default_input = 2;
    }
    Options with_mic() const {
        Options o{};
        o.input.enable_at_start = true;
        return o;
    }
};

TEST_F(AudioStartWithMic, TheInputOpensOnlyOnceTheOutputIsOpen) {
    // With JACK the second client of a name gets "-01": the order fixes which one.
    for (int run = 0; run < 20; ++run) {
        auto a = start(with_mic());
        // The input may open after the start has returned; reading the build order sooner could
        // miss it.
        ASSERT_TRUE(eventually([&] { return a.input.enabled->load(); }));
        const auto order = layer->build_order();
        ASSERT_GE(order.size(), 2u);
        // The layer is shared by all twenty runs and may still list earlier builds, so only the
        // last two entries are taken as this run's.
        EXPECT_EQ(order[order.size() - 2], Direction::Output) << "run " << run;
        EXPECT_EQ(order.back(), Direction::Input) << "run " << run;
    }
}

TEST_F(AudioStartWithMic, ALostStreamRaisesTheLossWithItsReasonOnce) {
    // Each stream takes a turn at being lost first, since either one must be able to report the
    // loss.
    for (const Direction lost : {Direction::Output, Direction::Input}) {
        auto a = start(with_mic());
        ASSERT_TRUE(eventually([&] { return a.input.enabled->load(); }));
        ASSERT_EQ(a.loss->reason(), std::nullopt);
        layer->live(Direction::Output)->fail("underrun");  // an error that is no loss
        EXPECT_EQ(a.loss->reason(), std::nullopt);

        layer->live(lost)->lose("the audio server went away");
        layer->live(lost == Direction::Output ? Direction::Input : Direction::Output)->lose("the second one");
        EXPECT_EQ(a.loss->wait(), "the audio server went away");
        // Waiting does not use the reason up, and the loss of the other stream does not replace
        // it.
        EXPECT_EQ(a.loss->reason(), "the audio server went away");
    }
}

}  // namespace
}  // namespace plarn::standalone::testing
