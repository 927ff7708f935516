#pragma once
// The wrapper core's side of one VST3 component: the plug-in it holds and the bodies
// behind the callbacks table (vst3_slots.hpp). The interface layer owns it through
// an opaque handle (slot 0 makes it, slot 1 frees it) and reaches it only through
// the table, so it is generic over the product.
//
// Threads: the host's main thread calls create, destroy, reset, set_active, the
// state, format and parse slots; its audio thread calls process, the output
// accessors and sysex_input (during process's event conversion); get_param,
// set_param and the conversions come from either. Hosts never overlap reset or
// destroy with process, so nothing here excludes them.
//
// Memory on the audio thread: the event lists, the scratch audio and the channel
// views are sized by create and reset, so a block allocates nothing (the engine's
// lookahead growth aside). A state handed to the audio thread is freed there once
// applied, the one deallocation a block may make.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plarn/core/buffer.hpp"
#include "plarn/core/chunked_process.hpp"
#include "plarn/core/editor.hpp"
#include "plarn/core/event_list.hpp"
#include "plarn/core/midi_convert.hpp"
#include "plarn/core/transport_cell.hpp"
#include "plarn/params/fatal.hpp"
#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/wrapper/busy_marker.hpp"
#include "plarn/wrapper/editor_closures.hpp"
#include "plarn/wrapper/failure_guard.hpp"
#include "plarn/wrapper/plugin_cell.hpp"
#include "plarn/wrapper/state_handover.hpp"
#include "plarn/wrapper/value_text.hpp"
#include "plarn/vst3/vst3_convert.hpp"
#include "plarn/vst3/vst3_export.hpp"
#include "plarn/vst3/vst3_host_calls.hpp"
#include "plarn/vst3/vst3_records.hpp"

namespace plarn::vst3 {

// [audio-thread] Zeroes `frames` samples of every non-null channel.
template <class T>
void zero_channels(T* const* outputs, std::uint32_t count, std::uint32_t frames) noexcept {
    if (outputs == nullptr) return;
    for (std::uint32_t ch = 0; ch < count; ++ch) {
        if (outputs[ch] != nullptr) std::fill(outputs[ch], outputs[ch] + frames, T{0});
    }
}

// ---- Editor sizes ------------------------------------------------------------------
//
// The editor works in logical points, a Linux host in physical pixels; the content
// scale the host gives converts between them.

// [any-thread] Each side multiplied (up) or divided (down) by `scale`, rounded half
// away from zero, clamped to 1..4294967295; unchanged for a scale of 1 or one that is
// not positive.
inline EditorSize scale_size(std::uint32_t width, std::uint32_t height, double scale, bool up) noexcept {
    if (!(scale > 0.0) || std::fabs(scale - 1.0) < 2.220446049250313e-16) return {width, height};
    const auto side = [&](std::uint32_t v) {
        const double scaled = std::round(up ? static_cast<double>(v) * scale : static_cast<double>(v) / scale);
        if (!(scaled >= 1.0)) return std::uint32_t{1};
        if (scaled >= 4294967295.0) return std::uint32_t{0xFFFFFFFFu};
        return static_cast<std::uint32_t>(scaled);
    };
    return {side(width), side(height)};
}
inline EditorSize scale_size_up(std::uint32_t width, std::uint32_t height, double scale) noexcept {
    return scale_size(width, height, scale, true);
}
inline EditorSize scale_size_down(std::uint32_t width, std::uint32_t height, double scale) noexcept {
    return scale_size(width, height, scale, false);
}

// [main-thread] The size clamped into the editor's limits (minima of at least 1).
// Throws plarn::Fatal "min > max. min = {}, max = {}" for limits that cross.
inline EditorSize editor_size_clamp(Editor& editor, std::uint32_t width, std::uint32_t height) {
    EditorSize lo = editor.min_size();
    lo.width = std::max<std::uint32_t>(lo.width, 1);
    lo.height = std::max<std::uint32_t>(lo.height, 1);
    const EditorSize hi = editor.max_size();
    if (hi.width < lo.width || hi.height < lo.height) {
        throw Fatal("min > max. min = " + std::to_string(lo.width) + "x" + std::to_string(lo.height) +
                    ", max = " + std::to_string(hi.width) + "x" + std::to_string(hi.height));
    }
    return {std::clamp(width, lo.width, hi.width), std::clamp(height, lo.height, hi.height)};
}

// [main-thread] A host's size in pixels given to a resizable editor, in points and
// within its limits; false for a fixed-size editor or a size it refuses.
inline bool apply_host_size(Editor& editor, std::uint32_t width, std::uint32_t height, double scale) {
    if (!editor.can_resize()) return false;
    const EditorSize logical = scale_size_down(width, height, scale);
    const EditorSize clamped = editor_size_clamp(editor, logical.width, logical.height);
    return editor.set_size(clamped.width, clamped.height);
}

// [any-thread] The wrapper core's content-scale rule: a positive finite scale clamped
// to 0.25..8; anything else is none.
inline std::optional<double> clamp_content_scale(double scale) noexcept {
    if (!std::isfinite(scale) || scale <= 0.0) return std::nullopt;
    return std::clamp(scale, 0.25, 8.0);
}

template <Vst3Product P>
class Vst3Instance {
public:
    using ParamSet = typename P::ParamSet;
    using EditorFactory = std::function<std::unique_ptr<Editor>(std::shared_ptr<ParamSet>)>;

