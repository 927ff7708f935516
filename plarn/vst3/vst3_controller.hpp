/*
 * Declares the binary interface between a host and the edit-controller side of a plug-in: the
 * records a host passes in to be filled, and the tables of function pointers it calls through. An
 * interface here is a struct whose one data member points at its table, and a call passes the
 * address of that struct back as self. The tables all open with queryInterface, addRef and
 * release, so a pointer to one interface can be counted or exchanged for another without knowing
 * which it is. Parameter values cross this boundary normalized to 0..1, with conversion slots for
 * the plain values. Static assertions pin the layout, so an edit that moves a field or adds a slot
 * stops the build instead of misleading a host.
 */
#pragma once
// The edit-controller side: IEditController (and the optional IEditController2),
// IMidiMapping, IUnitInfo, INoteExpressionController, the channel-context listener, the
// connection point with its message and attribute list, and their records. Every call
// is [main-thread].
#include <cstddef>

#include "plarn/vst3/vst3_base.hpp"

namespace plarn::vst3 {

// The signatures below need just pointers to these types, so this header does not have to include
// the ones that define them.
struct IBStream;
struct IComponentHandler;
struct IPlugView;

inline constexpr ParamID kNoParamId = 0xFFFFFFFF;  // never a real id
inline constexpr const char* kEditorViewType = "editor";

// stepCount: 0 continuous, 1 toggle, n: n + 1 discrete values.
struct ParameterInfo {
    // The number later calls name the parameter by. It is independent of the index given to
    // getParameterInfo, which is a position in the list.
    ParamID id;
    // A String128 is 128 UTF-16 units, or 256 bytes, so the next text starts at 4 + 256 = 260.
    String128 title;
    String128 shortTitle;
    String128 units;
    // With stepCount 3 there are four values, at 0, 1/3, 2/3 and 1 on the normalized scale.
    int32 stepCount;
    // On the same 0..1 scale as setParamNormalized, not in the plain unit that the units text
    // names.
    ParamValue defaultNormalizedValue;
    // The id of a unit as getUnitInfo reports it; kRootUnitId for a parameter that belongs to no
    // group.
    UnitID unitId;
    int32 flags;

    // The flags are separate bits joined with |: an automatable bypass switch is 0x10000 | 0x1 =
    // 0x10001.
    static constexpr int32 kNoFlags = 0;
    static constexpr int32 kCanAutomate = 0x1;
    static constexpr int32 kIsReadOnly = 0x2;
    static constexpr int32 kIsWrapAround = 0x4;
    static constexpr int32 kIsList = 0x8;
    static constexpr int32 kIsHidden = 0x10;
    static constexpr int32 kIsProgramChange = 0x8000;
    static constexpr int32 kIsBypass = 0x10000;
};
// The fields add up without padding: 4 for the id, 3 x 256 for the texts, 4 for stepCount, 8 for
// the default and 2 x 4 at the end make 792. The double falls on 776, a multiple of 8, because the
// id and stepCount together fill 8 bytes.
static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8);
static_assert(offsetof(ParameterInfo, id) == 0 && offsetof(ParameterInfo, title) == 4 &&
              offsetof(ParameterInfo, shortTitle) == 260 && offsetof(ParameterInfo, units) == 516 &&
              offsetof(ParameterInfo, stepCount) == 772 &&
              offsetof(ParameterInfo, defaultNormalizedValue) == 776 &&
              offsetof(ParameterInfo, unitId) == 784 && offsetof(ParameterInfo, flags) == 788);

// Units form a tree through their parent ids. The root has id 0 and parent -1, so a walk upwards
// ends when it meets -1.
inline constexpr UnitID kRootUnitId = 0;
inline constexpr UnitID kNoParentUnitId = -1;
inline constexpr ProgramListID kNoProgramListId = -1;

struct UnitInfo {
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};
// 4 + 4 + 256 + 4 = 268. There is no 8-byte field, so the alignment stays 4 and an array of these
// has no gaps.
static_assert(sizeof(UnitInfo) == 268 && alignof(UnitInfo) == 4);
static_assert(offsetof(UnitInfo, id) == 0 && offsetof(UnitInfo, parentUnitId) == 4 &&
              offsetof(UnitInfo, name) == 8 && offsetof(UnitInfo, programListId) == 264);

