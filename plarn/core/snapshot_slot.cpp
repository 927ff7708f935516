/*
 * Reserves both snapshot buffers up front and copies the published one for readers under its lock.
 */
#include "plarn/core/snapshot_slot.hpp"

namespace plarn {

std::shared_ptr<SnapshotSlot> SnapshotSlot::with_capacity(std::size_t capacity) {
    return std::make_shared<SnapshotSlot>(capacity);
}

SnapshotSlot::SnapshotSlot(std::size_t capacity) {
    writer_.lock()->reserve(capacity);
    // Publishing swaps the two buffers, so both need the capacity.
    published_.lock()->bytes.reserve(capacity);
}

std::optional<std::vector<std::uint8_t>> SnapshotSlot::read_offthread() {
    auto published = published_.lock();
    if (!published->present) return std::nullopt;
    return published->bytes;
}

}  // namespace plarn
