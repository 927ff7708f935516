#include <gtest/gtest.h>

#include <limits>

#include "plarn/core/ftz_scope.hpp"

namespace plarn {
namespace {

#if PLARN_HAS_MXCSR
// Keeps the compiler from folding the arithmetic at build time.
volatile double g_sink = 0.0;

// The low six bits are sticky exception flags that arithmetic raises.
std::uint32_t modes(std::uint32_t control) { return control & ~0x3Fu; }

TEST(FtzScope, FlushesDenormalsAndNestsBackToTheOuterState) {
    const std::uint32_t original = FtzScope::read_control();
    FtzScope::write_control(modes(original) & ~FtzScope::kFtzDazBits);
    const std::uint32_t outer = FtzScope::read_control();

    volatile double tiny = std::numeric_limits<double>::min();
    {
        const FtzScope scope;
        EXPECT_EQ(scope.saved(), outer);
        EXPECT_EQ(FtzScope::read_control(), outer | FtzScope::kFtzDazBits);
        g_sink = tiny / 4.0;  // a denormal result is flushed
        EXPECT_EQ(g_sink, 0.0);
        {
            const FtzScope inner;
            EXPECT_EQ(modes(inner.saved()), outer | FtzScope::kFtzDazBits);
        }
        EXPECT_EQ(modes(FtzScope::read_control()), outer | FtzScope::kFtzDazBits);
    }
    EXPECT_EQ(FtzScope::read_control(), outer);
    g_sink = tiny / 4.0;
    EXPECT_NE(g_sink, 0.0);
    FtzScope::write_control(original);
}
#endif

}  // namespace
}  // namespace plarn
