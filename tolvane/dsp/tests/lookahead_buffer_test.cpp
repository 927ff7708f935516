#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "tolvane/dsp/lookahead.hpp"

namespace tolvane::dsp {
namespace {

constexpr std::uint64_t kMiB1 = std::uint64_t{1} << 20;

TEST(LookaheadBufferTest, DefaultHoldsFourZeroChannelsOfTwoToTheTwenty) {
    LookaheadBuffer b;
    EXPECT_EQ(b.channels(), 4u);
    EXPECT_EQ(b.capacity(), kMiB1);
    EXPECT_EQ(b.mask(), 0xFFFFFu);
    EXPECT_EQ(b.write_position(), 0u);
    EXPECT_EQ(b.delay_a, 0.0);
    EXPECT_EQ(b.delay_b, 0.0);
    for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(b.channel(c)[0], 0.0);
        EXPECT_EQ(b.channel(c)[kMiB1 - 1], 0.0);
    }
}

TEST(LookaheadBufferTest, OnlyRequestedChannelsExist) {
    LookaheadBuffer b(2);
    EXPECT_EQ(b.channels(), 2u);
    EXPECT_NE(b.channel(1), nullptr);
    EXPECT_EQ(b.channel(2), nullptr);
    EXPECT_EQ(b.channel(3), nullptr);
    ASSERT_TRUE(b.ensure_capacity(3 * kMiB1));
    EXPECT_EQ(b.channel(2), nullptr);
}

TEST(LookaheadBufferTest, CapacityThresholds) {
    struct Case {
        std::uint64_t n;
        std::uint64_t capacity;
    };
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t top = std::uint64_t{1} << 63;
    const Case cases[] = {
        {0, kMiB1},
        {1048544, kMiB1},           // 2^20 - 32 still fits with the margin
        {1048545, 2 * kMiB1},       // one more needs the next power
        {2 * kMiB1 - 32, 2 * kMiB1},
        {88200, kMiB1},             // 2 s at 44.1 kHz
        {1411200, 2 * kMiB1},       // 32 s at 44.1 kHz
        {6144000, 8 * kMiB1},       // 2 s at 48 kHz x 64
        {98304000, 128 * kMiB1},    // 32 s at 48 kHz x 64
        {top - 32, top},
        {top - 31, kMiB1},          // no 64-bit power of two holds it
        {max - 31, kMiB1},
        {max, kMiB1},               // n + 32 overflows
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LookaheadBuffer::capacity_for(c.n), c.capacity) << "n = " << c.n;
    }
}

TEST(LookaheadBufferTest, GrowthKeepsIndicesAndZeroesNewRegion) {
    LookaheadBuffer b(3);
    // Fill the tail of the old ring and move the write position there.
    for (std::uint64_t i = 0; i < kMiB1 - 4; ++i) b.advance();
    for (int i = 0; i < 3; ++i) {
        for (std::size_t c = 0; c < 3; ++c) b.write(c, 100.0 * static_cast<double>(c) + i + 1);
        b.advance();
    }
    b.delay_a = 12.5;
    b.delay_b = 3.0;
    const std::uint64_t w = b.write_position();
    ASSERT_EQ(w, kMiB1 - 1);

    ASSERT_TRUE(b.ensure_capacity(kMiB1));  // 2^20 + 32 needs 2^21
    EXPECT_EQ(b.capacity(), 2 * kMiB1);
    EXPECT_EQ(b.mask(), 2 * kMiB1 - 1);
    EXPECT_EQ(b.write_position(), w);
    EXPECT_EQ(b.delay_a, 12.5);
    EXPECT_EQ(b.delay_b, 3.0);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(b.channel(c)[kMiB1 - 4], 100.0 * static_cast<double>(c) + 1);
        EXPECT_EQ(b.channel(c)[kMiB1 - 2], 100.0 * static_cast<double>(c) + 3);
        EXPECT_EQ(b.channel(c)[kMiB1], 0.0);
        EXPECT_EQ(b.channel(c)[2 * kMiB1 - 1], 0.0);
    }
    // A smaller request never shrinks.
    ASSERT_TRUE(b.ensure_capacity(10));
    EXPECT_EQ(b.capacity(), 2 * kMiB1);
}

