/*
 * Exercises a snapshot slot from several threads: one test parks a writer inside its plug-in call
 * and checks that other attempts are turned away, the other runs a writer against two readers.
 * Promises and atomic flags fix the order of the steps that matter, so the outcome does not rest
 * on timing. Snapshot contents are chosen so that a mixed or missing copy can be recognised from
 * the bytes alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "plarn/core/snapshot_slot.hpp"

namespace plarn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Holds the writer (by being inside snapshot_into) until released.
struct BlockingPlugin {
    // A promise can be set once, so one instance supports a single snapshot_into call.
    std::promise<void> entered;
    std::shared_future<void> release;
    bool snapshot_into(Bytes& buffer) {
        entered.set_value();
        release.wait();
        buffer.push_back(1);
        return true;
    }
};

struct CountingPlugin {
    int calls = 0;
    bool snapshot_into(Bytes& buffer) {
        ++calls;
        buffer.push_back(2);
        return true;
    }
};

TEST(SnapshotSlotConcurrency, AnAttemptWhileTheWriterIsHeldReturnsAtOnceWithoutEffect) {
    auto slot = SnapshotSlot::with_capacity(16);
    std::promise<void> release;
    BlockingPlugin holder{{}, release.get_future().share()};
    // Taken before the thread starts, because holder is then in use by that thread.
    auto entered = holder.entered.get_future();
    std::thread other([&] {
        bool wrote_nothing = true;
        slot->try_begin_publish(holder, wrote_nothing);
    });
    // From here until the release the other thread is known to be inside snapshot_into, so the
    // attempts below meet a held writer.
    entered.wait();

    CountingPlugin audio;
    SnapshotPublishing publishing;
    publishing.marker = 3;
    bool wrote_nothing = false;
    // Both the direct attempt and the offer must return without calling the plug-in. The checks
    // are non-fatal on purpose of order: the release and join below have to run even when one
    // fails.
    EXPECT_FALSE(slot->try_begin_publish(audio, wrote_nothing));
    publishing.offer(*slot, audio);
    EXPECT_EQ(audio.calls, 0);
    // A refused attempt must not be mistaken for a plug-in that writes nothing, so publishing
    // stays on and the marker is kept.
    EXPECT_TRUE(publishing.on);
    EXPECT_EQ(publishing.marker, 3u);

    // Has to come before the join, since the other thread waits on it.
    release.set_value();
    other.join();
    EXPECT_EQ(slot->read_offthread(), (Bytes{1}));
}

// Every snapshot is `n` copies of the byte n, so a torn copy is visible.
struct GrowingPlugin {
    std::uint8_t n = 0;
    bool snapshot_into(Bytes& buffer) {
        // Cycles through 1 to 200: 199 gives 200, and 200 gives 1. The size is therefore never
        // zero, fits in a byte and stays below the slot's capacity of 256.
        n = static_cast<std::uint8_t>(n % 200 + 1);
        buffer.assign(n, n);
        return true;
    }
};

TEST(SnapshotSlotConcurrency, ReadersOnlyEverSeeCompleteSnapshots) {
    auto slot = SnapshotSlot::with_capacity(256);
    std::atomic<bool> done{false};
    std::atomic<bool> readers_gone{false};
    std::thread audio([&] {
        GrowingPlugin plugin;
        SnapshotPublishing publishing;
        for (int block = 0; block < 20000; ++block) publishing.offer(*slot, plugin);
        done.store(true);
        // Readers that held the slot for every try-lock of a loaded machine can leave it
        // empty; one offer with nobody reading always publishes.
        while (!readers_gone.load()) std::this_thread::yield();
        publishing.offer(*slot, plugin);
    });
    std::vector<std::thread> readers;
    std::atomic<int> torn{0};
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                if (auto bytes = slot->read_offthread()) {
                    for (std::uint8_t b : *bytes) {
                        // A complete snapshot of size 7 holds seven 7s, so a byte that differs
                        // from the size means two snapshots were mixed.
                        if (b != bytes->size()) torn.fetch_add(1);
                    }
                }
            }
        });
    }
    // The readers are joined first, then the flag is set, then the writer is joined. Joining the
    // writer earlier would wait forever, as it holds back its last offer until the flag is set.
    for (auto& t : readers) t.join();
    readers_gone.store(true);
    audio.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(slot->read_offthread().has_value());
}

}  // namespace
}  // namespace plarn
