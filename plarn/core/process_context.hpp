#pragma once
// What a host hands the chunked driver for one block, and what the driver hands
// the plug-in's process step for each sub-block.
#include <cstdint>
#include <span>

#include "plarn/core/event_list.hpp"
#include "plarn/core/transport_info.hpp"
#include "plarn/params/param_info.hpp"

namespace plarn {

enum class ProcessMode : std::uint8_t { Realtime = 0, Prefetch = 1, Offline = 2 };

// 0 is normal; hosts of this system ignore the value.
using ProcessStatus = std::int32_t;

// One host block. Built by the host on the audio thread right before
// chunked_process::run_chunked; the lists outlive the call.
struct ProcessContext {
    // Offsets relative to the block start, non-decreasing.
    const EventList& events;
    // Rewritten for every sub-block; hosts give it room for a whole block's events.
    EventList& scratch_events;
    // At the block start; transport events of the block overwrite it as they are applied.
    TransportInfo transport;
    // The host empties it before the block; the plug-in appends to it.
    EventList& output_events;
    std::span<const ParamInfo> param_infos;
    double sample_rate = 0.0;
    // Host records forwarded unchanged to every sub-block; no host of ours passes any.
    const void* reserved_a = nullptr;
    const void* reserved_b = nullptr;
    // 0 counts as 1.
    std::uint32_t min_sub_block = 0;
    ProcessMode process_mode = ProcessMode::Realtime;
};

// One sub-block, as the plug-in's process step sees it.
struct ChunkContext {
    // The sub-block's own copy, extrapolated to its start while playing.
    TransportInfo transport;
    // The block's output list; offsets pushed are relative to the sub-block start.
    EventList& output_events;
    double sample_rate = 0.0;
    std::uint64_t num_frames = 0;
    const void* reserved_a = nullptr;
    const void* reserved_b = nullptr;
    const void* reserved_c = nullptr;
    ProcessMode process_mode = ProcessMode::Realtime;
};

}  // namespace plarn
