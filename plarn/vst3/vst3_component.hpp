/*
 * Lays out in memory what a host and the processing side of a plug-in pass to each other. Buses
 * are described and switched through IComponent; IAudioProcessor takes a ProcessSetup before
 * processing starts, then one ProcessData per block, which leads on to the buses, parameter
 * changes, events and transport. A session goes through initialize, setupProcessing, setActive,
 * setProcessing and process, and unwinds in reverse down to terminate. The static_asserts pin
 * sizes, offsets and slot counts, because a shifted field or slot would still compile but no
 * longer match what the host reads.
 */
#pragma once
// The processing side of a plug-in: IPluginBase, IComponent, IAudioProcessor and
// IProcessContextRequirements, with the bus, setup and per-block records. Threads: every
// call is [main-thread] except IAudioProcessor::process ([audio-thread]) and
// setProcessing (either thread).
#include <cstddef>

#include "plarn/vst3/vst3_base.hpp"

namespace plarn::vst3 {

// Used here just as pointer types, so incomplete declarations are enough. Code that calls through
// one of them needs its full definition.
struct IBStream;
struct IParameterChanges;
struct IEventList;

namespace MediaTypes {
// MediaType, BusDirection, BusType and IoMode are all aliases of int32, so the compiler accepts
// swapped arguments. kEvent and kOutput are both 1, for example, and getBusCount with type and
// direction exchanged compiles without a warning.
inline constexpr MediaType kAudio = 0;
inline constexpr MediaType kEvent = 1;
}  // namespace MediaTypes

namespace BusDirections {
inline constexpr BusDirection kInput = 0;
inline constexpr BusDirection kOutput = 1;
}  // namespace BusDirections

// Main buses come before aux buses.
namespace BusTypes {
inline constexpr BusType kMain = 0;
inline constexpr BusType kAux = 1;
}  // namespace BusTypes

namespace IoModes {
inline constexpr IoMode kSimple = 0;
inline constexpr IoMode kAdvanced = 1;
inline constexpr IoMode kOfflineProcessing = 2;
}  // namespace IoModes

namespace SymbolicSampleSizes {
inline constexpr int32 kSample32 = 0;
inline constexpr int32 kSample64 = 1;
}  // namespace SymbolicSampleSizes

namespace ProcessModes {
// A separate numbering from IoModes, though both are plain int32: 1 is kPrefetch here and
// kAdvanced there. ProcessSetup and ProcessData carry these values, while setIoMode takes the
// others.
inline constexpr int32 kRealtime = 0;
inline constexpr int32 kPrefetch = 1;
inline constexpr int32 kOffline = 2;
}  // namespace ProcessModes

inline constexpr uint32 kNoTail = 0;
// The largest uint32, so it has to be tested for before any arithmetic: adding even one sample
// wraps it to 0, which reads as kNoTail.
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFF;

// Speaker bits; an arrangement's channel count is the number of its set bits.
namespace Speakers {
// Channels of a bus follow ascending bit order, so in an arrangement of L, R, Ls and Rs the
// channel with index 2 is Ls.
inline constexpr Speaker kSpeakerL = 0x1;
inline constexpr Speaker kSpeakerR = 0x2;
inline constexpr Speaker kSpeakerC = 0x4;
inline constexpr Speaker kSpeakerLfe = 0x8;
inline constexpr Speaker kSpeakerLs = 0x10;
inline constexpr Speaker kSpeakerRs = 0x20;
inline constexpr Speaker kSpeakerLc = 0x40;
inline constexpr Speaker kSpeakerRc = 0x80;
inline constexpr Speaker kSpeakerS = 0x100;
inline constexpr Speaker kSpeakerSl = 0x200;
inline constexpr Speaker kSpeakerSr = 0x400;
// Mono has a bit of its own, apart from the centre speaker. A one-channel arrangement of 0x4
// therefore has the same channel count as kMono but does not compare equal to it.
inline constexpr Speaker kSpeakerM = 0x80000;
}  // namespace Speakers

namespace SpeakerArr {
// Each value is the OR of its speaker bits: 0x33 is L, R, Ls and Rs, four channels; 0x3F adds C
// and Lfe for six; 0x63F adds Sl and Sr for eight.
inline constexpr SpeakerArrangement kEmpty = 0;
inline constexpr SpeakerArrangement kMono = 0x80000;
inline constexpr SpeakerArrangement kStereo = 0x3;
inline constexpr SpeakerArrangement k40Music = 0x33;
inline constexpr SpeakerArrangement k51 = 0x3F;
inline constexpr SpeakerArrangement k71Music = 0x63F;
}  // namespace SpeakerArr

// Hosts compare repeated getBusInfo answers byte for byte: zero the record first.
struct BusInfo {
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    // Holds at most 127 UTF-16 units and the terminator. A longer name has to be cut so that the
    // last unit stays zero.
    String128 name;
    BusType busType;
    uint32 flags;

