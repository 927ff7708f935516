// Every Audio Unit constant and record of the stand-in's declarations against the
// platform's published values: a wrong byte here fails silently in a host.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>
#include <vector>

#include "platform/audio_unit.hpp"

namespace {

// Rows of the constants table. A macro pairs the spelled name with the value compiled from the
// header and the number expected of it, and a loop compares the two, so covering another constant
// takes one more row. Record layouts further down follow the same scheme with their own row type,
// while type identities are settled by static_assert as the file compiles. The tests share no data
// and can run in any order.
struct Value {
    const char* name;
    // Signed and 64 bits wide so that one column holds both the negative status codes and the top
    // flag bit: -10879 and 0x80000000 (2147483648) both fit, whereas a 32-bit int could not hold
    // the second.
    long long got;
    long long want;
};
// The # operator takes the argument as written, so a failing row prints the constant's name rather
// than its number. The parentheses of the cast let an expression with | stand as a row, and the
// cast itself brings enumerators and unsigned constants to the field's type before the brace
// initialisation, which refuses narrowing.
#define PLARN_VALUE(name, want) {#name, static_cast<long long>(name), want}

// Numbers are spelled out because they have gaps: the selectors step from 7 to 9 and from 11 to
// 14. The combined format row also pins the byte order: float 0x1, packed 0x8 and non-interleaved
// 0x20 give 0x29, with the big-endian bit 0x2 absent. After the loop the flag names are joined:
// 0x80000000 + 0x40000000 + 0x08000000 + 0x02000000 + 0x00200000 + 0x10 = 0xCA200010.
TEST(AudioUnitConstants, HaveThePlatformValues) {
    const std::vector<Value> values = {
        // selectors
        PLARN_VALUE(kAudioUnitInitializeSelect, 1), PLARN_VALUE(kAudioUnitUninitializeSelect, 2),
        PLARN_VALUE(kAudioUnitGetPropertyInfoSelect, 3), PLARN_VALUE(kAudioUnitGetPropertySelect, 4),
        PLARN_VALUE(kAudioUnitSetPropertySelect, 5), PLARN_VALUE(kAudioUnitGetParameterSelect, 6),
        PLARN_VALUE(kAudioUnitSetParameterSelect, 7), PLARN_VALUE(kAudioUnitResetSelect, 9),
        PLARN_VALUE(kAudioUnitAddPropertyListenerSelect, 10),
        PLARN_VALUE(kAudioUnitRemovePropertyListenerSelect, 11),
        PLARN_VALUE(kAudioUnitRenderSelect, 14), PLARN_VALUE(kAudioUnitAddRenderNotifySelect, 15),
        PLARN_VALUE(kAudioUnitRemoveRenderNotifySelect, 16),
        PLARN_VALUE(kAudioUnitScheduleParametersSelect, 17),
        PLARN_VALUE(kAudioUnitRemovePropertyListenerWithUserDataSelect, 18),
        PLARN_VALUE(kAudioUnitComplexRenderSelect, 19), PLARN_VALUE(kAudioUnitProcessSelect, 20),
        PLARN_VALUE(kAudioUnitProcessMultipleSelect, 21),
        PLARN_VALUE(kMusicDeviceMIDIEventSelect, 0x101), PLARN_VALUE(kMusicDeviceSysExSelect, 0x102),
        PLARN_VALUE(kMusicDevicePrepareInstrumentSelect, 0x103),
        PLARN_VALUE(kMusicDeviceReleaseInstrumentSelect, 0x104),
        PLARN_VALUE(kMusicDeviceStartNoteSelect, 0x105), PLARN_VALUE(kMusicDeviceStopNoteSelect, 0x106),
        PLARN_VALUE(kMusicDeviceMIDIEventListSelect, 0x107),
        PLARN_VALUE(kAudioOutputUnitStartSelect, 0x201), PLARN_VALUE(kAudioOutputUnitStopSelect, 0x202),
        // properties
        PLARN_VALUE(kAudioUnitProperty_ClassInfo, 0), PLARN_VALUE(kAudioUnitProperty_MakeConnection, 1),
        PLARN_VALUE(kAudioUnitProperty_SampleRate, 2), PLARN_VALUE(kAudioUnitProperty_ParameterList, 3),
        PLARN_VALUE(kAudioUnitProperty_ParameterInfo, 4), PLARN_VALUE(kAudioUnitProperty_StreamFormat, 8),
        PLARN_VALUE(kAudioUnitProperty_ElementCount, 11), PLARN_VALUE(kAudioUnitProperty_Latency, 12),
        PLARN_VALUE(kAudioUnitProperty_SupportedNumChannels, 13),
        PLARN_VALUE(kAudioUnitProperty_MaximumFramesPerSlice, 14),
        PLARN_VALUE(kAudioUnitProperty_ParameterValueStrings, 16),
        PLARN_VALUE(kAudioUnitProperty_TailTime, 20), PLARN_VALUE(kAudioUnitProperty_BypassEffect, 21),
        PLARN_VALUE(kAudioUnitProperty_LastRenderError, 22),
        PLARN_VALUE(kAudioUnitProperty_SetRenderCallback, 23),
        PLARN_VALUE(kAudioUnitProperty_FactoryPresets, 24),
        PLARN_VALUE(kAudioUnitProperty_HostCallbacks, 27),
        PLARN_VALUE(kAudioUnitProperty_InPlaceProcessing, 29), PLARN_VALUE(kAudioUnitProperty_CocoaUI, 31),
        PLARN_VALUE(kAudioUnitProperty_ParameterStringFromValue, 33),
        PLARN_VALUE(kAudioUnitProperty_ParameterClumpName, 35),
        PLARN_VALUE(kAudioUnitProperty_PresentPreset, 36), PLARN_VALUE(kAudioUnitProperty_OfflineRender, 37),
        PLARN_VALUE(kAudioUnitProperty_ParameterValueFromString, 38),
        PLARN_VALUE(kAudioUnitProperty_AllParameterMIDIMappings, 41),
        PLARN_VALUE(kAudioUnitProperty_MIDIOutputCallbackInfo, 47),
        PLARN_VALUE(kAudioUnitProperty_MIDIOutputCallback, 48),
        PLARN_VALUE(kAudioUnitProperty_ShouldAllocateBuffer, 51),
        // scopes
        PLARN_VALUE(kAudioUnitScope_Global, 0), PLARN_VALUE(kAudioUnitScope_Input, 1),
        PLARN_VALUE(kAudioUnitScope_Output, 2), PLARN_VALUE(kAudioUnitScope_Group, 3),
        PLARN_VALUE(kAudioUnitScope_Part, 4), PLARN_VALUE(kAudioUnitScope_Note, 5),
        PLARN_VALUE(kAudioUnitScope_Layer, 6), PLARN_VALUE(kAudioUnitScope_LayerItem, 7),
        // status codes
        PLARN_VALUE(noErr, 0), PLARN_VALUE(kAudio_ParamError, -50), PLARN_VALUE(kAudio_MemFullError, -108),
        PLARN_VALUE(kAudioUnitErr_InvalidProperty, -10879),
        PLARN_VALUE(kAudioUnitErr_InvalidParameter, -10878),
        PLARN_VALUE(kAudioUnitErr_InvalidElement, -10877), PLARN_VALUE(kAudioUnitErr_NoConnection, -10876),
        PLARN_VALUE(kAudioUnitErr_FailedInitialization, -10875),
        PLARN_VALUE(kAudioUnitErr_TooManyFramesToProcess, -10874),
        PLARN_VALUE(kAudioUnitErr_FormatNotSupported, -10868),
        PLARN_VALUE(kAudioUnitErr_Uninitialized, -10867), PLARN_VALUE(kAudioUnitErr_InvalidScope, -10866),
        PLARN_VALUE(kAudioUnitErr_PropertyNotWritable, -10865),
        PLARN_VALUE(kAudioUnitErr_CannotDoInCurrentContext, -10863),
        PLARN_VALUE(kAudioUnitErr_InvalidPropertyValue, -10851),
        // formats
        PLARN_VALUE(kAudioFormatLinearPCM, 0x6C70636D), PLARN_VALUE(kAudioFormatFlagIsFloat, 0x1),
        PLARN_VALUE(kAudioFormatFlagIsBigEndian, 0x2), PLARN_VALUE(kAudioFormatFlagIsSignedInteger, 0x4),
        PLARN_VALUE(kAudioFormatFlagIsPacked, 0x8), PLARN_VALUE(kAudioFormatFlagIsAlignedHigh, 0x10),
        PLARN_VALUE(kAudioFormatFlagIsNonInterleaved, 0x20), PLARN_VALUE(kAudioFormatFlagIsNonMixable, 0x40),
        PLARN_VALUE(kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved, 0x29),
        // render, time stamps, parameters, events
        PLARN_VALUE(kAudioUnitRenderAction_PreRender, 0x4), PLARN_VALUE(kAudioUnitRenderAction_PostRender, 0x8),
        PLARN_VALUE(kAudioUnitRenderAction_OutputIsSilence, 0x10),
        PLARN_VALUE(kAudioTimeStampSampleTimeValid, 0x1), PLARN_VALUE(kAudioTimeStampHostTimeValid, 0x2),
        PLARN_VALUE(kAudioTimeStampRateScalarValid, 0x4), PLARN_VALUE(kAudioTimeStampWordClockTimeValid, 0x8),
        PLARN_VALUE(kAudioTimeStampSMPTETimeValid, 0x10),
        PLARN_VALUE(kParameterEvent_Immediate, 1), PLARN_VALUE(kParameterEvent_Ramped, 2),
        PLARN_VALUE(kAudioUnitParameterUnit_Generic, 0), PLARN_VALUE(kAudioUnitParameterUnit_Indexed, 1),
        PLARN_VALUE(kAudioUnitParameterUnit_Boolean, 2), PLARN_VALUE(kAudioUnitParameterUnit_CustomUnit, 26),
        PLARN_VALUE(kAudioUnitParameterFlag_CFNameRelease, 0x10),
        PLARN_VALUE(kAudioUnitParameterFlag_HasClump, 0x00100000),
        PLARN_VALUE(kAudioUnitParameterFlag_ValuesHaveStrings, 0x00200000),
        PLARN_VALUE(kAudioUnitParameterFlag_CanRamp, 0x02000000),
        PLARN_VALUE(kAudioUnitParameterFlag_HasCFNameString, 0x08000000),
        PLARN_VALUE(kAudioUnitParameterFlag_IsReadable, 0x40000000),
        PLARN_VALUE(kAudioUnitParameterFlag_IsWritable, 0x80000000LL),
        PLARN_VALUE(kAUParameterMIDIMapping_AnyChannelFlag, 1),
        PLARN_VALUE(kAudioUnitEvent_ParameterValueChange, 0),
        PLARN_VALUE(kAudioUnitEvent_BeginParameterChangeGesture, 1),
        PLARN_VALUE(kAudioUnitEvent_EndParameterChangeGesture, 2),
        PLARN_VALUE(kAudioUnitEvent_PropertyChange, 3), PLARN_VALUE(kAudioUnitParameterName_Full, -1),
    };
    // EXPECT_EQ carries on after a mismatch, so one run lists the wrong rows together. They share
    // this source line, which leaves the printed name as the way to tell them apart.
    for (const auto& v : values) EXPECT_EQ(v.got, v.want) << v.name;
    // The parameter-info flags a continuous parameter carries, composed from the names.
    EXPECT_EQ(kAudioUnitParameterFlag_IsWritable | kAudioUnitParameterFlag_IsReadable |
                  kAudioUnitParameterFlag_HasCFNameString | kAudioUnitParameterFlag_ValuesHaveStrings |
                  kAudioUnitParameterFlag_CFNameRelease | kAudioUnitParameterFlag_CanRamp,
              0xCA200010u);
}
#undef PLARN_VALUE

// Nearly the whole test happens at compile time: a wrong alias stops the build rather than failing
// a run. is_same_v asks for the identical type, not just the same width, because overloads,
// templates and mangled C++ names tell equal-sized types apart.
TEST(AudioUnitTypes, KeepThePlatformKinds) {
    static_assert(std::is_same_v<OSStatus, int> && std::is_same_v<UInt32, unsigned int>);
    // Boolean is an unsigned byte and not bool, so it keeps a value such as 2 where bool would
    // turn it into 1.
    static_assert(std::is_same_v<SInt32, int> && std::is_same_v<Boolean, std::uint8_t>);
    static_assert(std::is_same_v<UInt64, std::uint64_t> && std::is_same_v<SInt64, std::int64_t>);
    // unsigned long and unsigned long long have the same width on 64-bit Unix systems yet are
    // different types, so a size check could not settle this one.
    static_assert(std::is_same_v<ByteCount, unsigned long> && std::is_same_v<MIDITimeStamp, UInt64>);
    static_assert(std::is_same_v<AudioUnit, AudioComponentInstance>);
    static_assert(std::is_same_v<AUEventListenerRef, AUParameterListenerRef>);
    static_assert(std::is_same_v<AudioUnitParameterValue, float>);
    // Named enums are distinct types on UInt32; option sets are plain UInt32.
    static_assert(std::is_same_v<std::underlying_type_t<AUParameterEventType>, UInt32>);
    // A fixed underlying type sets the enum's size to four bytes, and the offsets of records that
    // contain such an enum depend on that.
    static_assert(std::is_same_v<std::underlying_type_t<AudioUnitParameterUnit>, UInt32>);
    static_assert(std::is_same_v<std::underlying_type_t<AudioUnitEventType>, UInt32>);
    static_assert(std::is_same_v<std::underlying_type_t<SMPTETimeType>, UInt32>);
    // is_convertible_v looks at implicit conversion only. A plain alias of UInt32 would convert
    // and trip this line, so it holds only while the name is a type of its own; code holding a raw
    // number has to write a static_cast.
    static_assert(!std::is_convertible_v<UInt32, AudioUnitEventType>);
    // With aliases of UInt32, flags joined with | keep their type and can be stored back without a
    // cast, which an enum type would refuse.
    static_assert(std::is_same_v<AudioUnitRenderActionFlags, UInt32> &&
                  std::is_same_v<AudioUnitParameterOptions, UInt32> &&
                  std::is_same_v<AUParameterMIDIMappingFlags, UInt32> &&
                  std::is_same_v<AudioTimeStampFlags, UInt32> && std::is_same_v<SMPTETimeFlags, UInt32>);
    // 'aumf' in big-endian character order.
    const OSType aumf = (OSType{'a'} << 24) | (OSType{'u'} << 16) | (OSType{'m'} << 8) | OSType{'f'};
    // The four characters fill the bytes from the top: 0x61, 0x75, 0x6D, 0x66. Widening each one
    // to OSType before its shift keeps the arithmetic unsigned.
    EXPECT_EQ(aumf, 0x61756D66u);
    SUCCEED();
}

// A row of the layout table, the counterpart of Value. sizeof and offsetof both yield std::size_t,
// so no cast and no signed column are needed.
struct Layout {
    const char* name;
    std::size_t got;
    std::size_t want;
};
// Neighbouring string literals merge, so the row for AudioBuffer is named "sizeof AudioBuffer".
// The size includes tail padding, which the offset rows alone would not show.
#define PLARN_SIZE(T, n) {"sizeof " #T, sizeof(T), n}
// f may be a path into nested members. In AudioUnitParameterEvent, eventValues starts at 16 and
// eventValues.ramp.endValue at 28, which places the end value 12 bytes into the ramp.
#define PLARN_AT(T, f, n) {#T "." #f, offsetof(T, f), n}

// A size together with the offsets of later fields exposes a missing or extra member and wrong
// padding. In AudioUnitParameterInfo, flags starts at 96 and takes 4 bytes; the end at 100 is
// rounded up to the 8-byte alignment of the pointers, giving 104. MIDIPacket needs 4-byte packing
// instead: 8 + 2 + 256 = 266 rounds to 268, and the list is 4 + 268 = 272. Natural alignment would
// make these 272 and 280.
TEST(AudioUnitRecords, HaveThePlatformLayout) {
    // The numbers assume 8-byte pointers, so they hold for 64-bit builds: AudioBuffer is mData at
    // 8 plus one pointer, 16 in total, and AudioBufferList is 8 + 16 = 24 with its single declared
    // buffer.
    const std::vector<Layout> layouts = {
        PLARN_SIZE(AudioComponentPlugInInterface, 32), PLARN_AT(AudioComponentPlugInInterface, Close, 8),
        PLARN_AT(AudioComponentPlugInInterface, Lookup, 16), PLARN_AT(AudioComponentPlugInInterface, reserved, 24),
        PLARN_SIZE(AudioComponentDescription, 20), PLARN_AT(AudioComponentDescription, componentFlagsMask, 16),
        PLARN_SIZE(AudioStreamBasicDescription, 40), PLARN_AT(AudioStreamBasicDescription, mFormatID, 8),
        PLARN_AT(AudioStreamBasicDescription, mChannelsPerFrame, 28),
        PLARN_AT(AudioStreamBasicDescription, mReserved, 36),
        PLARN_SIZE(AudioBuffer, 16), PLARN_AT(AudioBuffer, mData, 8),
        PLARN_SIZE(AudioBufferList, 24), PLARN_AT(AudioBufferList, mBuffers, 8),
        PLARN_SIZE(SMPTETime, 24), PLARN_AT(SMPTETime, mType, 8), PLARN_AT(SMPTETime, mFrames, 22),
        PLARN_SIZE(AudioTimeStamp, 64), PLARN_AT(AudioTimeStamp, mSMPTETime, 32), PLARN_AT(AudioTimeStamp, mFlags, 56),
        PLARN_SIZE(AURenderCallbackStruct, 16), PLARN_AT(AURenderCallbackStruct, inputProcRefCon, 8),
        PLARN_SIZE(AudioUnitConnection, 16), PLARN_AT(AudioUnitConnection, sourceOutputNumber, 8),
        PLARN_AT(AudioUnitConnection, destInputNumber, 12),
        PLARN_SIZE(HostCallbackInfo, 40), PLARN_AT(HostCallbackInfo, transportStateProc2, 32),
        PLARN_SIZE(AudioUnitParameterEvent, 32), PLARN_AT(AudioUnitParameterEvent, eventValues, 16),
        PLARN_AT(AudioUnitParameterEvent, eventValues.ramp.endValue, 28),
        PLARN_AT(AudioUnitParameterEvent, eventValues.immediate.value, 20),
        PLARN_SIZE(AudioUnitParameterInfo, 104), PLARN_AT(AudioUnitParameterInfo, unitName, 56),
        PLARN_AT(AudioUnitParameterInfo, clumpID, 64), PLARN_AT(AudioUnitParameterInfo, cfNameString, 72),
        PLARN_AT(AudioUnitParameterInfo, unit, 80), PLARN_AT(AudioUnitParameterInfo, defaultValue, 92),
        PLARN_AT(AudioUnitParameterInfo, flags, 96),
        PLARN_SIZE(AudioUnitParameterStringFromValue, 24), PLARN_AT(AudioUnitParameterStringFromValue, outString, 16),
        PLARN_SIZE(AudioUnitParameterValueFromString, 24), PLARN_AT(AudioUnitParameterValueFromString, outValue, 16),
        PLARN_SIZE(AudioUnitParameterNameInfo, 16), PLARN_AT(AudioUnitParameterIDName, outName, 8),
        PLARN_SIZE(AUPreset, 16), PLARN_AT(AUPreset, presetName, 8),
        PLARN_SIZE(AudioUnitCocoaViewInfo, 16), PLARN_AT(AudioUnitCocoaViewInfo, mCocoaAUViewClass, 8),
        PLARN_SIZE(AUMIDIOutputCallbackStruct, 16), PLARN_AT(AUMIDIOutputCallbackStruct, userData, 8),
        PLARN_SIZE(AUParameterMIDIMapping, 32), PLARN_AT(AUParameterMIDIMapping, mSubRangeMax, 20),
        PLARN_AT(AUParameterMIDIMapping, mStatus, 24), PLARN_AT(AUParameterMIDIMapping, mData1, 25),
        PLARN_AT(AUParameterMIDIMapping, reserved3, 28),
        PLARN_SIZE(AudioUnitEvent, 32), PLARN_AT(AudioUnitEvent, mArgument, 8),
        PLARN_AT(AudioUnitEvent, mArgument.mParameter.mParameterID, 16),
        PLARN_AT(AudioUnitEvent, mArgument.mProperty.mElement, 24),
        PLARN_SIZE(AUChannelInfo, 4), PLARN_SIZE(CGSize, 16), PLARN_SIZE(NSSize, 16),
        PLARN_SIZE(MIDIPacket, 268), PLARN_SIZE(MIDIPacketList, 272),
    };
    for (const auto& l : layouts) EXPECT_EQ(l.got, l.want) << l.name;
    // Alignment is what allows a size of 20: the last field starts at 16 and takes 4 bytes, and 20
    // is a multiple of 4. With 8-byte alignment the record would be padded to 24.
    EXPECT_EQ(alignof(AudioComponentDescription), 4u);
    // A list of n buffers is allocated as 8 + 16 n bytes.
    EXPECT_EQ(offsetof(AudioBufferList, mBuffers) + 2 * sizeof(AudioBuffer), 40u);
}
#undef PLARN_SIZE
#undef PLARN_AT

}  // namespace
