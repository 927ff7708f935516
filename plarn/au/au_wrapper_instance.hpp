#pragma once
// The export runtime's side of one Audio Unit instance: the plug-in it holds and
// the bodies behind the 34 slots of the callbacks table. The component layer owns
// it through an opaque pointer (create allocates it, destroy frees it) and reaches
// it only through the table, so it is generic over the plug-in type; each product
// names itself and its identity through an AuExport<P> specialisation.
//
// Threads: the host's main thread calls create, destroy, reset, the state, preset,
// editor, format, parse and migrate slots, and the editor's bridge closures run
// there; the render thread calls process and the output accessors; get_param,
// set_param and sysex_input come from either; the notifier thread touches the
// instance only through the component layer's notification functions. Nothing here
// keeps reset or destroy from overlapping process: hosts do not overlap them.
//
// Memory on the render thread: everything process needs is sized by create and
// reset (event lists, scratch audio, SysEx buffers circulating through a pool), so
// a block allocates nothing; the one exception is the engine's lookahead growth.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plarn/au/au_notify.hpp"
#include "plarn/au/au_records.hpp"
#include "plarn/au/factory_presets.hpp"
#include "plarn/au/param_notifier.hpp"
#include "plarn/core/buffer.hpp"
#include "plarn/core/chunked_process.hpp"
#include "plarn/core/editor.hpp"
#include "plarn/core/event_list.hpp"
#include "plarn/core/midi_convert.hpp"
#include "plarn/core/sysex_assembler.hpp"
#include "plarn/core/transport_cell.hpp"
#include "plarn/core/ump.hpp"
#include "plarn/plugin/plugin_identity.hpp"
#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/utils/preset_store.hpp"
#include "plarn/wrapper/busy_marker.hpp"
#include "plarn/wrapper/editor_closures.hpp"
#include "plarn/wrapper/failure_guard.hpp"
#include "plarn/wrapper/plugin_cell.hpp"
#include "plarn/wrapper/state_handover.hpp"
#include "plarn/wrapper/value_text.hpp"

namespace plarn::au {

// What a product tells the Audio Unit runtime about itself. Specialise with
//   static constexpr std::string_view type_name;   // in every panic line
//   static PluginIdentity identity();
template <class P>
struct AuExport;

template <class P>
concept AuProduct = PluginLogic64<P> && requires {
    { AuExport<P>::type_name } -> std::convertible_to<std::string_view>;
    { AuExport<P>::identity() } -> std::same_as<PluginIdentity>;
};

// [audio-thread] The TransportInfo of a host record: all zero without one or when
// it is not valid; the sample position saturates at the 64-bit limits (NaN gives
// 0), seconds need a positive rate, the time signature is clamped to 0..255.
TransportInfo transport_from_au(const AuTransport* record, double sample_rate) noexcept;

// [audio-thread] Zeroes `frames` samples of every non-null channel.
void zero_channels(float* const* outputs, std::uint32_t count, std::uint32_t frames) noexcept;

template <AuProduct P>
class AuWrapperInstance {
public:
    using ParamSet = typename P::ParamSet;
    using EditorFactory = std::function<std::unique_ptr<Editor>(std::shared_ptr<ParamSet>)>;

    // Room for a block's events: 256 MIDI events, 512 parameter events and 64 SysEx
    // messages from the component layer, with margin. A list never grows on the
    // render thread; what does not fit is dropped.
    static constexpr std::size_t kEventCapacity = 1024;
    static constexpr std::size_t kSysExSlots = 64;
    // Each pool buffer starts with this much room, so ordinary SysEx input never
    // allocates; a longer message grows its buffer once.
    static constexpr std::size_t kSysExReserve = 512;
    static constexpr std::uint32_t kMinSubBlock = 32;
    static constexpr std::uint64_t kMinMaxFrames = 1024;

    static constexpr std::string_view type_name() noexcept { return AuExport<P>::type_name; }

    // [main-thread] A new instance with its notifier running (absent when its thread
    // could not start). `notify` is the component layer's table unless a test
    // stands in for it. Throws what the plug-in's construction throws.
    static std::unique_ptr<AuWrapperInstance> create(const HostNotify* notify = &kComponentNotify) {
        std::unique_ptr<AuWrapperInstance> instance(new AuWrapperInstance(notify));
        instance->notifier_ = ParamNotifier::start(instance.get(), notify);
        return instance;
    }

