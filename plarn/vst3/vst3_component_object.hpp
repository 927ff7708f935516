#pragma once
// The interface layer's one component-and-controller object: IComponent,
// IAudioProcessor, IEditController and five smaller interfaces on a single
// allocation, so a host never connects a separate controller. It holds one
// wrapper-core instance (an opaque handle) and reaches it only through the
// registered callbacks table, so nothing here knows the product.
//
// Layout: eight interface-table pointers at fixed positions, then the shared
// state. A host calls a method through the address of one of those pointers; the
// method finds the object from its table's position (object = address - 8 x
// position). One queryInterface and one atomic count serve all eight tables.
//
// Threads: everything is [main-thread] (the host's UI thread) except
// IAudioProcessor::process ([audio-thread]) and plarn_vst3_request_restart
// ([any-thread]). Restart requests raised on the audio thread reach the host's
// component handler on its UI thread through an eventfd registered on the host's
// Linux run loop; without a run loop that accepts it, the next performEdit,
// endEdit or getParamNormalized delivers them on its own thread.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "plarn/vst3/vst3_component.hpp"
#include "plarn/vst3/vst3_controller.hpp"
#include "plarn/vst3/vst3_events.hpp"
#include "plarn/vst3/vst3_host.hpp"
#include "plarn/vst3/vst3_records.hpp"
#include "plarn/vst3/vst3_view.hpp"
#include "plarn/wrapper/instance_registry.hpp"

