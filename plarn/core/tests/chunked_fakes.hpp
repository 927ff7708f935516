/*
 * Lets a test see what the chunked driver did and in which order. The driver writes parameter
 * changes into FakeParams and then calls RecordingStep, which reads those values back and copies
 * its arguments into a RecordedCall. The step must therefore be built on the same FakeParams
 * object that is passed to the driver, or it would record values the driver never touched.
 */
#pragma once
// A small parameter set and a recording process step for the chunked-driver tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plarn/core/chunked_process.hpp"
#include "plarn/core/event_list.hpp"
#include "plarn/params/params.hpp"

namespace plarn::testing {

inline constexpr std::uint32_t kAccurateId = 1;  // carries SAMPLE_ACCURATE
inline constexpr std::uint32_t kPlainId = 2;     // automatable only

inline ParamInfo make_info(std::uint32_t id, std::uint32_t flags) {
    ParamInfo info;
    // The 0 to 100 range matches the factor of 100 that FakeParams uses to convert between plain
    // and normalized values.
    info.range = ParamRange::Linear{0.0, 100.0};
    info.name = id == kAccurateId ? "accurate" : "plain";
    info.short_name = info.name;
    info.id = id;
    info.flags = flags;
    return info;
}

// Plain values in a fixed array; set_plain never allocates.
class FakeParams final : public Params {
public:
    // values_ takes its size from infos_, which works because infos_ is declared first and so is
    // initialized first.
    FakeParams()
        : infos_{make_info(kAccurateId, ParamFlags::AUTOMATABLE | ParamFlags::SAMPLE_ACCURATE),
                 make_info(kPlainId, ParamFlags::AUTOMATABLE)},
          values_(infos_.size(), 0.0) {}

    std::vector<ParamInfo> param_infos() const override { return infos_; }
    std::size_t param_count() const noexcept override { return infos_.size(); }
    std::vector<std::uint32_t> meter_ids() const override { return {}; }
    // Divides the plain value by 100, so a stored 7 reads as 0.07; an unknown id gives nullopt.
    std::optional<double> get_normalized(std::uint32_t id) const noexcept override {
        auto v = get_plain(id);
        if (!v) return std::nullopt;
        return *v / 100.0;
    }
    // Goes through set_plain, so it also counts in set_plain_calls.
    void set_normalized(std::uint32_t id, double value) noexcept override { set_plain(id, value * 100.0); }
    std::optional<double> get_plain(std::uint32_t id) const noexcept override {
        const int i = index_of(id);
        if (i < 0) return std::nullopt;
        return values_[static_cast<std::size_t>(i)];
    }
    // The counter rises before the lookup, so a write to an unknown id is counted although it
    // stores nothing. Values are kept as given, without clamping to the range.
    void set_plain(std::uint32_t id, double value) noexcept override {
        ++set_plain_calls;
        const int i = index_of(id);
        if (i >= 0) values_[static_cast<std::size_t>(i)] = value;
    }
    std::optional<std::string> format_value(std::uint32_t, double) const override { return std::nullopt; }
    void snap_smoothers() noexcept override { ++snaps; }
    void set_sample_rate(double rate) noexcept override { sample_rate = rate; }
    CollectedValues collect_values() const override { return {}; }
    void restore_values(std::span<const IdValue> pairs) noexcept override {
        for (const auto& [id, v] : pairs) set_plain(id, v);
    }

    int set_plain_calls = 0;
    int snaps = 0;
    double sample_rate = 0.0;

private:
    // Ids are not indices: id 1 sits at index 0. Returns -1 for an unknown id, which callers must
    // check before the cast to size_t.
    int index_of(std::uint32_t id) const noexcept {
        for (std::size_t i = 0; i < infos_.size(); ++i) {
            if (infos_[i].id == id) return static_cast<int>(i);
        }
        return -1;
    }

    std::vector<ParamInfo> infos_;
    std::vector<double> values_;
};

// Owns copies of everything, because the driver refills the same event list for each sub-block and
// a reference would show later contents.
struct RecordedCall {
    std::uint64_t offset = 0;
    std::uint64_t frames = 0;
    // Taken from the context while frames comes from the view, so a test can check that the two
    // agree.
    std::uint64_t context_frames = 0;
    double accurate_value = 0.0;  // the parameter values the step saw
    double plain_value = 0.0;
    TransportInfo transport;
    std::vector<Event> events;
    std::vector<std::vector<std::uint8_t>> sysex;  // payload of each SysEx event, in order
    ProcessMode mode = ProcessMode::Realtime;
};

// Records every call and, on request, pushes output events at given offsets.
struct RecordingStep {
    // Keeps a reference, so the parameters must outlive the step.
    explicit RecordingStep(const FakeParams& p) : params(p) {}

    ProcessStatus process_chunk(const AudioBuffer& view, const EventList& events, const ChunkContext& context) {
        RecordedCall call;
        call.offset = view.offset;
        call.frames = view.num_frames;
        call.context_frames = context.num_frames;
        // FakeParams defines both ids, so the optional holds a value.
        call.accurate_value = *params.get_plain(kAccurateId);
        call.plain_value = *params.get_plain(kPlainId);
        call.transport = context.transport;
        call.mode = context.process_mode;
        for (const Event& e : events) {
            call.events.push_back(e);
            if (e.kind() == EventKind::SysEx) {
                auto payload = events.sysex_payload(e);
                // A SysEx event carries only a range into its list's arena, so the bytes have to
                // be copied separately while the list still holds them.
                call.sysex.emplace_back(payload->begin(), payload->end());
            }
        }
        // calls does not yet contain this call, so its size is the current index. Calls beyond the
        // end of pushes add no events.
        if (calls.size() < pushes.size()) {
            for (std::uint32_t offset : pushes[calls.size()]) {
                context.output_events.push(Event::note_on(NoteData{0, 0, 60, 100}, offset));
            }
        }
        calls.push_back(std::move(call));
        // Returns the call's number counted from 1, so the driver's result shows which call's
        // status it passed on: after three calls, 3 means the last.
        return static_cast<ProcessStatus>(calls.size());
    }

    const FakeParams& params;
    std::vector<RecordedCall> calls;
    // pushes[i]: offsets of output events the i-th call pushes.
    std::vector<std::vector<std::uint32_t>> pushes;
};

}  // namespace plarn::testing
