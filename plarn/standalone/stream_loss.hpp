#pragma once
// The one-way flag that tells the parked main thread its audio is gone: an
// open stream stopped on its own (the audio server went away, the device
// vanished). Whoever notices raises it; the main thread waits on it and acts.
//
// Raising never locks, allocates or waits, so any thread may do it, a layer's
// real-time thread included. The first reason wins: one loss usually takes the
// output and the input stream down together, and the main thread reports the
// first of them. The reason is copied into a fixed buffer before the release
// store of the flag, so a waiter that sees the flag reads a finished text.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace plarn::standalone {

class StreamLoss {
public:
    // [any-thread] The first call keeps its reason (cut to 255 bytes); later calls do nothing.
    void raise(std::string_view reason) noexcept {
        if (claimed_.exchange(true, std::memory_order_acq_rel)) return;
        const std::size_t n = std::min(reason.size(), reason_.size() - 1);
        std::memcpy(reason_.data(), reason.data(), n);
        reason_[n] = '\0';
        raised_.store(1, std::memory_order_release);
        raised_.notify_all();
    }

    // [any-thread] The reason once raised, else none.
    std::optional<std::string> reason() const {
        if (raised_.load(std::memory_order_acquire) == 0) return std::nullopt;
        return std::string(reason_.data());
    }

    // [main-thread] Blocks until raised; returns the reason.
    std::string wait() const {
        raised_.wait(0, std::memory_order_acquire);
        return std::string(reason_.data());
    }

private:
    std::atomic<bool> claimed_{false};
    std::atomic<std::uint32_t> raised_{0};
    std::array<char, 256> reason_{};
};

}  // namespace plarn::standalone
