/*
 * Implements repeating timers and descriptor watches once, in shared tables, and drives them from
 * two loops: one that sleeps in poll and one on a clock moved by hand. A pass opens a scope that
 * raises the tables' depth, runs callbacks, and on leaving drops the entries marked as removed.
 * While the depth is above zero nothing is erased, so callbacks can add or remove entries,
 * themselves included, during iteration. Code that calls back into user functions must therefore
 * do so inside such a scope.
 */
#include "paneweld/run_loop.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#include "plarn/core/log.hpp"

namespace paneweld {
namespace {

// One pointer per thread, null until set, and not owning: the loop's lifetime is the caller's
// business.
thread_local RunLoop* g_current = nullptr;

// Keeps the depth count right when a callback throws through a pass.
struct PassScope {
    explicit PassScope(detail::LoopTables& t) noexcept : tables(t) { ++tables.depth; }
    ~PassScope() {
        // The depth must drop first, since compact() does nothing while it is above zero. In a
        // nested pass it stays positive, so only the outermost scope erases.
        --tables.depth;
        tables.compact();
    }
    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;
    detail::LoopTables& tables;
};

}  // namespace

RunLoop* current_run_loop() noexcept { return g_current; }
void set_current_run_loop(RunLoop* loop) noexcept { g_current = loop; }

// The result lies strictly after `now` for a positive interval and stays on the original grid.
// Scheduled at 0 with interval 10 and now 35: next is 10, then 10 * (25 / 10 + 1) = 30 is added,
// giving 40. At exactly 30 the answer is also 40.
Clock::time_point next_fire_time(Clock::time_point scheduled, Duration interval, Clock::time_point now) noexcept {
    // Also keeps the division below from dividing by zero; such a timer is simply due again at
    // once.
    if (interval <= Duration::zero()) return now;
    Clock::time_point next = scheduled + interval;
    if (next <= now) next += interval * ((now - next) / interval + 1);
    return next;
}

namespace detail {

RunLoop::Id LoopTables::add_timer(Duration interval, std::function<void()> tick, Clock::time_point now) {
    // Timers and watches draw from the same counter, so an id names one or the other, and passing
    // it to the wrong remove function matches nothing.
    const RunLoop::Id id = next_id_++;
    // Being due at `now` rather than one interval later is what makes the first tick come on the
    // next pass.
    timers.push_back(std::make_unique<Timer>(Timer{id, interval, now, std::move(tick), false}));
    return id;
}

void LoopTables::remove_timer(RunLoop::Id id) noexcept {
    for (auto& t : timers) {
        // Marking first lets a callback remove itself: its function object must not be destroyed
        // while it is still executing. Outside a pass, compact() erases the entry immediately.
        if (t->id == id) t->removed = true;
    }
    compact();
}

RunLoop::Id LoopTables::add_watch(int fd, std::function<void()> readable, std::function<void()> before_wait) {
    const RunLoop::Id id = next_id_++;
    watches.push_back(std::make_unique<Watch>(Watch{id, fd, std::move(readable), std::move(before_wait), false}));
    return id;
}

void LoopTables::remove_watch(RunLoop::Id id) noexcept {
    for (auto& w : watches) {
        if (w->id == id) w->removed = true;
    }
    compact();
}

void LoopTables::fire_due(Clock::time_point now) {
    // Timers added during the pass wait for the next one.
    const std::size_t count = timers.size();
    for (std::size_t i = 0; i < count; ++i) {
        // The pointer stays valid if the tick adds timers and the vector reallocates, because only
        // the owning pointers move.
        Timer* t = timers[i].get();
        if (t->removed || t->due > now) continue;
        // Rescheduled before the call, so a nested pass started by the tick does not find this
        // timer still due at the old time, and a tick that throws does not leave it overdue.
        t->due = next_fire_time(t->due, t->interval, now);
        t->tick();
    }
}

Clock::time_point LoopTables::earliest_due() const noexcept {
    Clock::time_point earliest = Clock::time_point::max();
    for (const auto& t : timers) {
        // Marked entries can linger until the pass ends; counting them would cut a wait short for
        // a timer that will not fire.
        if (!t->removed) earliest = std::min(earliest, t->due);
    }
    return earliest;
}

void LoopTables::compact() noexcept {
    if (depth > 0) return;
    std::erase_if(timers, [](const auto& t) { return t->removed; });
    std::erase_if(watches, [](const auto& w) { return w->removed; });
}

}  // namespace detail

// ---- PollRunLoop ---------------------------------------------------------------

RunLoop::Id PollRunLoop::add_timer(Duration interval, std::function<void()> tick) {
    return tables_.add_timer(interval, std::move(tick), Clock::now());
}
void PollRunLoop::remove_timer(Id id) { tables_.remove_timer(id); }
RunLoop::Id PollRunLoop::add_fd_watch(int fd, std::function<void()> readable, std::function<void()> before_wait) {
    if (fd < 0) return 0;
    return tables_.add_watch(fd, std::move(readable), std::move(before_wait));
}
void PollRunLoop::remove_fd_watch(Id id) { tables_.remove_watch(id); }

void PollRunLoop::run_once(Duration max_wait) {
    PassScope pass(tables_);
    // A reader's buffered input must be handled before we sleep on its descriptor.
    for (std::size_t i = 0; i < tables_.watches.size(); ++i) {
        auto* w = tables_.watches[i].get();
        if (!w->removed && w->before_wait) w->before_wait();
    }
    fds_.clear();
    polled_.clear();
    for (auto& w : tables_.watches) {
        if (w->removed) continue;
        fds_.push_back(pollfd{w->fd, POLLIN, 0});
        polled_.push_back(w.get());
    }
    // Read after the before_wait callbacks, so their running time and any timers they added are
    // reflected in the wait.
    const Clock::time_point now = Clock::now();
    Duration wait = max_wait;
    const Clock::time_point due = tables_.earliest_due();
    // An overdue timer gives a negative difference, which is clamped to zero so that poll returns
    // at once.
    if (due != Clock::time_point::max()) wait = std::min(wait, std::max(Duration::zero(), due - now));
    // Round up, so that a timer due in 0.4 ms is not polled for with 0 over and over.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, Duration::zero())).count();
    // Capped at one hour so the count fits an int, since run() asks for an almost endless wait.
    // Waking early is harmless: the pass ends and the caller starts another.
    const int timeout = static_cast<int>(std::min<long long>(ms, 1000 * 60 * 60));
    const int n = ::poll(fds_.data(), fds_.size(), timeout);
    // A signal interrupting the wait is normal and not logged; either way the pass goes on to the
    // timers.
    if (n < 0 && errno != EINTR) {
        plarn::log::warn("paneweld", "poll failed");
    }
    if (n > 0) {
        for (std::size_t i = 0; i < fds_.size(); ++i) {
            detail::LoopTables::Watch* w = polled_[i];
            // An earlier callback in this same loop may have removed this watch.
            if (w->removed) continue;
            if (fds_[i].revents & POLLNVAL) {
                plarn::log::warn("paneweld", "a watched descriptor was closed; its watch is dropped");
                // A closed descriptor would make every later poll return immediately, turning the
                // loop into a busy spin.
                w->removed = true;
                continue;
            }
            // Hang-ups and errors are reported by poll even though only POLLIN was requested;
            // passing them on lets the reader discover them when it reads.
            if (fds_[i].revents & (POLLIN | POLLHUP | POLLERR)) w->readable();
        }
    }
    // The clock is read again because both the wait and the readers took time.
    tables_.fire_due(Clock::now());
}

void PollRunLoop::run_until(Clock::time_point deadline) {
    // quit_ is tested between passes only, so a quit() from a callback lets the current pass
    // finish, its due timers included.
    while (!quit_) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        run_once(deadline - now);
    }
}

