#pragma once
// A switch parameter: one byte, 0 or 1, shared without locks.
#include <atomic>
#include <cstdint>

#include "plarn/params/param_info.hpp"

namespace plarn {

class BoolParam {
public:
    // Throws plarn::Fatal unless the default is exactly 0.0 or 1.0.
    // [main-thread]
    explicit BoolParam(ParamInfo info);

    BoolParam(const BoolParam&) = delete;
    BoolParam& operator=(const BoolParam&) = delete;

    // [any-thread]
    const ParamInfo& info() const noexcept { return info_; }
    // [any-thread]
    bool value() const noexcept { return value_.load(std::memory_order_relaxed) != 0; }
    // [any-thread]
    void set(bool on) noexcept { value_.store(on ? 1 : 0, std::memory_order_relaxed); }

private:
    ParamInfo info_;
    std::atomic<std::uint8_t> value_;
};

}  // namespace plarn
