#pragma once
// LookaheadBuffer: up to four equally long ring buffers of doubles with one shared write
// position and two fractional delay lengths, and the set-up that sizes the engine's two
// buffers (lookahead and feedback delay) and derives the latency.
//
// Memory: each channel is its own private anonymous mapping, so
//  - only the channels a caller asked for exist (the feedback delay uses two of four);
//  - new pages are zero without being written, and are only backed when touched;
//  - growth is an mremap that keeps indices and contents without copying, and on
//    failure leaves the buffer exactly as it was (reads clamp to capacity - 2, so the
//    old capacity stays safe to use);
//  - clearing returns the pages to the kernel (madvise) instead of writing every byte.
// This is what lets growth to gigabytes happen inside processing without stalling.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tolvane::dsp {

class LookaheadBuffer {
public:
    static constexpr std::size_t kMaxChannels = 4;
    static constexpr std::uint64_t kMinCapacity = std::uint64_t{1} << 20;
    // Headroom beyond a requested length, so that a delay of n still leaves a margin.
    static constexpr std::uint64_t kCapacityMargin = 32;

    // [main-thread] Four channels of 2^20 zero samples. Throws std::bad_alloc when even
    // that cannot be mapped.
    LookaheadBuffer();
    // [main-thread] `channels` (1..4, clamped) channels of 2^20 zero samples. Channels
    // beyond that do not exist: channel(c) is null and write/read must not name them.
    explicit LookaheadBuffer(std::size_t channels);
    ~LookaheadBuffer();
    // [main-thread] Moving hands the mappings over; the source is left empty.
    LookaheadBuffer(LookaheadBuffer&& other) noexcept;
    LookaheadBuffer& operator=(LookaheadBuffer&& other) noexcept;
    LookaheadBuffer(const LookaheadBuffer&) = delete;
    LookaheadBuffer& operator=(const LookaheadBuffer&) = delete;

    // The power-of-two capacity that a request for n samples needs (at least 2^20).
    // [any-thread]
    static std::uint64_t capacity_for(std::uint64_t n) noexcept;

    // [audio-thread] Makes room for n samples: grows every channel to capacity_for(n)
    // when that is larger; existing samples keep their indices, new ones are 0. Never
    // throws; returns false (and changes nothing visible) when the memory could not be
    // had. Capacities never shrink.
    bool ensure_capacity(std::uint64_t n) noexcept;

    // [audio-thread] Zeroes every sample, the write position and both delays.
    void clear() noexcept;

    // [main-thread] Backs every page of the rings' capacity now, contents unchanged, so
    // that the audio thread takes no page faults while a ring fills for the first time
    // after a reset (its memory is committed by then anyway). Answers false when the
    // kernel could not back them all; the rings stay usable either way.
    bool commit_pages() noexcept;

    // [main-thread] Bytes of the channels' mappings that are backed by memory now (what
    // they add to the resident set).
    std::uint64_t resident_bytes() const noexcept;

    // [audio-thread] Stores x in channel ch at the write position.
    void write(std::size_t ch, double x) noexcept { data_[ch][write_] = x; }
    // [audio-thread] Channel ch `delay` samples behind the write position, linearly
    // interpolated; delay 0 is the sample just written. The delay is limited to
    // capacity - 2, and a negative or NaN delay reads as 0.
    double read(std::size_t ch, double delay) const noexcept;
    // [audio-thread]
    void advance() noexcept { write_ = (write_ + 1) & mask_; }
    // [audio-thread] Sets the write position, for a caller that ran the ring steps on a
    // position of its own (taken from write_position() and advanced by the mask).
    void set_write_position(std::uint64_t position) noexcept { write_ = position & mask_; }

    // [any-thread] on a buffer the caller owns
    std::size_t channels() const noexcept { return channels_; }
    std::uint64_t capacity() const noexcept { return capacity_; }
    std::uint64_t mask() const noexcept { return mask_; }
    std::uint64_t write_position() const noexcept { return write_; }
    // [audio-thread] Raw channel access for callers that run the ring steps themselves;
    // the pointer changes when ensure_capacity grows the ring.
    double* channel(std::size_t ch) noexcept { return data_[ch]; }
    const double* channel(std::size_t ch) const noexcept { return data_[ch]; }