void PollRunLoop::run() {
    // Clearing before the run discards an old request; clearing after it keeps this one from
    // leaking into a later run.
    quit_ = false;
    run_until(Clock::time_point::max());
    quit_ = false;
}

void PollRunLoop::run_for(Duration duration) {
    quit_ = false;
    run_until(Clock::now() + duration);
    quit_ = false;
}

void PollRunLoop::quit() noexcept { quit_ = true; }

std::size_t PollRunLoop::timer_count() const noexcept {
    return static_cast<std::size_t>(std::count_if(tables_.timers.begin(), tables_.timers.end(),
                                                  [](const auto& t) { return !t->removed; }));
}
std::size_t PollRunLoop::watch_count() const noexcept {
    return static_cast<std::size_t>(std::count_if(tables_.watches.begin(), tables_.watches.end(),
                                                  [](const auto& w) { return !w->removed; }));
}

// ---- FakeRunLoop ---------------------------------------------------------------

FakeRunLoop::FakeRunLoop() : now_(Clock::time_point{} + std::chrono::hours(1)) {}

RunLoop::Id FakeRunLoop::add_timer(Duration interval, std::function<void()> tick) {
    return tables_.add_timer(interval, std::move(tick), now_);
}
void FakeRunLoop::remove_timer(Id id) { tables_.remove_timer(id); }
RunLoop::Id FakeRunLoop::add_fd_watch(int fd, std::function<void()> readable, std::function<void()> before_wait) {
    if (fd < 0) return 0;
    return tables_.add_watch(fd, std::move(readable), std::move(before_wait));
}
void FakeRunLoop::remove_fd_watch(Id id) { tables_.remove_watch(id); }

