#include "plarn/core/chunked_process.hpp"

#include <algorithm>
#include <limits>
#include <span>

namespace plarn::chunked_process {
namespace {

// The sample-accurate flag of a parameter id, by a linear search of the records. The
// last answer is kept for the block: automation splits a block at the same few ids
// again and again.
class AccurateLookup {
public:
    explicit AccurateLookup(std::span<const ParamInfo> infos) noexcept : infos_(infos) {}

    bool operator()(std::uint32_t id) noexcept {
        if (known_ && id == id_) return accurate_;
        bool accurate = false;
        for (const auto& info : infos_) {
            if (info.id == id) {
                accurate = info.has_flag(ParamFlags::SAMPLE_ACCURATE);
                break;
            }
        }
        known_ = true;
        id_ = id;
        accurate_ = accurate;
        return accurate;
    }

private:
    std::span<const ParamInfo> infos_;
    bool known_ = false;
    std::uint32_t id_ = 0;
    bool accurate_ = false;
};

bool is_split_point(const Event& event, AccurateLookup& sample_accurate) noexcept {
    switch (event.kind()) {
        case EventKind::Transport:
            return true;
        case EventKind::ParamChange:
            return sample_accurate(event.param_change_data().id);
        case EventKind::ParamMod: {
            const ParamModData mod = event.param_mod_data();
            return mod.note_id == ParamModData::kAllNotes && sample_accurate(mod.id);
        }
        default:
            return false;
    }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The transport a sub-block starting `distance` frames after the last applied
// transport sees: moved on by that distance while playing, as the host would
// have reported it there.
TransportInfo extrapolate(TransportInfo transport, std::uint64_t distance, double sample_rate) noexcept {
    if (!(sample_rate > 0.0) || distance == 0 || !transport.playing()) return transport;
    const double seconds = static_cast<double>(distance) / sample_rate;
    transport.set_position_samples(static_cast<std::int64_t>(
        static_cast<std::uint64_t>(transport.position_samples()) + distance));
    transport.set_position_seconds(transport.position_seconds() + seconds);
    transport.set_position_beats(transport.position_beats() + seconds * transport.tempo() / 60.0);
    return transport;
}

// rebase_events_into() from index `first` on. The driver passes the first event it
// had not applied before this sub-block: every event ahead of it was applied in an
// earlier sub-block, so it lies before `start` and would be skipped anyway.
void rebase_from(const EventList& source, std::size_t first, EventList& target, std::uint64_t start,
                 std::uint64_t end) noexcept {
    target.clear();
    const std::span<const Event> events = source.events();
    for (std::size_t i = first; i < events.size(); ++i) {
        const Event& event = events[i];
        const std::uint64_t offset = event.sample_offset();
        if (offset < start) continue;
        if (offset >= end) break;
        const auto relative = static_cast<std::uint32_t>(offset - start);
        if (event.kind() == EventKind::SysEx) {
            const SysExData range = event.sysex_data();
            // Checked here rather than left to sysex_payload, which treats a bad
            // range as fatal: nothing may be thrown on the audio thread, and a
            // malformed event is better lost than the whole block.
            if (static_cast<std::uint64_t>(range.start) + range.length > source.sysex_used()) continue;
            const auto payload = source.sysex_payload(event);
            if (!payload) continue;
            target.push_sysex(relative, *payload, event.port());
            continue;
        }
        Event copy = event;
        copy.set_sample_offset(relative);
        target.push(copy);
    }
}

}  // namespace

ProcessStatus run_chunked_with(StepRef step, Params& params, const AudioBuffer& block,
                               ProcessContext& context) {
    const std::uint64_t total = block.num_frames;
    if (total == 0) return 0;

    const std::uint64_t min_len = context.min_sub_block == 0 ? 1 : context.min_sub_block;
    const std::span<const Event> events = context.events.events();
    std::uint64_t start = 0;
    std::size_t next = 0;
    std::uint64_t last_transport_start = 0;
    AccurateLookup sample_accurate(context.param_infos);

    for (;;) {
        const std::uint64_t limit = std::min(total, saturating_add(start, min_len));
        std::uint64_t end = total;
        for (std::size_t i = next; i < events.size(); ++i) {
            const std::uint64_t offset = events[i].sample_offset();
            if (offset >= limit && is_split_point(events[i], sample_accurate)) {
                end = std::min(offset, total);
                break;
            }
        }

        const std::size_t first = next;
        bool transport_applied = false;
        while (next < events.size() && events[next].sample_offset() < end) {
            const Event& event = events[next];
            switch (event.kind()) {
                case EventKind::ParamChange: {
                    const ParamChangeData change = event.param_change_data();
                    params.set_plain(change.id, change.value);
                    break;
                }
                case EventKind::Transport:
                    context.transport = event.transport_info();
                    transport_applied = true;
                    break;
                default:
                    break;
            }
            ++next;
        }
        if (transport_applied) last_transport_start = start;

        rebase_from(context.events, first, context.scratch_events, start, end);

        const AudioBuffer view = block.sub_block(start, end - start);
        const ChunkContext chunk{extrapolate(context.transport, start - last_transport_start, context.sample_rate),
                                 context.output_events,
                                 context.sample_rate,
                                 end - start,
                                 context.reserved_a,
                                 context.reserved_b,
                                 nullptr,
                                 context.process_mode};

        const std::size_t outputs_before = context.output_events.size();
        const ProcessStatus status = step.call(step.self, view, context.scratch_events, chunk);

        const auto shift = static_cast<std::uint32_t>(start);
        if (shift != 0) {
            constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
            for (std::size_t i = outputs_before; i < context.output_events.size(); ++i) {
                Event& out = context.output_events[i];
                const std::uint32_t offset = out.sample_offset();
                out.set_sample_offset(offset > kMax - shift ? kMax : offset + shift);
            }
        }

        start = end;
        if (end >= total) return status;
    }
}

void rebase_events_into(const EventList& source, EventList& target, std::uint64_t start,
                        std::uint64_t end) noexcept {
    rebase_from(source, 0, target, start, end);
}

}  // namespace plarn::chunked_process