// getProgramListInfo finds a list by index, while the program calls after it take the id stored
// here.
struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32 programCount;
};
static_assert(sizeof(ProgramListInfo) == 264 && alignof(ProgramListInfo) == 4);
static_assert(offsetof(ProgramListInfo, id) == 0 && offsetof(ProgramListInfo, name) == 4 &&
              offsetof(ProgramListInfo, programCount) == 260);

// The range is stated in normalized values, and a stepCount of 0 means continuous, as for
// parameters.
struct NoteExpressionValueDescription {
    NoteExpressionValue defaultValue;
    NoteExpressionValue minimum;
    NoteExpressionValue maximum;
    int32 stepCount;
};
// Three doubles and an int32 take 28 bytes; the 8-byte alignment adds 4 bytes of tail padding,
// which makes 32.
static_assert(sizeof(NoteExpressionValueDescription) == 32 &&
              offsetof(NoteExpressionValueDescription, minimum) == 8 &&
              offsetof(NoteExpressionValueDescription, maximum) == 16 &&
              offsetof(NoteExpressionValueDescription, stepCount) == 24);

namespace NoteExpressionTypeIDs {
// These numbers travel in host events and are part of the interface, so they must keep their
// values. Types 0 to 5 carry a number; text and phoneme carry characters instead.
inline constexpr NoteExpressionTypeID kVolumeTypeID = 0;
inline constexpr NoteExpressionTypeID kPanTypeID = 1;
inline constexpr NoteExpressionTypeID kTuningTypeID = 2;
inline constexpr NoteExpressionTypeID kVibratoTypeID = 3;
inline constexpr NoteExpressionTypeID kExpressionTypeID = 4;
inline constexpr NoteExpressionTypeID kBrightnessTypeID = 5;
inline constexpr NoteExpressionTypeID kTextTypeID = 6;
inline constexpr NoteExpressionTypeID kPhonemeTypeID = 7;
}  // namespace NoteExpressionTypeIDs

struct NoteExpressionTypeInfo {
    NoteExpressionTypeID typeId;
    String128 title;
    String128 shortTitle;
    String128 units;
    // Not a parameter's unit but the expression type's own; -1 ties it to none.
    int32 unitId;
    NoteExpressionValueDescription valueDesc;
    // Meaningful when kAssociatedParameterIDValid is set in flags. The number cannot say so by
    // itself, because 0 may be a real parameter id.
    ParamID associatedParameterId;
    int32 flags;

    static constexpr int32 kIsBipolar = 1;
    static constexpr int32 kIsOneShot = 2;
    static constexpr int32 kIsAbsolute = 4;
    static constexpr int32 kAssociatedParameterIDValid = 8;
};
// 4 + 3 x 256 + 4 = 776 puts the nested description on an 8-byte boundary; its 32 bytes and two
// 4-byte fields bring the total to 816.
static_assert(sizeof(NoteExpressionTypeInfo) == 816 && alignof(NoteExpressionTypeInfo) == 8);
static_assert(offsetof(NoteExpressionTypeInfo, typeId) == 0 &&
              offsetof(NoteExpressionTypeInfo, title) == 4 &&
              offsetof(NoteExpressionTypeInfo, shortTitle) == 260 &&
              offsetof(NoteExpressionTypeInfo, units) == 516 &&
              offsetof(NoteExpressionTypeInfo, unitId) == 772 &&
              offsetof(NoteExpressionTypeInfo, valueDesc) == 776 &&
              offsetof(NoteExpressionTypeInfo, associatedParameterId) == 808 &&
              offsetof(NoteExpressionTypeInfo, flags) == 812);

// MIDI controller numbers as IMidiMapping and legacy CC events use them: 0..127 are
// control changes. Hosts ask getMidiControllerAssignment for 0 .. kCountCtrlNumber - 1.
namespace ControllerNumbers {
// Control-change numbers fit in 7 bits, so the channel messages that have no controller number are
// given numbers from 128 up.
inline constexpr CtrlNumber kAfterTouch = 128;  // channel pressure
inline constexpr CtrlNumber kPitchBend = 129;
// A bound and not a controller. It has the same value as kCtrlProgramChange because that is the
// first number past the range hosts ask getMidiControllerAssignment about.
inline constexpr CtrlNumber kCountCtrlNumber = 130;
inline constexpr CtrlNumber kCtrlProgramChange = 130;
inline constexpr CtrlNumber kCtrlPolyPressure = 131;
inline constexpr CtrlNumber kCtrlQuarterFrame = 132;
}  // namespace ControllerNumbers

