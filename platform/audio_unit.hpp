#pragma once
// The Audio Unit (version 2) component interface, declared with the platform's names,
// values and C signatures for Linux: scalar and handle types, constants, records,
// callback and selector function types, and the host-side functions that the stand-in
// library (libplarn_platform.so) supplies in the system frameworks' place.
//
// Handles. Every AudioComponentInstance is made by the stand-in (AudioComponentInstanceNew,
// or platform::instance_new): a record holding the plug-in interface the component's
// factory answered, first. The AudioUnit... and MusicDevice... functions dispatch
// through that interface's Lookup, cast to the selector's exact function type (never
// called as the variadic AudioComponentMethod, which misreads a Float32 argument), so a
// component calling AudioUnitSetParameter on its own handle re-enters its SetParameter.
// A null handle answers kAudio_ParamError; a selector the component does not serve
// answers platform::kSelectorNotServed. Threads: as the component allows for each
// selector; the dispatch itself takes no lock and allocates nothing.
#include <cstddef>

#include "platform/core_foundation.hpp"
#include "platform/core_midi.hpp"

extern "C" {

typedef SInt32 OSStatus;
typedef UInt32 FourCharCode;
typedef FourCharCode OSType;  // big-endian character order: 'aumf' = 0x61756D66

typedef UInt32 AudioUnitPropertyID;
typedef UInt32 AudioUnitScope;
typedef UInt32 AudioUnitElement;
typedef UInt32 AudioUnitParameterID;
typedef Float32 AudioUnitParameterValue;
typedef UInt32 AudioFormatID;
typedef UInt32 AudioFormatFlags;
typedef double CGFloat;

// Tags as the platform's, since a tag is part of any C++ mangled name.
typedef struct ComponentInstanceRecord* AudioComponentInstance;
typedef AudioComponentInstance AudioUnit;
typedef AudioComponentInstance MusicDeviceComponent;
typedef struct OpaqueAudioComponent* AudioComponent;
typedef struct AUListenerBase* AUParameterListenerRef;
typedef AUParameterListenerRef AUEventListenerRef;

// Only a carrier: cast it to the selector's exact type before calling.
typedef OSStatus (*AudioComponentMethod)(void* self, ...);

enum { noErr = 0 };

enum : OSStatus {
    kAudio_ParamError = -50,
    kAudio_MemFullError = -108,
};

enum : OSStatus {
    kAudioUnitErr_InvalidProperty = -10879,
    kAudioUnitErr_InvalidParameter = -10878,
    kAudioUnitErr_InvalidElement = -10877,
    kAudioUnitErr_NoConnection = -10876,
    kAudioUnitErr_FailedInitialization = -10875,
    kAudioUnitErr_TooManyFramesToProcess = -10874,
    kAudioUnitErr_FormatNotSupported = -10868,
    kAudioUnitErr_Uninitialized = -10867,
    kAudioUnitErr_InvalidScope = -10866,
    kAudioUnitErr_PropertyNotWritable = -10865,
    kAudioUnitErr_CannotDoInCurrentContext = -10863,
    kAudioUnitErr_InvalidPropertyValue = -10851,
};

// Selectors of Lookup (taken as SInt16).
enum {
    kAudioUnitInitializeSelect = 0x0001,
    kAudioUnitUninitializeSelect = 0x0002,
    kAudioUnitGetPropertyInfoSelect = 0x0003,
    kAudioUnitGetPropertySelect = 0x0004,
    kAudioUnitSetPropertySelect = 0x0005,
    kAudioUnitGetParameterSelect = 0x0006,
    kAudioUnitSetParameterSelect = 0x0007,
    kAudioUnitResetSelect = 0x0009,
    kAudioUnitAddPropertyListenerSelect = 0x000A,
    kAudioUnitRemovePropertyListenerSelect = 0x000B,
    kAudioUnitRenderSelect = 0x000E,
    kAudioUnitAddRenderNotifySelect = 0x000F,
    kAudioUnitRemoveRenderNotifySelect = 0x0010,
    kAudioUnitScheduleParametersSelect = 0x0011,
    kAudioUnitRemovePropertyListenerWithUserDataSelect = 0x0012,
    kAudioUnitComplexRenderSelect = 0x0013,
    kAudioUnitProcessSelect = 0x0014,
    kAudioUnitProcessMultipleSelect = 0x0015,
};
enum {
    kMusicDeviceMIDIEventSelect = 0x0101,
    kMusicDeviceSysExSelect = 0x0102,
    kMusicDevicePrepareInstrumentSelect = 0x0103,
    kMusicDeviceReleaseInstrumentSelect = 0x0104,
    kMusicDeviceStartNoteSelect = 0x0105,
    kMusicDeviceStopNoteSelect = 0x0106,
    kMusicDeviceMIDIEventListSelect = 0x0107,  // takes a UMP event list, not a packet list
};
enum {
    kAudioOutputUnitStartSelect = 0x0201,
    kAudioOutputUnitStopSelect = 0x0202,
};

// Ids 0 to 63999 are the platform's; 64000 and above are private to a component.
enum : AudioUnitPropertyID {
    kAudioUnitProperty_ClassInfo = 0,
    kAudioUnitProperty_MakeConnection = 1,
    kAudioUnitProperty_SampleRate = 2,
    kAudioUnitProperty_ParameterList = 3,
    kAudioUnitProperty_ParameterInfo = 4,
    kAudioUnitProperty_StreamFormat = 8,
    kAudioUnitProperty_ElementCount = 11,
    kAudioUnitProperty_Latency = 12,
    kAudioUnitProperty_SupportedNumChannels = 13,
    kAudioUnitProperty_MaximumFramesPerSlice = 14,
    kAudioUnitProperty_ParameterValueStrings = 16,
    kAudioUnitProperty_TailTime = 20,
    kAudioUnitProperty_BypassEffect = 21,
    kAudioUnitProperty_LastRenderError = 22,
    kAudioUnitProperty_SetRenderCallback = 23,
    kAudioUnitProperty_FactoryPresets = 24,
    kAudioUnitProperty_HostCallbacks = 27,
    kAudioUnitProperty_InPlaceProcessing = 29,
    kAudioUnitProperty_CocoaUI = 31,  // macOS only on the platform
    kAudioUnitProperty_ParameterStringFromValue = 33,
    kAudioUnitProperty_ParameterClumpName = 35,
    kAudioUnitProperty_PresentPreset = 36,
    kAudioUnitProperty_OfflineRender = 37,
    kAudioUnitProperty_ParameterValueFromString = 38,
    kAudioUnitProperty_AllParameterMIDIMappings = 41,  // macOS only on the platform
    kAudioUnitProperty_MIDIOutputCallbackInfo = 47,
    kAudioUnitProperty_MIDIOutputCallback = 48,
    kAudioUnitProperty_ShouldAllocateBuffer = 51,
};

enum : AudioUnitScope {
    kAudioUnitScope_Global = 0,
    kAudioUnitScope_Input = 1,
    kAudioUnitScope_Output = 2,
    kAudioUnitScope_Group = 3,
    kAudioUnitScope_Part = 4,
    kAudioUnitScope_Note = 5,
    kAudioUnitScope_Layer = 6,
    kAudioUnitScope_LayerItem = 7,
};

enum : AudioFormatID { kAudioFormatLinearPCM = 0x6C70636D };  // 'lpcm'

enum : AudioFormatFlags {
    kAudioFormatFlagIsFloat = 0x1,
    kAudioFormatFlagIsBigEndian = 0x2,
    kAudioFormatFlagIsSignedInteger = 0x4,
    kAudioFormatFlagIsPacked = 0x8,
    kAudioFormatFlagIsAlignedHigh = 0x10,
    kAudioFormatFlagIsNonInterleaved = 0x20,
    kAudioFormatFlagIsNonMixable = 0x40,
    // Little-endian on both architectures, so the big-endian bit stays clear.
    kAudioFormatFlagsNativeEndian = 0,
    kAudioFormatFlagsNativeFloatPacked = kAudioFormatFlagIsFloat | kAudioFormatFlagsNativeEndian |
                                         kAudioFormatFlagIsPacked,
};

typedef UInt32 AudioUnitRenderActionFlags;
enum {
    kAudioUnitRenderAction_PreRender = 0x4,
    kAudioUnitRenderAction_PostRender = 0x8,
    kAudioUnitRenderAction_OutputIsSilence = 0x10,
};

typedef UInt32 AudioTimeStampFlags;
enum {
    kAudioTimeStampSampleTimeValid = 0x1,
    kAudioTimeStampHostTimeValid = 0x2,
    kAudioTimeStampRateScalarValid = 0x4,
    kAudioTimeStampWordClockTimeValid = 0x8,
    kAudioTimeStampSMPTETimeValid = 0x10,
};

typedef UInt32 SMPTETimeFlags;
enum SMPTETimeType : UInt32 {};

enum AUParameterEventType : UInt32 {
    kParameterEvent_Immediate = 1,
    kParameterEvent_Ramped = 2,
};

enum AudioUnitParameterUnit : UInt32 {
    kAudioUnitParameterUnit_Generic = 0,
    kAudioUnitParameterUnit_Indexed = 1,
    kAudioUnitParameterUnit_Boolean = 2,
    kAudioUnitParameterUnit_CustomUnit = 26,  // the only unit whose unitName counts
};

typedef UInt32 AudioUnitParameterOptions;
enum {
    kAudioUnitParameterFlag_CFNameRelease = 0x10,
    kAudioUnitParameterFlag_HasClump = 0x00100000,
    kAudioUnitParameterFlag_ValuesHaveStrings = 0x00200000,
    kAudioUnitParameterFlag_CanRamp = 0x02000000,
    kAudioUnitParameterFlag_HasCFNameString = 0x08000000,
    kAudioUnitParameterFlag_IsReadable = 0x40000000,
    kAudioUnitParameterFlag_IsWritable = 0x80000000,
};

typedef UInt32 AUParameterMIDIMappingFlags;
enum { kAUParameterMIDIMapping_AnyChannelFlag = 0x1 };

enum AudioUnitEventType : UInt32 {
    kAudioUnitEvent_ParameterValueChange = 0,
    kAudioUnitEvent_BeginParameterChangeGesture = 1,
    kAudioUnitEvent_EndParameterChangeGesture = 2,
    kAudioUnitEvent_PropertyChange = 3,
};

// AudioUnitParameterNameInfo.inDesiredLength asking for the whole name.
enum { kAudioUnitParameterName_Full = -1 };

// --- records ---

#pragma pack(push, 4)
struct AudioComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    UInt32 componentFlags;
    UInt32 componentFlagsMask;
};
#pragma pack(pop)
static_assert(sizeof(AudioComponentDescription) == 20 &&
              offsetof(AudioComponentDescription, componentSubType) == 4 &&
              offsetof(AudioComponentDescription, componentManufacturer) == 8 &&
              offsetof(AudioComponentDescription, componentFlags) == 12 &&
              offsetof(AudioComponentDescription, componentFlagsMask) == 16);

