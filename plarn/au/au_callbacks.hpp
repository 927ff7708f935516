/*
 * Adapts one plug-in type P to the table of plain function pointers through which the Audio Unit
 * code reaches it. make_callbacks lists the static functions of AuSlots in table order, and a call
 * then goes from the table to a slot, through self to the instance, and mostly through guard or
 * guard_void on the way. No state is kept here: it lives in the instance that create hands out and
 * that destroy must get back. Slots that need an instance check for null first and then do nothing
 * or answer with a neutral value, while those that describe the type work without one.
 */
#pragma once
// The 34 slots of the callbacks table over AuWrapperInstance<P>. Each slot is a
// plain C-callable function: it turns the opaque instance pointer back into the
// instance and runs the body under the failure guard named by its operation text,
// so no exception crosses into the component layer. Slots without a guard run
// bodies that cannot throw. Threads are the bodies' (au_wrapper_instance.hpp).
#include <cstdlib>
#include <string_view>

#include "plarn/au/au_records.hpp"
#include "plarn/au/au_wrapper_instance.hpp"
#include "plarn/wrapper/failure_guard.hpp"
#include "plarn/wrapper/registration.hpp"

namespace plarn::au {

// Static members only, so each function converts to an ordinary function pointer and the struct is
// never instantiated. P fixes the instance type at compile time, which gives each product its own
// set of functions and its own table.
template <AuProduct P>
struct AuSlots {
    using Instance = AuWrapperInstance<P>;

    // The pointer must be the one create returned. The cast back from void* is only right for that
    // exact type, so a pointer to a base or a member of the instance must not be passed. Null
    // stays null, which is why callers test before they use the result.
    static Instance* self(void* instance) noexcept { return static_cast<Instance*>(instance); }

    // Callers name R themselves, because deduction from the neutral argument would pick the wrong
    // type: nullptr would give nullptr_t and 0 would give int. The type name is asked of the class
    // and not of an object, so the guard also serves create and param_count, where there is no
    // instance.
    template <class R, class Body>
    static R guard(std::string_view operation, R neutral, Body&& body) noexcept {
        return wrapper::guarded(wrapper::kLabelAu, operation, Instance::type_name(), neutral,
                                std::forward<Body>(body));
    }

    // The form for bodies without a result. A caller cannot tell from such a slot that the body
    // failed, so slots with output parameters have to set them beforehand if they must be defined.
    template <class Body>
    static void guard_void(std::string_view operation, Body&& body) noexcept {
        wrapper::guarded_void(wrapper::kLabelAu, operation, Instance::type_name(), std::forward<Body>(body));
    }

