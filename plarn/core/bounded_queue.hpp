#pragma once
// A bounded lock-free multi-producer multi-consumer queue: a ring of slots, each
// with a sequence stamp that says whose turn the slot is, so producers and
// consumers claim slots with one compare-and-swap and never wait on each other's
// locks. Head and tail are stamps too: the low bits index the ring, the high bits
// count laps (a lap is the power of two above the capacity), which keeps a slot
// from one lap apart from the same slot on the next.
//
// Nothing allocates after construction, so every operation below may run on the
// audio thread. The element type's move constructor must not throw.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

namespace plarn {

namespace detail {

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// Exponential spinning for a lost race, then yielding the processor while a slot
// another thread claimed is still being filled or emptied.
class Backoff {
public:
    // Another thread won a race: retry soon.
    void spin() noexcept {
        const unsigned rounds = 1u << (step_ < kSpinLimit ? step_ : kSpinLimit);
        for (unsigned i = 0; i < rounds; ++i) cpu_relax();
        if (step_ <= kSpinLimit) ++step_;
    }

    // Waiting for another thread to finish with a slot: spin briefly, then yield.
    void snooze() noexcept {
        if (step_ <= kSpinLimit) {
            for (unsigned i = 0; i < (1u << step_); ++i) cpu_relax();
        } else {
            std::this_thread::yield();
        }
        if (step_ <= kYieldLimit) ++step_;
    }

private:
    static constexpr unsigned kSpinLimit = 6;
    static constexpr unsigned kYieldLimit = 10;
    unsigned step_ = 0;
};

inline constexpr std::size_t kCacheLine = 128;

}  // namespace detail

template <class T>
class BoundedQueue {
    static_assert(std::is_nothrow_move_constructible_v<T>,
                  "queue elements are moved while a slot is claimed; a throw would lose the slot");

public:
    // [any-thread] Allocates the ring; throws std::invalid_argument for capacity 0.
    explicit BoundedQueue(std::size_t capacity)
        : capacity_(checked(capacity)),
          one_lap_(std::bit_ceil(capacity + 1)),
          slots_(std::make_unique<Slot[]>(capacity)) {
        for (std::size_t i = 0; i < capacity_; ++i) {
            slots_[i].stamp.store(i, std::memory_order_relaxed);
        }
    }

    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    ~BoundedQueue() {
        while (try_pop()) {
        }
    }

    // [any-thread] Appends the value; when the queue is full, hands it back untouched.
    std::optional<T> try_push(T value) noexcept {
        bool full = false;
        push_or_else(value, [&](std::size_t tail, std::size_t, Slot&) {
            const std::size_t head = head_.load(std::memory_order_seq_cst);
            full = head + one_lap_ == tail;
            return full;
        });
        if (full) return std::optional<T>(std::move(value));
        return std::nullopt;
    }

    // [any-thread] Appends the value; when the queue is full, the oldest element makes
    // room and is returned.
    std::optional<T> force_push(T value) noexcept {
        std::optional<T> displaced;
        push_or_else(value, [&](std::size_t tail, std::size_t new_tail, Slot& slot) {
            // The slot at the tail still holds the oldest element: claim it by moving
            // the head past it, then refill it in place.
            std::size_t head = tail - one_lap_;
            const std::size_t new_head = new_tail - one_lap_;
            if (!head_.compare_exchange_weak(head, new_head, std::memory_order_seq_cst,
                                             std::memory_order_relaxed)) {
                return false;
            }
            tail_.store(new_tail, std::memory_order_seq_cst);
            displaced.emplace(std::move(*slot.value()));
            slot.value()->~T();
            ::new (slot.storage) T(std::move(value));
            slot.stamp.store(tail + 1, std::memory_order_release);
            return true;
        });
        return displaced;
    }

