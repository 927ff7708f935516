/*
 * Vst3Slots<P> supplies static functions, and make_callbacks collects their addresses into one
 * table. A handle's life starts in create, which gives up ownership of a new instance as a void
 * pointer, and ends in destroy, which deletes it; the calls between pass that same pointer.
 * Instance slots check for null first, then either call the method directly or go through guard or
 * guard_void. The layout slots and cc_mapping use no instance and catch on their own, and the
 * layout slots share one list kept per product. A buffer handed out by save_state is released
 * through free_state.
 */
#pragma once
// The 40 slots of the callbacks table over Vst3Instance<P>. Each slot is a plain
// C-callable function: it turns the opaque handle back into the instance and runs
// the body under the failure guard its operation name gives, so no exception
// reaches the interface layer. Slots without a name run bodies that cannot fail. A
// null handle gives every slot its neutral answer.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "plarn/vst3/vst3_instance.hpp"
#include "plarn/vst3/vst3_records.hpp"
#include "plarn/wrapper/failure_guard.hpp"
#include "plarn/wrapper/registration.hpp"

namespace plarn::vst3 {

// [main-thread] A copy of the process-wide parameter-info table, or, when that
// table is empty, the infos of a freshly built parameter set.
template <Vst3Product P>
std::vector<ParamInfo> param_infos_snapshot() {
    std::vector<ParamInfo> infos = wrapper::param_infos_init<P>();
    // The temporary parameter set dies at the end of this statement. Its infos are assigned into
    // the local vector first, so the returned vector does not need the set to stay alive.
    if (infos.empty()) infos = std::make_shared<typename P::ParamSet>()->param_infos();
    return infos;
}

// [any-thread] Slot 32: the parameter a host's MIDI controller drives. Numbers
// 0-127 ask for a control-change binding, 128 channel pressure, 129 pitch bend, 130
// program change; a channel of 256 or more (a negative one too) counts as 0. A bound
// parameter (with no channel, or this one) wins; otherwise the registered proxy of
// bus 0, channels 0-15, controllers 0-129.
template <Vst3Product P>
bool midi_cc_mapping(std::int32_t bus, std::int16_t channel, std::int16_t controller, std::uint32_t* id) noexcept {
    // Without a place for the answer nothing is looked up. The false returns further down leave
    // *id as the caller had it.
    if (id == nullptr) return false;
    // Going through unsigned lets one comparison refuse both ends: -1 becomes 65535 and fails the
    // limit of 130 just as 131 does.
    const auto number = static_cast<std::uint16_t>(controller);
    if (number > 130) return false;
    const auto raw_channel = static_cast<std::uint16_t>(channel);
    // A channel of -1 becomes 65535 and so counts as 0, while 20 stays 20: it can still match a
    // binding that names no channel, but the proxy range below refuses it.
    const std::uint32_t ch = raw_channel < 256 ? raw_channel : 0;
    // Taking the snapshot allocates and can throw, and an exception leaving a noexcept function
    // would end the process.
    try {
        // The first match in table order wins, so of two parameters with the same binding the
        // earlier one answers. The bus is not compared here, so a binding answers for any bus
        // number.
        for (const ParamInfo& info : param_infos_snapshot<P>()) {
            if (!info.midi_binding) continue;
            const MidiBinding& b = *info.midi_binding;
            bool kind_matches = false;
            switch (b.kind) {
                // The test for below 128 keeps a control-change binding from claiming the special
                // numbers 128 to 130, whatever controller it stores.
                case MidiBindingKind::ControlChange: kind_matches = number < 128 && b.controller == number; break;
                case MidiBindingKind::ChannelPressure: kind_matches = number == 128; break;
                case MidiBindingKind::PitchBend: kind_matches = number == 129; break;
                case MidiBindingKind::ProgramChange: kind_matches = number == 130; break;
            }
            if (!kind_matches) continue;
            if (info.midi_channel && *info.midi_channel != ch) continue;
            *id = info.id;
            return true;
        }
    } catch (...) {
        // Out of memory copying the table: only the proxies can answer.
    }
    // Reached when no binding matched or the table could not be copied. Number 130 passed the
    // first limit but fails this one, so program change is answered by a binding or not at all.
    // Bus 0, channel 2, controller 7 gets the proxy id for (0, 2, 7).
    if (bus != 0 || ch >= 16 || number >= kMidiProxyControllers) return false;
    *id = midi_proxy_param_id(0, ch, number);
    return true;
}

// Static members only, because the table needs plain function pointers and a non-static member
// function has no such address. The instance therefore arrives as the first argument of the slots
// that need one.
template <Vst3Product P>
struct Vst3Slots {
    using Instance = Vst3Instance<P>;

