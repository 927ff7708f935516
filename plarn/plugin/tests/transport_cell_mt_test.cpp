// A reader racing the audio thread's writes never sees a torn record.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "plarn/core/transport_cell.hpp"

namespace plarn {
namespace {

// Every field derives from n, so a record mixing two writes is detectable.
TransportInfo record(std::int64_t n) {
    // The 8-bit numerator wraps, so record(20000) holds 20000 mod 256 = 32. The comparison still
    // works because the reader's expected record goes through the same cast.
    TransportInfo t;
    t.set_tempo(static_cast<double>(n));
    t.set_position_samples(n);
    t.set_position_seconds(static_cast<double>(n) * 2.0);
    t.set_position_beats(static_cast<double>(n) * 3.0);
    t.set_bar_start_beats(static_cast<double>(n) * 4.0);
    t.set_loop_start_beats(static_cast<double>(n) * 5.0);
    t.set_loop_end_beats(static_cast<double>(n) * 6.0);
    t.set_time_sig_numerator(static_cast<std::uint8_t>(n));
    t.set_playing((n & 1) != 0);
    return t;
}

TEST(TransportCellConcurrency, ReadersOnlySeeWholeWrites) {
    TransportCell cell;
    // Written before the thread starts, so the first read already returns something record()
    // built.
    cell.write(record(0));
    std::atomic<bool> done{false};
    constexpr std::int64_t kWrites = 20000;

    std::thread writer([&] {
        for (std::int64_t n = 1; n <= kWrites; ++n) cell.write(record(n));
        done.store(true, std::memory_order_release);
    });

    int torn = 0;
    std::int64_t last = 0;
    bool went_backwards = false;
    while (!done.load(std::memory_order_acquire)) {
        const TransportInfo seen = cell.read();
        const std::int64_t n = seen.position_samples();
        // The position gives back n, and rebuilding the whole record from it exposes a field that
        // came from another write.
        if (seen != record(n)) ++torn;
        if (n < last) went_backwards = true;
        last = n;
    }
    writer.join();

    EXPECT_EQ(torn, 0);
    EXPECT_FALSE(went_backwards);
    EXPECT_EQ(cell.read(), record(kWrites));
    // Each write adds 2, and with the first one there were 20001 writes, so the count ends at
    // 40002.
    EXPECT_EQ(cell.sequence(), 2u * (kWrites + 1));
}

}  // namespace
}  // namespace plarn
