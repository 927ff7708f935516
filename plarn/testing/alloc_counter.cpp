/*
 * Replaces the global allocation functions with versions over malloc that add one to a per-thread
 * counter before each request. All forms of new go through one helper, so single, array and
 * over-aligned requests count alike. The delete forms go straight to free and leave the counter
 * alone, so it only grows, and a reader subtracts two readings.
 */
#include "plarn/testing/alloc_counter.hpp"

#include <cstdlib>
#include <new>

namespace {
// A constant initial value means the counter needs no set-up code that could itself allocate.
thread_local std::size_t t_allocations = 0;

// Returns null on failure and leaves it to the caller to throw or pass the null on. A failed
// request has been counted already.
void* counted_alloc(std::size_t size, std::size_t align) {
    ++t_allocations;
    // malloc(0) may return null, which the throwing forms would take for exhaustion.
    if (size == 0) size = 1;
    void* p = nullptr;
    if (align <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else {
        // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64
        // * 64 = 128.
        std::size_t rounded = (size + align - 1) / align * align;
        p = std::aligned_alloc(align, rounded);
    }
    return p;
}
}  // namespace

namespace plarn::testing {
std::size_t thread_allocation_count() noexcept { return t_allocations; }
}  // namespace plarn::testing

void* operator new(std::size_t size) {
    if (void* p = counted_alloc(size, alignof(std::max_align_t))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = counted_alloc(size, alignof(std::max_align_t))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = counted_alloc(size, static_cast<std::size_t>(align))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
    if (void* p = counted_alloc(size, static_cast<std::size_t>(align))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_alloc(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_alloc(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return counted_alloc(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return counted_alloc(size, static_cast<std::size_t>(align));
}
// free accepts memory from malloc and aligned_alloc alike, so size and alignment are ignored.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
