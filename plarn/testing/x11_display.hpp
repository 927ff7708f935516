#pragma once
// Window tests run against the one Xvfb that scripts/test starts. Without a display
// they skip, except on CI, where a skipped window test would hide a broken set-up.
#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace plarn::testing {

inline bool display_named() noexcept {
    const char* d = std::getenv("DISPLAY");
    return d != nullptr && *d != '\0';
}

inline bool on_ci() noexcept {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace plarn::testing

// Use at the top of a TEST body (it returns from it).
#define PLARN_REQUIRE_X11_DISPLAY()                                               \
    do {                                                                          \
        if (!::plarn::testing::display_named()) {                                 \
            if (::plarn::testing::on_ci()) {                                      \
                FAIL() << "DISPLAY is not set: window tests cannot be skipped on CI"; \
            }                                                                     \
            GTEST_SKIP() << "DISPLAY is not set";                                 \
        }                                                                         \
    } while (false)