    // The cast is valid only for a pointer that create returned for the same P, since create
    // converts from exactly Instance* to void*. It does not test for null; callers do that before
    // using the result.
    static Instance* self(void* instance) noexcept { return static_cast<Instance*>(instance); }

    // Callers spell out R because the neutral value alone would deduce the wrong type: nullptr
    // would not give void*, and a literal 0 would give int instead of uint32_t. The neutral value
    // is what the slot answers when the body fails.
    template <class R, class Body>
    static R guard(std::string_view operation, R neutral, Body&& body) noexcept {
        return wrapper::guarded(wrapper::kLabelVst3, operation, Instance::type_name(), neutral,
                                std::forward<Body>(body));
    }
    template <class Body>
    static void guard_void(std::string_view operation, Body&& body) noexcept {
        wrapper::guarded_void(wrapper::kLabelVst3, operation, Instance::type_name(), std::forward<Body>(body));
    }

    // The function-local static is built on first use, and the language makes concurrent first
    // calls wait for one initialisation. If bus_layouts throws, nothing is kept and the next call
    // tries again, so callers must be ready to catch each time. The reference stays valid after
    // the call, which lets the lookups work without copying.
    static const std::vector<BusLayout>& layouts() {
        static const std::vector<BusLayout> kept = P::bus_layouts();
        return kept;
    }

