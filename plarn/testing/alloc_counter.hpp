#pragma once
// Counts heap allocations made on the calling thread, for tests that prove a
// path allocates nothing. Linked into a test binary through plarn_test(...
// ALLOC_COUNTING), which replaces the global operator new of that binary.
#include <cstddef>

namespace plarn::testing {

// Number of operator new calls made on this thread since it started.
std::size_t thread_allocation_count() noexcept;

// Allocations made on this thread during the scope's lifetime.
class AllocationScope {
public:
    AllocationScope() noexcept : start_(thread_allocation_count()) {}
    std::size_t count() const noexcept { return thread_allocation_count() - start_; }

private:
    std::size_t start_;
};

}  // namespace plarn::testing
