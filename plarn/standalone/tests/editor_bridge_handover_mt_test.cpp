// The editor's bridge used while the output callback runs on another thread: states
// handed over through the one-slot queue, snapshots read back under the plug-in
// mutex the callback only try-locks, and parameter edits read by the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "editor_bridge_rig.hpp"
#include "support/fake_midi_layer.hpp"

namespace plarn::standalone {
namespace {

using testing::LiveRig;
using testing::StatefulPlugin;

// Runs the rig's output callback in a loop on its own thread. It keeps a reference to the rig, so
// the rig must be declared first and thus destroyed last.
template <class Rig>
class AudioThread {
public:
    explicit AudioThread(Rig& rig)
        : thread_([this, &rig] {
              while (!stop_.load()) {
                  rig.run_block();
                  blocks_.fetch_add(1);
                  std::this_thread::yield();
              }
          }) {}
    // Joins even when an ASSERT leaves the test early; destroying a joinable std::thread would end
    // the process.
    ~AudioThread() { stop(); }

    void stop() {
        stop_.store(true);
        // stop() runs a second time from the destructor, when there is nothing left to join.
        if (thread_.joinable()) thread_.join();
    }
    std::size_t blocks() const { return blocks_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> blocks_{0};
    // Declared last because the thread starts during construction and uses both atomics at once.
    std::thread thread_;
};

// Stores the number low byte first and adds a fixed mark: 300 is 0x012C and gives 2C 01 AB.
// Numbers up to 65535 survive the way back through number_of.
std::vector<std::uint8_t> state_number(unsigned i) {
    return {static_cast<std::uint8_t>(i & 0xFF), static_cast<std::uint8_t>(i >> 8), 0xAB};
}

unsigned number_of(const std::vector<std::uint8_t>& state) {
    return state[0] | (static_cast<unsigned>(state[1]) << 8);
}

TEST(EditorBridgeWhileAudioRuns, StatesArriveInOrderAndTheLastOneSentWins) {
    LiveRig<StatefulPlugin> rig;
    const PluginContext context = rig.context();
    EditorBridge& bridge = *context.bridge;
    constexpr unsigned kStates = 300;

    AudioThread audio(rig);
    for (unsigned i = 1; i <= kStates; ++i) {
        bridge.set_state(state_number(i));
        if (i % 10 == 0) {
            // Waits on the plug-in mutex while the callback keeps try-locking it.
            const std::vector<std::uint8_t> seen = bridge.get_state();
            // Snapshots are empty until the callback has loaded a first state.
            if (!seen.empty()) {
                ASSERT_EQ(seen.size(), 3u);
                EXPECT_EQ(seen[2], 0xAB);
                // A snapshot may lag behind, but it cannot hold a state that has not been sent
                // yet.
                EXPECT_LE(number_of(seen), i);
            }
        }
        std::this_thread::yield();
    }
    ASSERT_TRUE(testing::eventually([&] { return rig.shares.pending_state->empty(); }));
    const std::size_t blocks_then = audio.blocks();
    // An empty queue shows that the last state was taken, not that its block has finished. One
    // block may be under way when the count is read, so two more must complete.
    ASSERT_TRUE(testing::eventually([&] { return audio.blocks() > blocks_then + 1; }));
    audio.stop();

    auto instance = rig.shares.plugin->lock();
    const auto& loaded = instance->logic.loaded;
    ASSERT_FALSE(loaded.empty());
    for (std::size_t k = 1; k < loaded.size(); ++k) {
        // States may be missing because a newer one replaced them in the queue, so the numbers
        // must rise but need not be consecutive.
        EXPECT_LT(number_of(loaded[k - 1]), number_of(loaded[k])) << "an older state was loaded after a newer one";
    }
    EXPECT_EQ(loaded.back(), state_number(kStates));
    EXPECT_EQ(instance->logic.state_changes, static_cast<int>(loaded.size()));
    EXPECT_EQ(instance->snapshot_slot->read_offthread(), state_number(kStates));
}

TEST(EditorBridgeWhileAudioRuns, EditsReachTheSharedSetTheEngineReads) {
    LiveRig<parvolent::Parvolent> rig;
    const PluginContext context = rig.context();
    EditorBridge& bridge = *context.bridge;
    const std::vector<ParamInfo> infos = rig.shares.params->param_infos();

    AudioThread audio(rig);
    for (int round = 0; round < 20; ++round) {
        // Alternating values make every round a real change.
        const double value = (round % 2 == 0) ? 0.2 : 0.8;
        for (const ParamInfo& info : infos) {
            bridge.begin_edit(info.id);
            bridge.set_param(info.id, value);
            bridge.end_edit(info.id);
            (void)bridge.get_param_plain(info.id);
            (void)bridge.format_param(info.id);
        }
        for (std::uint32_t id : rig.shares.params->meter_ids()) (void)bridge.get_meter(id);
        (void)bridge.transport();
    }
    ASSERT_TRUE(testing::eventually([&] { return audio.blocks() > 2; }));
    audio.stop();
    for (const ParamInfo& info : infos) {
        EXPECT_EQ(bridge.get_param(info.id), rig.shares.params->get_normalized(info.id).value());
    }
}

}  // namespace
}  // namespace plarn::standalone