struct AudioComponentPlugInInterface {
    OSStatus (*Open)(void* self, AudioComponentInstance instance);
    OSStatus (*Close)(void* self);
    AudioComponentMethod (*Lookup)(SInt16 selector);  // null: selector not served
    void* reserved;
};
static_assert(sizeof(AudioComponentPlugInInterface) == 32 &&
              offsetof(AudioComponentPlugInInterface, Open) == 0 &&
              offsetof(AudioComponentPlugInInterface, Close) == 8 &&
              offsetof(AudioComponentPlugInInterface, Lookup) == 16 &&
              offsetof(AudioComponentPlugInInterface, reserved) == 24);

typedef AudioComponentPlugInInterface* (*AudioComponentFactoryFunction)(
    const AudioComponentDescription* description);

struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40 &&
              offsetof(AudioStreamBasicDescription, mFormatID) == 8 &&
              offsetof(AudioStreamBasicDescription, mFormatFlags) == 12 &&
              offsetof(AudioStreamBasicDescription, mBytesPerPacket) == 16 &&
              offsetof(AudioStreamBasicDescription, mFramesPerPacket) == 20 &&
              offsetof(AudioStreamBasicDescription, mBytesPerFrame) == 24 &&
              offsetof(AudioStreamBasicDescription, mChannelsPerFrame) == 28 &&
              offsetof(AudioStreamBasicDescription, mBitsPerChannel) == 32 &&
              offsetof(AudioStreamBasicDescription, mReserved) == 36);

struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* mData;
};
static_assert(sizeof(AudioBuffer) == 16 && offsetof(AudioBuffer, mDataByteSize) == 4 &&
              offsetof(AudioBuffer, mData) == 8);

// Declared with one buffer; a list of n is allocated as 8 + 16 n bytes.
struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1];
};
static_assert(sizeof(AudioBufferList) == 24 && offsetof(AudioBufferList, mBuffers) == 8);

struct SMPTETime {
    SInt16 mSubframes;
    SInt16 mSubframeDivisor;
    UInt32 mCounter;
    SMPTETimeType mType;
    SMPTETimeFlags mFlags;
    SInt16 mHours;
    SInt16 mMinutes;
    SInt16 mSeconds;
    SInt16 mFrames;
};
static_assert(sizeof(SMPTETime) == 24 && offsetof(SMPTETime, mSubframeDivisor) == 2 &&
              offsetof(SMPTETime, mCounter) == 4 && offsetof(SMPTETime, mType) == 8 &&
              offsetof(SMPTETime, mFlags) == 12 && offsetof(SMPTETime, mHours) == 16 &&
              offsetof(SMPTETime, mMinutes) == 18 && offsetof(SMPTETime, mSeconds) == 20 &&
              offsetof(SMPTETime, mFrames) == 22);

struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    AudioTimeStampFlags mFlags;
    UInt32 mReserved;
};
static_assert(sizeof(AudioTimeStamp) == 64 && offsetof(AudioTimeStamp, mHostTime) == 8 &&
              offsetof(AudioTimeStamp, mRateScalar) == 16 &&
              offsetof(AudioTimeStamp, mWordClockTime) == 24 &&
              offsetof(AudioTimeStamp, mSMPTETime) == 32 && offsetof(AudioTimeStamp, mFlags) == 56 &&
              offsetof(AudioTimeStamp, mReserved) == 60);

typedef OSStatus (*AURenderCallback)(void* in_ref_con, AudioUnitRenderActionFlags* io_action_flags,
                                     const AudioTimeStamp* in_time_stamp, UInt32 in_bus_number,
                                     UInt32 in_number_frames, AudioBufferList* io_data);

struct AURenderCallbackStruct {
    AURenderCallback inputProc;
    void* inputProcRefCon;
};
static_assert(sizeof(AURenderCallbackStruct) == 16 &&
              offsetof(AURenderCallbackStruct, inputProcRefCon) == 8);

struct AudioUnitConnection {
    AudioUnit sourceAudioUnit;
    UInt32 sourceOutputNumber;
    UInt32 destInputNumber;
};
static_assert(sizeof(AudioUnitConnection) == 16 &&
              offsetof(AudioUnitConnection, sourceOutputNumber) == 8 &&
              offsetof(AudioUnitConnection, destInputNumber) == 12);

// The host procedures a component may call from inside its render call. Any out-pointer
// but the user data may be null; a host that cannot answer returns
// kAudioUnitErr_CannotDoInCurrentContext and may leave the out-values unwritten.
typedef OSStatus (*HostCallback_GetBeatAndTempo)(void* in_host_user_data,
                                                 Float64* out_current_beat,
                                                 Float64* out_current_tempo);
typedef OSStatus (*HostCallback_GetMusicalTimeLocation)(
    void* in_host_user_data, UInt32* out_delta_sample_offset_to_next_beat,
    Float32* out_time_sig_numerator, UInt32* out_time_sig_denominator,
    Float64* out_current_measure_down_beat);
typedef OSStatus (*HostCallback_GetTransportState)(
    void* in_host_user_data, Boolean* out_is_playing, Boolean* out_transport_state_changed,
    Float64* out_current_sample_in_time_line, Boolean* out_is_cycling,
    Float64* out_cycle_start_beat, Float64* out_cycle_end_beat);
typedef OSStatus (*HostCallback_GetTransportState2)(
    void* in_host_user_data, Boolean* out_is_playing, Boolean* out_is_recording,
    Boolean* out_transport_state_changed, Float64* out_current_sample_in_time_line,
    Boolean* out_is_cycling, Float64* out_cycle_start_beat, Float64* out_cycle_end_beat);

