#pragma once
// Splits one host block into sub-blocks at sample-accurate parameter changes and
// transport events, so the plug-in sees each change at (or, within the host's
// minimum sub-block length, just before) the sample where it happens.
#include <concepts>
#include <cstdint>

#include "plarn/core/buffer.hpp"
#include "plarn/core/event_list.hpp"
#include "plarn/core/process_context.hpp"
#include "plarn/params/params.hpp"

namespace plarn::chunked_process {

// Anything with the per-sub-block step the driver calls. The step reads inputs
// and writes outputs in frames offset .. offset + num_frames of the view, reads
// `events` (offsets relative to the sub-block) and may append to
// context.output_events with offsets relative to the sub-block.
template <class T>
concept ChunkProcessor = requires(T& step, const AudioBuffer& view, const EventList& events,
                                  const ChunkContext& context) {
    { step.process_chunk(view, events, context) } -> std::convertible_to<ProcessStatus>;
};

// A non-owning reference to a ChunkProcessor, so the driver itself is compiled once.
struct StepRef {
    ProcessStatus (*call)(void* self, const AudioBuffer&, const EventList&, const ChunkContext&);
    void* self;
};

// [audio-thread] The driver behind run_chunked.
ProcessStatus run_chunked_with(StepRef step, Params& params, const AudioBuffer& block,
                               ProcessContext& context);

// [audio-thread] Runs the step once per sub-block and answers the last step's
// status; an empty block calls nothing and answers 0. Allocates nothing while
// context.scratch_events has room for the block's events. Whatever the step
// throws passes through to the host's guard.
template <ChunkProcessor Step>
ProcessStatus run_chunked(Step& step, Params& params, const AudioBuffer& block, ProcessContext& context) {
    StepRef ref{[](void* self, const AudioBuffer& view, const EventList& events, const ChunkContext& chunk) {
                    return static_cast<ProcessStatus>(static_cast<Step*>(self)->process_chunk(view, events, chunk));
                },
                &step};
    return run_chunked_with(ref, params, block, context);
}

// [audio-thread] Replaces `target` (events and SysEx arena) with the events of
// `source` in start <= offset < end, offsets made relative to `start`. SysEx
// bytes are copied into the target's arena; a message that no longer fits, or
// whose range lies outside the source's arena, is dropped.
void rebase_events_into(const EventList& source, EventList& target, std::uint64_t start, std::uint64_t end) noexcept;

}  // namespace plarn::chunked_process