    static constexpr uint32 kDefaultActive = 1;
    static constexpr uint32 kIsControlVoltage = 2;
};
// Three int32 fields, 256 bytes of name and two more 4-byte fields make 12 + 256 + 8 = 276. With
// 4-byte alignment there is no padding.
static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4);
static_assert(offsetof(BusInfo, mediaType) == 0 && offsetof(BusInfo, direction) == 4 &&
              offsetof(BusInfo, channelCount) == 8 && offsetof(BusInfo, name) == 12 &&
              offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272);

// getRoutingInfo reads one of these and fills another, so the same three fields name a place on
// the input side and on the output side.
struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};
static_assert(sizeof(RoutingInfo) == 12 && offsetof(RoutingInfo, busIndex) == 4 &&
              offsetof(RoutingInfo, channel) == 8);

struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    // The upper bound for numSamples in later blocks, so buffers can be sized from it before the
    // audio thread runs; blocks may be shorter.
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};
// The three int32 fields end at byte 12, and the double needs an 8-byte boundary, so bytes 12 to
// 15 are padding and sampleRate starts at 16.
static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8);
static_assert(offsetof(ProcessSetup, processMode) == 0 &&
              offsetof(ProcessSetup, symbolicSampleSize) == 4 &&
              offsetof(ProcessSetup, maxSamplesPerBlock) == 8 &&
              offsetof(ProcessSetup, sampleRate) == 16);

// One audio bus of a block. The channel array is one field read two ways, by the
// block's symbolic sample size: float** at 32 bits, double** at 64 bits. Bit n of
// silenceFlags set: channel n is silent.
struct AudioBusBuffers {
    int32 numChannels;
    // One bit per channel from the lowest up: a stereo bus with both channels silent carries 0x3,
    // and one with just the right channel silent carries 0x2.
    uint64 silenceFlags;
    // Both members are the same pointer at offset 16, and nothing in the record says which one
    // applies. Check symbolicSampleSize first, since reading doubles as floats gives noise and the
    // reverse runs past the buffer.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};
static_assert(sizeof(AudioBusBuffers) == 24 && alignof(AudioBusBuffers) == 8);
static_assert(offsetof(AudioBusBuffers, numChannels) == 0 &&
              offsetof(AudioBusBuffers, silenceFlags) == 8 &&
              offsetof(AudioBusBuffers, channelBuffers32) == 16 &&
              offsetof(AudioBusBuffers, channelBuffers64) == 16);

struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};
static_assert(sizeof(Chord) == 4 && offsetof(Chord, rootNote) == 1 &&
              offsetof(Chord, chordMask) == 2);

struct FrameRate {
    uint32 framesPerSecond;
    uint32 flags;
};
static_assert(sizeof(FrameRate) == 8 && offsetof(FrameRate, flags) == 4);

// Transport of one block; a field counts only when its valid bit is set in `state`.
struct ProcessContext {
    // Mixes transport states with valid bits. A value of 0x2602, for example, is kPlaying plus
    // valid projectTimeMusic, tempo and time signature (0x2 + 0x200 + 0x400 + 0x2000); the bar
    // position must then be ignored.
    uint32 state;
    // No bit below covers this field or projectTimeSamples; the host fills both in for each
    // context it passes.
    double sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;  // nanoseconds
    TSamples continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;  // BPM
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;