struct HostCallbackInfo {
    void* hostUserData;
    HostCallback_GetBeatAndTempo beatAndTempoProc;
    HostCallback_GetMusicalTimeLocation musicalTimeLocationProc;
    HostCallback_GetTransportState transportStateProc;
    HostCallback_GetTransportState2 transportStateProc2;
};
static_assert(sizeof(HostCallbackInfo) == 40 &&
              offsetof(HostCallbackInfo, beatAndTempoProc) == 8 &&
              offsetof(HostCallbackInfo, musicalTimeLocationProc) == 16 &&
              offsetof(HostCallbackInfo, transportStateProc) == 24 &&
              offsetof(HostCallbackInfo, transportStateProc2) == 32);

struct AudioUnitParameterEvent {
    AudioUnitScope scope;
    AudioUnitElement element;
    AudioUnitParameterID parameter;
    AUParameterEventType eventType;
    union {
        struct {
            SInt32 startBufferOffset;
            UInt32 durationInFrames;
            AudioUnitParameterValue startValue;
            AudioUnitParameterValue endValue;
        } ramp;
        struct {
            UInt32 bufferOffset;
            AudioUnitParameterValue value;
        } immediate;
    } eventValues;
};
static_assert(sizeof(AudioUnitParameterEvent) == 32 &&
              offsetof(AudioUnitParameterEvent, element) == 4 &&
              offsetof(AudioUnitParameterEvent, parameter) == 8 &&
              offsetof(AudioUnitParameterEvent, eventType) == 12 &&
              offsetof(AudioUnitParameterEvent, eventValues) == 16 &&
              offsetof(AudioUnitParameterEvent, eventValues.ramp.durationInFrames) == 20 &&
              offsetof(AudioUnitParameterEvent, eventValues.ramp.startValue) == 24 &&
              offsetof(AudioUnitParameterEvent, eventValues.ramp.endValue) == 28 &&
              offsetof(AudioUnitParameterEvent, eventValues.immediate.value) == 20);

// name: the C text (cut and terminated), read by hosts without cfNameString; with
// CFNameRelease set the host owns the names it receives.
struct AudioUnitParameterInfo {
    char name[52];
    CFStringRef unitName;
    UInt32 clumpID;
    CFStringRef cfNameString;
    AudioUnitParameterUnit unit;
    AudioUnitParameterValue minValue;
    AudioUnitParameterValue maxValue;
    AudioUnitParameterValue defaultValue;
    AudioUnitParameterOptions flags;
};
static_assert(sizeof(AudioUnitParameterInfo) == 104 &&
              offsetof(AudioUnitParameterInfo, unitName) == 56 &&
              offsetof(AudioUnitParameterInfo, clumpID) == 64 &&
              offsetof(AudioUnitParameterInfo, cfNameString) == 72 &&
              offsetof(AudioUnitParameterInfo, unit) == 80 &&
              offsetof(AudioUnitParameterInfo, minValue) == 84 &&
              offsetof(AudioUnitParameterInfo, maxValue) == 88 &&
              offsetof(AudioUnitParameterInfo, defaultValue) == 92 &&
              offsetof(AudioUnitParameterInfo, flags) == 96);

// inValue null: the current value. outString null: no special string; otherwise the
// caller releases it.
struct AudioUnitParameterStringFromValue {
    AudioUnitParameterID inParamID;
    const AudioUnitParameterValue* inValue;
    CFStringRef outString;
};
static_assert(sizeof(AudioUnitParameterStringFromValue) == 24 &&
              offsetof(AudioUnitParameterStringFromValue, inValue) == 8 &&
              offsetof(AudioUnitParameterStringFromValue, outString) == 16);

struct AudioUnitParameterValueFromString {
    AudioUnitParameterID inParamID;
    CFStringRef inString;
    AudioUnitParameterValue outValue;
};
static_assert(sizeof(AudioUnitParameterValueFromString) == 24 &&
              offsetof(AudioUnitParameterValueFromString, inString) == 8 &&
              offsetof(AudioUnitParameterValueFromString, outValue) == 16);

struct AudioUnitParameterNameInfo {
    AudioUnitParameterID inID;
    SInt32 inDesiredLength;
    CFStringRef outName;
};
typedef AudioUnitParameterNameInfo AudioUnitParameterIDName;
static_assert(sizeof(AudioUnitParameterNameInfo) == 16 &&
              offsetof(AudioUnitParameterNameInfo, inDesiredLength) == 4 &&
              offsetof(AudioUnitParameterNameInfo, outName) == 8);

