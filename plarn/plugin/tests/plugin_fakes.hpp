/*
 * Supplies FakeLogic, whose process step copies its context into a SeenProcess record, writes the
 * requested meters, and then throws or returns a status. Tests set meter_writes, snapshot and
 * throw_in_process beforehand and read the recorded vectors and counters afterwards. Operations it
 * does not declare come from PluginLogicDefaults.
 */
#pragma once
// A product for the instance tests: records what the host handed it and checks
// the floating-point modes it runs under.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "plarn/core/ftz_scope.hpp"
#include "plarn/core/tests/chunked_fakes.hpp"
#include "plarn/plugin/plugin_logic.hpp"

namespace plarn::testing {

inline constexpr std::uint32_t kMeterBase = MeterStore::kMeterIdBase;

struct SeenProcess {
    std::uint64_t frames = 0;
    std::uint64_t offset = 0;
    double sample_rate = 0.0;
    TransportInfo transport;
    ProcessMode mode = ProcessMode::Realtime;
    // Starts at -1.0 so that a lookup never made differs from the 0.0 a reader returns for an
    // unknown id.
    double read_accurate = -1.0;
    double read_unknown = -1.0;
    std::uint32_t control_word = 0;
    bool had_extensions = false;
};

struct FakeLogic : PluginLogicDefaults {
    using ParamSet = FakeParams;

    static std::vector<BusLayout> bus_layouts() { return {BusLayout::stereo(), BusLayout::mono()}; }

    void reset(FakeParams& params, const ResetInfo& info) {
        resets.push_back(info);
        // Copied at reset time, so a test can tell whether the smoothers were snapped and the rate
        // set before the product's reset ran.
        snaps_seen_at_reset = params.snaps;
        rate_seen_at_reset = params.sample_rate;
    }

    ProcessStatus process(FakeParams&, const AudioBuffer& buffer, const EventList&,
                          const LogicProcessContext& context) {
        SeenProcess seen;
        seen.frames = context.num_frames;
        seen.offset = buffer.offset;
        seen.sample_rate = context.sample_rate;
        seen.transport = context.transport;
        seen.mode = context.process_mode;
        seen.read_accurate = context.param_reader(kAccurateId);
        seen.read_unknown = context.param_reader(4242);
        seen.control_word = FtzScope::read_control();
        seen.had_extensions = context.extensions != nullptr;
        // Recorded before the meter writes and the throw, so a failing call still leaves its
        // record.
        processed.push_back(seen);
        for (const auto& [id, value] : meter_writes) context.meter_writer(id, value);
        if (throw_in_process) throw std::runtime_error("engine failure");
        // Nonzero, unlike the 0 that process_chunk starts from, so a lost status shows.
        return 7;
    }

    bool snapshot_into(std::vector<std::uint8_t>& buffer) {
        // Counted before the empty check, so attempts that write nothing count too.
        ++snapshot_attempts;
        if (snapshot.empty()) return false;
        buffer.assign(snapshot.begin(), snapshot.end());
        return true;
    }

    std::vector<ResetInfo> resets;
    int snaps_seen_at_reset = -1;
    double rate_seen_at_reset = -1.0;
    std::vector<SeenProcess> processed;
    std::vector<std::pair<std::uint32_t, float>> meter_writes;
    std::vector<std::uint8_t> snapshot;  // empty: writes none
    int snapshot_attempts = 0;
    bool throw_in_process = false;
};

static_assert(PluginLogic64<FakeLogic>);

}  // namespace plarn::testing
