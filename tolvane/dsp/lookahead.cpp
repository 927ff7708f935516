/*
 * Keeps multi-channel ring buffers for delay lines and works out the lengths they are used with. A
 * caller writes every channel at the shared position, reads behind it, then advances once.
 * update_lookahead grows both rings first and derives delay lengths afterwards, because the
 * lengths are limited by the capacity actually obtained. Index wrapping relies on capacity_ being
 * a power of two and mask_ being one less. mapped_ is tracked per channel because a growth that
 * fails halfway leaves some mappings larger than capacity_.
 */
#include "tolvane/dsp/lookahead.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace tolvane::dsp {

namespace {

// Largest entry count whose byte size still fits std::size_t. With a 64-bit size_t this is 2^61 -
// 1, so 2^60 is the largest ring ensure_capacity will ask the kernel for.
constexpr std::uint64_t kMaxEntries = std::numeric_limits<std::size_t>::max() / sizeof(double);

// Private anonymous memory reads as zero until written and is backed page by page on
// first touch; MAP_NORESERVE keeps a large ring from being refused up front for commit
// charge it may never use.
double* map_zeroed(std::uint64_t entries) noexcept {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(entries) * sizeof(double),
                     PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
                     0);
    // mmap signals failure with MAP_FAILED, not null. Translating it lets a null pointer mean "no
    // mapping" everywhere else, which release() depends on.
    return p == MAP_FAILED ? nullptr : static_cast<double*>(p);
}

}  // namespace

LookaheadBuffer::LookaheadBuffer() : LookaheadBuffer(kMaxChannels) {}

LookaheadBuffer::LookaheadBuffer(std::size_t channels)
    : channels_(std::clamp<std::size_t>(channels, 1, kMaxChannels)),
      capacity_(kMinCapacity),
      mask_(kMinCapacity - 1) {
    for (std::size_t c = 0; c < channels_; ++c) {
        data_[c] = map_zeroed(kMinCapacity);
        if (data_[c] == nullptr) {
            // The destructor does not run when this constructor throws, so the channels mapped in
            // earlier rounds have to be unmapped here.
            release();
            throw std::bad_alloc();
        }
        mapped_[c] = kMinCapacity;
    }
}

LookaheadBuffer::~LookaheadBuffer() { release(); }