// A negative number is a user preset. Read through PresentPreset, the caller owns the
// name.
struct AUPreset {
    SInt32 presetNumber;
    CFStringRef presetName;
};
static_assert(sizeof(AUPreset) == 16 && offsetof(AUPreset, presetName) == 8);

struct AudioUnitCocoaViewInfo {
    CFURLRef mCocoaAUViewBundleLocation;
    CFStringRef mCocoaAUViewClass[1];
};
static_assert(sizeof(AudioUnitCocoaViewInfo) == 16 &&
              offsetof(AudioUnitCocoaViewInfo, mCocoaAUViewClass) == 8);

// The packets' time stamps are sample offsets from the render call's time stamp.
typedef OSStatus (*AUMIDIOutputCallback)(void* user_data, const AudioTimeStamp* time_stamp,
                                         UInt32 midi_out_num, const MIDIPacketList* packets);

struct AUMIDIOutputCallbackStruct {
    AUMIDIOutputCallback midiOutputCallback;
    void* userData;
};
static_assert(sizeof(AUMIDIOutputCallbackStruct) == 16 &&
              offsetof(AUMIDIOutputCallbackStruct, userData) == 8);

// Reserved fields are zero.
struct AUParameterMIDIMapping {
    AudioUnitScope mScope;
    AudioUnitElement mElement;
    AudioUnitParameterID mParameterID;
    AUParameterMIDIMappingFlags mFlags;
    AudioUnitParameterValue mSubRangeMin;
    AudioUnitParameterValue mSubRangeMax;
    UInt8 mStatus;
    UInt8 mData1;
    UInt8 reserved1;
    UInt8 reserved2;
    UInt32 reserved3;
};
static_assert(sizeof(AUParameterMIDIMapping) == 32 &&
              offsetof(AUParameterMIDIMapping, mElement) == 4 &&
              offsetof(AUParameterMIDIMapping, mParameterID) == 8 &&
              offsetof(AUParameterMIDIMapping, mFlags) == 12 &&
              offsetof(AUParameterMIDIMapping, mSubRangeMin) == 16 &&
              offsetof(AUParameterMIDIMapping, mSubRangeMax) == 20 &&
              offsetof(AUParameterMIDIMapping, mStatus) == 24 &&
              offsetof(AUParameterMIDIMapping, mData1) == 25 &&
              offsetof(AUParameterMIDIMapping, reserved3) == 28);

struct AudioUnitParameter {
    AudioUnit mAudioUnit;
    AudioUnitParameterID mParameterID;
    AudioUnitScope mScope;
    AudioUnitElement mElement;
};
struct AudioUnitProperty {
    AudioUnit mAudioUnit;
    AudioUnitPropertyID mPropertyID;
    AudioUnitScope mScope;
    AudioUnitElement mElement;
};
struct AudioUnitEvent {
    AudioUnitEventType mEventType;
    union {
        AudioUnitParameter mParameter;
        AudioUnitProperty mProperty;
    } mArgument;
};
static_assert(sizeof(AudioUnitEvent) == 32 && offsetof(AudioUnitEvent, mArgument) == 8 &&
              offsetof(AudioUnitEvent, mArgument.mParameter.mParameterID) == 16 &&
              offsetof(AudioUnitEvent, mArgument.mParameter.mScope) == 20 &&
              offsetof(AudioUnitEvent, mArgument.mParameter.mElement) == 24 &&
              offsetof(AudioUnitEvent, mArgument.mProperty.mPropertyID) == 16 &&
              offsetof(AudioUnitEvent, mArgument.mProperty.mScope) == 20 &&
              offsetof(AudioUnitEvent, mArgument.mProperty.mElement) == 24);

// One SupportedNumChannels entry. {-1, -1}: any count as long as input and output
// match; {-1, -2}: any count on either side.
struct AUChannelInfo {
    SInt16 inChannels;
    SInt16 outChannels;
};
static_assert(sizeof(AUChannelInfo) == 4 && offsetof(AUChannelInfo, outChannels) == 2);

struct CGSize {
    CGFloat width;
    CGFloat height;
};
typedef CGSize NSSize;
static_assert(sizeof(CGSize) == 16 && offsetof(CGSize, height) == 8);