    // [any-thread] The oldest element, or none when the queue is empty.
    std::optional<T> try_pop() noexcept {
        detail::Backoff backoff;
        std::size_t head = head_.load(std::memory_order_relaxed);
        for (;;) {
            const std::size_t index = head & (one_lap_ - 1);
            const std::size_t lap = head & ~(one_lap_ - 1);
            Slot& slot = slots_[index];
            const std::size_t stamp = slot.stamp.load(std::memory_order_acquire);

            if (head + 1 == stamp) {
                const std::size_t new_head = index + 1 < capacity_ ? head + 1 : lap + one_lap_;
                if (head_.compare_exchange_weak(head, new_head, std::memory_order_seq_cst,
                                                std::memory_order_relaxed)) {
                    std::optional<T> out(std::move(*slot.value()));
                    slot.value()->~T();
                    slot.stamp.store(head + one_lap_, std::memory_order_release);
                    return out;
                }
                backoff.spin();
            } else if (stamp == head) {
                // The slot is empty for this lap: either the queue is empty or a
                // producer has claimed the slot and not yet filled it.
                if (tail_.load(std::memory_order_seq_cst) == head) return std::nullopt;
                backoff.spin();
                head = head_.load(std::memory_order_relaxed);
            } else {
                backoff.snooze();
                head = head_.load(std::memory_order_relaxed);
            }
        }
    }

    // [any-thread] A consistent count from one reading of head and tail; already
    // stale when other threads push or pop.
    std::size_t size() const noexcept {
        for (;;) {
            const std::size_t tail = tail_.load(std::memory_order_seq_cst);
            const std::size_t head = head_.load(std::memory_order_seq_cst);
            if (tail_.load(std::memory_order_seq_cst) != tail) continue;
            const std::size_t hix = head & (one_lap_ - 1);
            const std::size_t tix = tail & (one_lap_ - 1);
            if (hix < tix) return tix - hix;
            if (hix > tix) return capacity_ - hix + tix;
            return tail == head ? 0 : capacity_;
        }
    }

    // [any-thread]
    bool empty() const noexcept { return size() == 0; }
    // [any-thread]
    std::size_t capacity() const noexcept { return capacity_; }

private:
    struct Slot {
        std::atomic<std::size_t> stamp{0};
        alignas(T) unsigned char storage[sizeof(T)];
        T* value() noexcept { return std::launder(reinterpret_cast<T*>(storage)); }
    };

    static std::size_t checked(std::size_t capacity) {
        if (capacity == 0) throw std::invalid_argument("bounded queue capacity must be at least 1");
        return capacity;
    }

    // The shared push loop. `on_full(tail, new_tail, slot)` runs when the tail slot
    // still holds last lap's element; it returns true to end the push (the value was
    // refused or placed), false to retry.
    template <class OnFull>
    void push_or_else(T& value, OnFull&& on_full) noexcept {
        detail::Backoff backoff;
        std::size_t tail = tail_.load(std::memory_order_relaxed);
        for (;;) {
            const std::size_t index = tail & (one_lap_ - 1);
            const std::size_t lap = tail & ~(one_lap_ - 1);
            const std::size_t new_tail = index + 1 < capacity_ ? tail + 1 : lap + one_lap_;
            Slot& slot = slots_[index];
            const std::size_t stamp = slot.stamp.load(std::memory_order_acquire);

            if (tail == stamp) {
                if (tail_.compare_exchange_weak(tail, new_tail, std::memory_order_seq_cst,
                                                std::memory_order_relaxed)) {
                    ::new (slot.storage) T(std::move(value));
                    slot.stamp.store(tail + 1, std::memory_order_release);
                    return;
                }
                backoff.spin();
            } else if (stamp + one_lap_ == tail + 1) {
                if (on_full(tail, new_tail, slot)) return;
                backoff.spin();
                tail = tail_.load(std::memory_order_relaxed);
            } else {
                backoff.snooze();
                tail = tail_.load(std::memory_order_relaxed);
            }
        }
    }

    alignas(detail::kCacheLine) std::atomic<std::size_t> head_{0};
    alignas(detail::kCacheLine) std::atomic<std::size_t> tail_{0};
    alignas(detail::kCacheLine) const std::size_t capacity_;
    const std::size_t one_lap_;
    std::unique_ptr<Slot[]> slots_;
};

}  // namespace plarn
