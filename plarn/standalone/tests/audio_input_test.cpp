/*
 * Checks the microphone path: the size of the queue, the device callback that turns interleaved
 * samples into frames, and the pipeline whose controller opens and closes input streams. Requests
 * to the controller are carried out in the background, so the pipeline tests send one and then
 * poll for the enabled flag or the device name before checking anything else. The fake audio layer
 * counts stream openings and lets a test push samples into the live stream.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "plarn/standalone/audio_input.hpp"
#include "support/fake_audio_layer.hpp"

namespace plarn::standalone::testing {
namespace {

// Tries 500 times, 10 ms apart, so it gives up after about 5 s. It returns false then instead of
// failing, which is why callers wrap it in ASSERT_TRUE.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(InputQueue, HoldsATenthOfASecond) {
    // The capacity is at least 1: 5 Hz would give half a frame, and zero, negative and NaN rates
    // give no usable size. A huge rate saturates instead of overflowing: the last value is the
    // largest 64-bit number, 18446744073709551615, divided by ten.
    const std::vector<std::pair<double, std::size_t>> cases = {
        {48000.0, 4800}, {44100.0, 4410}, {44100.9, 4410}, {5.0, 1}, {0.0, 1}, {-48000.0, 1},
        {std::numeric_limits<double>::quiet_NaN(), 1}, {1e30, 1844674407370955161ULL},
    };
    for (const auto& [rate, capacity] : cases) EXPECT_EQ(audio::input_queue_capacity(rate), capacity) << rate;
}

TEST(InputQueue, AFullQueueDropsTheOldestFrame) {
    InputFrameQueue queue(3);
    const std::atomic<std::size_t> wanted{1};
    const std::vector<float> capture{1, 2, 3, 4, 5};
    // Five mono frames go into room for three, so 1 and 2 are pushed out and the latest audio is
    // kept.
    audio::input_data_callback(capture.data(), capture.size(), 1, wanted, queue);
    ASSERT_EQ(queue.size(), 3u);
    for (float expected : {3.0f, 4.0f, 5.0f}) EXPECT_EQ(queue.try_pop()->lanes[0], expected);
}

TEST(InputDataCallback, FillsTheWantedLanes) {
    struct Case {
        const char* name;
        std::uint16_t stream_channels;
        std::size_t wanted;
        std::vector<float> samples;  // one or more frames
        std::vector<std::vector<float>> frames;  // first lanes of each frame
    };
    // The frame count is samples divided by stream channels, rounded down: 3 samples in stereo
    // make 1 frame. Only a mono stream is copied across lanes; a stereo stream with four lanes
    // wanted leaves the last two at zero. With nothing wanted a silent frame is still queued, so
    // the number of frames follows the device.
    const std::vector<Case> cases = {
        {"mono microphone feeds every wanted lane", 1, 2, {0.5f, 0.25f}, {{0.5f, 0.5f, 0}, {0.25f, 0.25f, 0}}},
        {"four-channel interface, two wanted", 4, 2, {1, 2, 3, 4}, {{1, 2, 0, 0}}},
        {"stereo device, four wanted", 2, 4, {1, 2}, {{1, 2, 0, 0}}},
        {"nothing wanted", 2, 0, {1, 2}, {{0, 0}}},
        {"trailing partial frame ignored", 2, 2, {1, 2, 3}, {{1, 2}}},
    };
    for (const auto& c : cases) {
        InputFrameQueue queue(8);
        const std::atomic<std::size_t> wanted{c.wanted};
        audio::input_data_callback(c.samples.data(), c.samples.size(), c.stream_channels, wanted, queue);
        ASSERT_EQ(queue.size(), c.frames.size()) << c.name;
        for (const auto& lanes : c.frames) {
            const auto frame = queue.try_pop();
            // Just the listed lanes are compared. The extra 0 at the end of some lists checks that
            // the lane after the last wanted one stays silent.
            for (std::size_t l = 0; l < lanes.size(); ++l) EXPECT_EQ(frame->lanes[l], lanes[l]) << c.name << " lane " << l;
        }
    }
    InputFrameQueue queue(8);
    const std::atomic<std::size_t> wanted{2};
    const std::vector<float> samples{1, 2};
    // With zero channels there is no frame size to divide by, so the callback must queue nothing.
    audio::input_data_callback(samples.data(), samples.size(), 0, wanted, queue);
    EXPECT_TRUE(queue.empty());
}

// Provides two inputs, "USB Mic" with id 0 as the default and "Line In" with id 1, and no default
// output.
class InputPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        layer = install_fake_audio_layer();
        FakeDevice mic;
        mic.name = "USB Mic";
        mic.output = false;
        mic.input = true;
        FakeDevice other = mic;
        other.name = "Line In";
        layer->device_list = {mic, other};
        layer->default_output.reset();
        layer->default_input = 0;
    }

    InputPipeline setup(bool enable) {
        InputOptions options;
        options.enable_at_start = enable;
        // The arguments after the options say that the plugin has an audio input, that 2 channels
        // are wanted, and that the output runs at 48000 Hz.
        return audio::setup_input_pipeline(options, true, 2, 48000.0);
    }

    std::shared_ptr<FakeAudioLayer> layer;
};

TEST_F(InputPipelineTest, EnablingTwiceOpensOneStreamAndDisablingDrainsTheQueue) {
    auto p = setup(true);
    ASSERT_TRUE(eventually([&] { return p.enabled->load(); }));
    EXPECT_EQ(p.controller.current_name(), "USB Mic");
    // Requests are handled in order, so once the flag has dropped, the repeated enable before it
    // has been handled too. A count of one stream then proves that it opened nothing.
    p.controller.set_enabled(true);
    p.controller.set_enabled(false);
    ASSERT_TRUE(eventually([&] { return !p.enabled->load(); }));
    EXPECT_EQ(layer->builds(Direction::Input), 1u);
    EXPECT_EQ(layer->live(Direction::Input), nullptr);

    p.controller.set_enabled(false);  // closed already: nothing happens
    p.controller.set_enabled(true);
    ASSERT_TRUE(eventually([&] { return p.enabled->load(); }));
    // This raw pointer is good only while the stream is open; it must not be used after the
    // disable request below.
    FakeStream* s = layer->live(Direction::Input);
    ASSERT_NE(s, nullptr);
    // Four samples on a 2-channel stream arrive as 2 frames. They are left unread so that the
    // disable has something to drain.
    s->push({0.5f, -0.5f, 0.25f, -0.25f});
    EXPECT_EQ(p.queue->size(), 2u);
    p.controller.set_enabled(false);
    ASSERT_TRUE(eventually([&] { return !p.enabled->load(); }));
    EXPECT_TRUE(p.queue->empty());
    EXPECT_EQ(layer->builds(Direction::Input), 2u);
}

TEST_F(InputPipelineTest, SwitchWhileDisabledOnlyRenamesAndTheNextEnableOpensTheNewDevice) {
    auto p = setup(false);
    ASSERT_TRUE(p.controller.requests.send(InputRequest::switch_device("line")));
    // While disabled, the name is the requested text as given. It becomes the device's real name,
    // "Line In", once the lookup has run on opening.
    ASSERT_TRUE(eventually([&] { return p.controller.current_name() == "line"; }));
    EXPECT_EQ(layer->builds(Direction::Input), 0u);
    p.controller.set_enabled(true);
    ASSERT_TRUE(eventually([&] { return p.enabled->load(); }));
    EXPECT_EQ(layer->live(Direction::Input)->device, 1u);
    EXPECT_EQ(p.controller.current_name(), "Line In");
}

TEST_F(InputPipelineTest, ADeviceThatCannotRunAtTheOutputsSettingsOpensAtItsDefault) {
    // The one range offers neither 2 channels nor 48000 Hz, so the output's settings cannot be
    // used.
    layer->device_list[0].input_ranges = {{1, 44100, 44100, std::nullopt, SampleFormat::F32}};
    layer->device_list[0].input_default = DeviceConfig{std::nullopt, 44100, 1, SampleFormat::F32};
    ::testing::internal::CaptureStderr();
    auto p = setup(true);
    ASSERT_TRUE(eventually([&] { return p.enabled->load(); }));
    // Reading the capture here relies on the message being printed before the flag is raised.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "mic: device can't open 2 ch @ 48000 Hz; using its default 1 ch @ 44100 Hz\n");
    EXPECT_EQ(layer->live(Direction::Input)->settings, (StreamSettings{std::nullopt, 44100, 1}));
}

TEST_F(InputPipelineTest, FailuresLeaveTheFlagOffAndAreRetriedOnlyOnRequest) {
    layer->device_list[0].build_error = "device in use";
    ::testing::internal::CaptureStderr();
    auto p = setup(true);
    // Failed attempts count as builds. Waiting for the first makes sure that "USB Mic" has been
    // tried and has failed before the switch is sent; otherwise the expected error line might be
    // missing.
    ASSERT_TRUE(layer->wait_for_builds(Direction::Input, 1));
    ASSERT_TRUE(p.controller.requests.send(InputRequest::switch_device("Line In")));
    ASSERT_TRUE(eventually([&] { return p.enabled->load(); }));  // enable was last requested: retried on the switch
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mic enable failed: could not build input stream: device in use\n");

    // The stream on "Line In" is running at this point, so the change goes through `edit` while
    // the pipeline is live.
    layer->edit([](FakeAudioLayer& l) {
        l.default_input.reset();
        l.device_list.clear();
    });
    ::testing::internal::CaptureStderr();
    // No name means the default device, and there is none any more. The switch closes the running
    // stream first, so the failure ends with the input off instead of on the old device.
    ASSERT_TRUE(p.controller.requests.send(InputRequest::switch_device(std::nullopt)));
    ASSERT_TRUE(eventually([&] { return !p.enabled->load(); }));
    // The flag drops before the failed reopening prints its line.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mic enable failed: no input device available\n");
}

TEST_F(InputPipelineTest, NoInputDeviceAtSetUpIsANote) {
    layer->default_input.reset();
    ::testing::internal::CaptureStderr();
    // The note is printed during set-up itself, so it can be read without polling, even though
    // enabling was not asked for.
    auto p = setup(false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Note: no input device found - input-enable will be a no-op.\n");
    EXPECT_FALSE(p.controller.has_device);
    EXPECT_EQ(p.controller.current_name(), std::nullopt);
}

TEST_F(InputPipelineTest, APluginWithoutAudioInputStartsNothing) {
    InputOptions options;
    options.enable_at_start = true;
    ::testing::internal::CaptureStderr();
    auto p = audio::setup_input_pipeline(options, false, 2, 48000.0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Nothing is there to receive requests, so `send` reports false instead of queueing one, and
    // the wish to enable at start is dropped without a message.
    EXPECT_FALSE(p.controller.requests.send(InputRequest::set_enabled(true)));
    EXPECT_EQ(layer->builds(Direction::Input), 0u);
}

}  // namespace
}  // namespace plarn::standalone::testing
