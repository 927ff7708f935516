// Text entry runs inside the editor's frame; it must not allocate.
#include <gtest/gtest.h>

#include <string>

#include "plarn/testing/alloc_counter.hpp"
#include "tolvane/dsp/number_entry.hpp"

namespace {

TEST(ParseNumericInputRealtime, DoesNotAllocate) {
    const std::string long_run(400, '9');
    double sum = 0.0;
    plarn::testing::AllocationScope scope;
    for (const char* text : {"  150 %  ", "Hz 440", "0.75x", "1.2.3", "", "abc"})
        sum += tolvane::dsp::math::parse_numeric_input(text).value_or(0.0);
    sum += tolvane::dsp::math::parse_numeric_input(long_run).value_or(0.0);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(sum, 0.0);
}

}  // namespace
