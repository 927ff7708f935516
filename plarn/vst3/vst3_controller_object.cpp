// The component object as the plug-in's edit controller: parameter information and
// texts, get and set with the in-edit guard, the component handler, MIDI mapping,
// units, note expressions and the process-context requirements; and the host edit
// calls the wrapper core makes for its editor.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "plarn/vst3/vst3_component_object.hpp"
#include "plarn/vst3/vst3_factory_object.hpp"
#include "plarn/vst3/vst3_host_calls.hpp"
#include "plarn/vst3/vst3_plug_view.hpp"
#include "plarn/vst3/vst3_text.hpp"

namespace plarn::vst3 {

namespace {

// One table for the whole process, filled by build_unit_table and read here without a lock, so it
// has to be built before hosts make calls. Until then its defaults describe a single unit with id
// 0, parent -1 and no name.
UnitTable g_units;

// Fetched from the registration on each call and not kept, and tested for null by the callers.
const Vst3Callbacks* callbacks() noexcept { return vst3_registered().callbacks; }
const Vst3Descriptor* descriptor() noexcept { return vst3_registered().descriptor; }

// Valid just for a self that came through the edit-controller table: it steps back 2 x 8 = 16
// bytes to the start of the object. A pointer from another table would land at the wrong address.
ComponentShared& controller(void* self) noexcept { return shared_of(self, kPosEditController); }

// The instance behind the controller, with the table; null when either is missing.
struct Bound {
    const Vst3Callbacks* cb = nullptr;
    void* instance = nullptr;
    // Explicit, so a Bound can stand in a condition but does not turn into a number by accident.
    explicit operator bool() const noexcept { return cb != nullptr && instance != nullptr; }
};
Bound bound(const ComponentShared& s) noexcept { return Bound{callbacks(), s.instance}; }

// Without an instance or a conversion callback the value comes back unchanged, which treats the
// plain scale as being 0..1 itself.
double to_plain(const Bound& b, ParamID id, double v) noexcept {
    return b && b.cb->normalized_to_plain != nullptr ? b.cb->normalized_to_plain(b.instance, id, v) : v;
}
double to_normalized(const Bound& b, ParamID id, double v) noexcept {
    return b && b.cb->plain_to_normalized != nullptr ? b.cb->plain_to_normalized(b.instance, id, v) : v;
}

// ---- IEditController -------------------------------------------------------------

tresult ec_initialize(void*, FUnknown*) { return kResultOk; }
// Leaves the shared state alone, because the same object also answers through its other tables.
tresult ec_terminate(void*) { return kResultOk; }
// State travels through IComponent.
tresult ec_set_component_state(void*, IBStream*) { return kResultOk; }
// Reports success without touching the stream, so a host that treats the controller as a separate
// part with its own state does not see a failure.
tresult ec_set_state(void*, IBStream*) { return kResultOk; }
tresult ec_get_state(void*, IBStream*) { return kResultOk; }

// Counts the registered records in full, including those past the 4096 that the unit map covers.
int32 get_parameter_count(void*) { return static_cast<int32>(vst3_registered().count); }

tresult get_parameter_info(void*, int32 index, ParameterInfo* info) {
    const Vst3Registered& reg = vst3_registered();
    // The sign is tested before the cast, so the comparison with the unsigned count sees just
    // indexes from 0 up. On refusal the host's record is left as it was.
    if (index < 0 || info == nullptr || reg.records == nullptr || static_cast<std::uint32_t>(index) >= reg.count) {
        return kInvalidArgument;
    }
    const Vst3ParamRecord& r = reg.records[index];
    // Clears whatever the host's memory held, so that no old characters can remain behind a short
    // text.
    std::memset(info, 0, sizeof *info);
    info->id = r.id;
    utf8_to_utf16(r.title, info->title, 128);
    utf8_to_utf16(r.short_title, info->shortTitle, 128);
    utf8_to_utf16(r.units, info->units, 128);
    info->stepCount = r.step_count;
    info->defaultNormalizedValue = r.default_normalized;
    // The map ends at 4096 entries; a parameter at index 4096 or later is reported under the root
    // unit.
    info->unitId = static_cast<std::size_t>(index) < UnitTable::kMappedRecords ? g_units.map[index] : 0;
    info->flags = static_cast<int32>(r.flags);
    return kResultOk;
}

// Turns the normalized value into a plain one, lets the plug-in word it, and falls back to a
// number with two decimals, so a plain value of 0.5 reads 0.50.
tresult get_param_string_by_value(void* self, ParamID id, ParamValue normalized, TChar* out) {
    const Bound b = bound(controller(self));
    if (out == nullptr || !b) return kInvalidArgument;
    const double plain = to_plain(b, id, normalized);
    char text[128];
    std::uint32_t written = 0;
    // The returned length serves as a yes or no. The text is afterwards read up to its NUL, so a
    // callback that answers nonzero must have terminated it.
    if (b.cb->format_value != nullptr) written = b.cb->format_value(b.instance, id, text, sizeof text, plain);
    if (written == 0) format_fixed(text, 32, plain, 2, "");
    utf8_to_utf16(text, out, 128);
    return kResultOk;
}

// The way back from text: UTF-8 for the plug-in's parser, a plain value from it, then normalized
// for the host.
tresult get_param_value_by_string(void* self, ParamID id, TChar* string, ParamValue* normalized) {
    const Bound b = bound(controller(self));
    if (string == nullptr || normalized == nullptr || !b) return kInvalidArgument;
    // A longer text is cut at 255 bytes or a little earlier, since the conversion stops at a whole
    // character.
    char text[256];
    (void)utf16_to_utf8(string, text, sizeof text);
    double plain = 0.0;
    // There is no numeric fallback here, unlike in the other direction: without a parser, or with
    // text it rejects, the host's output stays unwritten.
    if (b.cb->parse_value == nullptr || !b.cb->parse_value(b.instance, id, text, &plain)) return kResultFalse;
    *normalized = to_normalized(b, id, plain);
    return kResultOk;
}

ParamValue normalized_param_to_plain(void* self, ParamID id, ParamValue v) {
    return to_plain(bound(controller(self)), id, v);
}
ParamValue plain_param_to_normalized(void* self, ParamID id, ParamValue v) {
    return to_normalized(bound(controller(self)), id, v);
}

// Flags waiting since the last delivery go out first: hosts poll parameters often,
// which makes this a delivery point without a run loop.
ParamValue get_param_normalized(void* self, ParamID id) {
    ComponentShared& s = controller(self);
    // Comes before the instance check, so waiting flags go out even when there is no value to
    // read.
    deliver_restart_flags(s);
    const Bound b = bound(s);
    if (!b || b.cb->get_param == nullptr) return 0.0;
    // get_param answers on the plain scale, hence the conversion before the value goes to the
    // host.
    return to_normalized(b, id, b.cb->get_param(b.instance, id));
}

tresult set_param_normalized(void* self, ParamID id, ParamValue value) {
    ComponentShared& s = controller(self);
    const Bound b = bound(s);
    if (!b) return kResultFalse;
    // Tested ahead of the in-edit guard, so a NaN is refused even while an edit is being sent.
    if (std::isnan(value)) return kInvalidArgument;
    // The host echoing the edit the plug-in is sending it.
    if (s.in_edit != 0) return kResultOk;
    // set_param expects the plain value. If the table has no such slot, the call still succeeds
    // and changes nothing.
    if (b.cb->set_param != nullptr) b.cb->set_param(b.instance, id, to_plain(b, id, value));
    return kResultOk;
}

// A null handler is accepted and simply clears the field, after which the edit calls below answer
// kResultFalse.
tresult set_component_handler(void* self, IComponentHandler* handler) {
    ComponentShared& s = controller(self);
    // The new reference is taken before the old one is dropped. If a host sets the same handler
    // twice, its count goes up and then down, and cannot reach zero in between.
    if (handler != nullptr) (void)vst3::add_ref(handler);
    IComponentHandler* previous = s.handler;
    s.handler = handler;
    // Released last, once the field already holds the new handler, so a call made back into the
    // object during the release does not find the old one.
    if (previous != nullptr) (void)vst3::release(previous);
    return kResultOk;
}

// The name is not examined: the editor is the one view there is.
IPlugView* create_view(void* self, FIDString) {
    // The view is made from the whole object and not just its shared part, so this steps back to
    // the object itself.
    Vst3Component* object = component_of(self, kPosEditController);
    const Bound b = bound(object->shared);
    // A null view tells the host that there is no editor, whether the plug-in says so or the
    // callback is missing.
    if (!b || b.cb->gui_has_editor == nullptr || !b.cb->gui_has_editor(b.instance)) return nullptr;
    Vst3PlugView* view = create_plug_view(object);
    if (view == nullptr) return nullptr;
    // Kept as a plain pointer with no reference taken here. A second createView overwrites it, so
    // it names the newest view.
    object->shared.current_view = view;
    return view->iface();
}

// ---- IMidiMapping ------------------------------------------------------------------

tresult get_midi_controller_assignment(void*, int32 bus, int16 channel, CtrlNumber controller_number, ParamID* id) {
    const Vst3Callbacks* cb = callbacks();
    if (cb == nullptr || id == nullptr || cb->midi_cc_mapping == nullptr) return kResultFalse;
    // The callback gets a null instance, so it must answer from data that is the same for every
    // object of the plug-in. Its yes or no becomes the result code.
    return cb->midi_cc_mapping(nullptr, bus, channel, controller_number, id) ? kResultTrue : kResultFalse;
}

// ---- IUnitInfo ------------------------------------------------------------------------

int32 get_unit_count(void*) { return g_units.count; }

// The index is also the unit's id, because build_unit_table numbers units by their position.
tresult get_unit_info(void*, int32 index, UnitInfo* info) {
    if (index < 0 || info == nullptr || index >= g_units.count) return kInvalidArgument;
    const UnitTable::Unit& u = g_units.units[index];
    std::memset(info, 0, sizeof *info);
    info->id = u.id;
    info->parentUnitId = u.parent;
    utf8_to_utf16(u.name, info->name, 128);
    // Agrees with get_program_list_count, which reports none.
    info->programListId = kNoProgramListId;
    return kResultOk;
}

// With zero lists there is no valid list index or id, which is why the calls about lists and
// programs below answer kNotImplemented.
int32 get_program_list_count(void*) { return 0; }
tresult get_program_list_info(void*, int32, ProgramListInfo*) { return kNotImplemented; }
tresult get_program_name(void*, ProgramListID, int32, TChar*) { return kNotImplemented; }
tresult get_program_info(void*, ProgramListID, int32, CString, TChar*) { return kNotImplemented; }
tresult has_program_pitch_names(void*, ProgramListID, int32) { return kNotImplemented; }
tresult get_program_pitch_name(void*, ProgramListID, int32, int16, TChar*) { return kNotImplemented; }
// No selection is stored: the root is reported whatever select_unit was given, and select_unit
// accepts any id.
UnitID get_selected_unit(void*) { return kRootUnitId; }
tresult select_unit(void*, UnitID) { return kResultOk; }
tresult get_unit_by_bus(void*, MediaType, BusDirection, int32, int32, UnitID*) { return kNotImplemented; }
tresult set_unit_program_data(void*, int32, int32, IBStream*) { return kNotImplemented; }

// ---- INoteExpressionController ---------------------------------------------------------

struct NoteExpressionRow {
    const char* title;
    const char* short_title;
    double default_value;
    int32 flags;
};
// The row position is the expression type id, so the order must follow NoteExpressionTypeIDs from
// volume to brightness. The defaults are the neutral points of the texts below: volume 0.25 reads
// 0.0 dB and tuning 0.5 reads 0.00 st.
constexpr NoteExpressionRow kNoteExpressions[6] = {
    {"Volume", "Vol", 0.25, 0},      {"Pan", "Pan", 0.5, NoteExpressionTypeInfo::kIsBipolar},
    {"Tuning", "Tun", 0.5, NoteExpressionTypeInfo::kIsBipolar}, {"Vibrato", "Vibr", 0.0, 0},
    {"Expression", "Expr", 1.0, 0},  {"Brightness", "Bri", 0.5, 0},
};

// With one event input bus declared, bus 0 passes and bus 1 does not; without a descriptor no bus
// does.
bool is_event_input_bus(int32 bus) noexcept {
    const Vst3Descriptor* d = descriptor();
    return d != nullptr && bus >= 0 && bus < d->event_input_buses;
}

// The channel is ignored, so the channels of a bus all offer the same six. The 6 is the length of
// kNoteExpressions and must change with it.
int32 get_note_expression_count(void*, int32 bus, int16) { return is_event_input_bus(bus) ? 6 : 0; }

tresult get_note_expression_info(void*, int32 bus, int16, int32 index, NoteExpressionTypeInfo* info) {
    if (info == nullptr || bus < 0) return kInvalidArgument;
    // The 5 is the last row of kNoteExpressions; a longer table needs this bound raised together
    // with the count above.
    if (descriptor() == nullptr || index < 0 || index > 5 || !is_event_input_bus(bus)) return kInvalidArgument;
    const NoteExpressionRow& row = kNoteExpressions[index];
    std::memset(info, 0, sizeof *info);
    info->typeId = static_cast<NoteExpressionTypeID>(index);
    utf8_to_utf16(row.title, info->title, 128);
    utf8_to_utf16(row.short_title, info->shortTitle, 128);
    info->unitId = -1;
    info->valueDesc.defaultValue = row.default_value;
    info->valueDesc.minimum = 0.0;
    info->valueDesc.maximum = 1.0;
    info->valueDesc.stepCount = 0;
    // Not a link to parameter 0: the flags copied from the row do not include
    // kAssociatedParameterIDValid, so the host has no reason to read it.
    info->associatedParameterId = 0;
    info->flags = row.flags;
    return kResultOk;
}

tresult get_note_expression_string_by_value(void*, int32, int16, NoteExpressionTypeID type, NoteExpressionValue value,
                                            TChar* out) {
    if (out == nullptr) return kInvalidArgument;
    char text[64];
    if (type == NoteExpressionTypeIDs::kTuningTypeID) {
        // The range 0..1 spans 240 semitones centred on 0.5, so 0.55 gives 12.00 st and 0 gives
        // -120.00 st.
        format_fixed(text, sizeof text, (value - 0.5) * 240.0, 2, " st");
    } else if (type == NoteExpressionTypeIDs::kVolumeTypeID) {
        // The logarithm of zero has no finite value, so silence gets a fixed text.
        if (value <= 0.0) {
            copy_text(text, sizeof text, "-inf dB");
        } else {
            // Four times the value is the gain: 0.25 is gain 1 or 0.0 dB, and the maximum of 1 is
            // gain 4 or 12.0 dB.
            format_fixed(text, sizeof text, 20.0 * std::log10(4.0 * value), 1, " dB");
        }
    } else {
        // The remaining types read as percentages, so a centred pan of 0.5 shows 50.0 %.
        format_fixed(text, sizeof text, value * 100.0, 1, " %");
    }
    utf8_to_utf16(text, out, 128);
    return kResultOk;
}

// The text's leading number, read the same whatever the process locale: white
// space, an optional sign, digits with at most one point. Anything that is not a
// finite number ("nan", "inf") reads as none.
bool read_number(const char* text, double& out) noexcept {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    // from_chars takes a minus sign but refuses a plus, so the plus is skipped by hand.
    if (*p == '+') ++p;
    const char* end = p + std::strlen(p);
    double value = 0.0;
    // Parsing stops at the first character that cannot belong to the number, so a unit behind it
    // does no harm: 12.00 st gives 12. The general format also reads exponents, 1e2 as 100.
    const auto [stop, error] = std::from_chars(p, end, value, std::chars_format::general);
    // from_chars itself accepts inf and nan, which the finite test turns away. On failure out
    // keeps its old value.
    if (error != std::errc{} || stop == p || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// Undoes the three formulas of get_note_expression_string_by_value and clamps the result to 0..1.
// The unit in the text is not examined; the type alone decides how the number is read.
tresult get_note_expression_value_by_string(void*, int32, int16, NoteExpressionTypeID type, const TChar* string,
                                            NoteExpressionValue* value) {
    if (string == nullptr || value == nullptr) return kResultFalse;
    char text[64];
    std::size_t n = 0;
    // Units past ASCII are no part of a number; cut to 8 bits, U+0130 would read '0'.
    for (; n < 63 && string[n] != 0; ++n) text[n] = string[n] < 0x80 ? static_cast<char>(string[n]) : '\x7F';
    text[n] = '\0';
    double x = 0.0;
    if (!read_number(text, x)) return kResultFalse;
    double v = 0.0;
    if (type == NoteExpressionTypeIDs::kVolumeTypeID) {
        // 0 dB gives 0.25. 20 dB would give 2.5 and is clamped to 1 below.
        v = 0.25 * std::pow(10.0, x / 20.0);
    } else if (type == NoteExpressionTypeIDs::kTuningTypeID) {
        // 12 semitones give 12 / 240 + 0.5 = 0.55.
        v = x / 240.0 + 0.5;
    } else {
        v = x / 100.0;
    }
    *value = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
    return kResultOk;
}

}  // namespace

// ---- Tables ----------------------------------------------------------------------------------

const IEditController::Vtbl kEditControllerVtbl{
    &component_query_interface,
    &component_add_ref,
    &component_release,
    &ec_initialize,
    &ec_terminate,
    &ec_set_component_state,
    &ec_set_state,
    &ec_get_state,
    &get_parameter_count,
    &get_parameter_info,
    &get_param_string_by_value,
    &get_param_value_by_string,
    &normalized_param_to_plain,
    &plain_param_to_normalized,
    &get_param_normalized,
    &set_param_normalized,
    &set_component_handler,
    &create_view,
};

const IMidiMapping::Vtbl kMidiMappingVtbl{&component_query_interface, &component_add_ref, &component_release,
                                          &get_midi_controller_assignment};

// The entries are matched to slots by position. Neighbours with the same signature could trade
// places without a compile error, so keep this in the order of IUnitInfo::Vtbl.
const IUnitInfo::Vtbl kUnitInfoVtbl{
    &component_query_interface, &component_add_ref,       &component_release,      &get_unit_count,
    &get_unit_info,             &get_program_list_count,  &get_program_list_info,  &get_program_name,
    &get_program_info,          &has_program_pitch_names, &get_program_pitch_name, &get_selected_unit,
    &select_unit,               &get_unit_by_bus,         &set_unit_program_data,
};

const INoteExpressionController::Vtbl kNoteExpressionVtbl{
    &component_query_interface,        &component_add_ref,
    &component_release,                &get_note_expression_count,
    &get_note_expression_info,         &get_note_expression_string_by_value,
    &get_note_expression_value_by_string,
};

// ---- Unit table --------------------------------------------------------------------------------

void build_unit_table(const Vst3ParamRecord* records, std::uint32_t count) noexcept {
    // Starts from an empty table, so a rebuild keeps no units or map entries from the records of
    // an earlier call.
    g_units = UnitTable{};
    g_units.units[0].id = kRootUnitId;
    g_units.units[0].parent = kNoParentUnitId;
    copy_text(g_units.units[0].name, sizeof g_units.units[0].name, "Root");
    g_units.count = 1;
    // The root is complete by now and the map is zero throughout, so having no records still
    // leaves a usable table.
    if (records == nullptr) return;
    const std::uint32_t mapped = count < UnitTable::kMappedRecords ? count : UnitTable::kMappedRecords;
    for (std::uint32_t i = 0; i < mapped; ++i) {
        const char* group = records[i].group;
        // Stays 0, the root, for a record without a group name and for a new name that finds the
        // table full.
        std::int32_t unit = 0;
        if (group != nullptr && group[0] != '\0') {
            // The search starts past the root, so a group that happens to be called Root gets a
            // unit of its own.
            for (std::int32_t u = 1; u < g_units.count; ++u) {
                if (std::strcmp(g_units.units[u].name, group) == 0) {
                    unit = u;
                    break;
                }
            }
            // Unit 0 is taken by the root, which leaves room for 63 names. Records of a 64th
            // distinct group go to the root.
            if (unit == 0 && g_units.count < static_cast<std::int32_t>(UnitTable::kMaxUnits)) {
                UnitTable::Unit& added = g_units.units[g_units.count];
                added.id = g_units.count;
                added.parent = kRootUnitId;
                copy_text(added.name, sizeof added.name, group);
                // The position, the id and the map entry are one number. Groups Osc, none, Filter,
                // Osc give the map 1, 0, 2, 1 and a count of 3.
                unit = g_units.count++;
            }
        }
        g_units.map[i] = unit;
    }
}

const UnitTable& unit_table() noexcept { return g_units; }

// ---- Texts --------------------------------------------------------------------------------------

std::size_t utf16_to_utf8(const char16_t* text, char* out, std::size_t capacity) noexcept {
    // With no room for even a terminator nothing is written, so a caller must not read the buffer
    // in that case.
    if (out == nullptr || capacity == 0) return 0;
    std::size_t n = 0;
    // A null text skips the loop and comes out as an empty string.
    for (std::size_t i = 0; text != nullptr && text[i] != 0; ++i) {
        std::uint32_t code = text[i];
        // Looking one unit ahead stays inside the text: the current unit is not the terminator, so
        // at worst the next one is.
        if (code >= 0xD800 && code <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries 10 bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;  // a lone half of a pair
        }
        // Four bytes suffice, as a surrogate pair reaches no higher than 0x10FFFF. U+00E9 becomes
        // C3 A9, U+20AC becomes E2 82 AC and U+1F600 becomes F0 9F 98 80.
        unsigned char bytes[4];
        std::size_t length = 0;
        if (code < 0x80) {
            bytes[length++] = static_cast<unsigned char>(code);
        } else if (code < 0x800) {
            bytes[length++] = static_cast<unsigned char>(0xC0 | (code >> 6));
            bytes[length++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes[length++] = static_cast<unsigned char>(0xE0 | (code >> 12));
            bytes[length++] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            bytes[length++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        } else {
            bytes[length++] = static_cast<unsigned char>(0xF0 | (code >> 18));
            bytes[length++] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
            bytes[length++] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            bytes[length++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        }
        // The character is built completely before the room is checked, so a sequence is not split
        // at the end. Stopping, and not skipping ahead, keeps a later short character from
        // following a gap.
        if (n + length > capacity - 1) break;
        std::memcpy(out + n, bytes, length);
        n += length;
    }
    out[n] = '\0';
    return n;
}

void format_fixed(char* out, std::size_t capacity, double value, int decimals, const char* suffix) noexcept {
    if (out == nullptr || capacity == 0) return;
    // The longest finite double has 309 digits before the point, so with a sign, a point and a few
    // decimals it still fits.
    char number[400];
    // to_chars ignores the locale, where printf would write a decimal comma under some of them.
    // One byte is held back for the NUL, which to_chars does not add.
    const auto [end, error] = std::to_chars(number, number + sizeof number - 1, value, std::chars_format::fixed,
                                            decimals);
    // If the number does not fit, it becomes empty and just the suffix is written.
    std::size_t length = error == std::errc{} ? static_cast<std::size_t>(end - number) : 0;
    number[length] = '\0';
    char text[512];
    std::snprintf(text, sizeof text, "%s%s", number, suffix != nullptr ? suffix : "");
    copy_text(out, capacity, text);
}

// ---- Host edit calls ----------------------------------------------------------------------------

tresult plarn_vst3_begin_edit(void* instance, std::uint32_t id) noexcept {
    // The wrapper core knows an object by its handle, so the registry has to lead back to the
    // shared state. A handle it does not hold answers kResultFalse.
    ComponentShared* s = Vst3InstanceRegistry::global().lookup(instance);
    if (s == nullptr || s->handler == nullptr) return kResultFalse;
    return s->handler->vtbl->beginEdit(s->handler, id);
}

tresult plarn_vst3_perform_edit(void* instance, std::uint32_t id, double normalized) noexcept {
    ComponentShared* s = Vst3InstanceRegistry::global().lookup(instance);
    if (s == nullptr || s->handler == nullptr) return kResultFalse;
    // Some hosts answer performEdit by calling setParamNormalized before it returns. While this is
    // set, set_param_normalized accepts that call without passing the value on, so the plug-in
    // does not get its own edit back.
    s->in_edit = 1;
    const tresult r = s->handler->vtbl->performEdit(s->handler, id, normalized);
    // Cleared before the restart flags go out, because a host may set parameters in response to a
    // restart and those calls must reach the plug-in.
    s->in_edit = 0;
    deliver_restart_flags(*s);
    return r;
}

tresult plarn_vst3_end_edit(void* instance, std::uint32_t id) noexcept {
    ComponentShared* s = Vst3InstanceRegistry::global().lookup(instance);
    if (s == nullptr || s->handler == nullptr) return kResultFalse;
    const tresult r = s->handler->vtbl->endEdit(s->handler, id);
    // Follows endEdit, so the host has closed the edit before it is asked to restart anything.
    deliver_restart_flags(*s);
    return r;
}

}  // namespace plarn::vst3