    // release() gives up the unique owner, so from here on the table's user owns the instance and
    // has to end it with destroy.
    static void* create() noexcept {
        return guard<void*>("create", nullptr, [] { return static_cast<void*>(Instance::create().release()); });
    }
    // Ends the ownership that create handed out. Null is harmless, since deleting a null pointer
    // does nothing, so no test is needed here.
    static void destroy(void* instance) noexcept {
        // Teardown throws nothing of its own; a throwing plug-in destructor would end
        // the process either way.
        delete self(instance);
    }
    static void reset(void* instance, std::uint32_t max_frames, double sample_rate) noexcept {
        // Tested outside the guard, so a missing instance is not treated as a failure of the
        // operation.
        if (instance == nullptr) return;
        guard_void("reset", [&] { self(instance)->reset(max_frames, sample_rate); });
    }
    static void process(void* instance, const float* const* inputs, float* const* outputs, std::uint32_t input_count,
                        std::uint32_t output_count, std::uint32_t frames, const AuMidiEvent* midi,
                        std::uint32_t midi_count, const UmpInputEvent* ump, std::uint32_t ump_count,
                        const AuParamEvent* params, std::uint32_t param_event_count,
                        const AuTransport* transport) noexcept {
        // Without an instance the outputs are still written, as the host would otherwise play
        // whatever its buffers held. With two outputs and 64 frames both channels get 64 zeros;
        // with a null outputs array the channel count passed on becomes 0, so the array is not
        // read.
        if (instance == nullptr) {
            zero_channels(outputs, outputs != nullptr ? output_count : 0, frames);
            return;
        }
        self(instance)->process(inputs, outputs, input_count, output_count, frames, midi, midi_count, ump, ump_count,
                                params, param_event_count, transport);
    }
    // Depends on P alone, so the pointer is ignored and the count is available before an instance
    // exists.
    static std::uint32_t param_count(void*) noexcept {
        return guard<std::uint32_t>("param_count", 0, [] {
            return static_cast<std::uint32_t>(wrapper::param_infos_init<P>().size());
        });
    }
    static double get_param(void* instance, std::uint32_t id) noexcept {
        return instance != nullptr ? self(instance)->get_param(id) : 0.0;
    }
    // Has no result, so a value sent to a null instance is dropped without a sign.
    static void set_param(void* instance, std::uint32_t id, double plain) noexcept {
        if (instance != nullptr) self(instance)->set_param(id, plain);
    }
    static std::uint32_t format_value(void* instance, std::uint32_t id, double plain, char* buffer,
                                      std::uint32_t capacity) noexcept {
        // The same 0 that the guard gets as its neutral value, so a caller needs just one test for
        // "no text".
        if (instance == nullptr) return 0;
        return guard<std::uint32_t>("format_value", 0,
                                    [&] { return self(instance)->format_value(id, plain, buffer, capacity); });
    }
    static void save_state(void* instance, std::uint8_t** data, std::uint32_t* length) noexcept {
        // Cleared before the instance test and before the guarded body, so a caller that checks
        // the pointer sees null and 0 also when there is no instance or the body stops before it
        // writes them.
        if (data != nullptr) *data = nullptr;
        if (length != nullptr) *length = 0;
        if (instance == nullptr) return;
        guard_void("save_state", [&] { self(instance)->save_state(data, length); });
    }
    // Returns nothing, so the caller does not learn here whether the state was accepted.
    static void load_state(void* instance, const std::uint8_t* data, std::uint32_t length) noexcept {
        if (instance == nullptr) return;
        guard_void("load_state", [&] { self(instance)->load_state(data, length); });
    }
    // Frees with std::free, so the buffer save_state hands out has to come from malloc or its
    // relatives; one made with new[] would not match. Null is allowed, and the length is there
    // only for the slot's signature.
    static void free_state(std::uint8_t* data, std::uint32_t) noexcept { std::free(data); }
    static std::uint32_t midi_output_count(void* instance) noexcept {
        return instance != nullptr ? self(instance)->midi_output_count() : 0;
    }
    // With a null instance the record stays as it was. The count slot answers 0 in that case, so a
    // loop over the count does not get here.
    static void midi_output_get(void* instance, std::uint32_t index, AuMidiOutput* out) noexcept {
        if (instance != nullptr) self(instance)->midi_output_get(index, out);
    }
    static std::uint32_t sysex_output_count(void* instance) noexcept {
        return instance != nullptr ? self(instance)->sysex_output_count() : 0;
    }
    static void sysex_output_get(void* instance, std::uint32_t index, std::uint32_t* offset,
                                 const std::uint8_t** data, std::uint32_t* length) noexcept {
        if (instance != nullptr) self(instance)->sysex_output_get(index, offset, data, length);
    }
    static std::int32_t gui_has_editor(void* instance) noexcept {
        if (instance == nullptr) return 0;
        // The bool becomes 1 or 0 because the slot returns a 32-bit integer; the other yes-or-no
        // slots do the same.
        return guard<std::int32_t>("gui_has_editor", 0, [&] { return self(instance)->gui_has_editor() ? 1 : 0; });
    }
    static void gui_get_size(void* instance, std::uint32_t* width, std::uint32_t* height) noexcept {
        // Width and height are left untouched here, so the caller should set them before the call.
        if (instance == nullptr) return;
        guard_void("gui_get_size", [&] { self(instance)->gui_get_size(width, height); });
    }
    static void gui_open(void* instance, AuParentView parent) noexcept {
        if (instance == nullptr) return;
        guard_void("gui_open", [&] { self(instance)->gui_open(parent); });
    }
    static void gui_close(void* instance) noexcept {
        if (instance == nullptr) return;
        // Unguarded in the table's contract, but a throwing close must still not
        // cross into the host.
        guard_void("gui_close", [&] { self(instance)->gui_close(); });
    }
    static std::int32_t gui_can_resize(void* instance) noexcept {
        if (instance == nullptr) return 0;
        return guard<std::int32_t>("gui_can_resize", 0, [&] { return self(instance)->gui_can_resize() ? 1 : 0; });
    }
    static void gui_set_size(void* instance, std::uint32_t width, std::uint32_t height) noexcept {
        if (instance == nullptr) return;
        guard_void("gui_set_size", [&] { self(instance)->gui_set_size(width, height); });
    }
    // Count and names come from the class and ignore the instance pointer; only loading a preset
    // needs an instance.
    static std::uint32_t factory_preset_count(void*) noexcept {
        return guard<std::uint32_t>("factory_preset_count", 0, [] { return Instance::factory_preset_count(); });
    }
    static const char* factory_preset_name(void*, std::uint32_t index) noexcept {
        return guard<const char*>("factory_preset_name", nullptr,
                                  [&] { return Instance::factory_preset_name(index); });
    }
    static std::int32_t factory_preset_load(void* instance, std::uint32_t index) noexcept {
        if (instance == nullptr) return 0;
        return guard<std::int32_t>("factory_preset_load", 0,
                                   [&] { return self(instance)->factory_preset_load(index) ? 1 : 0; });
    }
    static void sysex_input(void* instance, std::uint32_t offset, const std::uint8_t* data,
                            std::uint32_t length) noexcept {
        if (instance == nullptr) return;
        guard_void("sysex_input", [&] { self(instance)->sysex_input(offset, data, length); });
    }
    static std::uint32_t ump_output_count(void* instance, std::int32_t protocol) noexcept {
        return instance != nullptr ? self(instance)->ump_output_count(protocol) : 0;
    }
    static void ump_output_get(void* instance, std::int32_t protocol, std::uint32_t index,
                               UmpOutputPacket* out) noexcept {
        if (instance != nullptr) self(instance)->ump_output_get(protocol, index, out);
    }
    static std::uint32_t migrate_key_count(void* instance) noexcept {
        return instance != nullptr ? self(instance)->migrate_key_count() : 0;
    }
    // Null means that there is no key, so the caller must test before it reads the text.
    static const char* migrate_key(void* instance, std::uint32_t index) noexcept {
        return instance != nullptr ? self(instance)->migrate_key(index) : nullptr;
    }
    // A result of 1 tells set_class_info that this key's data was taken, and it then stops trying
    // older keys. 0 lets it go on to the next.
    static std::int32_t migrate_state(void* instance, const char* key, const std::uint8_t* data,
                                      std::uint32_t length) noexcept {
        if (instance == nullptr) return 0;
        return guard<std::int32_t>("migrate_state", 0,
                                   [&] { return self(instance)->migrate_state(key, data, length) ? 1 : 0; });
    }
    static std::uint32_t latency(void* instance) noexcept {
        return instance != nullptr ? self(instance)->latency() : 0;
    }
    static std::uint32_t tail(void* instance) noexcept { return instance != nullptr ? self(instance)->tail() : 0; }
    static void set_render_mode(void* instance, std::uint32_t mode) noexcept {
        if (instance != nullptr) self(instance)->set_render_mode(mode);
    }
    // Returns 0 for a null instance and leaves *out alone, so the number may be read only after a
    // nonzero result.
    static std::int32_t parse_value(void* instance, std::uint32_t id, const char* text, double* out) noexcept {
        if (instance == nullptr) return 0;
        return guard<std::int32_t>("parse_value", 0,
                                   [&] { return self(instance)->parse_value(id, text, out) ? 1 : 0; });
    }
};

// [main-thread] The table over AuWrapperInstance<P>, every slot filled.
template <AuProduct P>
AuCallbacks make_callbacks() noexcept {
    using S = AuSlots<P>;
    // Filled by position, so the order must follow the members of AuCallbacks exactly. The
    // compiler catches a swap only where the signatures differ: latency and tail, or
    // gui_has_editor and gui_can_resize, could trade places unnoticed.
    return AuCallbacks{kCallbacksTag,         0,
                       S::create,             S::destroy,
                       S::reset,              S::process,
                       S::param_count,        S::get_param,
                       S::set_param,          S::format_value,
                       S::save_state,         S::load_state,
                       S::free_state,         S::midi_output_count,
                       S::midi_output_get,    S::sysex_output_count,
                       S::sysex_output_get,   S::gui_has_editor,
                       S::gui_get_size,       S::gui_open,
                       S::gui_close,          S::gui_can_resize,
                       S::gui_set_size,       S::factory_preset_count,
                       S::factory_preset_name, S::factory_preset_load,
                       S::sysex_input,        S::ump_output_count,
                       S::ump_output_get,     S::migrate_key_count,
                       S::migrate_key,        S::migrate_state,
                       S::latency,            S::tail,
                       S::set_render_mode,    S::parse_value};
}

}  // namespace plarn::au
