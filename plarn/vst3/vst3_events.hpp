#pragma once
// Per-block inputs and outputs besides audio: the event record and its list, and the
// parameter changes with their point queues. The host implements the lists; the plug-in
// reads the input ones and adds to the output ones, all inside process
// ([audio-thread]).
#include <cstddef>

#include "plarn/vst3/vst3_base.hpp"

namespace plarn::vst3 {

struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;    // cents
    float velocity;  // 0..1
    int32 length;
    int32 noteId;  // -1: none
};
static_assert(sizeof(NoteOnEvent) == 20 && offsetof(NoteOnEvent, pitch) == 2 &&
              offsetof(NoteOnEvent, tuning) == 4 && offsetof(NoteOnEvent, velocity) == 8 &&
              offsetof(NoteOnEvent, length) == 12 && offsetof(NoteOnEvent, noteId) == 16);

struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};
static_assert(sizeof(NoteOffEvent) == 16 && offsetof(NoteOffEvent, pitch) == 2 &&
              offsetof(NoteOffEvent, velocity) == 4 && offsetof(NoteOffEvent, noteId) == 8 &&
              offsetof(NoteOffEvent, tuning) == 12);

// The bytes stay owned by whoever added the event, valid until process returns (an
// output event: until the host has read it).
struct DataEvent {
    uint32 size;
    uint32 type;
    const uint8* bytes;

    static constexpr uint32 kMidiSysEx = 0;
};
static_assert(sizeof(DataEvent) == 16 && offsetof(DataEvent, type) == 4 &&
              offsetof(DataEvent, bytes) == 8);

struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};
static_assert(sizeof(PolyPressureEvent) == 12 && offsetof(PolyPressureEvent, pitch) == 2 &&
              offsetof(PolyPressureEvent, pressure) == 4 &&
              offsetof(PolyPressureEvent, noteId) == 8);

struct NoteExpressionValueEvent {
    NoteExpressionTypeID typeId;
    int32 noteId;
    NoteExpressionValue value;
};
static_assert(sizeof(NoteExpressionValueEvent) == 16 &&
              offsetof(NoteExpressionValueEvent, noteId) == 4 &&
              offsetof(NoteExpressionValueEvent, value) == 8);

struct NoteExpressionTextEvent {
    NoteExpressionTypeID typeId;
    int32 noteId;
    uint32 textLen;
    const TChar* text;
};
static_assert(sizeof(NoteExpressionTextEvent) == 24 &&
              offsetof(NoteExpressionTextEvent, noteId) == 4 &&
              offsetof(NoteExpressionTextEvent, textLen) == 8 &&
              offsetof(NoteExpressionTextEvent, text) == 16);

// A pitch bend is value (low 7 bits) + value2 x 128; value2 also carries poly pressure.
struct LegacyMIDICCOutEvent {
    uint8 controlNumber;
    int8 channel;
    int8 value;
    int8 value2;
};
static_assert(sizeof(LegacyMIDICCOutEvent) == 4 &&
              offsetof(LegacyMIDICCOutEvent, channel) == 1 &&
              offsetof(LegacyMIDICCOutEvent, value) == 2 &&
              offsetof(LegacyMIDICCOutEvent, value2) == 3);

// One event. `type` says which union member is meaningful; reading another is
// meaningless. Zero the whole record before filling it for a host.
struct Event {
    int32 busIndex;
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
        LegacyMIDICCOutEvent midiCCOut;
    };

    // type
    static constexpr uint16 kNoteOnEvent = 0;
    static constexpr uint16 kNoteOffEvent = 1;
    static constexpr uint16 kDataEvent = 2;
    static constexpr uint16 kPolyPressureEvent = 3;
    static constexpr uint16 kNoteExpressionValueEvent = 4;
    static constexpr uint16 kNoteExpressionTextEvent = 5;
    static constexpr uint16 kChordEvent = 6;
    static constexpr uint16 kScaleEvent = 7;
    static constexpr uint16 kLegacyMIDICCOutEvent = 65535;
    // flags (the other bits are reserved: write 0)
    static constexpr uint16 kIsLive = 1;
};
static_assert(sizeof(Event) == 48 && alignof(Event) == 8);
static_assert(offsetof(Event, busIndex) == 0 && offsetof(Event, sampleOffset) == 4 &&
              offsetof(Event, ppqPosition) == 8 && offsetof(Event, flags) == 16 &&
              offsetof(Event, type) == 18 && offsetof(Event, noteOn) == 24 &&
              offsetof(Event, noteOff) == 24 && offsetof(Event, data) == 24 &&
              offsetof(Event, polyPressure) == 24 && offsetof(Event, noteExpressionValue) == 24 &&
              offsetof(Event, noteExpressionText) == 24 && offsetof(Event, midiCCOut) == 24);

struct IEventList {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        int32 (*getEventCount)(void* self);                      // 3
        tresult (*getEvent)(void* self, int32 index, Event* out);  // 4
        tresult (*addEvent)(void* self, Event* event);             // 5
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
};

// The points of one parameter in one block, in sample order.
struct IParamValueQueue {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        ParamID (*getParameterId)(void* self);  // 3
        int32 (*getPointCount)(void* self);     // 4
        tresult (*getPoint)(void* self, int32 index, int32* sample_offset,
                            ParamValue* normalized);  // 5
        tresult (*addPoint)(void* self, int32 sample_offset, ParamValue normalized,
                            int32* index_out);  // 6
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
};

struct IParameterChanges {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        int32 (*getParameterCount)(void* self);                          // 3
        IParamValueQueue* (*getParameterData)(void* self, int32 index);  // 4
        IParamValueQueue* (*addParameterData)(void* self, const ParamID* id,
                                              int32* index_out);  // 5
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
};

static_assert(sizeof(IEventList::Vtbl) == 6 * 8 && sizeof(IParamValueQueue::Vtbl) == 7 * 8 &&
              sizeof(IParameterChanges::Vtbl) == 6 * 8);

}  // namespace plarn::vst3