typedef void (*AudioUnitPropertyListenerProc)(void* in_ref_con, AudioUnit in_unit,
                                              AudioUnitPropertyID in_id, AudioUnitScope in_scope,
                                              AudioUnitElement in_element);

// --- the exact types of the selector functions (self is the plug-in interface) ---
typedef OSStatus (*AudioUnitInitializeProc)(void* self);
typedef OSStatus (*AudioUnitUninitializeProc)(void* self);
typedef OSStatus (*AudioUnitGetPropertyInfoProc)(void* self, AudioUnitPropertyID id,
                                                 AudioUnitScope scope, AudioUnitElement element,
                                                 UInt32* out_data_size, Boolean* out_writable);
typedef OSStatus (*AudioUnitGetPropertyProc)(void* self, AudioUnitPropertyID id,
                                             AudioUnitScope scope, AudioUnitElement element,
                                             void* out_data, UInt32* io_data_size);
typedef OSStatus (*AudioUnitSetPropertyProc)(void* self, AudioUnitPropertyID id,
                                             AudioUnitScope scope, AudioUnitElement element,
                                             const void* in_data, UInt32 in_data_size);
typedef OSStatus (*AudioUnitGetParameterProc)(void* self, AudioUnitParameterID id,
                                              AudioUnitScope scope, AudioUnitElement element,
                                              AudioUnitParameterValue* out_value);
typedef OSStatus (*AudioUnitSetParameterProc)(void* self, AudioUnitParameterID id,
                                              AudioUnitScope scope, AudioUnitElement element,
                                              AudioUnitParameterValue value,
                                              UInt32 buffer_offset_in_frames);
typedef OSStatus (*AudioUnitResetProc)(void* self, AudioUnitScope scope, AudioUnitElement element);
typedef OSStatus (*AudioUnitAddPropertyListenerProc)(void* self, AudioUnitPropertyID id,
                                                     AudioUnitPropertyListenerProc proc,
                                                     void* ref_con);
typedef OSStatus (*AudioUnitRemovePropertyListenerWithUserDataProc)(
    void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* ref_con);
typedef OSStatus (*AudioUnitRenderProc)(void* self, AudioUnitRenderActionFlags* io_action_flags,
                                        const AudioTimeStamp* in_time_stamp,
                                        UInt32 in_output_bus_number, UInt32 in_number_frames,
                                        AudioBufferList* io_data);
typedef OSStatus (*AudioUnitAddRenderNotifyProc)(void* self, AURenderCallback proc,
                                                 void* ref_con);
typedef OSStatus (*AudioUnitRemoveRenderNotifyProc)(void* self, AURenderCallback proc,
                                                    void* ref_con);
typedef OSStatus (*AudioUnitScheduleParametersProc)(void* self,
                                                    const AudioUnitParameterEvent* events,
                                                    UInt32 num_events);
typedef OSStatus (*MusicDeviceMIDIEventProc)(void* self, UInt32 status, UInt32 data1,
                                             UInt32 data2, UInt32 offset_sample_frame);
typedef OSStatus (*MusicDeviceSysExProc)(void* self, const UInt8* data, UInt32 length);

// --- host-side functions, dispatching through the instance's Lookup ---
PLARN_PLATFORM_API OSStatus AudioUnitInitialize(AudioUnit unit);
PLARN_PLATFORM_API OSStatus AudioUnitUninitialize(AudioUnit unit);
PLARN_PLATFORM_API OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id,
                                                     AudioUnitScope scope,
                                                     AudioUnitElement element,
                                                     UInt32* out_data_size,
                                                     Boolean* out_writable);
PLARN_PLATFORM_API OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id,
                                                 AudioUnitScope scope, AudioUnitElement element,
                                                 void* out_data, UInt32* io_data_size);
PLARN_PLATFORM_API OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id,
                                                 AudioUnitScope scope, AudioUnitElement element,
                                                 const void* in_data, UInt32 in_data_size);
PLARN_PLATFORM_API OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id,
                                                  AudioUnitScope scope, AudioUnitElement element,
                                                  AudioUnitParameterValue* out_value);
PLARN_PLATFORM_API OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id,
                                                  AudioUnitScope scope, AudioUnitElement element,
                                                  AudioUnitParameterValue value,
                                                  UInt32 buffer_offset_in_frames);
