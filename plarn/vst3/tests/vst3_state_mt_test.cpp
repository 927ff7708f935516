// States, saves and parameter edits on one thread while another processes: the
// hand-over queue carries the custom part, values are read back at once, and the
// audio thread applies each state it takes within its next block.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plarn/utils/state.hpp"
#include "plarn/vst3/tests/vst3_core.hpp"

namespace plarn::vst3::testing {
namespace {

constexpr std::uint32_t kInputGainL = 0x2D31A9;
constexpr std::uint32_t kFrames = 256;

TEST(Vst3StateMt, LoadsAndEditsWhileProcessing) {
    const Vst3Callbacks t = make_callbacks<parvolent::Parvolent>();
    void* instance = t.create();
    t.reset(instance, kFrames, 0, 48000.0);
    t.set_active(instance, true);
    const std::uint64_t id = parvolent::identity().plugin_id();
    const std::uint32_t ids[] = {kInputGainL};
    const double values[] = {2.0};
    const std::uint8_t custom[] = {1, 2, 3};
    const std::vector<std::uint8_t> blob = state::serialize_state(id, ids, values, custom, {});

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        HostChannels<float> in(4, kFrames);
        HostChannels<float> out(2, kFrames);
        fill_tone(in, kFrames);
        const ParamPoint point{0x2000000 + 9, 10, 0.5};
        while (!stop.load(std::memory_order_acquire)) {
            (void)t.process_f32(instance, in.in(), out.out(), 4, 2, kFrames, nullptr, 0, nullptr, &point, 1, 0);
            t.set_param(instance, 0x2000000 + 9, 0.25);  // the last point of a queue, pre-applied
            (void)t.midi_output_count(instance);
            blocks.fetch_add(1, std::memory_order_acq_rel);
        }
    });
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(t.load_state(instance, blob.data(), static_cast<std::uint32_t>(blob.size())));
        EXPECT_EQ(t.get_param(instance, kInputGainL), 2.0);
        std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        t.save_state(instance, &data, &length);
        EXPECT_GT(length, 0u);
        t.free_state(data);
        t.set_param(instance, kInputGainL, -1.0);
        (void)t.get_param(instance, 0x2000000 + 9);
    }
    while (blocks.load(std::memory_order_acquire) < 10) std::this_thread::yield();
    stop.store(true, std::memory_order_release);
    audio.join();
    t.set_active(instance, false);
    EXPECT_FALSE(static_cast<Vst3Instance<parvolent::Parvolent>*>(instance)->state_waiting());
    t.destroy(instance);
}

}  // namespace
}  // namespace plarn::vst3::testing
