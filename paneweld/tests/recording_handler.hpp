#pragma once
// A window handler for tests: it records every frame and event (also as short texts,
// so that orders read well in failures) and lets a test act from inside the calls.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "paneweld/window.hpp"

namespace paneweld::testing {

// "Resized 101x50 @1", "CursorMoved 1,2", "ButtonPressed Left", "Key Down ShiftLeft Shift" ...
std::string describe(const Event& event);

struct Recorder {
    int frames = 0;
    std::vector<Event> events;
    std::vector<std::string> log;  // "frame" and describe() of each event, in order
    std::function<void(Window&)> on_frame;
    std::function<EventStatus(Window&, const Event&)> on_event;  // default: Captured

    std::size_t count(const std::string& prefix) const;
    std::vector<std::string> matching(const std::string& prefix) const;
    // The log without the frames.
    std::vector<std::string> event_log() const;
};

class RecordingHandler final : public WindowHandler {
public:
    explicit RecordingHandler(std::shared_ptr<Recorder> recorder) : r_(std::move(recorder)) {}
    void on_frame(Window& window) override;
    EventStatus on_event(Window& window, const Event& event) override;

private:
    std::shared_ptr<Recorder> r_;
};

// A build function that installs a RecordingHandler over `recorder`.
BuildHandler record_into(std::shared_ptr<Recorder> recorder);

}  // namespace paneweld::testing
