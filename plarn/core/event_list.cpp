/*
 * Stores a block's events in one fixed array and their SysEx bytes in an append-only arena beside
 * it. Events refer to the arena by start and length rather than by pointer, so sorting, moving the
 * list or growing the event array leaves those references good. A payload is looked up through the
 * list that stored it, and clear() resets both stores together, since old ranges mean nothing once
 * the arena restarts at 0.
 */
#include "plarn/core/event_list.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "plarn/params/fatal.hpp"

namespace plarn {

// Events start zeroed, but the arena is left uninitialised: readers are held below arena_used_,
// which covers only bytes already copied in.
EventList::EventList(std::size_t capacity)
    : events_(std::make_unique<Event[]>(capacity)),
      capacity_(capacity),
      arena_(std::make_unique_for_overwrite<std::uint8_t[]>(kSysExArenaCapacity)),
      arena_capacity_(kSysExArenaCapacity) {}

// The source's sizes are zeroed along with its pointers, because a default move would leave counts
// describing null stores.
EventList::EventList(EventList&& other) noexcept
    : events_(std::move(other.events_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      arena_(std::move(other.arena_)),
      arena_used_(std::exchange(other.arena_used_, 0)),
      arena_capacity_(std::exchange(other.arena_capacity_, 0)) {}

EventList& EventList::operator=(EventList&& other) noexcept {
    if (this != &other) {
        events_ = std::move(other.events_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        arena_ = std::move(other.arena_);
        arena_used_ = std::exchange(other.arena_used_, 0);
        arena_capacity_ = std::exchange(other.arena_capacity_, 0);
    }
    return *this;
}

EventList::~EventList() = default;

void EventList::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    auto grown = std::make_unique<Event[]>(capacity);
    std::copy(events_.get(), events_.get() + size_, grown.get());
    events_ = std::move(grown);
    capacity_ = capacity;
}

bool EventList::push(const Event& event) noexcept {
    if (size_ >= capacity_) return false;
    events_[size_++] = event;
    return true;
}

bool EventList::push_sysex(std::uint32_t sample_offset, std::span<const std::uint8_t> bytes,
                           std::uint8_t port) noexcept {
    if (size_ >= capacity_) return false;
    // The subtraction cannot wrap, as arena_used_ never exceeds the capacity; with 131000 bytes
    // used, 72 more fit and 73 are refused.
    if (bytes.size() > arena_capacity_ - arena_used_) return false;
    const auto start = static_cast<std::uint32_t>(arena_used_);
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(arena_.get() + arena_used_, bytes.data(), bytes.size());
    arena_used_ += bytes.size();
    events_[size_++] = Event::sysex({start, static_cast<std::uint32_t>(bytes.size())}, sample_offset, port);
    return true;
}

std::optional<std::span<const std::uint8_t>> EventList::sysex_payload(const Event& event) const {
    if (event.kind() != EventKind::SysEx) return std::nullopt;
    const SysExData d = event.sysex_data();
    // 64-bit sum: start + length of a foreign record may wrap 32 bits.
    const std::uint64_t end = std::uint64_t{d.start} + d.length;
    if (end > arena_used_) {
        throw Fatal("SysEx event range " + std::to_string(d.start) + ".." + std::to_string(end) +
                    " lies beyond the event list's " + std::to_string(arena_used_) + " arena bytes");
    }
    return std::span<const std::uint8_t>(arena_.get() + d.start, d.length);
}

void EventList::sort_by_offset() noexcept {
    Event* e = events_.get();
    // Offsets 0, 64, 32, 64: the scan stops at i = 2, 32 goes in at j = 1 with one record shifted,
    // and the last 64 stays put.
    std::size_t i = 1;
    while (i < size_ && e[i - 1].sample_offset() <= e[i].sample_offset()) ++i;
    for (; i < size_; ++i) {
        const std::uint32_t key_offset = e[i].sample_offset();
        if (e[i - 1].sample_offset() <= key_offset) continue;
        // Insertion after the last element with an offset <= the key keeps equal
        // offsets in insertion order; the sorted prefix is searched by halving, and
        // the records are trivially copyable, so the gap opens with one memmove.
        const Event* pos = std::upper_bound(e, e + i, key_offset, [](std::uint32_t off, const Event& ev) {
            return off < ev.sample_offset();
        });
        const auto j = static_cast<std::size_t>(pos - e);
        // Copied out first, since the memmove overwrites slot i.
        const Event key = e[i];
        std::memmove(static_cast<void*>(e + j + 1), static_cast<const void*>(e + j), (i - j) * sizeof(Event));
        e[j] = key;
    }
}

void EventList::clear() noexcept {
    size_ = 0;
    arena_used_ = 0;
}

}  // namespace plarn
