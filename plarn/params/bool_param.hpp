#pragma once
// A switch parameter: one byte, 0 or 1, shared without locks.
#include <atomic>
#include <cstdint>

#include "plarn/params/param_generation.hpp"
#include "plarn/params/param_info.hpp"

namespace plarn {

class BoolParam {
public:
    // Throws plarn::Fatal unless the default is exactly 0.0 or 1.0. `generation` is the
    // owning set's change counter (none: ParamGeneration::unowned()).
    // [main-thread]
    explicit BoolParam(ParamInfo info, ParamGeneration* generation = nullptr);

    BoolParam(const BoolParam&) = delete;
    BoolParam& operator=(const BoolParam&) = delete;

    // [any-thread]
    const ParamInfo& info() const noexcept { return info_; }
    // [any-thread]
    bool value() const noexcept { return value_.load(std::memory_order_relaxed) != 0; }
    // Bumps the owning set's change counter.
    // [any-thread]
    void set(bool on) noexcept {
        value_.store(on ? 1 : 0, std::memory_order_relaxed);
        generation_->bump();
    }

private:
    ParamInfo info_;
    ParamGeneration* generation_;
    std::atomic<std::uint8_t> value_;
};

}  // namespace plarn
