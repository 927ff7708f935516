/*
 * Sends each line either to one shared hook or to stderr. write() copies the hook's shared_ptr
 * under the mutex but calls it after release, so a hook may itself log or replace the hook.
 * ScopedCapture installs a hook that appends to its own locked state and puts the previous one
 * back on destruction, so nested captures must end in reverse order.
 */
#include "plarn/core/log.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

namespace plarn::log {
namespace {

// Function-local statics are built on first use, so logging during static initialisation works.
std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Hook>& hook_cell() {
    static std::shared_ptr<Hook> cell;
    return cell;
}

}  // namespace

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
    }
    return "LOG";
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
    std::shared_ptr<Hook> hook;
    {
        std::lock_guard lock(hook_mutex());
        hook = hook_cell();
    }
    if (hook && *hook) {
        try {
            (*hook)(level, target, message);
        } catch (...) {
        }
        return;
    }
    // One fprintf call, so lines from two threads do not interleave.
    auto name = level_name(level);
    std::fprintf(stderr, "[%.*s] %.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
                 static_cast<int>(name.size()), name.data(), static_cast<int>(message.size()),
                 message.data());
}

Hook set_capture_hook(Hook hook) {
    // An empty hook becomes a null cell, the case write() sends to stderr.
    auto next = hook ? std::make_shared<Hook>(std::move(hook)) : nullptr;
    std::lock_guard lock(hook_mutex());
    auto previous = std::move(hook_cell());
    hook_cell() = std::move(next);
    // Copied, not moved: a write() in flight may still be calling this same object.
    return previous ? *previous : Hook{};
}

struct ScopedCapture::State {
    mutable std::mutex mutex;
    std::vector<Line> lines;
};

ScopedCapture::ScopedCapture() : state_(std::make_shared<State>()) {
    // The lambda shares ownership of the state instead of capturing this, since a write() that
    // already took the hook can run it after the destructor.
    previous_ = set_capture_hook([state = state_](Level level, std::string_view target,
                                                  std::string_view message) {
        std::lock_guard lock(state->mutex);
        state->lines.push_back(Line{level, std::string(target), std::string(message)});
    });
}

ScopedCapture::~ScopedCapture() { set_capture_hook(std::move(previous_)); }

std::vector<ScopedCapture::Line> ScopedCapture::lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

std::size_t ScopedCapture::count(std::string_view target) const {
    std::lock_guard lock(state_->mutex);
    std::size_t n = 0;
    for (const auto& line : state_->lines) {
        n += line.target == target ? 1 : 0;
    }
    return n;
}

}  // namespace plarn::log
