#pragma once
// Parameter changes the plug-in makes while processing, and changes of its latency,
// must reach the Audio Unit host, but the host's notification calls may block and
// must not run on the render thread. Each wrapper instance therefore owns one
// thread, "plarn-au-param-notify", that forwards what the render thread queues.
//
// The render thread only appends to a 256-entry lock-free queue (a full queue drops
// the change), swaps an atomic latency flag, and wakes the thread: one futex wake,
// never a wait. The thread parks on a wake token: a wake that arrives while it
// drains leaves the token set, so its next park returns at once and no wake is
// lost; a park that returns for no reason only costs an empty drain. Latency
// changes between two drains coalesce into one notification, sent before that
// drain's parameter changes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "plarn/au/au_notify.hpp"
#include "plarn/core/bounded_queue.hpp"

namespace plarn::au {

class ParamNotifier {
public:
    static constexpr std::size_t kCapacity = 256;
    // The kernel keeps the first 15 bytes: "plarn-au-param-".
    static constexpr const char* kThreadName = "plarn-au-param-notify";

    struct Change {
        std::uint32_t id = 0;
        float value = 0.0f;
    };

    // [main-thread] Starts the thread, which passes `runtime` unchanged to `notify`.
    // Null when the thread cannot be started (no message).
    static std::unique_ptr<ParamNotifier> start(void* runtime, const HostNotify* notify);

    // Stops and joins.
    ~ParamNotifier();
    ParamNotifier(const ParamNotifier&) = delete;
    ParamNotifier& operator=(const ParamNotifier&) = delete;

    // [audio-thread] Appends one change; false when the queue is full (dropped).
    bool push(std::uint32_t id, float value) noexcept;
    // [audio-thread] Wakes the thread.
    void wake() noexcept;
    // [audio-thread] Marks the latency changed; wakes the thread when it was not yet.
    void raise_latency() noexcept;
    // [audio-thread] Marks the latency changed without waking; true when it was not
    // marked yet, so the caller's one wake after its pushes covers both.
    bool mark_latency() noexcept { return !latency_.exchange(true, std::memory_order_acq_rel); }
    // [main-thread] Sets the stop flag, wakes the thread and waits for its last
    // drain; nothing is delivered after it returns. Idempotent.
    void stop() noexcept;

    // [any-thread] How many times the thread has gone to park (tests wait for the
    // first, so that what they queue next is drained in one go).
    std::uint64_t parks() const noexcept { return parks_.load(std::memory_order_acquire); }

private:
    ParamNotifier(void* runtime, const HostNotify* notify);
    void run() noexcept;
    void drain();
    void park() noexcept;

    void* runtime_;
    const HostNotify* notify_;
    BoundedQueue<Change> queue_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> latency_{false};
    // 1 while a wake is pending; a 32-bit word, since the thread sleeps on it.
    std::atomic<std::uint32_t> token_{0};
    std::atomic<std::uint64_t> parks_{0};
    std::thread thread_;
};

}  // namespace plarn::au
