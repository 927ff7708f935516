#pragma once
// Where the audio thread publishes a byte snapshot of the plug-in's processing
// state for other threads to copy out, without ever waiting: the audio thread
// only try-locks, and an attempt that finds a lock taken is simply skipped (the
// next block tries again).
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "plarn/core/poison_mutex.hpp"

namespace plarn {

// What the slot needs of a plug-in: fill the buffer it is given (emptied, with its
// reserved capacity) and answer whether it wrote a snapshot.
template <class P>
concept SnapshotSource = requires(P& plugin, std::vector<std::uint8_t>& buffer) {
    { plugin.snapshot_into(buffer) } -> std::convertible_to<bool>;
};

class SnapshotSlot {
public:
    // [main-thread] Both buffers reserve `capacity` bytes, so a snapshot that fits
    // is written and published without allocating on the audio thread.
    static std::shared_ptr<SnapshotSlot> with_capacity(std::size_t capacity);

    explicit SnapshotSlot(std::size_t capacity);

    // [audio-thread] One publishing attempt; answers whether it ran. It does not run
    // when either buffer is held elsewhere or poisoned. When it ran, `wrote_nothing`
    // tells whether the plug-in declined to write; a written snapshot becomes the
    // published copy. An exception from the plug-in propagates after poisoning the
    // writer, which makes every later attempt give up.
    template <SnapshotSource P>
    bool try_begin_publish(P& plugin, bool& wrote_nothing);

    // [any-thread, never the audio thread] A copy of the last published snapshot, or
    // none. Waits for the published copy's lock, and still reads when it is poisoned.
    std::optional<std::vector<std::uint8_t>> read_offthread();

    // [any-thread] While false (the default), an instance stops offering snapshots
    // after the first attempt in which its plug-in wrote none.
    bool keep_publishing() const noexcept { return keep_publishing_.load(std::memory_order_relaxed); }
    // [any-thread]
    void set_keep_publishing(bool keep) noexcept { keep_publishing_.store(keep, std::memory_order_relaxed); }

private:
    struct Published {
        std::vector<std::uint8_t> bytes;
        bool present = false;
    };

    PoisonMutex<std::vector<std::uint8_t>> writer_;
    PoisonMutex<Published> published_;
    std::atomic<bool> keep_publishing_{false};
};

// The per-instance side of publishing: the flag that gates the audio thread's
// attempts and the snapshot marker that a written snapshot (or a host applying a
// state) resets.
struct SnapshotPublishing {
    bool on = true;
    std::optional<std::uint64_t> marker;

    // [audio-thread] One attempt while publishing is on, and its outcome applied.
    template <SnapshotSource P>
    void offer(SnapshotSlot& slot, P& plugin) {
        if (!on) return;
        bool wrote_nothing = false;
        if (!slot.try_begin_publish(plugin, wrote_nothing)) return;
        if (!wrote_nothing) {
            marker.reset();
        } else if (!slot.keep_publishing()) {
            on = false;
        }
    }
};

template <SnapshotSource P>
bool SnapshotSlot::try_begin_publish(P& plugin, bool& wrote_nothing) {
    auto writer = writer_.try_lock();
    if (!writer) return false;
    // Taking the published copy up front lets a written snapshot go out at once; a
    // reader holding it costs this block its attempt, never a wait.
    auto published = published_.try_lock();
    if (!published) return false;

    std::vector<std::uint8_t>& buffer = **writer;
    buffer.clear();
    const bool wrote = plugin.snapshot_into(buffer);
    wrote_nothing = !wrote;
    if (wrote) {
        // Swapping keeps both reserved buffers alive: no allocation, no copy.
        (*published)->bytes.swap(buffer);
        (*published)->present = true;
    }
    return true;
}

}  // namespace plarn
