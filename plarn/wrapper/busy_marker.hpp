#pragma once
// An in-use marker: a busy flag and a count of finished calls. It excludes no
// thread. The editor's marker detects re-entry (an editor that calls back into its
// host from inside an editor operation finds the flag set); the process and
// plug-in markers only record that a call is running and how many have finished,
// and nothing waits on them.
#include <atomic>
#include <cstdint>

namespace plarn::wrapper {

struct BusyMarker {
    std::atomic<bool> busy{false};
    std::atomic<std::uint64_t> generation{0};
};

// [any-thread] Marks a call that always runs. On exit the flag gets back the value
// it had on entry, not false: a call nested inside another marked call must leave
// the outer one marked, or a later re-entrant call would slip past the marker.
class MarkAlways {
public:
    explicit MarkAlways(BusyMarker& marker) noexcept
        : marker_(marker), was_busy_(marker.busy.exchange(true, std::memory_order_acq_rel)) {}
    ~MarkAlways() {
        marker_.busy.store(was_busy_, std::memory_order_release);
        marker_.generation.fetch_add(1, std::memory_order_acq_rel);
    }
    MarkAlways(const MarkAlways&) = delete;
    MarkAlways& operator=(const MarkAlways&) = delete;

    bool was_busy() const noexcept { return was_busy_; }

private:
    BusyMarker& marker_;
    bool was_busy_;
};

// [any-thread] Takes the flag only when it is clear (compare-and-swap false ->
// true); a call that finds it set must take its re-entrant path instead. Only a
// taken mark clears the flag and counts the call on exit.
class MarkIfFree {
public:
    explicit MarkIfFree(BusyMarker& marker) noexcept : marker_(marker) {
        bool expected = false;
        taken_ = marker.busy.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
    }
    ~MarkIfFree() {
        if (!taken_) return;
        marker_.busy.store(false, std::memory_order_release);
        marker_.generation.fetch_add(1, std::memory_order_acq_rel);
    }
    MarkIfFree(const MarkIfFree&) = delete;
    MarkIfFree& operator=(const MarkIfFree&) = delete;

    bool taken() const noexcept { return taken_; }

private:
    BusyMarker& marker_;
    bool taken_ = false;
};

}  // namespace plarn::wrapper
