#pragma once
// The frame's out-of-line calls: work it does once per call or once per run, or only
// on a rarely taken side, kept out of its body so that the per-sample loops keep their
// registers.
#include <cstdint>
#include <span>

#include "plarn/plugin/plugin_logic.hpp"
#include "plugins/parvolent/dsp/meters.hpp"
#include "plugins/parvolent/dsp/staged_path.hpp"

namespace parvolent::engine {

// Whether module m's envelope telemetry, as read_telemetry() forms it, stays at held
// after each host sample of a staged run of n samples but its last.
bool envelope_held(const staged::StagedLanes& change, int m, double held, std::uint32_t factor,
                   std::uint32_t n) noexcept;

// Sample i of a channel through the input guard, or silence past its end.
double guarded_sample(std::span<const double> s, std::uint64_t i) noexcept;

// The context's writer as a meter sink the publication inlines.
struct WriterSink {
    const plarn::MeterWriter* writer;
    explicit operator bool() const noexcept { return true; }
    void operator()(std::uint32_t slot, double v) const noexcept {
        (*writer)(kMeterIdBase + slot, static_cast<float>(v));
    }
    void write_run(std::uint32_t first_slot, const float* values, std::size_t count) const noexcept {
        writer->write_run(kMeterIdBase + first_slot, values, count);
    }
};

// [audio-thread] The call's publication.
void publish_call_meters(const MeterPublication& pub, const WriterSink& sink) noexcept;

// [audio-thread] The kept lane constants into the call's copy.
void copy_run_constants(staged::RunConstants& to, const unsigned char* from) noexcept;

}  // namespace parvolent::engine