    // release() detaches the instance from its owning pointer, so from here on the handle is the
    // sole owner and must reach destroy once. A failed construction answers null, which the other
    // slots accept.
    static void* create() noexcept {
        return guard<void*>("create", nullptr, [] { return static_cast<void*>(Instance::create().release()); });
    }
    // The handle is dangling after this call. Deleting inside the guard covers whatever the
    // instance's teardown runs.
    static void destroy(void* instance) noexcept {
        if (instance == nullptr) return;
        guard_void("destroy", [&] { delete self(instance); });
    }
    static void reset(void* instance, std::uint32_t max_block, std::int32_t mode, double rate) noexcept {
        if (instance == nullptr) return;
        guard_void("reset", [&] { self(instance)->reset(max_block, mode, rate); });
    }
    // One body serves both sample formats, instantiated for float and double in make_callbacks. It
    // has no failure guard, so an exception from the instance's process would end the process
    // through noexcept.
    template <class T>
    static bool process(void* instance, const T* const* inputs, T* const* outputs, std::uint32_t input_count,
                        std::uint32_t output_count, std::uint32_t frames, const Vst3MidiEvent* events,
                        std::uint32_t event_count, const Vst3Transport* transport, const ParamPoint* points,
                        std::uint32_t point_count, std::int32_t mode) noexcept {
        if (instance == nullptr) {
            // Without an instance the outputs are still cleared for the requested frames, so the
            // host does not play what was left in its buffers. The count is capped at
            // kMaxChannels, and a null outputs array becomes zero channels so that it is not
            // indexed.
            zero_channels(outputs, outputs != nullptr ? std::min(output_count, kMaxChannels) : 0, frames);
            return false;
        }
        return self(instance)->process(inputs, outputs, input_count, output_count, frames, events, event_count,
                                       transport, points, point_count, mode);
    }
    static std::uint32_t param_count(void* instance) noexcept {
        return instance != nullptr ? self(instance)->param_count() : 0;
    }
    static double get_param(void* instance, std::uint32_t id) noexcept {
        return instance != nullptr ? self(instance)->get_param(id) : 0.0;
    }
    static void set_param(void* instance, std::uint32_t id, double plain) noexcept {
        if (instance != nullptr) self(instance)->set_param(id, plain);
    }
    // With no instance there is no range to convert with, so the value passes through unchanged:
    // 0.25 comes back as 0.25. normalized_to_plain does the same, which keeps the pair consistent
    // as a round trip.
    static double plain_to_normalized(void* instance, std::uint32_t id, double v) noexcept {
        return instance != nullptr ? self(instance)->plain_to_normalized(id, v) : v;
    }
    static double normalized_to_plain(void* instance, std::uint32_t id, double v) noexcept {
        return instance != nullptr ? self(instance)->normalized_to_plain(id, v) : v;
    }
    // The answer 0 stands for a null handle and for a body that failed; with a null handle the
    // buffer is not written, so it should be read only after a non-zero answer.
    static std::uint32_t format_value(void* instance, std::uint32_t id, char* buffer, std::uint32_t capacity,
                                      double plain) noexcept {
        if (instance == nullptr) return 0;
        return guard<std::uint32_t>("format_value", 0,
                                    [&] { return self(instance)->format_value(id, buffer, capacity, plain); });
    }
    static bool parse_value(void* instance, std::uint32_t id, const char* text, double* plain) noexcept {
        if (instance == nullptr) return false;
        return guard<bool>("parse_value", false, [&] { return self(instance)->parse_value(id, text, plain); });
    }
    static void save_state(void* instance, std::uint8_t** data, std::uint32_t* length) noexcept {
        // Both results are cleared before anything can return or fail. With a null handle, or a
        // failure before the body writes them, the caller sees a null pointer and length 0 instead
        // of its own uninitialised variables.
        if (data != nullptr) *data = nullptr;
        if (length != nullptr) *length = 0;
        if (instance == nullptr) return;
        guard_void("save_state", [&] { self(instance)->save_state(data, length); });
    }
    static bool load_state(void* instance, const std::uint8_t* data, std::uint32_t length) noexcept {
        if (instance == nullptr) return false;
        return guard<bool>("load_state", false, [&] { return self(instance)->load_state(data, length); });
    }
    // Uses std::free, so the buffer must come from the malloc family; memory from new[] would be
    // undefined here. Null is a no-op, and no handle is needed to release a buffer.
    static void free_state(std::uint8_t* data) noexcept { std::free(data); }
    static std::uint32_t latency(void* instance) noexcept {
        return instance != nullptr ? self(instance)->latency() : 0;
    }
    static std::uint32_t tail(void* instance) noexcept { return instance != nullptr ? self(instance)->tail() : 0; }
    static std::uint32_t midi_output_count(void* instance) noexcept {
        return instance != nullptr ? self(instance)->midi_output_count() : 0;
    }
    // A null handle leaves *out unwritten. The matching count slot answers 0 in that case, so a
    // loop bounded by the count does not get here; the sysex, note-expression and parameter
    // outputs pair up in the same way.
    static void midi_output_get(void* instance, std::uint32_t index, Vst3MidiEvent* out) noexcept {
        if (instance != nullptr) self(instance)->midi_output_get(index, out);
    }
    static void sysex_input(void* instance, std::int32_t offset, std::uint8_t bus, const std::uint8_t* data,
                            std::uint32_t length) noexcept {
        if (instance != nullptr) self(instance)->sysex_input(offset, bus, data, length);
    }
    static std::uint32_t sysex_output_count(void* instance) noexcept {
        return instance != nullptr ? self(instance)->sysex_output_count() : 0;
    }
    static void sysex_output_get(void* instance, std::uint32_t index, std::int32_t* offset, std::uint8_t* bus,
                                 const std::uint8_t** data, std::uint32_t* length) noexcept {
        if (instance != nullptr) self(instance)->sysex_output_get(index, offset, bus, data, length);
    }
    static std::uint32_t note_expression_output_count(void* instance) noexcept {
        return instance != nullptr ? self(instance)->note_expression_output_count() : 0;
    }
    static void note_expression_output_get(void* instance, std::uint32_t index, std::uint32_t* type,
                                           std::int32_t* note_id, std::int32_t* offset, double* value,
                                           std::uint8_t* bus) noexcept {
        if (instance != nullptr) self(instance)->note_expression_output_get(index, type, note_id, offset, value, bus);
    }
    // The handle is ignored because the mapping depends on the product's parameters alone, so it
    // can be asked with a null handle.
    static bool cc_mapping(void*, std::int32_t bus, std::int16_t channel, std::int16_t controller,
                           std::uint32_t* id) noexcept {
        return midi_cc_mapping<P>(bus, channel, controller, id);
    }
    static std::uint32_t param_output_count(void* instance) noexcept {
        return instance != nullptr ? self(instance)->param_output_count() : 0;
    }
    static void param_output_get(void* instance, std::uint32_t index, std::uint32_t* id, std::int32_t* offset,
                                 double* value) noexcept {
        if (instance != nullptr) self(instance)->param_output_get(index, id, offset, value);
    }
    static void set_active(void* instance, bool active) noexcept {
        if (instance == nullptr) return;
        guard_void("set_active", [&] { self(instance)->set_active(active); });
    }
    // The layout slots read the product's list once; a list that fails to build
    // answers as an empty one.
    static std::int32_t find(std::uint32_t input_total, std::uint32_t output_total) noexcept {
        try {
            return find_layout(layouts(), input_total, output_total);
        } catch (...) {
            // -1 cannot be a position in the list, whereas 0 could be taken for the first layout.
            return -1;
        }
    }
    static std::uint32_t channel_count(std::int32_t layout, bool output, std::uint32_t bus) noexcept {
        try {
            return bus_channel_count(layouts(), layout, output, bus);
        } catch (...) {
            return 0;
        }
    }
    static std::int32_t negotiate(const std::int32_t* inputs, std::uint32_t input_buses, const std::int32_t* outputs,
                                  std::uint32_t output_buses) noexcept {
        try {
            return negotiate_layout(layouts(), inputs, input_buses, outputs, output_buses);
        } catch (...) {
            return -1;
        }
    }
    // ---- Editor ------------------------------------------------------------------
    static bool gui_has_editor(void* instance) noexcept {
        if (instance == nullptr) return false;
        return guard<bool>("gui_has_editor", false, [&] { return self(instance)->gui_has_editor(); });
    }
    // A null handle leaves *width and *height as the caller set them, and so does
    // gui_check_size_constraint.
    static void gui_get_size(void* instance, std::uint32_t* width, std::uint32_t* height) noexcept {
        if (instance == nullptr) return;
        guard_void("gui_get_size", [&] { self(instance)->gui_get_size(width, height); });
    }
    static bool gui_open(void* instance, void* parent) noexcept {
        if (instance == nullptr) return false;
        return guard<bool>("gui_open", false, [&] { return self(instance)->gui_open(parent); });
    }
    static void gui_close(void* instance) noexcept {
        if (instance == nullptr) return;
        guard_void("gui_close", [&] { self(instance)->gui_close(); });
    }
    static void gui_set_content_scale(void* instance, double scale) noexcept {
        if (instance == nullptr) return;
        guard_void("gui_set_content_scale", [&] { self(instance)->gui_set_content_scale(scale); });
    }
    static bool gui_can_resize(void* instance) noexcept {
        if (instance == nullptr) return false;
        return guard<bool>("gui_can_resize", false, [&] { return self(instance)->gui_can_resize(); });
    }
    static void gui_check_size_constraint(void* instance, std::uint32_t* width, std::uint32_t* height) noexcept {
        if (instance == nullptr) return;
        guard_void("gui_check_size_constraint", [&] { self(instance)->gui_check_size_constraint(width, height); });
    }
    static void gui_set_size(void* instance, std::uint32_t width, std::uint32_t height) noexcept {
        if (instance == nullptr) return;
        guard_void("gui_set_size", [&] { self(instance)->gui_set_size(width, height); });
    }

