/*
 * Walks a snapshot slot through its publishing rules on one thread, using a plug-in whose output
 * and failures are set by the test. Each offer passes the slot, the plug-in and a small state
 * object that carries the on flag and the marker from one call to the next. The call count
 * separates an attempt that reached the plug-in from one that was turned away, and the off-thread
 * read shows what remains published.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "plarn/core/snapshot_slot.hpp"

namespace plarn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A plug-in whose snapshot the test chooses; an empty one means "writes none".
struct ScriptedPlugin {
    Bytes next;
    bool fail = false;
    int calls = 0;
    std::size_t capacity_seen = 0;

    bool snapshot_into(Bytes& buffer) {
        // Counted before the possible throw, so a failing call is included in the total.
        ++calls;
        capacity_seen = buffer.capacity();
        EXPECT_TRUE(buffer.empty()) << "the buffer must arrive emptied";
        if (fail) throw std::runtime_error("snapshot failed");
        buffer.insert(buffer.end(), next.begin(), next.end());
        // The result, not the buffer, reports whether a snapshot was written.
        return !next.empty();
    }
};

TEST(SnapshotSlot, APlugInThatWritesNothingIsAskedOnceAndNothingIsPublished) {
    auto slot = SnapshotSlot::with_capacity(256);
    ScriptedPlugin plugin;
    SnapshotPublishing publishing;

    publishing.offer(*slot, plugin);  // the attempt made when the instance is built
    EXPECT_FALSE(publishing.on);
    for (int block = 0; block < 10; ++block) publishing.offer(*slot, plugin);

    // The first offer switched publishing off, so the ten that followed did not reach the plug-in.
    EXPECT_EQ(plugin.calls, 1);
    EXPECT_GE(plugin.capacity_seen, 256u);
    EXPECT_FALSE(slot->read_offthread().has_value());
}

TEST(SnapshotSlot, KeepPublishingKeepsAskingAPlugInThatWritesNothing) {
    auto slot = SnapshotSlot::with_capacity(256);
    // The setting belongs to the slot and is made before the first offer, which would otherwise
    // switch publishing off.
    slot->set_keep_publishing(true);
    ScriptedPlugin plugin;
    SnapshotPublishing publishing;
    for (int block = 0; block < 3; ++block) publishing.offer(*slot, plugin);
    EXPECT_TRUE(publishing.on);
    EXPECT_EQ(plugin.calls, 3);
}

TEST(SnapshotSlot, AWrittenSnapshotIsPublishedAndClearsTheMarker) {
    auto slot = SnapshotSlot::with_capacity(16);
    ScriptedPlugin plugin{Bytes{1, 2, 3}};
    SnapshotPublishing publishing;
    publishing.marker = 41;

    publishing.offer(*slot, plugin);
    EXPECT_FALSE(publishing.marker.has_value());
    EXPECT_TRUE(publishing.on);
    EXPECT_EQ(slot->read_offthread(), (Bytes{1, 2, 3}));

    plugin.next = Bytes{4, 5};
    publishing.offer(*slot, plugin);
    EXPECT_EQ(slot->read_offthread(), (Bytes{4, 5})) << "the latest snapshot wins";

    // A later block that writes nothing leaves the last snapshot published.
    plugin.next.clear();
    // Makes sure the plug-in may be asked again although it now writes nothing; its empty answer
    // must not replace {4, 5}.
    slot->set_keep_publishing(true);
    publishing.offer(*slot, plugin);
    EXPECT_EQ(slot->read_offthread(), (Bytes{4, 5}));
}

TEST(SnapshotSlot, AttemptsGiveUpAfterAFailureWhileTheWriterWasHeld) {
    auto slot = SnapshotSlot::with_capacity(16);
    ScriptedPlugin plugin{Bytes{7}};
    SnapshotPublishing publishing;
    publishing.offer(*slot, plugin);

    plugin.fail = true;
    // The exception passes out through offer to the caller, and the slot refuses further attempts
    // from then on.
    EXPECT_THROW(publishing.offer(*slot, plugin), std::runtime_error);

    // The plug-in is made healthy again with new content, so a call that got through would publish
    // {8}. The refusals below thus come from the slot's state.
    plugin.fail = false;
    plugin.next = Bytes{8};
    publishing.marker = 5;
    bool wrote_nothing = false;
    EXPECT_FALSE(slot->try_begin_publish(plugin, wrote_nothing));
    publishing.offer(*slot, plugin);
    // The first offer and the throwing one make two calls; the direct attempt and the last offer
    // add none.
    EXPECT_EQ(plugin.calls, 2) << "no attempt ran after the failure";
    EXPECT_TRUE(publishing.on) << "an attempt that did not run changes nothing";
    EXPECT_EQ(publishing.marker, 5u);
    EXPECT_EQ(slot->read_offthread(), (Bytes{7})) << "the published copy stays readable";
}

}  // namespace
}  // namespace plarn
