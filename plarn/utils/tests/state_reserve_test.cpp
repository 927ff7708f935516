// The entry count of an envelope is untrusted: whatever it says, the reader must
// not ask for more memory than the data could fill. This binary replaces the
// global operator new to record the largest single request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "plarn/utils/state.hpp"
#include "plarn/utils/tests/byte_builder.hpp"

namespace {
thread_local std::size_t g_largest_request = 0;
}

void* operator new(std::size_t size) {
    if (size > g_largest_request) {
        g_largest_request = size;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(StateEnvelopeReserve, HugeCountInShortDataReservesOnlyWhatFits) {
    using Entry = std::pair<std::uint32_t, double>;
    struct Case {
        std::uint32_t n;
        std::size_t entries_present;
    };
    for (const Case c : {Case{1000, 1}, Case{0xFFFFFFFFu, 1}, Case{0xFFFFFFFFu, 0}}) {
        SCOPED_TRACE(c.n);
        plarn::testing::ByteBuilder b;
        b.text("OAST").u32(1).u64(5).u32(c.n);
        for (std::size_t i = 0; i < c.entries_present; ++i) {
            b.u32(1).f64(2.0);
        }
        b.zeros(8);  // a 40-byte blob with one entry
        const auto bytes = b.build();

        g_largest_request = 0;
        const auto outcome = plarn::state::parse_state(bytes, 5);
        const std::size_t largest = g_largest_request;
        EXPECT_TRUE(std::holds_alternative<plarn::state::Corrupt>(outcome));
        EXPECT_LE(largest, std::max<std::size_t>(c.entries_present, 1) * sizeof(Entry));
    }
}

}  // namespace
