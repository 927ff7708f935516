/*
 * Covers the text taken from each kind of thrown value and the exact lines printed around a
 * guarded call. Standard error is captured across several calls, so the order of the lines is
 * checked as well.
 */
#include "plarn/wrapper/failure_guard.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "plarn/params/fatal.hpp"

namespace {

using namespace plarn::wrapper;

// Taking `thrown` by value turns a string literal into a const char*, the type the C string
// handler matches.
template <class T>
std::string text_of(T thrown) {
    try {
        throw thrown;
    } catch (...) {
        return failure_text(std::current_exception());
    }
}

TEST(FailureGuard, TextOfEachKindOfFailure) {
    EXPECT_EQ(text_of(plarn::Fatal("FourCC must be exactly 4 bytes")), "FourCC must be exactly 4 bytes");
    EXPECT_EQ(text_of(std::runtime_error("boom")), "boom");
    EXPECT_EQ(text_of(std::string("owned text")), "owned text");
    EXPECT_EQ(text_of("literal text"), "literal text");
    EXPECT_EQ(text_of(42), "<non-string panic payload>");
    // A null exception_ptr must be answered before any rethrow, since rethrowing one is undefined.
    EXPECT_EQ(failure_text(nullptr), "<non-string panic payload>");
}

TEST(FailureGuard, PanicPrintsTheFixedLineAndAnswersNeutral) {
    testing::internal::CaptureStderr();
    // The explicit int is needed: a body that only throws would deduce void, which guarded cannot
    // return as its result.
    const int answer = guarded(kLabelAu, "format_value", "parvolent::X", 0, []() -> int {
        throw plarn::Fatal("bad id");
    });
    guarded_void(kLabelVst3, "gui_open", "T", [] { throw 7; });
    // A body that returns normally prints nothing, so four calls leave three lines.
    const int fine = guarded(kLabelAu, "op", "T", 0, [] { return 5; });
    print_register_panic(kLabelAuUpper, "T", "min > max, or either was NaN");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(fine, 5);
    EXPECT_EQ(err,
              "[plarn au] panic in format_value for parvolent::X: bad id\n"
              "[plarn vst3] panic in gui_open for T: <non-string panic payload>\n"
              "[plarn AU] panic during register for T: min > max, or either was NaN\n");
}

}  // namespace
