#pragma once
// The events of one block, plus the byte arena its SysEx events point into.
//
// Both stores are reserved when the list is built and never grow on their own:
// the event store holds the capacity given to the constructor, the arena exactly
// kSysExArenaCapacity bytes. Pushing and clearing therefore never allocate, which
// is what lets the audio thread fill, sort and rebase lists; a push into a full
// list is refused rather than growing the store under the render thread.
//
// The event capacity is the host's to choose, from what its sources can deliver
// in one block: the Audio Unit path queues at most 256 MIDI events and 512
// parameter events, the VST3 path 256 input events and 512 parameter points, the
// standalone 256 MIDI events. A scratch list that receives a block's sub-block
// copies needs the same capacity as the block's list.
//
// A list is owned by one thread at a time; it may be moved, never shared while in
// use.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "plarn/core/event.hpp"

namespace plarn {

class EventList {
public:
    static constexpr std::size_t kSysExArenaCapacity = 131072;

    // [main-thread] Room for `capacity` events and a SysEx arena of exactly
    // kSysExArenaCapacity bytes, both empty.
    explicit EventList(std::size_t capacity);
    // [main-thread] Same as the constructor.
    static EventList with_capacity(std::size_t capacity) { return EventList(capacity); }

    // A moved-from list is empty with no capacity: every push into it answers false.
    EventList(EventList&& other) noexcept;
    EventList& operator=(EventList&& other) noexcept;
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;
    ~EventList();

    // [main-thread] Grows the event store to hold at least `capacity` events; the
    // only operation that may allocate. Never shrinks.
    void reserve(std::size_t capacity);

    // [audio-thread] Appends the event when there is room and answers true; a full
    // list keeps what it has and answers false. A SysEx event pushed here must
    // already point into this list's arena (use push_sysex to add new bytes).
    bool push(const Event& event) noexcept;

    // [audio-thread] When the arena's used length plus bytes.size() fits its capacity
    // and there is room for one more event: appends the bytes and a SysEx event
    // {start = previous used length, length} at `sample_offset` and answers true.
    // Otherwise changes nothing and answers false; a message is never partly stored.
    bool push_sysex(std::uint32_t sample_offset, std::span<const std::uint8_t> bytes,
                    std::uint8_t port = 0) noexcept;

    // [audio-thread] The arena bytes of a SysEx event; none for every other kind.
    // Throws plarn::Fatal when the range lies beyond the arena's used bytes: such an
    // event was built against another list, a programming error.
    std::optional<std::span<const std::uint8_t>> sysex_payload(const Event& event) const;

    // [audio-thread] Stable in-place insertion sort by sample offset, ascending.
    // Returns at once when already in order; allocates nothing.
    void sort_by_offset() noexcept;

    // [audio-thread] Empties the events and the arena; keeps both allocations.
    void clear() noexcept;

    // All below: [audio-thread] (or whichever thread owns the list).
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t capacity() const noexcept { return capacity_; }
    const Event& operator[](std::size_t i) const noexcept { return events_[i]; }
    // Mutable access, e.g. to rebase the offsets of events a plug-in pushed.
    Event& operator[](std::size_t i) noexcept { return events_[i]; }
    const Event* begin() const noexcept { return events_.get(); }
    const Event* end() const noexcept { return events_.get() + size_; }
    Event* begin() noexcept { return events_.get(); }
    Event* end() noexcept { return events_.get() + size_; }
    std::span<const Event> events() const noexcept { return {events_.get(), size_}; }
    std::span<Event> events() noexcept { return {events_.get(), size_}; }

    std::size_t sysex_used() const noexcept { return arena_used_; }
    std::size_t sysex_capacity() const noexcept { return arena_capacity_; }
    std::size_t sysex_remaining() const noexcept { return arena_capacity_ - arena_used_; }

private:
    std::unique_ptr<Event[]> events_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::unique_ptr<std::uint8_t[]> arena_;
    std::size_t arena_used_ = 0;
    std::size_t arena_capacity_ = 0;
};

}  // namespace plarn