    static bool splits_block(void* instance, std::uint32_t id) noexcept {
        return instance != nullptr && self(instance)->param_splits_block(id);
    }
};

// [any-thread] The table in slot order.
template <Vst3Product P>
constexpr Vst3Callbacks make_callbacks() noexcept {
    using S = Vst3Slots<P>;
    // Value-initialisation makes each pointer null first, so a field added to Vst3Callbacks and
    // forgotten below would be null instead of indeterminate. Assignment is by name, so the slot
    // order comes from that struct and not from these lines.
    Vst3Callbacks t{};
    t.create = &S::create;
    t.destroy = &S::destroy;
    t.reset = &S::reset;
    t.process_f32 = &S::template process<float>;
    t.process_f64 = &S::template process<double>;
    t.param_count = &S::param_count;
    t.get_param = &S::get_param;
    t.set_param = &S::set_param;
    t.plain_to_normalized = &S::plain_to_normalized;
    t.normalized_to_plain = &S::normalized_to_plain;
    t.format_value = &S::format_value;
    t.parse_value = &S::parse_value;
    t.save_state = &S::save_state;
    t.load_state = &S::load_state;
    t.free_state = &S::free_state;
    t.latency = &S::latency;
    t.tail = &S::tail;
    t.midi_output_count = &S::midi_output_count;
    t.midi_output_get = &S::midi_output_get;
    t.sysex_input = &S::sysex_input;
    t.sysex_output_count = &S::sysex_output_count;
    t.sysex_output_get = &S::sysex_output_get;
    t.note_expression_output_count = &S::note_expression_output_count;
    t.note_expression_output_get = &S::note_expression_output_get;
    t.gui_has_editor = &S::gui_has_editor;
    t.gui_get_size = &S::gui_get_size;
    t.gui_open = &S::gui_open;
    t.gui_close = &S::gui_close;
    t.gui_set_content_scale = &S::gui_set_content_scale;
    t.gui_can_resize = &S::gui_can_resize;
    t.gui_check_size_constraint = &S::gui_check_size_constraint;
    t.gui_set_size = &S::gui_set_size;
    t.midi_cc_mapping = &S::cc_mapping;
    t.param_output_count = &S::param_output_count;
    t.param_output_get = &S::param_output_get;
    t.set_active = &S::set_active;
    // The member is called find because a member named find_layout would hide the namespace
    // function that its body calls. The same holds for cc_mapping, channel_count and negotiate.
    t.find_layout = &S::find;
    t.bus_channel_count = &S::channel_count;
    t.negotiate_layout = &S::negotiate;
    t.param_splits_block = &S::splits_block;
    return t;
}

}  // namespace plarn::vst3