TEST(LookaheadBufferTest, ReadsPastZeroAfterGrowthLandInZeroRegion) {
    LookaheadBuffer b(1);
    // The old tail sits at the end of the 2^20 ring; after growth a read reaching back
    // past index 0 wraps into the new (zero) top of the 2^21 ring instead.
    b.channel(0)[kMiB1 - 1] = 7.0;
    b.write(0, 1.0);  // index 0
    EXPECT_EQ(b.read(0, 1.0), 7.0);
    ASSERT_TRUE(b.ensure_capacity(kMiB1));
    EXPECT_EQ(b.read(0, 1.0), 0.0);
    EXPECT_EQ(b.read(0, 0.0), 1.0);
}

TEST(LookaheadBufferTest, FailedGrowthKeepsOldCapacityAndContents) {
    LookaheadBuffer b(2);
    b.write(0, 5.0);
    b.write(1, 6.0);
    // 2^58 samples (2 EiB) cannot be mapped; 2^62 does not even fit a byte count.
    for (std::uint64_t n : {std::uint64_t{1} << 58, std::uint64_t{1} << 62}) {
        EXPECT_FALSE(b.ensure_capacity(n));
        EXPECT_EQ(b.capacity(), kMiB1);
        EXPECT_EQ(b.mask(), kMiB1 - 1);
        EXPECT_EQ(b.read(0, 0.0), 5.0);
        EXPECT_EQ(b.read(1, 0.0), 6.0);
    }
    // And it still grows normally afterwards.
    EXPECT_TRUE(b.ensure_capacity(kMiB1));
    EXPECT_EQ(b.capacity(), 2 * kMiB1);
    EXPECT_EQ(b.read(1, 0.0), 6.0);
}

TEST(LookaheadBufferTest, FractionalReadInterpolatesBehindTheWrite) {
    LookaheadBuffer b(1);
    for (int i = 1; i <= 10; ++i) {
        b.write(0, static_cast<double>(i));
        if (i < 10) b.advance();
    }
    struct Case {
        double delay;
        double value;
    };
    const double cap2 = static_cast<double>(kMiB1 - 2);
    const Case cases[] = {
        {0.0, 10.0},   // the sample just written
        {1.0, 9.0},
        {1.25, 8.75},  // 0.75 x 9 + 0.25 x 8
        {9.0, 1.0},
        {9.5, 0.5},    // half of the sample before the first write (0)
        {-3.0, 10.0},  // negative reads as 0
        {std::nan(""), 10.0},
        {1e300, 0.0},  // limited to capacity - 2
        {cap2 + 0.5, 0.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(b.read(0, c.delay), c.value) << c.delay;
}

TEST(LookaheadBufferTest, WritePositionWrapsByMask) {
    LookaheadBuffer b(1);
    for (std::uint64_t i = 0; i < kMiB1 - 1; ++i) b.advance();
    b.write(0, 2.0);
    b.advance();
    EXPECT_EQ(b.write_position(), 0u);
    b.write(0, 3.0);
    EXPECT_EQ(b.read(0, 1.0), 2.0);
    EXPECT_EQ(b.read(0, 0.5), 2.5);
}

TEST(LookaheadBufferTest, ClearZeroesEverythingWithoutShrinking) {
    LookaheadBuffer b(2);
    ASSERT_TRUE(b.ensure_capacity(3 * kMiB1));
    for (std::size_t c = 0; c < 2; ++c) {
        b.channel(c)[0] = 1.0;
        b.channel(c)[3 * kMiB1] = 2.0;
    }
    b.advance();
    b.delay_a = 4.0;
    b.delay_b = 5.0;
    b.clear();
    EXPECT_EQ(b.capacity(), 4 * kMiB1);
    EXPECT_EQ(b.write_position(), 0u);
    EXPECT_EQ(b.delay_a, 0.0);
    EXPECT_EQ(b.delay_b, 0.0);
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(b.channel(c)[0], 0.0);
        EXPECT_EQ(b.channel(c)[3 * kMiB1], 0.0);
    }
}

// Pages of one channel that are backed by memory now.
std::size_t resident_pages(const double* data, std::uint64_t entries) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t bytes = static_cast<std::size_t>(entries) * sizeof(double);
    std::vector<unsigned char> in_core((bytes + page - 1) / page);
    if (::mincore(const_cast<double*>(data), bytes, in_core.data()) != 0) return 0;
    std::size_t n = 0;
    for (const unsigned char c : in_core) n += c & 1u;
    return n;
}

