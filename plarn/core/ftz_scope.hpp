#pragma once
// Flush-to-zero and denormals-are-zero around the engine. Denormal arithmetic
// in the engine's feedback paths (envelopes, filters decaying towards zero)
// costs up to a hundred times a normal operation, so processing runs with both
// modes on; the caller's own floating-point control state is given back
// untouched when the scope ends, because hosts run other code on the same thread.
#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define PLARN_HAS_MXCSR 1
#else
#define PLARN_HAS_MXCSR 0
#endif

namespace plarn {

class FtzScope {
public:
    // Flush-to-zero is bit 15 of MXCSR, denormals-are-zero bit 6.
    static constexpr std::uint32_t kFtzDazBits = 0x8040u;

    // [any-thread] Saves the control state and switches both modes on top of it.
    FtzScope() noexcept : saved_(read_control()) { write_control(saved_ | kFtzDazBits); }
    // [any-thread] Restores the control state saved at construction.
    ~FtzScope() { write_control(saved_); }

    FtzScope(const FtzScope&) = delete;
    FtzScope& operator=(const FtzScope&) = delete;

    std::uint32_t saved() const noexcept { return saved_; }

    // [any-thread] The current control word (0 where the processor has none).
    static std::uint32_t read_control() noexcept {
#if PLARN_HAS_MXCSR
        return _mm_getcsr();
#else
        return 0;
#endif
    }
    // [any-thread]
    static void write_control(std::uint32_t value) noexcept {
#if PLARN_HAS_MXCSR
        _mm_setcsr(value);
#else
        static_cast<void>(value);
#endif
    }

private:
    std::uint32_t saved_;
};

}  // namespace plarn
