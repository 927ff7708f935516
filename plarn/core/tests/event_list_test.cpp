/*
 * Tests EventList, which keeps events in a store of limited capacity and SysEx bytes in a separate
 * fixed-size arena. A SysEx event holds just a start and a length into that arena, so pushing has
 * to respect both limits, sorting may move events but must leave the bytes in place, and clearing
 * resets the two together. The tests follow a list through filling, refusal, reading, sorting,
 * clearing and moving. note_at and bytes_of build events and payloads that can be recognized
 * afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "plarn/core/event_list.hpp"
#include "plarn/params/fatal.hpp"

namespace plarn {
namespace {

constexpr std::size_t kArena = EventList::kSysExArenaCapacity;

// The note number acts as the event's identity, so a test can tell where an event ended up even
// when offsets are equal.
Event note_at(std::uint32_t offset, std::uint8_t note) { return Event::note_on({0, 0, note, 100}, offset); }

// The values count up from first and wrap after 255, which lets the same helper fill the whole
// arena.
std::vector<std::uint8_t> bytes_of(std::size_t n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
    return v;
}

TEST(EventList, StartsEmptyWithTheFixedArena) {
    const EventList list = EventList::with_capacity(16);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.capacity(), 16u);
    // The arena size does not depend on the event capacity passed in.
    EXPECT_EQ(list.sysex_capacity(), 131072u);
    EXPECT_EQ(list.sysex_used(), 0u);
}

TEST(EventList, PushKeepsOrderAndRefusesWhenFull) {
    EventList list(3);
    // The offsets 5, 1, 2 are deliberately out of order: push appends and leaves ordering to
    // sort_by_offset.
    EXPECT_TRUE(list.push(note_at(5, 60)));
    EXPECT_TRUE(list.push(note_at(1, 61)));
    EXPECT_TRUE(list.push(Event::param_change({0.5, 9}, 2)));
    EXPECT_FALSE(list.push(note_at(0, 62)));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].note().note, 60);
    EXPECT_EQ(list[1].note().note, 61);
    EXPECT_EQ(list[2].kind(), EventKind::ParamChange);

    // The refused event was not kept anywhere, so it has to be pushed again once there is room.
    list.reserve(4);
    EXPECT_TRUE(list.push(note_at(0, 62)));
    EXPECT_EQ(list[0].note().note, 60);  // growth keeps what was there
    EXPECT_EQ(list[3].note().note, 62);
}

TEST(EventList, PushSysExStoresBytesAndPointsAtThem) {
    EventList list(4);
    const auto a = bytes_of(5, 1);
    const auto b = bytes_of(3, 100);
    ASSERT_TRUE(list.push_sysex(7, a));
    ASSERT_TRUE(list.push_sysex(9, b, 2));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].kind(), EventKind::SysEx);
    // Payloads are packed without gaps: the first takes bytes 0 to 4, so the second starts at 5
    // and the arena use is 5 + 3 = 8.
    EXPECT_EQ(list[0].sysex_data(), (SysExData{0, 5}));
    EXPECT_EQ(list[0].sample_offset(), 7u);
    EXPECT_EQ(list[0].port(), 0);
    EXPECT_EQ(list[1].sysex_data(), (SysExData{5, 3}));
    EXPECT_EQ(list[1].port(), 2);
    EXPECT_EQ(list.sysex_used(), 8u);

    const auto pa = list.sysex_payload(list[0]);
    const auto pb = list.sysex_payload(list[1]);
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(std::vector<std::uint8_t>(pa->begin(), pa->end()), a);
    EXPECT_EQ(std::vector<std::uint8_t>(pb->begin(), pb->end()), b);
    // An event of another kind yields an empty optional, unlike a SysEx event with a bad range,
    // which is fatal.
    EXPECT_FALSE(list.sysex_payload(note_at(0, 1)).has_value());
}

TEST(EventList, ArenaTakesAnExactFitAndRefusesAnyOverflowWhole) {
    struct Case {
        const char* name;
        std::size_t held;
        std::size_t pushed;
        bool fits;
    };
    // The arena holds 131072 bytes, so after 131000 exactly 72 more fit, while 100 would need
    // 131100. An empty message needs no bytes and succeeds even when the arena is full.
    const Case cases[] = {
        {"exact fit into empty", 0, kArena, true},
        {"one byte over into empty", 0, kArena + 1, false},
        {"exact fit of the rest", 131000, 72, true},
        {"100 into 131000", 131000, 100, false},
        {"empty message into a full arena", kArena, 0, true},
        {"one byte into a full arena", kArena, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventList list(4);
        if (c.held > 0) {
            ASSERT_TRUE(list.push_sysex(0, bytes_of(c.held)));
        }
        const std::size_t events_before = list.size();
        EXPECT_EQ(list.push_sysex(3, bytes_of(c.pushed, 7)), c.fits);
        // A refused push leaves no trace: neither an event without bytes nor bytes without an
        // event.
        EXPECT_EQ(list.size(), events_before + (c.fits ? 1 : 0));
        EXPECT_EQ(list.sysex_used(), c.held + (c.fits ? c.pushed : 0));
        if (c.fits) {
            const auto payload = list.sysex_payload(list[list.size() - 1]);
            // A zero-length message still has a payload, an empty one, so the optional is set even
            // then.
            ASSERT_TRUE(payload);
            EXPECT_EQ(payload->size(), c.pushed);
            if (c.pushed > 0) {
                EXPECT_EQ((*payload)[0], 7);
            }
        }
    }
}

TEST(EventList, PushSysExIntoAFullEventStoreChangesNothing) {
    // The arena has room here and the event store does not. The bytes must not be taken in that
    // case, or they would stay used with no event pointing at them.
    EventList list(1);
    ASSERT_TRUE(list.push(note_at(0, 1)));
    EXPECT_FALSE(list.push_sysex(0, bytes_of(4)));
    EXPECT_EQ(list.sysex_used(), 0u);
    EXPECT_EQ(list.size(), 1u);
}

TEST(EventList, PayloadOfARangeBeyondTheArenaIsFatal) {
    EventList list(4);
    ASSERT_TRUE(list.push_sysex(0, bytes_of(10)));
    // The limit is the 10 bytes in use, not the arena's capacity, so reading a single byte past
    // them already throws.
    const Event cases[] = {
        Event::sysex({0, 11}),
        Event::sysex({10, 1}),
        // start + length wraps 32 bits; must not be taken for a short range.
        Event::sysex({0xFFFFFFF0u, 0x20}),
    };
    for (const Event& e : cases) {
        EXPECT_THROW((void)list.sysex_payload(e), Fatal);
    }
    // A zero-length range that starts right at the end of the used bytes is still valid.
    EXPECT_TRUE(list.sysex_payload(Event::sysex({10, 0})).has_value());
}

TEST(EventList, SortIsStableByOffset) {
    EventList list(8);
    // (offset, id) pairs; equal offsets must keep insertion order.
    const std::pair<std::uint32_t, std::uint8_t> input[] = {
        {30, 1}, {10, 2}, {30, 3}, {0, 4}, {10, 5}, {4294967295u, 6}, {0, 7}, {20, 8},
    };
    for (const auto& [off, id] : input) ASSERT_TRUE(list.push(note_at(off, id)));
    list.sort_by_offset();
    // The sorted offsets are 0, 0, 10, 10, 20, 30, 30 and the 32-bit maximum. Ids 4 and 7 share
    // offset 0 and keep their order, as do 2 and 5, and 1 and 3. The maximum must come last, which
    // a signed comparison would get wrong.
    const std::uint8_t want[] = {4, 7, 2, 5, 8, 1, 3, 6};
    ASSERT_EQ(list.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(list[i].note().note, want[i]) << "position " << i;
        if (i > 0) {
            EXPECT_LE(list[i - 1].sample_offset(), list[i].sample_offset());
        }
    }
}

TEST(EventList, SortMatchesAStableReferenceOnRunsWithManyTies) {
    // A few sorted runs with many equal offsets, as wrappers append their sources.
    EventList list(600);
    std::vector<Event> reference;
    // The fixed seed makes the sequence the same on each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    for (std::uint32_t run = 0; run < 3; ++run) {
        // Restarting at 0 makes the three runs overlap in time, so the sort has to merge them and
        // also keep ties in run order.
        std::uint32_t offset = 0;
        for (std::uint32_t i = 0; i < 200; ++i) {
            seed = seed * 1664525u + 1013904223u;
            offset += (seed >> 28) % 3;  // steps of 0, 1 or 2: long runs of ties
            // The parameter id is unique because i stays below 1000, so two tied events in the
            // wrong order compare as different.
            const Event e = Event::param_change({0.0, run * 1000 + i}, offset);
            ASSERT_TRUE(list.push(e));
            reference.push_back(e);
        }
    }
    std::stable_sort(reference.begin(), reference.end(),
                     [](const Event& a, const Event& b) { return a.sample_offset() < b.sample_offset(); });
    list.sort_by_offset();
    ASSERT_EQ(list.size(), reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i) {
        ASSERT_EQ(list[i], reference[i]) << "position " << i;
    }
}

TEST(EventList, SortKeepsSysExPointingAtItsBytes) {
    EventList list(4);
    ASSERT_TRUE(list.push_sysex(50, bytes_of(3, 10)));
    ASSERT_TRUE(list.push(note_at(20, 1)));
    ASSERT_TRUE(list.push_sysex(5, bytes_of(2, 90)));
    list.sort_by_offset();
    EXPECT_EQ(list[0].sample_offset(), 5u);
    // The message pushed last comes first after sorting, yet its range still starts at byte 3 of
    // the arena. Moving the bytes along with the events would break the stored starts.
    EXPECT_EQ((*list.sysex_payload(list[0]))[0], 90);
    EXPECT_EQ(list[2].sample_offset(), 50u);
    EXPECT_EQ((*list.sysex_payload(list[2]))[0], 10);
}

TEST(EventList, SortOfSortedOrTinyListsChangesNothing) {
    for (std::size_t n : {0u, 1u, 5u}) {
        EventList list(8);
        for (std::size_t i = 0; i < n; ++i) {
            // Halving the index gives offsets 0, 0, 1, 1, 2 for five events, so the sorted input
            // contains ties as well.
            ASSERT_TRUE(list.push(note_at(static_cast<std::uint32_t>(i / 2), static_cast<std::uint8_t>(i))));
        }
        list.sort_by_offset();
        ASSERT_EQ(list.size(), n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(list[i].note().note, i);
    }
}

TEST(EventList, ClearEmptiesBothStoresAndKeepsCapacity) {
    EventList list(2);
    ASSERT_TRUE(list.push_sysex(0, bytes_of(kArena)));
    ASSERT_TRUE(list.push(note_at(0, 1)));
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.sysex_used(), 0u);
    EXPECT_EQ(list.capacity(), 2u);
    EXPECT_EQ(list.sysex_capacity(), kArena);
    // Filling the whole arena a second time succeeds only if clear gave back all of its bytes.
    EXPECT_TRUE(list.push_sysex(0, bytes_of(kArena)));
    EXPECT_TRUE(list.push(note_at(0, 1)));
}

TEST(EventList, MovedFromListHoldsNothingAndRefusesPushes) {
    EventList a(2);
    ASSERT_TRUE(a.push_sysex(4, bytes_of(3, 1)));
    EventList b(std::move(a));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ((*b.sysex_payload(b[0]))[2], 3);

    // NOLINTBEGIN(bugprone-use-after-move): the moved-from state is specified here.
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(a.sysex_capacity(), 0u);
    EXPECT_FALSE(a.push(note_at(0, 1)));
    // Even an empty message is refused, since it needs an event slot and the capacity is now zero.
    EXPECT_FALSE(a.push_sysex(0, bytes_of(0)));
    // NOLINTEND(bugprone-use-after-move)

    EventList c(1);
    c = std::move(b);
    EXPECT_EQ(c.size(), 1u);
    // Move assignment takes over the source's capacity of 2, replacing the 1 that c was built
    // with.
    EXPECT_EQ(c.capacity(), 2u);
}

}  // namespace
}  // namespace plarn