    // [main-thread] The notifier goes first: it re-enters set_param through the host,
    // so it must have stopped before anything it could reach is torn down. The
    // editor goes before the plug-in, closing a window still open.
    ~AuWrapperInstance() {
        if (notifier_) notifier_->stop();
        notifier_.reset();
        editor_.reset();
        while (auto pending = pending_sysex_.try_pop()) {
        }
        while (auto free_buffer = sysex_pool_.try_pop()) {
        }
    }

    AuWrapperInstance(const AuWrapperInstance&) = delete;
    AuWrapperInstance& operator=(const AuWrapperInstance&) = delete;

    // ---- Processing ------------------------------------------------------------

    // [main-thread] Prepares for blocks of up to max(1024, max_frames) frames.
    void reset(std::uint32_t max_frames, double sample_rate) {
        const wrapper::MarkAlways busy(process_marker_);
        sample_rate_ = sample_rate;
        max_frames_ = std::max<std::uint64_t>(kMinMaxFrames, max_frames);
        std::uint64_t inputs = 0;
        std::uint64_t outputs = 0;
        const std::vector<BusLayout> layouts = P::bus_layouts();
        for (const BusLayout& layout : layouts) {
            inputs = std::max(inputs, layout.input_channels());
            outputs = std::max(outputs, layout.output_channels());
        }
        if (layouts.empty()) inputs = outputs = 2;
        buffer::prepare_scratch(scratch_, static_cast<std::size_t>(inputs), static_cast<std::size_t>(outputs),
                                static_cast<std::size_t>(max_frames_));
        prepared_inputs_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(inputs, 0xFFFFFFFFu));
        prepared_outputs_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(outputs, 0xFFFFFFFFu));
        {
            const wrapper::MarkAlways cell_busy(cell_->marker);
            cell_->instance.reset(ResetInfo{sample_rate, max_frames_, process_mode()});
            latency_.store(cell_->instance.logic.latency(), std::memory_order_release);
        }
        prepared_ = true;
    }

    // [audio-thread] One host block. Null channel or event arrays count as empty;
    // counts beyond what reset prepared are clamped (the extra host outputs are
    // zeroed), so the block never allocates.
    void process(const float* const* inputs, float* const* outputs, std::uint32_t input_count,
                 std::uint32_t output_count, std::uint32_t frames, const AuMidiEvent* midi, std::uint32_t midi_count,
                 const UmpInputEvent* ump, std::uint32_t ump_count, const AuParamEvent* param_events,
                 std::uint32_t param_event_count, const AuTransport* transport) noexcept {
        const wrapper::MarkAlways busy(process_marker_);
        if (inputs == nullptr) input_count = 0;
        if (outputs == nullptr) output_count = 0;
        if (midi == nullptr) midi_count = 0;
        if (ump == nullptr) ump_count = 0;
        if (param_events == nullptr) param_event_count = 0;
        try {
            process_block(inputs, outputs, input_count, output_count, frames, midi, midi_count, ump, ump_count,
                          param_events, param_event_count, transport);
        } catch (...) {
            wrapper::print_panic(wrapper::kLabelAuUpper, "process()", type_name(),
                                 wrapper::failure_text(std::current_exception()));
            zero_channels(outputs, output_count, frames);
        }
    }

    // ---- Output accessors (render thread, after process) -----------------------

    std::uint32_t midi_output_count() noexcept {
        const wrapper::MarkAlways busy(process_marker_);
        std::uint32_t count = 0;
        for (const Event& event : output_events_) {
            if (event_to_midi1_message(event)) ++count;
        }
        return count;
    }

    void midi_output_get(std::uint32_t index, AuMidiOutput* out) noexcept {
        const wrapper::MarkAlways busy(process_marker_);
        if (out == nullptr) return;
        std::uint32_t seen = 0;
        for (const Event& event : output_events_) {
            const auto message = event_to_midi1_message(event);
            if (!message) continue;
            if (seen++ != index) continue;
            *out = AuMidiOutput{message->sample_offset, message->status, message->data1, message->data2, 0};
            return;
        }
    }

    std::uint32_t sysex_output_count() noexcept {
        const wrapper::MarkAlways busy(process_marker_);
        std::uint32_t count = 0;
        for (const Event& event : output_events_) {
            if (event.kind() == EventKind::SysEx) ++count;
        }
        return count;
    }

    void sysex_output_get(std::uint32_t index, std::uint32_t* sample_offset, const std::uint8_t** data,
                          std::uint32_t* length) noexcept {
        const wrapper::MarkAlways busy(process_marker_);
        std::uint32_t seen = 0;
        for (const Event& event : output_events_) {
            if (event.kind() != EventKind::SysEx || seen++ != index) continue;
            std::span<const std::uint8_t> bytes;
            try {
                if (auto payload = output_events_.sysex_payload(event)) bytes = *payload;
            } catch (...) {
                return;
            }
            if (sample_offset != nullptr) *sample_offset = event.sample_offset();
            if (data != nullptr) *data = bytes.data();
            if (length != nullptr) *length = static_cast<std::uint32_t>(bytes.size());
            return;
        }
    }

    std::uint32_t ump_output_count(std::int32_t protocol) noexcept {
        const wrapper::MarkAlways busy(process_marker_);
        const MidiProtocol p = protocol_of(protocol);
        std::size_t count = 0;
        for (const Event& event : output_events_) count += ump_packet_count(event, p);
        return static_cast<std::uint32_t>(std::min<std::size_t>(count, 0xFFFFFFFFu));
    }

    void ump_output_get(std::int32_t protocol, std::uint32_t index, UmpOutputPacket* out) noexcept {
        const wrapper::MarkAlways busy(process_marker_);
        if (out == nullptr) return;
        const MidiProtocol p = protocol_of(protocol);
        const std::uint8_t flag = p == MidiProtocol::Midi1 ? 1 : 0;
        if (cursor_.protocol != flag || index < cursor_.first_packet) cursor_ = UmpCursor{0, 0, flag};
        std::uint64_t first = cursor_.first_packet;
        for (std::size_t e = static_cast<std::size_t>(cursor_.event_index); e < output_events_.size(); ++e) {
            const Event& event = output_events_[e];
            const std::size_t packets = ump_packet_count(event, p);
            if (index < first + packets) {
                cursor_.first_packet = first;
                cursor_.event_index = e;
                write_packet(event, p, static_cast<std::size_t>(index - first), out);
                return;
            }
            first += packets;
        }
    }

    // ---- Parameters --------------------------------------------------------------

    // [any-thread]
    double get_param(std::uint32_t id) const noexcept { return wrapper::plain_or_zero(*params_, id); }
    // [any-thread]
    void set_param(std::uint32_t id, double plain) noexcept { params_->set_plain(id, plain); }

    // [main-thread]
    std::uint32_t format_value(std::uint32_t id, double plain, char* buffer, std::uint32_t capacity) {
        return wrapper::format_value_into(*params_, id, plain, buffer, capacity);
    }

    // [main-thread]
    bool parse_value(std::uint32_t id, const char* text, double* out) {
        return wrapper::parse_value_into(*params_, id, text, out);
    }

    // ---- State -------------------------------------------------------------------

    // [main-thread] The envelope in a buffer from the system allocator, freed through
    // free_state; both outputs null and 0 when it fails. Null out-pointers: nothing.
    void save_state(std::uint8_t** data, std::uint32_t* length) {
        if (data == nullptr || length == nullptr) return;
        *data = nullptr;
        *length = 0;
        const std::vector<std::uint8_t> bytes = wrapper::save_state_envelope(*params_, *snapshot_, identity_hash_);
        if (bytes.size() > 0xFFFFFFFFu) return;
        auto* buffer = static_cast<std::uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
        if (buffer == nullptr) return;
        std::memcpy(buffer, bytes.data(), bytes.size());
        *data = buffer;
        *length = static_cast<std::uint32_t>(bytes.size());
    }

    // [main-thread] Values now, the parsed state to the audio thread's next block.
    // A rejected blob changes nothing.
    void load_state(const std::uint8_t* data, std::uint32_t length) {
        if (data == nullptr || length == 0) return;
        auto parsed = wrapper::read_state_envelope(std::span<const std::uint8_t>(data, length), identity_hash_);
        if (!parsed) return;
        hand_over(std::move(*parsed));
    }

    // [main-thread] Entry `index` of the factory list, loaded as load_state loads a
    // blob; false for an index past the list or a file that does not read as this
    // plug-in's preset.
    bool factory_preset_load(std::uint32_t index) {
        const auto& list = factory_presets(AuExport<P>::identity());
        if (index >= list.size()) return false;
        auto parsed = presets::load_preset_file(list[index].path, identity_hash_);
        if (!parsed) return false;
        hand_over(std::move(*parsed));
        return true;
    }

    // [main-thread]
    static std::uint32_t factory_preset_count() {
        return static_cast<std::uint32_t>(factory_presets(AuExport<P>::identity()).size());
    }

    // [main-thread] Valid for the process; null past the list.
    static const char* factory_preset_name(std::uint32_t index) {
        const auto& list = factory_presets(AuExport<P>::identity());
        return index < list.size() ? list[index].display_name.c_str() : nullptr;
    }

    // [any-thread] Queued for the next block; dropped when no pool buffer is free or
    // 64 messages already wait.
    void sysex_input(std::uint32_t sample_offset, const std::uint8_t* data, std::uint32_t length) {
        if (data == nullptr || length == 0) return;
        auto taken = sysex_pool_.try_pop();
        if (!taken) return;
        std::unique_ptr<PendingSysEx> buffer = std::move(*taken);
        buffer->bytes.assign(data, data + length);
        buffer->sample_offset = sample_offset;
        if (auto refused = pending_sysex_.try_push(std::move(buffer))) recycle(std::move(*refused));
    }

    // [main-thread] This product keeps no legacy state keys.
    std::uint32_t migrate_key_count() const noexcept { return static_cast<std::uint32_t>(migrate_keys_.size()); }
    const char* migrate_key(std::uint32_t index) const noexcept {
        return index < migrate_keys_.size() ? migrate_keys_[index].c_str() : nullptr;
    }
    // [main-thread] The framework's legacy-state hook answers no for every key.
    bool migrate_state(const char* key, const std::uint8_t* data, std::uint32_t length) const noexcept {
        if (key == nullptr || data == nullptr || length == 0) return false;
        return false;
    }

    // [any-thread]
    std::uint32_t latency() const noexcept { return latency_.load(std::memory_order_acquire); }
    std::uint32_t tail() const noexcept { return tail_; }
    // [main-thread] 1 and 2 kept, anything else real time.
    void set_render_mode(std::uint32_t mode) noexcept {
        render_mode_.store(mode == 1 || mode == 2 ? static_cast<std::uint8_t>(mode) : 0, std::memory_order_release);
    }

    // ---- Editor (main thread) ----------------------------------------------------

    // Builds the editor on first call; answers whether one exists.
    bool gui_has_editor() {
        const wrapper::MarkAlways busy(editor_marker_);
        ensure_editor();
        return editor_ != nullptr;
    }

    // Re-entered (the editor calling back from inside an editor operation): only a
    // stored pending size is reported. Otherwise the pending size is applied first.
    void gui_get_size(std::uint32_t* width, std::uint32_t* height) {
        const wrapper::MarkIfFree mark(editor_marker_);
        if (!mark.taken()) {
            const std::uint64_t pending = pending_editor_size_.load(std::memory_order_acquire);
            if (pending != 0) write_size(width, height, pending >> 32, pending & 0xFFFFFFFFu);
            return;
        }
        ensure_editor();
        const std::uint64_t pending = pending_editor_size_.exchange(0, std::memory_order_acq_rel);
        if (pending != 0 && editor_) (void)editor_->set_size(pending >> 32, pending & 0xFFFFFFFFu);
        if (!editor_) return;
        const EditorSize size = editor_->size();
        write_size(width, height, size.width, size.height);
    }

    // Opens the built editor in the host's view (builds none). An editor that is
    // already open is closed first, so the old window's timer and renderer stop.
    void gui_open(AuParentView parent) {
        const wrapper::MarkAlways busy(editor_marker_);
        if (!editor_) return;
        if (editor_open_) {
            editor_->close();
            editor_open_ = false;
        }
        PluginContext context = PluginContext::from_closures(editor_callbacks(), params_);
        context.extensions = extensions_;
        editor_->open(NativeParentView{parent}, std::move(context));
        editor_open_ = true;
    }

    void gui_close() {
        const wrapper::MarkAlways busy(editor_marker_);
        if (!editor_) return;
        editor_->close();
        editor_open_ = false;
    }

    bool gui_can_resize() {
        const wrapper::MarkAlways busy(editor_marker_);
        return editor_ ? editor_->can_resize() : false;
    }

    // Dropped while another editor operation runs, or for a zero side.
    void gui_set_size(std::uint32_t width, std::uint32_t height) {
        if (width == 0 || height == 0) return;
        const wrapper::MarkIfFree mark(editor_marker_);
        if (!mark.taken()) return;
        if (!editor_ || !editor_->can_resize()) return;
        const EditorSize fitted =
            editor::fit_size(width, height, editor_->min_size(), editor_->max_size(), editor_->aspect_ratio());
        (void)editor_->set_size(fitted.width, fitted.height);
    }

    // ---- For tests and benchmarks ------------------------------------------------

    wrapper::PluginCell<P>& cell() noexcept { return *cell_; }
    const std::shared_ptr<ParamSet>& params() const noexcept { return params_; }
    ParamNotifier* notifier() noexcept { return notifier_.get(); }
    const EventList& output_events() const noexcept { return output_events_; }
    std::uint64_t max_frames() const noexcept { return max_frames_; }
    bool prepared() const noexcept { return prepared_; }
    const wrapper::BusyMarker& editor_marker() const noexcept { return editor_marker_; }
    bool state_waiting() const noexcept { return !states_->empty(); }
    std::uint8_t render_mode() const noexcept { return render_mode_.load(std::memory_order_acquire); }
    void set_editor_factory(EditorFactory factory) { editor_factory_ = std::move(factory); }
    Editor* editor() noexcept { return editor_.get(); }