PLARN_PLATFORM_API OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope,
                                           AudioUnitElement element);
PLARN_PLATFORM_API OSStatus AudioUnitScheduleParameters(AudioUnit unit,
                                                        const AudioUnitParameterEvent* events,
                                                        UInt32 num_events);
PLARN_PLATFORM_API OSStatus AudioUnitAddPropertyListener(AudioUnit unit, AudioUnitPropertyID id,
                                                         AudioUnitPropertyListenerProc proc,
                                                         void* ref_con);
PLARN_PLATFORM_API OSStatus AudioUnitRemovePropertyListenerWithUserData(
    AudioUnit unit, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* ref_con);
PLARN_PLATFORM_API OSStatus AudioUnitAddRenderNotify(AudioUnit unit, AURenderCallback proc,
                                                     void* ref_con);
PLARN_PLATFORM_API OSStatus AudioUnitRemoveRenderNotify(AudioUnit unit, AURenderCallback proc,
                                                        void* ref_con);
PLARN_PLATFORM_API OSStatus AudioUnitRender(AudioUnit unit,
                                            AudioUnitRenderActionFlags* io_action_flags,
                                            const AudioTimeStamp* in_time_stamp,
                                            UInt32 in_output_bus_number, UInt32 in_number_frames,
                                            AudioBufferList* io_data);
PLARN_PLATFORM_API OSStatus MusicDeviceMIDIEvent(MusicDeviceComponent unit, UInt32 status,
                                                 UInt32 data1, UInt32 data2,
                                                 UInt32 offset_sample_frame);
PLARN_PLATFORM_API OSStatus MusicDeviceSysEx(MusicDeviceComponent unit, const UInt8* data,
                                             UInt32 length);

// --- components and instances ---
// Registers a factory under a description; the component lives until the process
// ends. The name is retained (it may be null).
PLARN_PLATFORM_API AudioComponent AudioComponentRegister(const AudioComponentDescription* desc,
                                                         CFStringRef name, UInt32 version,
                                                         AudioComponentFactoryFunction factory);
// Calls the factory with the component's description, then the interface's Open with
// the new handle. When Open fails the interface is closed, *out is null, and Open's
// status is answered; a factory answering null gives kAudioUnitErr_FailedInitialization.
PLARN_PLATFORM_API OSStatus AudioComponentInstanceNew(AudioComponent component,
                                                      AudioComponentInstance* out);
// Calls Close and frees the handle.
PLARN_PLATFORM_API OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance);
// The component an instance was made from (null for one from platform::instance_new).
PLARN_PLATFORM_API AudioComponent AudioComponentInstanceGetComponent(
    AudioComponentInstance instance);
// The registered name, retained for the caller.
PLARN_PLATFORM_API OSStatus AudioComponentCopyName(AudioComponent component, CFStringRef* out);

// Documented by the platform for parameter value changes and gestures; property
// changes reach listeners through the unit's own property listeners. Here it hands the
// event to the sink a test installed (platform::set_event_sink), if any. A host that
// defines its own function of this name receives the calls instead.
PLARN_PLATFORM_API OSStatus AUEventListenerNotify(AUEventListenerRef sender, void* sending_object,
                                                  const AudioUnitEvent* event);

}  // extern "C"

namespace platform {

// Answered by the dispatching functions when Lookup has no function for the selector.
inline constexpr OSStatus kSelectorNotServed = static_cast<OSStatus>(0x80008001u);

// [any-thread] Makes an instance from a factory directly (as a test host that found the
// factory by name does), with the same Open rules as AudioComponentInstanceNew.
PLARN_PLATFORM_API OSStatus instance_new(AudioComponentFactoryFunction factory,
                                         const AudioComponentDescription* description,
                                         AudioComponentInstance* out);
// [any-thread] The plug-in interface behind a handle (null for null).
PLARN_PLATFORM_API AudioComponentPlugInInterface* instance_interface(AudioComponentInstance instance);

// Receives what the stand-in's AUEventListenerNotify is given, on the notifying thread.
using EventSink = void (*)(void* user, const AudioUnitEvent& event);
// [any-thread] Installs (or, with null, removes) the sink. A notification already under
// way may still reach the sink being replaced.
PLARN_PLATFORM_API void set_event_sink(EventSink sink, void* user);

}  // namespace platform