    // The first three constants report what the transport is doing; those from kSystemTimeValid on
    // say which fields are filled in. A stopped transport can still carry a valid tempo.
    static constexpr uint32 kPlaying = 0x2;
    static constexpr uint32 kCycleActive = 0x4;
    static constexpr uint32 kRecording = 0x8;
    static constexpr uint32 kSystemTimeValid = 0x100;
    static constexpr uint32 kProjectTimeMusicValid = 0x200;
    static constexpr uint32 kTempoValid = 0x400;
    static constexpr uint32 kBarPositionValid = 0x800;
    static constexpr uint32 kCycleValid = 0x1000;
    static constexpr uint32 kTimeSigValid = 0x2000;
    static constexpr uint32 kSmpteValid = 0x4000;
    static constexpr uint32 kClockValid = 0x8000;
    static constexpr uint32 kContTimeValid = 0x20000;
    static constexpr uint32 kChordValid = 0x40000;
};
// samplesToNextClock ends at byte 108, and the 8-byte alignment of the doubles rounds the size up
// to 112. There is also a 4-byte gap after state.
static_assert(sizeof(ProcessContext) == 112 && alignof(ProcessContext) == 8);
static_assert(offsetof(ProcessContext, state) == 0 && offsetof(ProcessContext, sampleRate) == 8 &&
              offsetof(ProcessContext, projectTimeSamples) == 16 &&
              offsetof(ProcessContext, systemTime) == 24 &&
              offsetof(ProcessContext, continousTimeSamples) == 32 &&
              offsetof(ProcessContext, projectTimeMusic) == 40 &&
              offsetof(ProcessContext, barPositionMusic) == 48 &&
              offsetof(ProcessContext, cycleStartMusic) == 56 &&
              offsetof(ProcessContext, cycleEndMusic) == 64 &&
              offsetof(ProcessContext, tempo) == 72 &&
              offsetof(ProcessContext, timeSigNumerator) == 80 &&
              offsetof(ProcessContext, timeSigDenominator) == 84 &&
              offsetof(ProcessContext, chord) == 88 &&
              offsetof(ProcessContext, smpteOffsetSubframes) == 92 &&
              offsetof(ProcessContext, frameRate) == 96 &&
              offsetof(ProcessContext, samplesToNextClock) == 104);

// One block. inputs/outputs point at numInputs/numOutputs buses in bus order; any
// pointer may be null (a flush call carries no buses and numSamples may be 0).
struct ProcessData {
    int32 processMode;
    // Selects the member of the channel union for the buses of this block.
    int32 symbolicSampleSize;
    int32 numSamples;
    // Counts buses, not channels. A stereo main input with a mono side-chain has numInputs 2,
    // inputs[0].numChannels 2 and inputs[1].numChannels 1.
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};
// Five int32 fields end at byte 20, four bytes of padding follow, and seven pointers from 24 on
// bring the size to 80.
static_assert(sizeof(ProcessData) == 80 && alignof(ProcessData) == 8);
static_assert(offsetof(ProcessData, processMode) == 0 &&
              offsetof(ProcessData, symbolicSampleSize) == 4 &&
              offsetof(ProcessData, numSamples) == 8 && offsetof(ProcessData, numInputs) == 12 &&
              offsetof(ProcessData, numOutputs) == 16 && offsetof(ProcessData, inputs) == 24 &&
              offsetof(ProcessData, outputs) == 32 &&
              offsetof(ProcessData, inputParameterChanges) == 40 &&
              offsetof(ProcessData, outputParameterChanges) == 48 &&
              offsetof(ProcessData, inputEvents) == 56 &&
              offsetof(ProcessData, outputEvents) == 64 &&
              offsetof(ProcessData, processContext) == 72);

struct IPluginBase {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        // The context (the host application) is borrowed for the call.
        tresult (*initialize)(void* self, FUnknown* context);  // 3
        tresult (*terminate)(void* self);                      // 4
    };
    const Vtbl* vtbl;
    // make_uid stores each word with its top byte first, so this id begins with the bytes 22 88 8D
    // DB, and a host's 16 bytes can be compared directly with memcmp.
    static constexpr Uid iid = make_uid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
};