    // Delay length in samples for the first channel pair (0, 1) and the second (2, 3).
    double delay_a = 0.0;
    double delay_b = 0.0;

private:
    void release() noexcept;

    std::array<double*, kMaxChannels> data_{};
    std::array<std::uint64_t, kMaxChannels> mapped_{};  // entries mapped per channel
    std::size_t channels_ = 0;
    std::uint64_t write_ = 0;
    std::uint64_t capacity_ = 0;
    std::uint64_t mask_ = 0;
};

// Rounds to the nearest integer (halves away from zero) into an unsigned 64-bit count:
// negative values and NaN give 0, values beyond the range the largest value.
// [any-thread]
std::uint64_t round_to_count(double x) noexcept;

// [any-thread] "Lookahead" index -> seconds (0 "Off" .. 6 "20 ms"); above 6 counts as 0.
double lookahead_seconds(std::uint32_t index) noexcept;
// [any-thread] "Oversampling" index -> factor 1..64; above 6 counts as 0 (factor 1).
std::uint32_t oversampling_factor(std::uint32_t index) noexcept;

// Base time of one side's feedback delay in ms, clamped to 0.2..32000.
//   sync_mode: 0 "Free" (time_ms), 1 "Host" (240000 / tempo x division_factor),
//              2 "Pitch" (one period of the note), anything else "Free";
//   division_factor: `BeatDivision::factor` of "Feedback Division";
//   pitch_index: "Feedback Delay Pitch" (index 39 is A4; above 144 counts as 0);
//   tuning_hz: "Master Tuning"; tempo_bpm: the tempo to sync to (120 for the set-up).
// [any-thread]
double feedback_delay_base_ms(std::uint32_t sync_mode, double time_ms, double division_factor,
                              std::uint32_t pitch_index, double tuning_hz,
                              double tempo_bpm) noexcept;

// What update_lookahead needs, read from the parameters by the engine.
struct LookaheadRequest {
    double host_rate = 44100.0;        // Hz
    std::uint32_t factor = 1;          // oversampling factor
    double lookahead_seconds = 0.0;    // from "Lookahead"
    // Per side (A = the L parameters, B = the R parameters): whether "Feedback Delay
    // Mode" is on (1..5) and the base time from feedback_delay_base_ms at 120 BPM.
    bool feedback_on_a = false;
    bool feedback_on_b = false;
    double feedback_ms_a = 0.0;
    double feedback_ms_b = 0.0;
    // The longest time in ms either feedback delay can reach with its current settings
    // (its modulation, the host tempo); the feedback buffer is sized for it and for
    // the two base times of the sides that are on.
    double feedback_reach_ms = 0.0;
};

// The longest "Lookahead" choice: the lookahead buffer is sized for it, whatever the
// current choice, so that changing it never grows the buffer.
inline constexpr double kLongestLookaheadSeconds = 0.02;

struct LookaheadSetup {
    double lookahead_samples = 0.0;  // oversampled samples, limited to capacity - 2
    double feedback_samples = 0.0;   // the longer feedback delay, oversampled samples
    double oversampled_rate = 0.0;   // host rate x factor
    std::uint32_t latency = 0;       // host samples: the latency hosts are told
};

// Sizes both buffers for the request (the longest lookahead choice and the longest
// feedback time the request can reach, at the oversampled rate; at least 2^20 samples
// each), derives the latency and the delay lengths, and with reinit stores the delays into the buffers
// (lookahead: both pairs; feedback: delay_a side A, delay_b side B). A failed growth
// keeps the old capacity and every length is limited to what is there.
// [audio-thread] (grows memory; the one allocation the engine makes while processing)
LookaheadSetup update_lookahead(LookaheadBuffer& lookahead, LookaheadBuffer& feedback,
                                const LookaheadRequest& request, bool reinit) noexcept;

}  // namespace tolvane::dsp