// Parameters are listed by index and then addressed by id. The value calls work on normalized
// numbers, and slots 12 and 13 translate to and from the plain scale.
struct IEditController {
    // The member order is the interface: a host calls by position, slot n lying 8 x n bytes into
    // the table, so getParamNormalized sits at byte 112. Moving or inserting a member would send
    // calls to the wrong function.
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        // initialize and terminate take slots 3 and 4 because IPluginBase comes between FUnknown
        // and the controller's own methods, which therefore start at 5.
        tresult (*initialize)(void* self, FUnknown* context);
        tresult (*terminate)(void* self);
        // Brings the processor's saved state to the controller so the two can agree, whereas
        // setState and getState carry the controller's own.
        tresult (*setComponentState)(void* self, IBStream* state);                      // 5
        tresult (*setState)(void* self, IBStream* state);                               // 6
        tresult (*getState)(void* self, IBStream* state);                               // 7
        int32 (*getParameterCount)(void* self);                                         // 8
        tresult (*getParameterInfo)(void* self, int32 index, ParameterInfo* out);       // 9
        // `out` is a String128: 128 units, terminator included.
        tresult (*getParamStringByValue)(void* self, ParamID id, ParamValue normalized,
                                         TChar* out);                                   // 10
        // The text is input although its pointer is not const, so an implementation should leave
        // it unchanged.
        tresult (*getParamValueByString)(void* self, ParamID id, TChar* text,
                                         ParamValue* normalized_out);                   // 11
        // The conversions and getParamNormalized answer a bare number with no result code, so an
        // implementation must pick some value to return when it cannot do the work.
        ParamValue (*normalizedParamToPlain)(void* self, ParamID id, ParamValue value); // 12
        ParamValue (*plainParamToNormalized)(void* self, ParamID id, ParamValue value); // 13
        ParamValue (*getParamNormalized)(void* self, ParamID id);                       // 14
        tresult (*setParamNormalized)(void* self, ParamID id, ParamValue value);        // 15
        // The handler is borrowed for the call: addRef it to keep it.
        tresult (*setComponentHandler)(void* self, IComponentHandler* handler);         // 16
        // name "editor" (kEditorViewType) for the main editor; the view carries one
        // reference for the caller, or is null.
        IPlugView* (*createView)(void* self, FIDString name);                           // 17
    };
    // The single data member, and it must stay first: the host reads the table pointer from the
    // address it was given.
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
};

// Optional; declared so that its id can be refused knowingly.
struct IEditController2 {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        tresult (*setKnobMode)(void* self, KnobMode mode);     // 3
        // A nonzero only_check asks whether there is help to show, without opening it;
        // openAboutBox follows the same rule.
        tresult (*openHelp)(void* self, TBool only_check);     // 4
        tresult (*openAboutBox)(void* self, TBool only_check);  // 5
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
};

// VST 3 delivers controller moves to a plug-in as parameter changes, and this interface tells the
// host which parameter stands for which controller on a bus and channel.
struct IMidiMapping {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        // The id is an answer when the call succeeds; any other result means the controller is not
        // mapped.
        tresult (*getMidiControllerAssignment)(void* self, int32 bus_index, int16 channel,
                                               CtrlNumber controller, ParamID* id_out);  // 3
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
};

// Units group parameters into a tree and program lists hang off units. The calls that count and
// describe take an index, and the others take the ids found that way.
struct IUnitInfo {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        int32 (*getUnitCount)(void* self);                                           // 3
        tresult (*getUnitInfo)(void* self, int32 index, UnitInfo* out);              // 4
        int32 (*getProgramListCount)(void* self);                                    // 5
        tresult (*getProgramListInfo)(void* self, int32 index, ProgramListInfo* out);  // 6
        tresult (*getProgramName)(void* self, ProgramListID list, int32 program,
                                  TChar* out /* String128 */);                       // 7
        tresult (*getProgramInfo)(void* self, ProgramListID list, int32 program,
                                  CString attribute, TChar* out /* String128 */);    // 8
        tresult (*hasProgramPitchNames)(void* self, ProgramListID list, int32 program);  // 9
        tresult (*getProgramPitchName)(void* self, ProgramListID list, int32 program,
                                       int16 pitch, TChar* out /* String128 */);     // 10
        UnitID (*getSelectedUnit)(void* self);                                       // 11
        tresult (*selectUnit)(void* self, UnitID id);                                // 12
        tresult (*getUnitByBus)(void* self, MediaType type, BusDirection dir, int32 bus_index,
                                int32 channel, UnitID* out);                         // 13
        // The first number is a program list id or a unit id depending on what the plug-in offers.
        tresult (*setUnitProgramData)(void* self, int32 list_or_unit, int32 program,
                                      IBStream* data);                               // 14
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
};

