#pragma once
// The host's latest transport, handed from the audio thread to the editor. A
// sequence lock: the writer never waits, and a reader retries until it has read
// the 64 bytes without a write overlapping its read. The record is kept as
// atomic words so that concurrent reads of a half-written record are well
// defined; the sequence tells the reader to throw such a read away.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

#include "plarn/core/transport_info.hpp"

namespace plarn {

class TransportCell {
public:
    TransportCell() noexcept = default;
    TransportCell(const TransportCell&) = delete;
    TransportCell& operator=(const TransportCell&) = delete;

    // [audio-thread] One writer at a time (the thread that renders the instance).
    // Never waits.
    void write(const TransportInfo& transport) noexcept {
        std::array<std::uint64_t, kWords> words;
        std::memcpy(words.data(), transport.bytes().data(), TransportInfo::kSize);
        const std::uint64_t seq = sequence_.load(std::memory_order_relaxed);
        sequence_.store(seq + 1, std::memory_order_relaxed);
        // Release stores keep the odd sequence ahead of the data; no fences, which
        // ThreadSanitizer cannot follow.
        for (std::size_t i = 0; i < kWords; ++i) words_[i].store(words[i], std::memory_order_release);
        sequence_.store(seq + 2, std::memory_order_release);
    }

    // [any-thread] but not the writer's own: a consistent copy of the last
    // complete write (all zero before the first). Spins while a write is under
    // way; a write is 64 bytes, so a reader waits only for that long.
    TransportInfo read() const noexcept {
        for (unsigned attempt = 0;; ++attempt) {
            if (auto copy = try_read_once()) return *copy;
            if (attempt >= kSpinsBeforeYield) std::this_thread::yield();
        }
    }

    // [any-thread] Even while no write is under way; bumped twice by every write.
    std::uint64_t sequence() const noexcept { return sequence_.load(std::memory_order_acquire); }

private:
    static constexpr std::size_t kWords = TransportInfo::kSize / sizeof(std::uint64_t);
    static constexpr unsigned kSpinsBeforeYield = 64;

    std::optional<TransportInfo> try_read_once() const noexcept {
        const std::uint64_t before = sequence_.load(std::memory_order_acquire);
        if ((before & 1u) != 0) return std::nullopt;
        std::array<std::uint64_t, kWords> words;
        // Acquire loads keep the second sequence load behind the data.
        for (std::size_t i = 0; i < kWords; ++i) words[i] = words_[i].load(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) != before) return std::nullopt;
        std::array<std::uint8_t, TransportInfo::kSize> bytes;
        std::memcpy(bytes.data(), words.data(), TransportInfo::kSize);
        return TransportInfo::from_bytes(bytes.data());
    }

    std::atomic<std::uint64_t> sequence_{0};
    std::array<std::atomic<std::uint64_t>, kWords> words_{};
};

}  // namespace plarn