    struct RangeEntry {
        std::uint32_t id = 0;
        ParamRange range{};
    };

    // Room for one block's events: 256 host events, 512 points (a bound parameter's
    // point gives two events) and the SysEx messages, so a full block loses nothing.
    static constexpr std::size_t kEventCapacity = kMaxEvents + 2 * kMaxPoints + kMaxEvents;
    static constexpr std::uint32_t kMinSubBlock = 32;
    static constexpr std::uint64_t kMinMaxBlock = 1024;
    static constexpr std::uint64_t kInitialMaxBlock = 8192;

    static constexpr std::string_view type_name() noexcept { return Vst3Export<P>::type_name; }

    // [main-thread] Throws what the plug-in's construction throws.
    static std::unique_ptr<Vst3Instance> create() { return std::unique_ptr<Vst3Instance>(new Vst3Instance()); }

    // [main-thread] The editor goes before the plug-in, closing a window still open.
    ~Vst3Instance() { editor_.reset(); }

    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;

    // ---- Lifecycle ---------------------------------------------------------------

    // [main-thread] Prepares for blocks of up to max(1024, max_block) frames.
    void reset(std::uint32_t max_block, std::int32_t process_mode, double sample_rate) {
        const wrapper::MarkAlways busy(process_marker_);
        sample_rate_ = sample_rate;
        max_block_ = std::max<std::uint64_t>(kMinMaxBlock, max_block);
        const std::vector<BusLayout> layouts = P::bus_layouts();
        LayoutMaxima most = max_layout_channels(layouts);
        if (layouts.empty()) most = LayoutMaxima{2, 2};
        prepared_inputs_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(most.inputs, kMaxChannels));
        prepared_outputs_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(most.outputs, kMaxChannels));
        buffer::prepare_scratch(scratch_, prepared_inputs_, prepared_outputs_, static_cast<std::size_t>(max_block_));
        {
            const wrapper::MarkAlways cell_busy(cell_->marker);
            cell_->instance.reset(ResetInfo{sample_rate, max_block_, process_mode_of(process_mode)});
            latency_.store(cell_->instance.logic.latency(), std::memory_order_release);
            tail_ = 0;
        }
        note_ids_.clear();
        prepared_ = true;
    }

    // [main-thread] Deactivation applies a state still waiting for a block.
    void set_active(bool active) {
        active_ = active;
        if (active) return;
        const std::unique_ptr<wrapper::ParsedState> waiting = states_->pop();
        if (waiting) apply_now(*waiting);
    }

    // ---- State -------------------------------------------------------------------

    // [main-thread] Values at once; the custom state at the next block while active,
    // at once while inactive. A rejected blob changes nothing.
    bool load_state(const std::uint8_t* data, std::uint32_t length) {
        if (data == nullptr || length == 0) return false;
        auto parsed = wrapper::read_state_envelope(std::span<const std::uint8_t>(data, length), identity_hash_);
        if (!parsed) return false;
        wrapper::apply_values(*params_, *parsed);
        if (active_) {
            states_->push(std::move(*parsed));
        } else {
            apply_now(*parsed);
        }
        const wrapper::MarkIfFree mark(editor_marker_);
        if (mark.taken() && editor_) editor_->state_changed();
        return true;
    }

    // [main-thread] The envelope in a buffer from the system allocator (freed through
    // slot 14); both outputs null and 0 when that fails. The caller has preset them.
    void save_state(std::uint8_t** data, std::uint32_t* length) {
        if (data == nullptr || length == nullptr) return;
        if (!active_) {
            const std::unique_ptr<wrapper::ParsedState> waiting = states_->pop();
            if (waiting) {
                apply_now(*waiting);
            } else if (!snapshot_->read_offthread()) {
                const wrapper::MarkAlways cell_busy(cell_->marker);
                snapshot_step();
            }
        }
        const std::vector<std::uint8_t> bytes = wrapper::save_state_envelope(*params_, *snapshot_, identity_hash_);
        if (bytes.empty() || bytes.size() > 0xFFFFFFFFu) return;
        auto* buffer = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
        if (buffer == nullptr) return;
        std::memcpy(buffer, bytes.data(), bytes.size());
        *data = buffer;
        *length = static_cast<std::uint32_t>(bytes.size());
    }

    // ---- Parameters --------------------------------------------------------------

    // [any-thread]
    std::uint32_t param_count() const noexcept {
        return static_cast<std::uint32_t>(param_infos_.size()) + kMidiProxyPerPort;
    }

    // [any-thread] A proxy's stored value; 0.0 for an id nobody knows.
    double get_param(std::uint32_t id) const noexcept {
        if (is_registered_proxy(id)) return proxy_values_[id - kMidiProxyBase].load(std::memory_order_relaxed);
        return params_->get_plain(id).value_or(0.0);
    }

    // [any-thread] A proxy keeps its value clamped to 0..1 (NaN as 0).
    void set_param(std::uint32_t id, double plain) noexcept {
        if (is_registered_proxy(id)) {
            const double v = plain > 0.0 ? (plain < 1.0 ? plain : 1.0) : 0.0;
            proxy_values_[id - kMidiProxyBase].store(v, std::memory_order_relaxed);
            return;
        }
        params_->set_plain(id, plain);
    }

    // [any-thread] Through the parameter's range; any other id (proxies included)
    // passes unchanged.
    double plain_to_normalized(std::uint32_t id, double plain) const noexcept {
        const RangeEntry* entry = range_of(id);
        return entry != nullptr ? entry->range.normalize(plain) : plain;
    }
    double normalized_to_plain(std::uint32_t id, double normalized) const noexcept {
        const RangeEntry* entry = range_of(id);
        return entry != nullptr ? entry->range.denormalize(normalized) : normalized;
    }

    // [main-thread]
    std::uint32_t format_value(std::uint32_t id, char* buffer, std::uint32_t capacity, double plain) {
        return wrapper::format_value_into(*params_, id, plain, buffer, capacity);
    }
    // [main-thread]
    bool parse_value(std::uint32_t id, const char* text, double* plain) {
        return wrapper::parse_value_into(*params_, id, text, plain);
    }

    // [any-thread] Whether a change of `id` splits a block (false for other ids).
    bool param_splits_block(std::uint32_t id) const noexcept {
        for (const ParamInfo& info : param_infos_) {
            if (info.id == id) return info.has_flag(ParamFlags::SAMPLE_ACCURATE);
        }
        return false;
    }

    // [any-thread]
    std::uint32_t latency() const noexcept { return latency_.load(std::memory_order_acquire); }
    std::uint32_t tail() const noexcept { return tail_; }

    // ---- Events besides process ----------------------------------------------------

    // [audio-thread] Called while the interface layer converts a block's events: the
    // first SysEx of a block empties the input list, and process keeps what it holds.
    // A message that no longer fits the 128 KiB arena is dropped.
    void sysex_input(std::int32_t sample_offset, std::uint8_t bus, const std::uint8_t* data,
                     std::uint32_t length) noexcept {
        if (data == nullptr || length == 0) return;
        const wrapper::MarkAlways busy(process_marker_);
        if (!sysex_pending_) {
            input_events_.clear();
            sysex_pending_ = true;
        }
        (void)input_events_.push_sysex(sample_offset > 0 ? static_cast<std::uint32_t>(sample_offset) : 0u,
                                       std::span<const std::uint8_t>(data, length), bus);
    }

    // ---- Output accessors (audio thread, after process) ----------------------------

    std::uint32_t midi_output_count() noexcept {
        const wrapper::MarkAlways busy(process_marker_);
        std::uint32_t count = 0;
        for (const plarn::Event& event : output_events_) count += event_to_midi1(event) ? 1u : 0u;
        return count;
    }

    // An index past the last leaves the record untouched.
    void midi_output_get(std::uint32_t index, Vst3MidiEvent* out) noexcept {
        const wrapper::MarkAlways busy(process_marker_);
        if (out == nullptr) return;
        std::uint32_t seen = 0;
        for (const plarn::Event& event : output_events_) {
            const std::optional<Vst3MidiEvent> record = event_to_midi1(event);
            if (!record || seen++ != index) continue;
            *out = *record;
            return;
        }
    }

    std::uint32_t sysex_output_count() noexcept {
        const wrapper::MarkAlways busy(process_marker_);
        std::uint32_t count = 0;
        for (const plarn::Event& event : output_events_) count += event.kind() == EventKind::SysEx ? 1u : 0u;
        return count;
    }

    // The bytes stay valid until the next process call.
    void sysex_output_get(std::uint32_t index, std::int32_t* offset, std::uint8_t* bus, const std::uint8_t** data,
                          std::uint32_t* length) noexcept {
        const wrapper::MarkAlways busy(process_marker_);
        std::uint32_t seen = 0;
        for (const plarn::Event& event : output_events_) {
            if (event.kind() != EventKind::SysEx || seen++ != index) continue;
            std::span<const std::uint8_t> bytes;
            try {
                if (auto payload = output_events_.sysex_payload(event)) bytes = *payload;
            } catch (...) {
                return;  // an event that points outside the arena: nothing to report
            }
            if (offset != nullptr) *offset = offset_of(event);
            if (bus != nullptr) *bus = event.port();
            if (data != nullptr) *data = bytes.data();
            if (length != nullptr) *length = static_cast<std::uint32_t>(bytes.size());
            return;
        }
    }

    std::uint32_t note_expression_output_count() noexcept {
        const wrapper::MarkAlways busy(process_marker_);
        std::uint32_t count = 0;
        for (const plarn::Event& event : output_events_) count += event_to_note_expression(event) ? 1u : 0u;
        return count;
    }

    void note_expression_output_get(std::uint32_t index, std::uint32_t* type, std::int32_t* note_id,
                                    std::int32_t* offset, double* value, std::uint8_t* bus) noexcept {
        const wrapper::MarkAlways busy(process_marker_);
        std::uint32_t seen = 0;
        for (const plarn::Event& event : output_events_) {
            const std::optional<NoteExpressionOut> expression = event_to_note_expression(event);
            if (!expression || seen++ != index) continue;
            if (type != nullptr) *type = expression->type;
            if (note_id != nullptr) *note_id = expression->note_id;
            if (offset != nullptr) *offset = offset_of(event);
            if (value != nullptr) *value = expression->value;
            if (bus != nullptr) *bus = event.port();
            return;
        }
    }

    std::uint32_t param_output_count() noexcept {
        const wrapper::MarkAlways busy(process_marker_);
        std::uint32_t count = 0;
        for (const plarn::Event& event : output_events_) count += event.kind() == EventKind::ParamChange ? 1u : 0u;
        return count;
    }

    // The value normalized with the parameter's range; an id outside the list
    // reports its value unchanged.
    void param_output_get(std::uint32_t index, std::uint32_t* id, std::int32_t* offset, double* value) noexcept {
        const wrapper::MarkAlways busy(process_marker_);
        std::uint32_t seen = 0;
        for (const plarn::Event& event : output_events_) {
            if (event.kind() != EventKind::ParamChange || seen++ != index) continue;
            const ParamChangeData change = event.param_change_data();
            double normalized = change.value;
            for (const ParamInfo& info : param_infos_) {
                if (info.id == change.id) {
                    normalized = info.range.normalize(change.value);
                    break;
                }
            }
            if (id != nullptr) *id = change.id;
            if (offset != nullptr) *offset = offset_of(event);
            if (value != nullptr) *value = normalized;
            return;
        }
    }

    // ---- Processing --------------------------------------------------------------

    // [audio-thread] One block (slot 3 with float, slot 4 with double). Answers false
    // when the body failed: the failure line is printed and every non-null output
    // among the count holds `frames` zeros. The instance stays usable.
    template <class T>
    bool process(const T* const* inputs, T* const* outputs, std::uint32_t input_count, std::uint32_t output_count,
                 std::uint32_t frames, const Vst3MidiEvent* events, std::uint32_t event_count,
                 const Vst3Transport* transport, const ParamPoint* points, std::uint32_t point_count,
                 std::int32_t process_mode) noexcept {
        if (inputs == nullptr) input_count = 0;
        if (outputs == nullptr) output_count = 0;
        if (events == nullptr) event_count = 0;
        if (points == nullptr) point_count = 0;
        input_count = std::min(input_count, kMaxChannels);
        output_count = std::min(output_count, kMaxChannels);
        try {
            process_block(inputs, outputs, input_count, output_count, frames, events, event_count, transport, points,
                          point_count, process_mode);
            return true;
        } catch (...) {
            wrapper::print_panic(wrapper::kLabelVst3Upper, "process()", type_name(),
                                 wrapper::failure_text(std::current_exception()));
            zero_channels(outputs, output_count, frames);
            return false;
        }
    }

    // ---- Editor (host's UI thread) -------------------------------------------------
    //
    // The editor flag serialises editor calls: a call that finds it held (a host
    // calling back from inside an editor operation) does not wait. A size set then
    // becomes the pending host size, read and applied by the next get_size.

    // Builds the editor on first call; answers whether one exists.
    bool gui_has_editor() {
        const wrapper::MarkAlways busy(editor_marker_);
        if (!editor_) editor_ = editor_factory_(params_);
        return editor_ != nullptr;
    }

    // In host pixels. Re-entered, only a pending size is reported.
    void gui_get_size(std::uint32_t* width, std::uint32_t* height) {
        const wrapper::MarkIfFree mark(editor_marker_);
        if (!mark.taken()) {
            const std::uint64_t pending = pending_host_size_.load(std::memory_order_acquire);
            if (pending != 0) write_size(width, height, pending >> 32, pending & 0xFFFFFFFFu);
            return;
        }
        const std::uint64_t pending = pending_host_size_.exchange(0, std::memory_order_acq_rel);
        if (pending != 0) {
            if (!editor_) return;
            (void)apply_host_size(*editor_, static_cast<std::uint32_t>(pending >> 32),
                                  static_cast<std::uint32_t>(pending & 0xFFFFFFFFu), content_scale_);
        }
        if (!editor_) return;
        const EditorSize logical = editor_->size();
        const EditorSize host = scale_size_up(logical.width, logical.height, content_scale_);
        write_size(width, height, host.width, host.height);
    }

    // Opens the built editor in the host's X window (builds none); answers whether it
    // opened. An editor already open is closed first, so its timer and surface stop.
    bool gui_open(void* parent) {
        const wrapper::MarkAlways busy(editor_marker_);
        if (!editor_) return false;
        if (editor_open_) {
            editor_open_ = false;
            editor_->close();
        }
        PluginContext context = PluginContext::from_closures(editor_callbacks(), params_);
        context.extensions = extensions_;
        editor_->open(NativeParentView{reinterpret_cast<std::uintptr_t>(parent)}, std::move(context));
        editor_open_ = true;
        return true;
    }

    void gui_close() {
        const wrapper::MarkAlways busy(editor_marker_);
        if (!editor_) return;
        editor_open_ = false;
        editor_->close();
    }

    // The scale is kept even while the editor is busy; only the editor's call is skipped.
    void gui_set_content_scale(double scale) {
        const std::optional<double> kept = clamp_content_scale(scale);
        if (!kept) return;
        content_scale_ = *kept;
        const wrapper::MarkIfFree mark(editor_marker_);
        if (mark.taken() && editor_) editor_->set_scale_factor(*kept);
    }

    bool gui_can_resize() {
        const wrapper::MarkAlways busy(editor_marker_);
        return editor_ ? editor_->can_resize() : false;
    }

    // A host's proposed size in pixels, fitted to the editor's limits and aspect.
    void gui_check_size_constraint(std::uint32_t* width, std::uint32_t* height) {
        if (width == nullptr || height == nullptr) return;
        const wrapper::MarkIfFree mark(editor_marker_);
        if (!mark.taken() || !editor_) return;
        const double s = content_scale_;
        EditorSize result;
        if (editor_->can_resize()) {
            const EditorSize logical = scale_size_down(*width, *height, s);
            const EditorSize fitted = editor::fit_size(logical.width, logical.height, editor_->min_size(),
                                                       editor_->max_size(), editor_->aspect_ratio());
            result = scale_size_up(fitted.width, fitted.height, s);
        } else {
            const EditorSize logical = editor_->size();
            result = scale_size_up(logical.width, logical.height, s);
        }
        *width = result.width;
        *height = result.height;
    }

    void gui_set_size(std::uint32_t width, std::uint32_t height) {
        if (width == 0 || height == 0) return;
        const wrapper::MarkIfFree mark(editor_marker_);
        if (!mark.taken()) {
            pending_host_size_.store(std::uint64_t{width} << 32 | height, std::memory_order_release);
            return;
        }
        if (editor_) (void)apply_host_size(*editor_, width, height, content_scale_);
    }

    // The editor's bridge: the shared closures, and the four that reach the host.
    ClosureCallbacks editor_callbacks() {
        ClosureCallbacks callbacks;
        wrapper::fill_shared_closures(callbacks,
                                      wrapper::EditorShares{params_, meters_, snapshot_, transport_, states_});
        void* self = this;
        callbacks.begin_edit = [self](std::uint32_t id) { (void)plarn_vst3_begin_edit(self, id); };
        callbacks.set_param = [self, params = params_](std::uint32_t id, double normalized) {
            params->set_normalized(id, normalized);
            (void)plarn_vst3_perform_edit(self, id, params->get_normalized(id).value_or(0.0));
        };
        callbacks.end_edit = [self](std::uint32_t id) { (void)plarn_vst3_end_edit(self, id); };
        callbacks.request_resize = [this](std::uint32_t width, std::uint32_t height) {
            const EditorSize host = scale_size_up(width, height, content_scale_);
            return plarn_vst3_request_resize(this, host.width, host.height);
        };
        return callbacks;
    }

    double content_scale() const noexcept { return content_scale_; }
    std::uint64_t pending_host_size() const noexcept { return pending_host_size_.load(std::memory_order_acquire); }
    bool editor_open() const noexcept { return editor_open_; }
    Editor* editor() noexcept { return editor_.get(); }
    const wrapper::BusyMarker& editor_marker() const noexcept { return editor_marker_; }
    void set_editor_factory(EditorFactory factory) { editor_factory_ = std::move(factory); }

    // ---- For tests and benchmarks --------------------------------------------------

    wrapper::PluginCell<P>& cell() noexcept { return *cell_; }
    const std::shared_ptr<ParamSet>& params() const noexcept { return params_; }
    const EventList& input_events() const noexcept { return input_events_; }
    const EventList& output_events() const noexcept { return output_events_; }
    EventList& output_events_for_test() noexcept { return output_events_; }
    NoteIdTable& note_ids() noexcept { return note_ids_; }
    std::uint64_t max_block() const noexcept { return max_block_; }
    double sample_rate() const noexcept { return sample_rate_; }
    bool prepared() const noexcept { return prepared_; }
    bool active() const noexcept { return active_; }
    bool state_waiting() const noexcept { return !states_->empty(); }
    const std::shared_ptr<TransportCell>& transport_cell() const noexcept { return transport_; }
    const wrapper::BusyMarker& process_marker() const noexcept { return process_marker_; }
    const std::vector<RangeEntry>& range_table() const noexcept { return ranges_; }
    const std::vector<MidiBindingEntry>& binding_table() const noexcept { return bindings_; }