// The source ends up with null pointers and zero channels, so its destructor unmaps nothing. Its
// delays are copied but not reset. It needs a new buffer moved into it before it is read or
// written again.
LookaheadBuffer::LookaheadBuffer(LookaheadBuffer&& other) noexcept
    : delay_a(other.delay_a),
      delay_b(other.delay_b),
      data_(std::exchange(other.data_, {})),
      mapped_(std::exchange(other.mapped_, {})),
      channels_(std::exchange(other.channels_, 0)),
      write_(std::exchange(other.write_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mask_(std::exchange(other.mask_, 0)) {}

LookaheadBuffer& LookaheadBuffer::operator=(LookaheadBuffer&& other) noexcept {
    // On self-assignment release() would unmap the very rings that are about to be taken over.
    if (this != &other) {
        release();
        delay_a = other.delay_a;
        delay_b = other.delay_b;
        data_ = std::exchange(other.data_, {});
        mapped_ = std::exchange(other.mapped_, {});
        channels_ = std::exchange(other.channels_, 0);
        write_ = std::exchange(other.write_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        mask_ = std::exchange(other.mask_, 0);
    }
    return *this;
}

// Walks all kMaxChannels slots and skips null ones, so it also works on a half-built or moved-from
// object and may be called twice. The length comes from mapped_, not capacity_, since a partly
// failed growth can leave a mapping longer than the capacity.
void LookaheadBuffer::release() noexcept {
    for (std::size_t c = 0; c < kMaxChannels; ++c) {
        if (data_[c] != nullptr)
            ::munmap(data_[c], static_cast<std::size_t>(mapped_[c]) * sizeof(double));
        data_[c] = nullptr;
        mapped_[c] = 0;
    }
}

std::uint64_t LookaheadBuffer::capacity_for(std::uint64_t n) noexcept {
    constexpr std::uint64_t kTopPower = std::uint64_t{1} << 63;
    // Tested before the addition, which would wrap for an n within the margin of the 64-bit limit.
    if (n > std::numeric_limits<std::uint64_t>::max() - kCapacityMargin) return kMinCapacity;
    const std::uint64_t want = n + kCapacityMargin;
    if (want > kTopPower) return kMinCapacity;  // no power of two of 64 bits holds it
    // The margin counts towards the power of two: n = 1048544 gives exactly 2^20, while n =
    // 1048545 already needs 2^21.
    return std::max(std::bit_ceil(want), kMinCapacity);
}

bool LookaheadBuffer::ensure_capacity(std::uint64_t n) noexcept {
    const std::uint64_t target = capacity_for(n);
    if (capacity_ >= target) return true;
    if (target > kMaxEntries) return false;
    const std::size_t bytes = static_cast<std::size_t>(target) * sizeof(double);
    // Channels grow one by one; if a later one fails, those already grown keep their
    // larger (still zero beyond capacity) mapping and a later request reuses it.
    for (std::size_t c = 0; c < channels_; ++c) {
        if (mapped_[c] >= target) continue;
        void* p = ::mremap(data_[c], static_cast<std::size_t>(mapped_[c]) * sizeof(double),
                           bytes, MREMAP_MAYMOVE);
        // A failed mremap leaves the old mapping in place, so data_[c] and mapped_[c] still
        // describe it. capacity_ and mask_ have not been touched yet, so indexing goes on as
        // before.
        if (p == MAP_FAILED) return false;
        data_[c] = static_cast<double*>(p);
        mapped_[c] = target;
    }
    // Set only once every channel has the new size; a larger mask any earlier would index past the
    // end of a channel not yet grown.
    capacity_ = target;
    mask_ = target - 1;
    return true;
}

// Covers the whole mapping, including any part beyond the capacity. The dropped pages fault in
// again on their next use, so commit_pages() has to be repeated after a clear if faults matter.
void LookaheadBuffer::clear() noexcept {
    for (std::size_t c = 0; c < channels_; ++c) {
        const std::size_t bytes = static_cast<std::size_t>(mapped_[c]) * sizeof(double);
        // Dropping private anonymous pages makes them read as zero again.
        if (::madvise(data_[c], bytes, MADV_DONTNEED) != 0) std::memset(data_[c], 0, bytes);
    }
    write_ = 0;
    delay_a = 0.0;
    delay_b = 0.0;
}

bool LookaheadBuffer::commit_pages() noexcept {
    bool all = true;
    for (std::size_t c = 0; c < channels_; ++c) {
        // Beyond the capacity (a mapping left larger by a failed growth) nothing is read
        // or written.
        const std::size_t bytes = static_cast<std::size_t>(std::min(mapped_[c], capacity_)) * sizeof(double);
        if (::madvise(data_[c], bytes, MADV_POPULATE_WRITE) == 0) continue;
        // EINVAL is how a kernel that does not know this advice answers. Any other error means the
        // pages could not be backed: the result turns false, but the remaining channels are still
        // tried.
        if (errno != EINVAL) {
            all = false;
            continue;
        }
        // A kernel without populate: one write per page, of the value already there.
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // volatile keeps the compiler from dropping a store that changes nothing. The store is
        // needed because a read alone could be served by the shared zero page.
        volatile double* const v = data_[c];
        for (std::size_t at = 0; at < bytes; at += page) {
            const std::size_t i = at / sizeof(double);
            v[i] = v[i];
        }
    }
    return all;
}

std::uint64_t LookaheadBuffer::resident_bytes() const noexcept {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::uint64_t resident = 0;
    // mincore fills one byte per page, so working in chunks keeps the result array at a fixed size
    // on the stack. With 4 KiB pages one call covers 16 MiB.
    constexpr std::size_t kChunkPages = 4096;
    unsigned char in_core[kChunkPages];
    for (std::size_t c = 0; c < channels_; ++c) {
        const std::size_t bytes = static_cast<std::size_t>(mapped_[c]) * sizeof(double);
        auto* const base = reinterpret_cast<unsigned char*>(data_[c]);
        for (std::size_t at = 0; at < bytes; at += kChunkPages * page) {
            const std::size_t len = std::min(bytes - at, kChunkPages * page);
            // A chunk that cannot be queried counts as not resident, so the total may come out low
            // but never fails.
            if (::mincore(base + at, len, in_core) != 0) continue;
            const std::size_t pages = (len + page - 1) / page;
            for (std::size_t i = 0; i < pages; ++i) resident += (in_core[i] & 1U) ? page : 0;
        }
    }
    return resident;
}

double LookaheadBuffer::read(std::size_t ch, double delay) const noexcept {
    double d = delay > 0.0 ? delay : 0.0;
    // The interpolation also needs the sample one step older. At a delay of capacity - 2 that
    // neighbour is the oldest slot in the ring; a longer delay could wrap round to the newest.
    d = std::min(d, static_cast<double>(capacity_ - 2));
    const double whole = std::floor(d);
    const double f = d - whole;
    const auto i = static_cast<std::uint64_t>(whole);
    // Adding the capacity first keeps the difference from going below zero. With capacity 2^20,
    // write_ 3 and delay 5.25, p is 1048574 and q is 1048573, weighted 0.75 and 0.25.
    const std::uint64_t p = (capacity_ + write_ - i) & mask_;
    const std::uint64_t q = (p - 1) & mask_;
    const double* buf = data_[ch];
    return (1.0 - f) * buf[p] + f * buf[q];
}

std::uint64_t round_to_count(double x) noexcept {
    // Written as a negated comparison so that NaN, which fails every comparison, also returns 0.
    if (!(x > 0.0)) return 0;
    const double r = std::round(x);
    // 2^64 is the first double beyond the range.
    if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

double lookahead_seconds(std::uint32_t index) noexcept {
    static constexpr double kSeconds[7] = {0.0, 0.0005, 0.001, 0.002, 0.005, 0.01, 0.02};
    return index < 7 ? kSeconds[index] : 0.0;
}

std::uint32_t oversampling_factor(std::uint32_t index) noexcept {
    return index < 7 ? (1u << index) : 1u;
}

double feedback_delay_base_ms(std::uint32_t sync_mode, double time_ms, double division_factor,
                              std::uint32_t pitch_index, double tuning_hz,
                              double tempo_bpm) noexcept {
    double d = time_ms;
    if (sync_mode == 1) {
        // At 120 BPM a factor of 0.125 gives 240000 / 120 * 0.125 = 250 ms.
        d = 240000.0 / tempo_bpm * division_factor;
    } else if (sync_mode == 2) {
        const std::uint32_t n = pitch_index > 144 ? 0 : pitch_index;
        // A higher index is a lower note: with 440 Hz tuning, index 39 gives 440 Hz and index 51
        // gives 220 Hz, a period of about 4.55 ms.
        const double f =
            tuning_hz * std::exp2((39.0 - static_cast<double>(n)) / 12.0);
        // A tuning of zero or below has no usable period, so a fixed 20 ms stands in for the
        // division.
        d = f > 0.0 ? 1000.0 / f : 20.0;
    }
    return std::min(std::max(d, 0.2), 32000.0);
}

LookaheadSetup update_lookahead(LookaheadBuffer& lookahead, LookaheadBuffer& feedback,
                                const LookaheadRequest& request, bool reinit) noexcept {
    const double rate = static_cast<double>(request.factor) * request.host_rate;
    // A refused growth is not an error here: the buffers keep their old capacity and
    // every length below is limited to it.
    (void)lookahead.ensure_capacity(round_to_count(kLongestLookaheadSeconds * rate));
    double reach_ms = request.feedback_reach_ms;
    if (request.feedback_on_a) reach_ms = std::max(reach_ms, request.feedback_ms_a);
    if (request.feedback_on_b) reach_ms = std::max(reach_ms, request.feedback_ms_b);
    (void)feedback.ensure_capacity(round_to_count(rate * reach_ms / 1000.0));

    const double t = request.lookahead_seconds;
    LookaheadSetup setup;
    setup.oversampled_rate = rate;
    // Latency counts host samples, while lookahead_samples counts oversampled ones, and each is
    // rounded on its own. They need not differ by exactly the factor: 1 ms at 44100 Hz with factor
    // 8 gives 44 and 353.
    const std::uint64_t latency = round_to_count(t * request.host_rate);
    setup.latency = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(latency, std::numeric_limits<std::uint32_t>::max()));

    // The same limit read() applies, so the length reported here is the one a read really uses.
    const std::uint64_t look_max = lookahead.capacity() - 2;
    setup.lookahead_samples =
        static_cast<double>(std::min(look_max, round_to_count(rate * t)));
    // Without reinit the delays stored in the buffers stay as they are, and the new lengths reach
    // the caller only through the returned setup.
    if (reinit) {
        lookahead.delay_a = setup.lookahead_samples;
        lookahead.delay_b = setup.lookahead_samples;
    }

    const std::uint64_t fb_max = feedback.capacity() - 2;
    // Converts one side's time to oversampled samples: 250 ms at 192000 Hz is 48000. A side that
    // is off gets 0, so it cannot win the maximum taken below.
    auto side = [&](bool on, double ms) {
        return on ? static_cast<double>(std::min(fb_max, round_to_count(rate * ms / 1000.0)))
                  : 0.0;
    };
    const double a = side(request.feedback_on_a, request.feedback_ms_a);
    const double b = side(request.feedback_on_b, request.feedback_ms_b);
    if (reinit) {
        feedback.delay_a = a;
        feedback.delay_b = b;
    }
    setup.feedback_samples = std::max(a, b);
    return setup;
}

}  // namespace tolvane::dsp
