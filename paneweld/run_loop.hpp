#pragma once
// What a window needs of the thread's event loop: repeating timers and descriptor
// watches. A standalone runs a PollRunLoop; a plug-in hands the layer its host's loop
// (a VST3 host's IRunLoop behind this interface); tests drive a FakeRunLoop on a clock
// of their own.
//
// Timers run at a fixed rate: the first fire comes on the loop's next pass, each
// later one at the previous scheduled time plus the interval. A loop that wakes late
// fires once and skips the missed times; it never fires a burst to catch up.
//
// Every loop here is single-threaded: all calls, callbacks included, happen on the
// thread that runs it. Callbacks may add and remove timers and watches, their own
// included; a removed callback is not called again, even later in the same pass.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <poll.h>

namespace paneweld {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

class RunLoop {
public:
    using Id = std::uint64_t;  // 0 is never a valid id

    virtual ~RunLoop() = default;

    // [main-thread] Calls `tick` every `interval` from the next pass on. Answers 0
    // when the loop cannot take a timer.
    virtual Id add_timer(Duration interval, std::function<void()> tick) = 0;
    // [main-thread] Unknown ids are ignored.
    virtual void remove_timer(Id id) = 0;
    // [main-thread] Calls `readable` when `fd` has input (or was hung up). A loop that
    // can, calls `before_wait` (when given) before each time it sleeps: a reader with a
    // buffer of its own (Xlib's event queue) empties it there, or its queued input
    // would wait for the descriptor to wake. Answers 0 when the loop cannot watch it.
    virtual Id add_fd_watch(int fd, std::function<void()> readable, std::function<void()> before_wait = {}) = 0;
    // [main-thread] Unknown ids are ignored.
    virtual void remove_fd_watch(Id id) = 0;
};

// [main-thread] The loop new windows of this thread register their timers with; null
// when none was set (such windows get no frame ticks).
RunLoop* current_run_loop() noexcept;
// [main-thread] Sets it (null clears it). The caller keeps the loop alive while any
// window registered on it is open.
void set_current_run_loop(RunLoop* loop) noexcept;

// The fixed-rate schedule of one timer, shared by the loops below. The next due time
// after firing: last scheduled + interval, moved on by whole intervals past `now`.
Clock::time_point next_fire_time(Clock::time_point scheduled, Duration interval, Clock::time_point now) noexcept;

namespace detail {

// Timer and watch tables for the loops below. Entries live behind pointers so that a
// callback stays put while others are added; removal marks an entry and the table
// drops marked entries between passes, never inside one.
class LoopTables {
public:
    struct Timer {
        RunLoop::Id id;
        Duration interval;
        Clock::time_point due;
        std::function<void()> tick;
        bool removed = false;
    };
    struct Watch {
        RunLoop::Id id;
        int fd;
        std::function<void()> readable;
        std::function<void()> before_wait;
        bool removed = false;
    };

    RunLoop::Id add_timer(Duration interval, std::function<void()> tick, Clock::time_point now);
    void remove_timer(RunLoop::Id id) noexcept;
    RunLoop::Id add_watch(int fd, std::function<void()> readable, std::function<void()> before_wait);
    void remove_watch(RunLoop::Id id) noexcept;

    // Fires every timer due at `now`, once each, in the order they were added.
    void fire_due(Clock::time_point now);
    // The earliest due time, or max() without timers.
    Clock::time_point earliest_due() const noexcept;
    // Drops removed entries unless a pass is running further up the stack.
    void compact() noexcept;
    int depth = 0;  // passes running (a callback may run a nested loop)

    std::vector<std::unique_ptr<Timer>> timers;
    std::vector<std::unique_ptr<Watch>> watches;

private:
    RunLoop::Id next_id_ = 1;
};

}  // namespace detail

// A loop over poll(2) and the steady clock.
class PollRunLoop final : public RunLoop {
public:
    PollRunLoop() = default;
    PollRunLoop(const PollRunLoop&) = delete;
    PollRunLoop& operator=(const PollRunLoop&) = delete;

    Id add_timer(Duration interval, std::function<void()> tick) override;
    void remove_timer(Id id) override;
    Id add_fd_watch(int fd, std::function<void()> readable, std::function<void()> before_wait = {}) override;
    void remove_fd_watch(Id id) override;

    // [main-thread] Runs passes until a callback calls quit(); a request made before
    // run() began is dropped.
    void run();
    // [main-thread] Runs passes until `duration` has passed or quit() was called.
    void run_for(Duration duration);
    // [main-thread] Ends run() / run_for() after the current pass; a callback calls it.
    void quit() noexcept;
    // [main-thread] One pass: fires what is due, else waits at most `max_wait` for a
    // descriptor or the next timer.
    void run_once(Duration max_wait);

    std::size_t timer_count() const noexcept;
    std::size_t watch_count() const noexcept;

private:
    void run_until(Clock::time_point deadline);

    detail::LoopTables tables_;
    std::vector<pollfd> fds_;                       // reused between passes
    std::vector<detail::LoopTables::Watch*> polled_;  // the watch of each entry of fds_
    bool quit_ = false;
};

// A loop on a clock the test moves. Nothing waits: advance() moves the clock and runs
// one pass, as a loop that woke up at that time would.
class FakeRunLoop final : public RunLoop {
public:
    FakeRunLoop();

    Id add_timer(Duration interval, std::function<void()> tick) override;
    void remove_timer(Id id) override;
    Id add_fd_watch(int fd, std::function<void()> readable, std::function<void()> before_wait = {}) override;
    void remove_fd_watch(Id id) override;

    Clock::time_point now() const noexcept { return now_; }
    // One pass at the current time: every due timer fires once.
    void run_pass();
    // Moves the clock on by `by`, then one pass.
    void advance(Duration by);
    // Moves the clock to each due time up to now + `by` in turn and fires there, as a
    // punctual loop would; ends with the clock at now + `by`.
    void run_for(Duration by);
    // Calls the readable callback of every live watch on `fd`; answers how many.
    std::size_t make_readable(int fd);

    std::size_t timer_count() const noexcept;
    std::size_t watch_count() const noexcept;
    bool watches_fd(int fd) const noexcept;

private:
    detail::LoopTables tables_;
    Clock::time_point now_;
};

// Sets the current run loop for a scope and restores the previous one after it.
class ScopedCurrentRunLoop {
public:
    explicit ScopedCurrentRunLoop(RunLoop* loop) noexcept : previous_(current_run_loop()) {
        set_current_run_loop(loop);
    }
    ~ScopedCurrentRunLoop() { set_current_run_loop(previous_); }
    ScopedCurrentRunLoop(const ScopedCurrentRunLoop&) = delete;
    ScopedCurrentRunLoop& operator=(const ScopedCurrentRunLoop&) = delete;

private:
    RunLoop* previous_;
};

}  // namespace paneweld
