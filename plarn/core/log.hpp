#pragma once
// The logging facade of the editor host and the wrappers: one line on standard error,
// "[target] LEVEL: message", or a test's capture hook in its place. It formats and
// writes, so it is never called on the audio thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plarn::log {

enum class Level { Error, Warn, Info, Debug };

std::string_view level_name(Level level) noexcept;  // "ERROR", "WARN", "INFO", "DEBUG"

// [main-thread or any-thread] Writes one line, or hands it to the capture hook. A hook
// that throws loses that line only.
void write(Level level, std::string_view target, std::string_view message) noexcept;

inline void error(std::string_view target, std::string_view message) noexcept {
    write(Level::Error, target, message);
}
inline void warn(std::string_view target, std::string_view message) noexcept {
    write(Level::Warn, target, message);
}
inline void info(std::string_view target, std::string_view message) noexcept {
    write(Level::Info, target, message);
}

using Hook = std::function<void(Level, std::string_view target, std::string_view message)>;

// [any-thread] Replaces the capture hook (an empty hook restores standard error) and
// answers the one it replaced. Calls in flight finish with the hook they started with.
Hook set_capture_hook(Hook hook);

// Captures every line for its lifetime and restores the previous hook after it: tests
// check warnings with it.
class ScopedCapture {
public:
    struct Line {
        Level level;
        std::string target;
        std::string message;
    };
    ScopedCapture();
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    std::vector<Line> lines() const;
    std::size_t count(std::string_view target) const;

private:
    struct State;
    std::shared_ptr<State> state_;
    Hook previous_;
};

}  // namespace plarn::log