private:
    static void write_size(std::uint32_t* width, std::uint32_t* height, std::uint64_t w, std::uint64_t h) noexcept {
        if (width != nullptr) *width = static_cast<std::uint32_t>(w);
        if (height != nullptr) *height = static_cast<std::uint32_t>(h);
    }

    Vst3Instance()
        : cell_(wrapper::PluginCell<P>::create()),
          params_(cell_->instance.params),
          meters_(cell_->instance.meters),
          snapshot_(cell_->instance.snapshot_slot),
          editor_factory_([](std::shared_ptr<ParamSet> set) { return P::editor(set); }),
          transport_(std::make_shared<TransportCell>()),
          states_(std::make_shared<wrapper::StateQueue>()),
          extensions_(cell_->instance.extensions),
          identity_hash_(Vst3Export<P>::identity().plugin_id()),
          input_events_(kEventCapacity),
          output_events_(kEventCapacity),
          scratch_events_(kEventCapacity),
          scratch_(buffer::new_scratch()) {
        param_infos_ = params_->param_infos();
        ranges_.reserve(param_infos_.size());
        for (const ParamInfo& info : param_infos_) {
            ranges_.push_back(RangeEntry{info.id, info.range});
            if (!info.midi_binding) continue;
            MidiBindingEntry entry;
            entry.id = info.id;
            entry.range = info.range;
            entry.kind = static_cast<std::uint8_t>(info.midi_binding->kind);
            entry.controller = info.midi_binding->controller;
            entry.channel = info.midi_channel.value_or(0);
            bindings_.push_back(entry);
        }
        const auto by_id = [](const auto& a, const auto& b) { return a.id < b.id; };
        std::stable_sort(ranges_.begin(), ranges_.end(), by_id);
        std::stable_sort(bindings_.begin(), bindings_.end(), by_id);
        for (std::uint32_t i = 0; i < kMidiProxyPerPort; ++i) {
            proxy_values_[i].store(i % kMidiProxyControllers == 129 ? 0.5 : 0.0, std::memory_order_relaxed);
        }
        in_views_.reserve(kMaxChannels);
        out_views_.reserve(kMaxChannels);
        latency_.store(cell_->instance.logic.latency(), std::memory_order_release);
    }

    const RangeEntry* range_of(std::uint32_t id) const noexcept {
        const auto it = std::lower_bound(ranges_.begin(), ranges_.end(), id,
                                         [](const RangeEntry& e, std::uint32_t key) { return e.id < key; });
        return it != ranges_.end() && it->id == id ? &*it : nullptr;
    }

    const MidiBindingEntry* binding_of(std::uint32_t id) const noexcept {
        const auto it = std::lower_bound(bindings_.begin(), bindings_.end(), id,
                                         [](const MidiBindingEntry& e, std::uint32_t key) { return e.id < key; });
        return it != bindings_.end() && it->id == id ? &*it : nullptr;
    }

    // Offsets travel unsigned in events; one past 2^31 was a negative host offset.
    static std::int32_t offset_of(const plarn::Event& event) noexcept {
        const std::uint32_t raw = event.sample_offset();
        return raw > 0x7FFFFFFFu ? 0 : static_cast<std::int32_t>(raw);
    }

    // The snapshot publication a processed block would make.
    void snapshot_step() { cell_->instance.publishing.offer(*cell_->instance.snapshot_slot, cell_->instance.logic); }

    // A state applied outside processing, inside the plug-in's exclusive window.
    void apply_now(const wrapper::ParsedState& parsed) {
        const wrapper::MarkAlways cell_busy(cell_->marker);
        wrapper::apply_parsed_state(cell_->instance, parsed);
        snapshot_step();
    }

    // A host offset placed inside the block: negative ones at its start, those at or
    // past its end at its last frame, so no change is lost with the block.
    static std::uint32_t clamp_offset(std::int32_t offset, std::uint32_t frames) noexcept {
        if (offset <= 0) return 0;
        const std::uint32_t last = frames > 0 ? frames - 1 : 0;
        return std::min(static_cast<std::uint32_t>(offset), last);
    }

    void push_host_event(const Vst3MidiEvent& m, std::uint32_t frames) noexcept {
        const std::uint32_t offset = clamp_offset(m.sample_offset, frames);
        const std::uint8_t channel = m.status & 0x0F;
        if (m.status >= 0xF0) {
            const std::uint8_t type = m.data1;
            if (type > 5) return;
            const std::optional<NoteIdTable::Found> note = note_ids_.find(m.bus, m.note_id);
            if (!note) return;
            if (type == 2) {
                (void)input_events_.push(plarn::Event::per_note_pitch_bend(
                    PerNoteValueData{tuning_to_pitch(m.value), 0, note->channel, note->key}, offset, m.bus));
                return;
            }
            static constexpr std::uint8_t kIndex[6] = {7, 10, 0, 1, 11, 74};
            PerNoteControllerData d;
            d.value = normalized_to_u32(m.value);
            d.channel = note->channel;
            d.note = note->key;
            d.index = kIndex[type];
            d.registered = true;
            (void)input_events_.push(plarn::Event::per_note_controller(d, offset, m.bus));
            return;
        }
        if (m.status < 0x80) return;
        // Tested on the masked velocity: 0x80 arrives as a note-off, which names no note.
        if ((m.status & 0xF0) == 0x90 && (m.data2 & 0x7F) > 0) {
            note_ids_.insert(m.bus, m.note_id, channel, m.data1 & 0x7F);
        }
        std::optional<plarn::Event> event = event_from_midi1(m.status, m.data1 & 0x7F, m.data2 & 0x7F, offset);
        if (!event) return;
        event->set_port(m.bus);
        (void)input_events_.push(*event);
    }

    void push_point(const ParamPoint& p, std::uint32_t frames) noexcept {
        // A non-finite value would reach the engine's filters and poison them.
        if (!std::isfinite(p.value)) return;
        const std::uint32_t offset = clamp_offset(p.sample_offset, frames);
        if (p.id >= kMidiProxyBase && p.id < kMidiProxyBase + kMidiProxyPorts * kMidiProxyPerPort) {
            const std::uint32_t g = p.id - kMidiProxyBase;
            const auto port = static_cast<std::uint8_t>(g / kMidiProxyPerPort);
            const auto channel = static_cast<std::uint8_t>((g % kMidiProxyPerPort) / kMidiProxyControllers);
            const std::uint32_t controller = g % kMidiProxyControllers;
            const double v = p.value > 0.0 ? (p.value < 1.0 ? p.value : 1.0) : 0.0;
            (void)input_events_.push(midi_proxy_to_event(channel, controller, v, offset, port));
            return;
        }
        if (const MidiBindingEntry* binding = binding_of(p.id)) {
            (void)input_events_.push(midi_binding_to_event(*binding, p.value, offset));
        }
        (void)input_events_.push(plarn::Event::param_change(ParamChangeData{p.value, p.id}, offset));
    }

    // The 64-bit host channels as the block's view: inputs read in place unless they
    // overlap an output (then copied, since the plug-in may write an output before
    // reading the input); null inputs read zeros, null outputs write scratch.
    AudioBuffer view_f64(const double* const* inputs, double* const* outputs, std::uint32_t in_count,
                         std::uint32_t out_count, std::uint32_t frames) noexcept {
        const std::size_t bytes = static_cast<std::size_t>(frames) * sizeof(double);
        const auto overlaps = [bytes](const void* a, const void* b) {
            if (bytes == 0 || a == nullptr || b == nullptr) return false;
            const auto pa = reinterpret_cast<std::uintptr_t>(a);
            const auto pb = reinterpret_cast<std::uintptr_t>(b);
            return pa < pb + bytes && pb < pa + bytes;
        };
        in_views_.resize(in_count);
        out_views_.resize(out_count);
        std::uint64_t mask = 0;
        for (std::uint32_t k = 0; k < in_count; ++k) {
            const double* in = inputs[k];
            if (in == nullptr) {
                in_views_[k] = std::span<const double>(scratch_.zeros.data(), frames);
                continue;
            }
            bool aliased = false;
            for (std::uint32_t l = 0; l < out_count && !aliased; ++l) aliased = overlaps(in, outputs[l]);
            if (!aliased) {
                in_views_[k] = std::span<const double>(in, frames);
                continue;
            }
            mask |= std::uint64_t{1} << k;
            std::vector<double>& copy = scratch_.input_channels[k];
            copy.resize(frames);
            std::copy(in, in + frames, copy.begin());
            in_views_[k] = std::span<const double>(copy.data(), frames);
        }
        for (std::uint32_t l = 0; l < out_count; ++l) {
            double* out = outputs[l];
            if (out == nullptr) {
                std::vector<double>& spare = scratch_.output_channels[l];
                spare.assign(frames, 0.0);
                out = spare.data();
            }
            out_views_[l] = std::span<double>(out, frames);
        }
        AudioBuffer view;
        view.inputs = std::span<const std::span<const double>>(in_views_.data(), in_count);
        view.outputs = std::span<const std::span<double>>(out_views_.data(), out_count);
        view.in_place_mask = mask;
        view.num_frames = frames;
        return view;
    }

    template <class T>
    void silence(T* const* outputs, std::uint32_t output_count, std::uint32_t frames) noexcept {
        zero_channels(outputs, output_count, frames);
        input_events_.clear();
        sysex_pending_ = false;
    }

    template <class T>
    void process_block(const T* const* inputs, T* const* outputs, std::uint32_t input_count,
                       std::uint32_t output_count, std::uint32_t frames, const Vst3MidiEvent* events,
                       std::uint32_t event_count, const Vst3Transport* transport, const ParamPoint* points,
                       std::uint32_t point_count, std::int32_t process_mode) {
        const wrapper::MarkAlways busy(process_marker_);
        if (!prepared_) {
            silence(outputs, output_count, frames);
            return;
        }
        const wrapper::MarkAlways cell_busy(cell_->marker);
        PluginInstance<P>& instance = cell_->instance;
        (void)wrapper::apply_pending_state(*states_, instance);

        // Longer than reset prepared for: the scratch and the engine's buffers would
        // not hold it, so it gets silence (its events with it).
        if (frames > max_block_) {
            silence(outputs, output_count, frames);
            output_events_.clear();
            return;
        }

        if (sysex_pending_) {
            sysex_pending_ = false;
            // SysEx stored before the block's length was known.
            const std::uint32_t last = frames > 0 ? frames - 1 : 0;
            for (plarn::Event& e : input_events_) e.set_sample_offset(std::min(e.sample_offset(), last));
        } else {
            input_events_.clear();
        }
        for (std::uint32_t i = 0; i < event_count; ++i) push_host_event(events[i], frames);

        const std::uint32_t used_inputs = std::min(input_count, prepared_inputs_);
        const std::uint32_t used_outputs = std::min(output_count, prepared_outputs_);
        AudioBuffer view;
        if constexpr (std::is_same_v<T, float>) {
            buffer::marshal_f32_block(view, scratch_, inputs, outputs, used_inputs, used_outputs, frames, false);
        } else {
            view = view_f64(inputs, outputs, used_inputs, used_outputs, frames);
        }

        for (std::uint32_t i = 0; i < point_count; ++i) push_point(points[i], frames);
        input_events_.sort_by_offset();

        const TransportInfo info = transport_from_vst3(transport, sample_rate_);
        output_events_.clear();
        transport_->write(info);

        plarn::ProcessContext context{input_events_, scratch_events_, info,         output_events_,
                               param_infos_,  sample_rate_,    nullptr,      nullptr,
                               kMinSubBlock,  process_mode_of(process_mode)};
        (void)chunked_process::run_chunked(instance, *params_, view, context);

        if constexpr (std::is_same_v<T, float>) {
            for (std::uint32_t ch = 0; ch < used_outputs; ++ch) {
                float* host = outputs[ch];
                if (host == nullptr) continue;
                const std::span<const double> out = view.outputs[ch];
                const std::size_t copied = std::min<std::size_t>(frames, out.size());
                for (std::size_t i = 0; i < copied; ++i) host[i] = static_cast<float>(out[i]);
                std::fill(host + copied, host + frames, 0.0f);
            }
        }
        // Channels past what any layout declares carry nothing of ours.
        for (std::uint32_t ch = used_outputs; ch < output_count; ++ch) {
            if (outputs[ch] != nullptr) std::fill(outputs[ch], outputs[ch] + frames, T{0});
        }

        const std::uint32_t now = instance.logic.latency();
        if (latency_.exchange(now, std::memory_order_acq_rel) != now) plarn_vst3_request_restart(this, 8);
        tail_ = 0;
    }

    // Field order follows the instance record the wrapper core documents; nothing
    // reads it by offset.
    std::vector<ParamInfo> param_infos_;
    std::vector<RangeEntry> ranges_;
    std::vector<MidiBindingEntry> bindings_;
    std::array<std::atomic<double>, kMidiProxyPerPort> proxy_values_{};
    std::shared_ptr<wrapper::PluginCell<P>> cell_;
    std::shared_ptr<ParamSet> params_;
    std::shared_ptr<MeterStore> meters_;
    std::shared_ptr<SnapshotSlot> snapshot_;
    EditorFactory editor_factory_;
    std::shared_ptr<TransportCell> transport_;
    std::shared_ptr<wrapper::StateQueue> states_;
    std::shared_ptr<const Extensions> extensions_;
    std::uint64_t identity_hash_;
    double content_scale_ = 1.0;
    std::atomic<std::uint64_t> pending_host_size_{0};
    EventList input_events_;
    EventList output_events_;
    EventList scratch_events_;
    ScratchBuffers scratch_;
    std::vector<std::span<const double>> in_views_;
    std::vector<std::span<double>> out_views_;
    std::uint32_t prepared_inputs_ = 0;
    std::uint32_t prepared_outputs_ = 0;
    double sample_rate_ = 44100.0;
    std::uint64_t max_block_ = kInitialMaxBlock;
    NoteIdTable note_ids_;
    bool sysex_pending_ = false;
    bool prepared_ = false;
    wrapper::BusyMarker process_marker_;
    std::unique_ptr<Editor> editor_;
    wrapper::BusyMarker editor_marker_;
    bool editor_open_ = false;
    std::uint32_t min_sub_block_ = kMinSubBlock;
    std::atomic<std::uint32_t> latency_{0};
    std::uint32_t tail_ = 0;
    bool active_ = false;
};

}  // namespace plarn::vst3