// Bus and channel come with each call because a plug-in may offer different expressions on
// different channels.
struct INoteExpressionController {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        int32 (*getNoteExpressionCount)(void* self, int32 bus_index, int16 channel);  // 3
        tresult (*getNoteExpressionInfo)(void* self, int32 bus_index, int16 channel,
                                         int32 index, NoteExpressionTypeInfo* out);   // 4
        tresult (*getNoteExpressionStringByValue)(void* self, int32 bus_index, int16 channel,
                                                  NoteExpressionTypeID id,
                                                  NoteExpressionValue value,
                                                  TChar* out /* String128 */);        // 5
        // The reverse of slot 5. Here the text is const, unlike the one getParamValueByString
        // takes.
        tresult (*getNoteExpressionValueByString)(void* self, int32 bus_index, int16 channel,
                                                  NoteExpressionTypeID id, const TChar* text,
                                                  NoteExpressionValue* out);          // 6
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0xB7F8F859, 0x41234872, 0x91169581, 0x4F3721A3);
};

// Typed attributes of a message or a channel context.
struct IAttributeList {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        tresult (*setInt)(void* self, AttrID id, int64 value);                      // 3
        tresult (*getInt)(void* self, AttrID id, int64* value);                     // 4
        tresult (*setFloat)(void* self, AttrID id, double value);                   // 5
        tresult (*getFloat)(void* self, AttrID id, double* value);                  // 6
        tresult (*setString)(void* self, AttrID id, const TChar* text);             // 7
        // The size counts bytes, not UTF-16 units: a String128 buffer is passed as 256.
        tresult (*getString)(void* self, AttrID id, TChar* out, uint32 size_in_bytes);  // 8
        tresult (*setBinary)(void* self, AttrID id, const void* data, uint32 bytes);    // 9
        // Hands out a pointer to the list's own bytes instead of filling a buffer, so a caller
        // that needs them later must copy them.
        tresult (*getBinary)(void* self, AttrID id, const void** data, uint32* bytes);  // 10
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
};

// An id naming the kind of message plus an attribute list holding its contents.
struct IMessage {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        FIDString (*getMessageID)(void* self);          // 3
        void (*setMessageID)(void* self, FIDString id);  // 4
        IAttributeList* (*getAttributes)(void* self);   // 5
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
};

// Not used by a single-component effect; declared so that its id can be refused.
struct IConnectionPoint {
    // A host joins two separate halves by giving each the other's connection point, after which
    // notify passes messages between them.
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        tresult (*connect)(void* self, IConnectionPoint* other);     // 3
        tresult (*disconnect)(void* self, IConnectionPoint* other);  // 4
        tresult (*notify)(void* self, IMessage* message);            // 5
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
};

namespace ChannelContext {
// The host pushes facts about the channel the plug-in sits on, as attributes to be looked up one
// by one.
struct IInfoListener {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        tresult (*setChannelContextInfos)(void* self, IAttributeList* list);  // 3
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x0F194781, 0x8D984ADA, 0xBBA0C1EF, 0xC011D8D0);
};
}  // namespace ChannelContext

// The counts are the last slot number plus one, times 8 bytes for a pointer. They catch an added
// or dropped slot but not two that were swapped, so check the order against the slot numbers
// beside the members.
static_assert(sizeof(IEditController::Vtbl) == 18 * 8 && sizeof(IEditController2::Vtbl) == 6 * 8 &&
              sizeof(IMidiMapping::Vtbl) == 4 * 8 && sizeof(IUnitInfo::Vtbl) == 15 * 8 &&
              sizeof(INoteExpressionController::Vtbl) == 7 * 8 &&
              sizeof(IAttributeList::Vtbl) == 11 * 8 && sizeof(IMessage::Vtbl) == 6 * 8 &&
              sizeof(IConnectionPoint::Vtbl) == 6 * 8 &&
              sizeof(ChannelContext::IInfoListener::Vtbl) == 4 * 8);

}  // namespace plarn::vst3