private:
    struct PendingSysEx {
        std::vector<std::uint8_t> bytes;
        std::uint32_t sample_offset = 0;
    };
    using SysExQueue = BoundedQueue<std::unique_ptr<PendingSysEx>>;

    struct UmpCursor {
        std::uint64_t first_packet = 0;
        std::uint64_t event_index = 0;
        std::uint8_t protocol = 1;
    };

    explicit AuWrapperInstance(const HostNotify* notify)
        : pending_sysex_(kSysExSlots),
          sysex_pool_(kSysExSlots),
          input_events_(kEventCapacity),
          output_events_(kEventCapacity),
          scratch_events_(kEventCapacity),
          scratch_(buffer::new_scratch()),
          cell_(wrapper::PluginCell<P>::create()),
          params_(cell_->instance.params),
          meters_(cell_->instance.meters),
          snapshot_(cell_->instance.snapshot_slot),
          extensions_(cell_->instance.extensions),
          transport_(std::make_shared<TransportCell>()),
          states_(std::make_shared<wrapper::StateQueue>()),
          param_infos_(params_->param_infos()),
          identity_hash_(AuExport<P>::identity().plugin_id()),
          notify_(notify),
          editor_factory_([](std::shared_ptr<ParamSet> set) { return P::editor(set); }) {
        for (std::size_t i = 0; i < kSysExSlots; ++i) {
            auto buffer = std::make_unique<PendingSysEx>();
            buffer->bytes.reserve(kSysExReserve);
            (void)sysex_pool_.try_push(std::move(buffer));
        }
        latency_.store(cell_->instance.logic.latency(), std::memory_order_release);
    }

    ProcessMode process_mode() const noexcept {
        switch (render_mode_.load(std::memory_order_acquire)) {
            case 1: return ProcessMode::Prefetch;
            case 2: return ProcessMode::Offline;
            default: return ProcessMode::Realtime;
        }
    }

    static MidiProtocol protocol_of(std::int32_t protocol) noexcept {
        return protocol == 1 ? MidiProtocol::Midi1 : MidiProtocol::Midi2;
    }

    static void write_size(std::uint32_t* width, std::uint32_t* height, std::uint64_t w, std::uint64_t h) noexcept {
        if (width != nullptr) *width = static_cast<std::uint32_t>(w);
        if (height != nullptr) *height = static_cast<std::uint32_t>(h);
    }

    void write_packet(const Event& event, MidiProtocol protocol, std::size_t chunk, UmpOutputPacket* out) noexcept {
        UmpOutputPacket packet{};
        packet.sample_offset = event.sample_offset();
        if (event.kind() == EventKind::SysEx) {
            std::span<const std::uint8_t> bytes;
            try {
                if (auto payload = output_events_.sysex_payload(event)) bytes = *payload;
            } catch (...) {
                return;
            }
            const auto words = ump::pack_sysex7(0, bytes, chunk);
            if (!words) return;
            packet.word_count = 2;
            packet.words[0] = (*words)[0];
            packet.words[1] = (*words)[1];
        } else {
            const auto ump_packet = event_to_ump(event, protocol);
            if (!ump_packet) return;
            packet.word_count = ump_packet->word_count;
            for (std::size_t i = 0; i < 4; ++i) packet.words[i] = ump_packet->words[i];
        }
        *out = packet;
    }

    void recycle(std::unique_ptr<PendingSysEx> buffer) noexcept {
        // A buffer the full pool refuses is freed with the refused value.
        (void)sysex_pool_.try_push(std::move(buffer));
    }

    void ensure_editor() {
        if (!editor_) editor_ = editor_factory_(params_);
    }

    void hand_over(wrapper::ParsedState parsed) {
        wrapper::apply_values(*params_, parsed);
        states_->push(std::move(parsed));
        const wrapper::MarkAlways busy(editor_marker_);
        if (editor_) editor_->state_changed();
    }

    ClosureCallbacks editor_callbacks() {
        ClosureCallbacks callbacks;
        wrapper::fill_shared_closures(callbacks,
                                      wrapper::EditorShares{params_, meters_, snapshot_, transport_, states_});
        void* self = this;
        const HostNotify* notify = notify_;
        callbacks.begin_edit = [self, notify](std::uint32_t id) { notify->begin_gesture(self, id); };
        callbacks.set_param = [self, notify, params = params_](std::uint32_t id, double normalized) {
            params->set_normalized(id, normalized);
            notify->param_value(self, id, static_cast<float>(wrapper::plain_or_zero(*params, id)));
        };
        callbacks.end_edit = [self, notify](std::uint32_t id) { notify->end_gesture(self, id); };
        callbacks.request_resize = [this](std::uint32_t width, std::uint32_t height) {
            if (width == 0 || height == 0) return false;
            const wrapper::MarkIfFree mark(editor_marker_);
            if (!mark.taken()) {
                pending_editor_size_.store(static_cast<std::uint64_t>(width) << 32 | height,
                                           std::memory_order_release);
                return true;
            }
            return editor_ ? editor_->set_size(width, height) : false;
        };
        return callbacks;
    }

    void reset_cursor() noexcept { cursor_ = UmpCursor{0, 0, 1}; }

    void recycle_pending() noexcept {
        while (auto pending = pending_sysex_.try_pop()) recycle(std::move(*pending));
    }

    void process_block(const float* const* inputs, float* const* outputs, std::uint32_t input_count,
                       std::uint32_t output_count, std::uint32_t frames, const AuMidiEvent* midi,
                       std::uint32_t midi_count, const UmpInputEvent* ump, std::uint32_t ump_count,
                       const AuParamEvent* param_events, std::uint32_t param_event_count,
                       const AuTransport* transport) {
        if (!prepared_) {
            zero_channels(outputs, output_count, frames);
            input_events_.clear();
            output_events_.clear();
            reset_cursor();
            recycle_pending();
            return;
        }
        const std::shared_ptr<wrapper::PluginCell<P>>& cell = cell_;
        const wrapper::MarkAlways cell_busy(cell->marker);
        PluginInstance<P>& instance = cell->instance;
        (void)wrapper::apply_pending_state(*states_, instance);

        input_events_.clear();
        while (auto pending = pending_sysex_.try_pop()) {
            std::unique_ptr<PendingSysEx> buffer = std::move(*pending);
            (void)input_events_.push_sysex(buffer->sample_offset, buffer->bytes);
            recycle(std::move(buffer));
        }
        for (std::uint32_t i = 0; i < midi_count; ++i) {
            const AuMidiEvent& m = midi[i];
            if (m.status < 0x80 || m.status > 0xEF) continue;
            (void)push_midi1_message(input_events_, m.sample_offset, m.status, m.data1, m.data2);
        }
        assembler_.reset();
        for (std::uint32_t i = 0; i < ump_count; ++i) {
            (void)push_ump_packet(input_events_, assembler_, ump[i].sample_offset,
                                  std::span<const std::uint32_t>(ump[i].words, 4));
        }
        // A change at or past the block's end takes effect at its last frame rather
        // than being lost with the block.
        const std::uint32_t last_frame = frames > 0 ? frames - 1 : 0;
        for (std::uint32_t i = 0; i < param_event_count; ++i) {
            const AuParamEvent& p = param_events[i];
            (void)input_events_.push(Event::param_change(ParamChangeData{static_cast<double>(p.value), p.id},
                                                         std::min(p.sample_offset, last_frame)));
        }
        input_events_.sort_by_offset();

        if (frames > max_frames_) {
            zero_channels(outputs, output_count, frames);
            input_events_.clear();
            output_events_.clear();
            reset_cursor();
            return;
        }

        const std::uint32_t used_inputs = std::min(input_count, prepared_inputs_);
        const std::uint32_t used_outputs = std::min(output_count, prepared_outputs_);
        AudioBuffer view;
        buffer::marshal_f32_block(view, scratch_, inputs, outputs, used_inputs, used_outputs, frames, false);

        const TransportInfo info = transport_from_au(transport, sample_rate_);
        output_events_.clear();
        reset_cursor();
        transport_->write(info);

        ProcessContext context{input_events_, scratch_events_, info,    output_events_, param_infos_,
                               sample_rate_,  nullptr,         nullptr, kMinSubBlock,   process_mode()};
        (void)chunked_process::run_chunked(instance, *params_, view, context);

        for (std::uint32_t ch = 0; ch < output_count; ++ch) {
            float* host = outputs[ch];
            if (host == nullptr) continue;
            std::size_t copied = 0;
            if (ch < used_outputs) {
                const std::span<const double> out = view.outputs[ch];
                copied = std::min<std::size_t>(frames, out.size());
                for (std::size_t i = 0; i < copied; ++i) host[i] = static_cast<float>(out[i]);
            }
            for (std::size_t i = copied; i < frames; ++i) host[i] = 0.0f;
        }

        // The latency is marked before the changes are queued and one wake covers
        // both, so the host hears of a new latency before that block's changes.
        const std::uint32_t now = instance.logic.latency();
        const std::uint32_t before = latency_.exchange(now, std::memory_order_acq_rel);
        if (notifier_) {
            bool wake = before != now && notifier_->mark_latency();
            for (const Event& event : output_events_) {
                if (event.kind() != EventKind::ParamChange) continue;
                const ParamChangeData change = event.param_change_data();
                wake = notifier_->push(change.id, static_cast<float>(change.value)) || wake;
            }
            if (wake) notifier_->wake();
        }
        tail_ = 0;
    }

    // Nothing outside reads these by offset: the component layer holds only the
    // opaque pointer.
    SysExQueue pending_sysex_;
    SysExQueue sysex_pool_;
    std::unique_ptr<Editor> editor_;
    bool editor_open_ = false;
    wrapper::BusyMarker editor_marker_;
    EventList input_events_;
    EventList output_events_;
    EventList scratch_events_;
    SysExAssembler assembler_;
    ScratchBuffers scratch_;
    std::uint32_t prepared_inputs_ = 0;
    std::uint32_t prepared_outputs_ = 0;
    UmpCursor cursor_;
    double sample_rate_ = 44100.0;
    std::uint64_t max_frames_ = 8192;
    bool prepared_ = false;
    wrapper::BusyMarker process_marker_;
    std::shared_ptr<wrapper::PluginCell<P>> cell_;
    std::shared_ptr<ParamSet> params_;
    std::shared_ptr<MeterStore> meters_;
    std::shared_ptr<SnapshotSlot> snapshot_;
    std::shared_ptr<const Extensions> extensions_;
    std::shared_ptr<TransportCell> transport_;
    std::shared_ptr<wrapper::StateQueue> states_;
    std::vector<ParamInfo> param_infos_;
    std::vector<std::string> migrate_keys_;
    std::uint64_t identity_hash_;
    const HostNotify* notify_;
    EditorFactory editor_factory_;
    std::atomic<std::uint64_t> pending_editor_size_{0};
    std::atomic<std::uint32_t> latency_{0};
    std::uint32_t tail_ = 0;
    std::atomic<std::uint8_t> render_mode_{0};
    // Last: started after everything it can reach exists, stopped first.
    std::unique_ptr<ParamNotifier> notifier_;
};

}  // namespace plarn::au