namespace plarn::vst3 {

// Table positions inside the object.
enum TablePosition : std::size_t {
    kPosComponent = 0,  // also FUnknown and IPluginBase
    kPosAudioProcessor = 1,
    kPosEditController = 2,
    kPosInfoListener = 3,
    kPosMidiMapping = 4,
    kPosContextRequirements = 5,
    kPosUnitInfo = 6,
    kPosNoteExpression = 7,
    kTableCount = 8,
};

struct ComponentShared;

// The event handler the component registers its eventfd with. Its count is its
// own and frees nothing: the component unregisters it before it goes, and a host
// that took references on it must drop them at unregistration.
struct RestartHandler {
    const Linux::IEventHandler::Vtbl* vtbl = nullptr;
    ComponentShared* shared = nullptr;
    std::atomic<std::uint32_t> refs{1};
};

struct ComponentShared {
    std::atomic<std::int32_t> refcount{1};
    void* instance = nullptr;  // wrapper-core handle
    double sample_rate = 44100.0;
    std::int32_t max_block = 1024;
    std::int32_t sample_size = 0;  // 0: 32-bit, 1: 64-bit
    std::int32_t process_mode = 0;
    std::int32_t input_channels = 0;  // negotiated totals
    std::int32_t output_channels = 0;
    std::int32_t layout_index = 0;
    void* zero_buffer = nullptr;  // max_block x 8 zero bytes
    void* scratch = nullptr;      // max_block x 8 bytes per output channel
    IComponentHandler* handler = nullptr;  // retained
    std::atomic<std::uint32_t> pending_restart_flags{0};
    // Restart delivery on Linux: a non-blocking eventfd, and the run loop it is
    // registered on (retained while registered).
    int restart_fd = -1;
    Linux::IRunLoop* run_loop = nullptr;
    RestartHandler restart_handler;
    std::uint8_t in_edit = 0;
    std::uint8_t ready = 0;  // the plug-in has state or has been activated
    void* deferred_parent = nullptr;  // an editor parent waiting for `ready`
    void* deferred_view = nullptr;    // the view (Vst3PlugView) that parent is for
    void* current_view = nullptr;     // the view createView made last
    void* open_view = nullptr;        // the view the editor is open in: one at a time
    std::uint8_t restart_on_view = 0;  // run_loop is a view's, taken while it is open
};

struct Vst3Component {
    const void* tables[kTableCount];
    ComponentShared shared;
};
static_assert(offsetof(Vst3Component, tables) == 0 && sizeof(Vst3Component::tables) == kTableCount * 8);

// [any-thread] The object behind an interface pointer of table `position`.
inline Vst3Component* component_of(void* self, std::size_t position) noexcept {
    return reinterpret_cast<Vst3Component*>(static_cast<char*>(self) - position * sizeof(void*));
}
inline ComponentShared& shared_of(void* self, std::size_t position) noexcept {
    return component_of(self, position)->shared;
}

// [main-thread] A new object answering `iid` with one reference for the caller:
// kResultOk; kResultFalse when it cannot be made (no memory, or the create slot
// gave no instance); kNoInterface when it does not answer `iid` (it is freed). The
// caller has checked the class id and the registration.
tresult create_component(const char* iid, void** obj) noexcept;

// [any-thread] Slots 0-2 of all eight tables: one routine each, finding the object
// from the table the call came through.
tresult component_query_interface(void* self, const char* iid, void** obj);
uint32 component_add_ref(void* self);
uint32 component_release(void* self);

// The tables, defined beside their methods.
extern const IComponent::Vtbl kComponentVtbl;
extern const IAudioProcessor::Vtbl kAudioProcessorVtbl;
extern const IEditController::Vtbl kEditControllerVtbl;
extern const ChannelContext::IInfoListener::Vtbl kInfoListenerVtbl;
extern const IMidiMapping::Vtbl kMidiMappingVtbl;
extern const IProcessContextRequirements::Vtbl kContextRequirementsVtbl;
extern const IUnitInfo::Vtbl kUnitInfoVtbl;
extern const INoteExpressionController::Vtbl kNoteExpressionVtbl;

// [audio-thread] IAudioProcessor::process (vst3_process.cpp).
tresult component_process(void* self, ProcessData* data);

// [audio-thread] One host event as a process-slot record; false when it gives none
// (SysEx goes to the table's sysex_input at once, other kinds are skipped). Values
// in 0..1 are clamped first (NaN as 0), a note-on above 0 keeps a velocity of at
// least 1, and a note expression that is not a number is dropped.
bool host_event_to_record(const Event& e, Vst3MidiEvent& m, const Vst3Callbacks& cb, void* instance) noexcept;

// [audio-thread] The transport record of a host's context: fields whose valid bit
// is clear carry the defaults (tempo 120, 4/4, positions 0).
void host_context_to_transport(const ProcessContext& c, Vst3Transport& t) noexcept;

// [main-thread] Takes the pending restart flags and, when there are any and a
// handler is set, hands them to restartComponent on the calling thread.
void deliver_restart_flags(ComponentShared& shared) noexcept;

// [main-thread] Registers the restart eventfd on a view's run loop when the component
// has none of its own (a host whose context gave none, or one that refused); true
// when it did. restart_leave_loop undoes only that registration.
bool restart_join_loop(ComponentShared& shared, Linux::IRunLoop* loop) noexcept;
void restart_leave_loop(ComponentShared& shared) noexcept;

// ---- Instance registry ------------------------------------------------------------

// Wrapper-core handle -> shared state, so the wrapper core's host calls (restart
// requests from the audio thread among them) find their object.
class Vst3InstanceRegistry : public wrapper::InstanceRegistry<ComponentShared> {
public:
    // [any-thread]
    static Vst3InstanceRegistry& global() noexcept;
};

// ---- Unit table -------------------------------------------------------------------

// Units made from the parameter records' group names: unit 0 is the root, then one
// unit per distinct group name (at most 63), and a map from the first 4096 records
// to their unit. Built once at registration, read-only afterwards.
struct UnitTable {
    static constexpr std::size_t kMaxUnits = 64;
    static constexpr std::size_t kMappedRecords = 4096;
    struct Unit {
        std::int32_t id = 0;
        std::int32_t parent = -1;
        char name[128] = {};
    };
    Unit units[kMaxUnits];
    std::int32_t count = 1;
    std::int32_t map[kMappedRecords] = {};
};

// [main-thread] Rebuilds the process-wide table from the records.
void build_unit_table(const Vst3ParamRecord* records, std::uint32_t count) noexcept;
// [any-thread]
const UnitTable& unit_table() noexcept;

// ---- Texts --------------------------------------------------------------------------

// [any-thread] A host's UTF-16 text as NUL-terminated UTF-8 in at most capacity - 1
// bytes (a character that no longer fits ends the text): a surrogate pair becomes
// one 4-byte sequence, a lone surrogate U+FFFD. Answers the bytes before the NUL.
std::size_t utf16_to_utf8(const char16_t* text, char* out, std::size_t capacity) noexcept;

// [any-thread] `value` with `decimals` decimals and `suffix`, whatever the process
// locale (hosts switch it to the user's); at most capacity - 1 bytes and a NUL.
void format_fixed(char* out, std::size_t capacity, double value, int decimals, const char* suffix) noexcept;

}  // namespace plarn::vst3