TEST(LookaheadBufferTest, CommittingPagesBacksEveryPageAndKeepsTheSamples) {
    LookaheadBuffer b(2);
    ASSERT_TRUE(b.ensure_capacity(3 * kMiB1));
    const std::uint64_t cap = b.capacity();
    b.channel(0)[5] = 1.5;
    b.channel(1)[cap - 1] = -2.5;
    b.advance();
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t pages = static_cast<std::size_t>(cap) * sizeof(double) / page;
    ASSERT_LT(resident_pages(b.channel(0), cap), pages);  // lazily backed before

    EXPECT_TRUE(b.commit_pages());
    for (std::size_t c = 0; c < 2; ++c) EXPECT_EQ(resident_pages(b.channel(c), cap), pages) << c;
    EXPECT_EQ(b.channel(0)[5], 1.5);
    EXPECT_EQ(b.channel(1)[cap - 1], -2.5);
    EXPECT_EQ(b.channel(0)[cap / 2], 0.0);
    EXPECT_EQ(b.write_position(), 1u);
    EXPECT_EQ(b.capacity(), cap);
}

TEST(LookaheadBufferTest, FeedbackRingAtSixtyFourTimesFortyEightKilohertz) {
    // 32 s at 48 kHz x 64 is 2^27 samples a channel: two used channels stay mappable and
    // usable, contents survive the growth and the clear drops them.
    LookaheadBuffer b(2);
    b.write(0, 0.5);
    ASSERT_TRUE(b.ensure_capacity(98304000));
    EXPECT_EQ(b.capacity(), std::uint64_t{1} << 27);
    EXPECT_EQ(b.read(0, 0.0), 0.5);
    b.channel(1)[(std::uint64_t{1} << 27) - 1] = 9.0;
    EXPECT_EQ(b.read(1, 1.0), 9.0);
    b.clear();
    EXPECT_EQ(b.read(1, 1.0), 0.0);
}

#if !defined(PARVOLENT_SANITIZED)
// Virtual memory in use by this process, from /proc/self/statm (pages).
std::uint64_t address_space_bytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * 4096ull;
}

// In a child process: an address-space limit that lets the first channel grow but not
// the second. The buffer must stay at its old capacity with intact contents, and grow
// cleanly once memory is there again. (Sanitizer builds reserve address space of their
// own, so the limit cannot be placed there.)
TEST(LookaheadBufferDeathTest, GrowthFailingHalfwayKeepsTheOldRing) {
    EXPECT_EXIT(
        {
            LookaheadBuffer b(2);
            b.write(0, 1.5);
            b.write(1, 2.5);
            // 2^24 samples need a 2^25 ring: each channel grows by this much.
            const std::uint64_t grow = ((std::uint64_t{1} << 25) - kMiB1) * sizeof(double);
            rlimit old{};
            getrlimit(RLIMIT_AS, &old);
            rlimit tight = old;
            const std::uint64_t before = address_space_bytes();
            tight.rlim_cur = before + grow + grow / 2;
            if (setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(10);
            if (b.ensure_capacity(std::uint64_t{1} << 24)) std::_Exit(11);
            // The first channel did grow: the failure really was halfway.
            if (address_space_bytes() < before + grow) std::_Exit(19);
            if (b.capacity() != kMiB1 || b.mask() != kMiB1 - 1) std::_Exit(12);
            if (b.read(0, 0.0) != 1.5 || b.read(1, 0.0) != 2.5) std::_Exit(13);
            if (setrlimit(RLIMIT_AS, &old) != 0) std::_Exit(14);
            if (!b.ensure_capacity(std::uint64_t{1} << 24)) std::_Exit(15);
            if (b.capacity() != (std::uint64_t{2} << 24)) std::_Exit(16);
            if (b.read(0, 0.0) != 1.5 || b.read(1, 0.0) != 2.5) std::_Exit(17);
            for (std::size_t c = 0; c < 2; ++c) {
                if (b.channel(c)[kMiB1] != 0.0 || b.channel(c)[(std::uint64_t{2} << 24) - 1] != 0.0)
                    std::_Exit(18);
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}
#endif

TEST(LookaheadBufferTest, MoveTransfersOwnership) {
    LookaheadBuffer a(2);
    a.write(0, 4.0);
    LookaheadBuffer b(std::move(a));
    EXPECT_EQ(b.read(0, 0.0), 4.0);
    EXPECT_EQ(b.channels(), 2u);
    LookaheadBuffer c(1);
    c = std::move(b);
    EXPECT_EQ(c.read(0, 0.0), 4.0);
    EXPECT_EQ(c.capacity(), kMiB1);
}

}  // namespace
}  // namespace tolvane::dsp