void FakeRunLoop::run_pass() {
    PassScope pass(tables_);
    tables_.fire_due(now_);
}

// A large step still gives one fire per due timer: moving 35 ms past a 10 ms timer's due time
// ticks it once, not four times.
void FakeRunLoop::advance(Duration by) {
    now_ += by;
    run_pass();
}

void FakeRunLoop::run_for(Duration by) {
    const Clock::time_point end = now_ + by;
    for (;;) {
        const Clock::time_point due = tables_.earliest_due();
        // A timer due exactly at `end` still fires, and without timers the max() value ends the
        // loop. A 10 ms timer just added and run for 25 ms ticks at 0, 10 and 20.
        if (due > end) break;
        // Keeps the clock from running backwards when a timer is already overdue.
        now_ = std::max(now_, due);
        run_pass();
    }
    now_ = end;
}

std::size_t FakeRunLoop::make_readable(int fd) {
    // Holds off erasure while the callbacks run, so one that removes a watch cannot shift the
    // entries being indexed.
    PassScope pass(tables_);
    std::size_t calls = 0;
    for (std::size_t i = 0; i < tables_.watches.size(); ++i) {
        auto* w = tables_.watches[i].get();
        if (w->removed || w->fd != fd) continue;
        w->readable();
        ++calls;
    }
    return calls;
}

std::size_t FakeRunLoop::timer_count() const noexcept {
    // Counts live entries rather than taking the vector's size, which during a pass may still
    // include marked ones.
    return static_cast<std::size_t>(std::count_if(tables_.timers.begin(), tables_.timers.end(),
                                                  [](const auto& t) { return !t->removed; }));
}
std::size_t FakeRunLoop::watch_count() const noexcept {
    return static_cast<std::size_t>(std::count_if(tables_.watches.begin(), tables_.watches.end(),
                                                  [](const auto& w) { return !w->removed; }));
}
bool FakeRunLoop::watches_fd(int fd) const noexcept {
    return std::any_of(tables_.watches.begin(), tables_.watches.end(),
                       [fd](const auto& w) { return !w->removed && w->fd == fd; });
}

}  // namespace paneweld
