#pragma once
// A parameter set's change counter. Every write that can change what a reader derives
// from the set moves it on: a stored plain value, enumeration index or switch, a
// smoother snapped onto its value, a smoother rate. The parameter objects bump it
// themselves, in the one place each writes its cell, so no writer can forget to and
// no list of parameters has to be kept beside the set. The smoother's own steps do not
// move it: they are the audio thread's, and a reader that keeps a set-up only while
// every smoother rests has nothing to learn from them.
//
// Ordering: a write stores its cell first and then bumps the counter (release); a
// reader loads the counter (acquire) before it reads any cell. So a reader that finds
// the count it formed a set-up under has seen every write counted up to then, and a
// write it raced (cell stored, count not yet moved, or both after the load) moves the
// count past the one the reader kept: it is seen no later than the reader's next look.
// A cell changed and changed back counts twice, so it never looks unchanged.
//
// A counter may count a group of a set's parameters within the set's own counter: it
// is built with the set's, and each of its bumps moves that one on too (after its own,
// so that a reader of either finds every write it counted stored). A reader that keeps
// what it derived from that group alone keys it by the group's counter, and moves of
// the others leave it standing.
#include <atomic>
#include <cstdint>

namespace plarn {

class ParamGeneration {
public:
    constexpr ParamGeneration() noexcept = default;
    // A group's counter within `whole` (not null).
    explicit constexpr ParamGeneration(ParamGeneration* whole) noexcept : whole_(whole) {}
    ParamGeneration(const ParamGeneration&) = delete;
    ParamGeneration& operator=(const ParamGeneration&) = delete;

    // After the write it counts. A read-modify-write, so that two writers racing each
    // other are both counted.
    // [any-thread]
    void bump() noexcept {
        count_.fetch_add(1, std::memory_order_release);
        if (whole_ != nullptr) whole_->bump();
    }
    // Before the cells it keys.
    // [any-thread]
    std::uint64_t load() const noexcept { return count_.load(std::memory_order_acquire); }

    // The counter of parameter objects built outside any set.
    // [any-thread]
    static ParamGeneration& unowned() noexcept;

private:
    std::atomic<std::uint64_t> count_{0};
    ParamGeneration* whole_ = nullptr;
};

}  // namespace plarn