// Slots 0 to 4 repeat those of IPluginBase in the same order and with the same signatures, so
// initialize and terminate sit at byte offsets 24 and 32 in both tables. A new slot placed among
// them would break that match.
struct IComponent {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        tresult (*initialize)(void* self, FUnknown* context);
        tresult (*terminate)(void* self);
        // No length travels with the pointer: exactly 16 raw bytes are written, with no
        // terminator.
        tresult (*getControllerClassId)(void* self, char* class_id_out /* 16 bytes */);  // 5
        tresult (*setIoMode)(void* self, IoMode mode);                                   // 6
        // Answers the count itself, not a result code, so an unknown type or direction has to give
        // 0; an error code such as kInvalidArgument would read as 2 buses.
        int32 (*getBusCount)(void* self, MediaType type, BusDirection dir);              // 7
        tresult (*getBusInfo)(void* self, MediaType type, BusDirection dir, int32 index,
                              BusInfo* out);                                             // 8
        tresult (*getRoutingInfo)(void* self, RoutingInfo* in, RoutingInfo* out);        // 9
        tresult (*activateBus)(void* self, MediaType type, BusDirection dir, int32 index,
                               TBool state);                                             // 10
        tresult (*setActive)(void* self, TBool state);                                   // 11
        tresult (*setState)(void* self, IBStream* state);                                // 12
        tresult (*getState)(void* self, IBStream* state);                                // 13
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
};

struct IAudioProcessor {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        // The two counts give the lengths of the arrays, one arrangement per bus in bus order. A
        // count of 0 means there is nothing to read behind that pointer.
        tresult (*setBusArrangements)(void* self, SpeakerArrangement* inputs, int32 num_ins,
                                      SpeakerArrangement* outputs, int32 num_outs);      // 3
        tresult (*getBusArrangement)(void* self, BusDirection dir, int32 index,
                                     SpeakerArrangement* out);                           // 4
        tresult (*canProcessSampleSize)(void* self, int32 symbolic_sample_size);         // 5
        // Returns samples directly, as getTailSamples does. A result code slipped in here would be
        // taken as a length: kNotImplemented would mean a latency of 3 samples.
        uint32 (*getLatencySamples)(void* self);                                         // 6
        tresult (*setupProcessing)(void* self, ProcessSetup* setup);                     // 7
        tresult (*setProcessing)(void* self, TBool state);                               // 8
        tresult (*process)(void* self, ProcessData* data);                               // 9
        uint32 (*getTailSamples)(void* self);                                            // 10
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
};

// What a processor wants in ProcessContext (validators require it from processors whose
// sdkVersion says 3.7 or later).
struct IProcessContextRequirements {
    struct Vtbl {
        tresult (*queryInterface)(void* self, const char* iid, void** obj);
        uint32 (*addRef)(void* self);
        uint32 (*release)(void* self);
        uint32 (*getProcessContextRequirements)(void* self);  // 3
    };
    const Vtbl* vtbl;
    static constexpr Uid iid = make_uid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);

    // These bits are numbered differently from those in ProcessContext::state, and both are
    // uint32. kNeedTempo is 0x40 while kTempoValid is 0x400, which here means kNeedTransportState,
    // so the two sets must never be mixed.
    static constexpr uint32 kNeedSystemTime = 0x1;
    static constexpr uint32 kNeedContinousTimeSamples = 0x2;
    static constexpr uint32 kNeedProjectTimeMusic = 0x4;
    static constexpr uint32 kNeedBarPositionMusic = 0x8;
    static constexpr uint32 kNeedCycleMusic = 0x10;
    static constexpr uint32 kNeedSamplesToNextClock = 0x20;
    static constexpr uint32 kNeedTempo = 0x40;
    static constexpr uint32 kNeedTimeSignature = 0x80;
    static constexpr uint32 kNeedChord = 0x100;
    static constexpr uint32 kNeedFrameRate = 0x200;
    static constexpr uint32 kNeedTransportState = 0x400;
};

// Each table is its slot count times 8 bytes, so adding or dropping a slot stops the build.
// Exchanging two slots keeps the size and passes here, which leaves their order to be checked by
// offset.
static_assert(sizeof(IPluginBase::Vtbl) == 5 * 8 && sizeof(IComponent::Vtbl) == 14 * 8 &&
              sizeof(IAudioProcessor::Vtbl) == 11 * 8 &&
              sizeof(IProcessContextRequirements::Vtbl) == 4 * 8);

}  // namespace plarn::vst3
