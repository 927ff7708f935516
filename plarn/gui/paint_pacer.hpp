#pragma once
// Paint pacing for an unfocused editor window. The time a frame waits in
// eglSwapBuffers is how fast the system lets the window present; a window the
// compositor throttles (hidden, in the background) would otherwise spin on the frame
// timer. The pacer keeps a decaying peak of those waits and, once it passes 8 ms,
// holds paints back for that long (at most 250 ms).
#include <chrono>
#include <optional>

namespace plarn::gui {

class PaintPacer {
public:
    using Clock = std::chrono::steady_clock;

    // [main-thread] Folds one acquire time into the track: the track decays by 0.85
    // after a slow acquire (at least 8 ms) and by 0.5 after a fast one, and never
    // falls below the acquire itself.
    void record_acquire(std::chrono::nanoseconds acquire, Clock::time_point now) noexcept;

    // [main-thread] The instant before which an unfocused window does not paint.
    std::optional<Clock::time_point> next_paint() const noexcept { return next_paint_; }
    std::chrono::nanoseconds track() const noexcept { return track_; }

    // [main-thread] Back to the initial state: no next paint, track 0 (on focus and on
    // every button press, so an interacting user is never paced).
    void reset() noexcept;

private:
    std::optional<Clock::time_point> next_paint_;
    std::chrono::nanoseconds track_{0};
};

}  // namespace plarn::gui
