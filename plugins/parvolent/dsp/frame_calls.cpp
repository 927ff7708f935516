// The staged path's four-lane vectors (see fast_math.hpp).
#pragma GCC diagnostic ignored "-Wpsabi"

#include "plugins/parvolent/dsp/frame_calls.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "plarn/core/target_clones.hpp"
#include "plugins/parvolent/dsp/input_guard.hpp"

namespace parvolent::engine {

// Whether module m's envelope telemetry, as read_telemetry() forms it, stays at held
// after each host sample of a staged run of n samples but its last. Out of line: it
// runs once per run.
bool envelope_held(const staged::StagedLanes& change, int m, double held, std::uint32_t factor,
                   std::uint32_t n) noexcept {
    const std::uint64_t want = std::bit_cast<std::uint64_t>(held);
    for (std::uint32_t k = factor - 1; k + 1 < n; k += factor) {
        const double envelope = std::min(std::fabs(change.v[k][m]) / 24.0, 1.0);
        if (std::bit_cast<std::uint64_t>(envelope) != want) return false;
    }
    return true;
}

// Out of line: the frame's loop keeps only the call on its rarely taken side.
double guarded_sample(std::span<const double> s, std::uint64_t i) noexcept {
    return i < s.size() ? guard_input(s[i]) : 0.0;
}

// The call's publication, out of line (as the lambda that makes it would be) but built
// for the frame's targets, whose wider moves and conversions it takes.
PLARN_TARGET_CLONES void publish_call_meters(const MeterPublication& pub, const WriterSink& sink) noexcept {
    publish_meters_with(pub, sink);
}

// The kept lane constants into the call's copy. Out of line and built for the frame's
// targets, so that the copy takes 32-byte moves: the lambda that makes it is a function
// of its own, built for the baseline only.
PLARN_TARGET_CLONES void copy_run_constants(staged::RunConstants& to, const unsigned char* from) noexcept {
    // Vectors of no alignment (the record's own is not assumed of either side); the
    // library's inline copy would take 16-byte moves even here.
    using Chunk = double __attribute__((vector_size(32), aligned(1), may_alias));
    constexpr std::size_t kChunks = sizeof to / sizeof(Chunk);
    auto* const t = reinterpret_cast<unsigned char*>(&to);
#pragma GCC unroll 32
    for (std::size_t i = 0; i < kChunks; ++i)
        *reinterpret_cast<Chunk*>(t + i * sizeof(Chunk)) = *reinterpret_cast<const Chunk*>(from + i * sizeof(Chunk));
    std::memcpy(t + kChunks * sizeof(Chunk), from + kChunks * sizeof(Chunk), sizeof to % sizeof(Chunk));
}

}  // namespace parvolent::engine
