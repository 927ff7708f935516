#pragma once
// A mutex around a value that remembers a failure: when an exception unwinds
// through a guard, the mutex is marked poisoned, because the value it protects may
// have been left half-updated. Later holders decide what that means (the audio
// thread treats a poisoned instance as busy, readers fall back to an empty answer).
// std::mutex forgets such failures, so the mark is kept here.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace plarn {

template <class T>
class PoisonMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              exceptions_at_lock_(other.exceptions_at_lock_),
              was_poisoned_(other.was_poisoned_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;

        ~Guard() {
            if (owner_ == nullptr) return;
            if (std::uncaught_exceptions() > exceptions_at_lock_) {
                owner_->poisoned_.store(true, std::memory_order_release);
            }
            owner_->mutex_.unlock();
        }

        T& operator*() const noexcept { return owner_->value_; }
        T* operator->() const noexcept { return &owner_->value_; }

        // Whether the mutex carried the failed mark when this guard took it.
        bool poisoned() const noexcept { return was_poisoned_; }

    private:
        friend class PoisonMutex;
        Guard(PoisonMutex& owner, bool was_poisoned) noexcept
            : owner_(&owner),
              exceptions_at_lock_(std::uncaught_exceptions()),
              was_poisoned_(was_poisoned) {}

        PoisonMutex* owner_;
        int exceptions_at_lock_;
        bool was_poisoned_;
    };

    template <class... Args>
    explicit PoisonMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    // [any-thread, never the audio thread] Waits for the mutex. A poisoned mutex is
    // still taken; the guard says so.
    Guard lock() {
        mutex_.lock();
        return Guard(*this, poisoned_.load(std::memory_order_acquire));
    }

    // [any-thread] Never waits. None when another thread holds the mutex or when it
    // is poisoned; a poisoned mutex is released again at once.
    std::optional<Guard> try_lock() noexcept {
        if (!mutex_.try_lock()) return std::nullopt;
        if (poisoned_.load(std::memory_order_acquire)) {
            mutex_.unlock();
            return std::nullopt;
        }
        return std::optional<Guard>(Guard(*this, false));
    }

    // [any-thread]
    bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace plarn
