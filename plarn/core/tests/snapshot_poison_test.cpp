/*
 * Checks when a mutex that guards a value becomes marked as poisoned, and what its lock and
 * try-lock then report. The mark depends on how a guard is released: an exception passing through
 * its scope sets it, while a normal release does not, even during unwinding for another failure.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "plarn/core/poison_mutex.hpp"

namespace plarn {
namespace {

void fail_while_holding(PoisonMutex<int>& m) {
    try {
        // The guard is declared inside the try block, so unwinding destroys it before the handler
        // runs. The write of 2 comes before the throw, so the caller can recognise the
        // half-finished update.
        auto guard = m.lock();
        *guard = 2;
        throw std::runtime_error("failure halfway through an update");
    } catch (const std::runtime_error&) {
    }
}

TEST(PoisonMutex, AFailureWhileHeldPoisons) {
    PoisonMutex<int> m(1);
    {
        auto guard = m.lock();
        EXPECT_FALSE(guard.poisoned());
    }
    EXPECT_FALSE(m.is_poisoned()) << "a normal release leaves no mark";

    fail_while_holding(m);
    EXPECT_TRUE(m.is_poisoned());
    EXPECT_FALSE(m.try_lock().has_value()) << "try-lock treats a poisoned mutex as busy";

    // Unlike try-lock, a plain lock still succeeds on a poisoned mutex and leaves it to the caller
    // to ask the guard about the mark.
    auto guard = m.lock();
    EXPECT_TRUE(guard.poisoned());
    EXPECT_EQ(*guard, 2) << "the damaged value stays readable";
}

TEST(PoisonMutex, TryLockNeverWaitsForAnotherHolder) {
    PoisonMutex<int> m(0);
    auto held = m.lock();
    // Runs on a second thread while held is still alive. If try-lock waited for the holder, get()
    // below would hang rather than fail.
    auto attempt = std::async(std::launch::async, [&] { return m.try_lock().has_value(); });
    EXPECT_FALSE(attempt.get());
    EXPECT_FALSE(m.is_poisoned());
}

// A guard used inside a destructor that runs during unwinding sees an exception in
// flight that is not its own; releasing normally must not poison.
struct ReadsDuringUnwinding {
    PoisonMutex<int>& m;
    ~ReadsDuringUnwinding() {
        auto guard = m.lock();
        ++*guard;
    }
};

TEST(PoisonMutex, OnlyAnExceptionThatCrossesTheGuardPoisons) {
    PoisonMutex<int> m(0);
    try {
        // Declared inside the try block so that its destructor runs while the exception is
        // unwinding. Its guard is both created and released within that destructor, so the
        // exception does not cross it.
        ReadsDuringUnwinding reader{m};
        throw std::runtime_error("unrelated failure");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(m.is_poisoned());
    // The value 1 proves that the destructor did take the lock and increment.
    EXPECT_EQ(*m.lock(), 1);
}

}  // namespace
}  // namespace plarn
