/*
 * Turns the time each frame waited into a decaying peak and derives from it when an unfocused
 * window may paint next.
 */
#include "plarn/gui/paint_pacer.hpp"

#include <algorithm>
#include <cmath>

namespace plarn::gui {
namespace {

constexpr std::chrono::nanoseconds kSlow = std::chrono::milliseconds(8);
constexpr std::chrono::nanoseconds kCap = std::chrono::milliseconds(250);

}  // namespace

void PaintPacer::record_acquire(std::chrono::nanoseconds acquire, Clock::time_point now) noexcept {
    if (acquire.count() < 0) acquire = std::chrono::nanoseconds(0);
    // The slow decay is the single-precision 0.85 widened, as the pacing was tuned with.
    const double decay = acquire >= kSlow ? static_cast<double>(0.85f) : 0.5;
    const double decayed_s = decay * std::chrono::duration<double>(track_).count();
    const auto decayed = std::chrono::nanoseconds(std::llround(decayed_s * 1e9));
    track_ = std::max(acquire, decayed);
    if (track_ < kSlow) {
        next_paint_.reset();
    } else {
        // Only the delay is capped, not the track: after a 2 s wait, fast acquires halve the track
        // to 1 s, 500 ms and 250 ms, and the delay stays at 250 ms throughout.
        next_paint_ = now + std::min(track_, kCap);
    }
}

void PaintPacer::reset() noexcept {
    next_paint_.reset();
    track_ = std::chrono::nanoseconds(0);
}

}  // namespace plarn::gui
