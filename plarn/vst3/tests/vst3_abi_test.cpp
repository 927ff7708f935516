// Pins the VST3 declarations to the published binary interface: every id byte for byte,
// every table slot by index, the record layouts through their raw bytes, and the
// constants. A wrong byte here fails silently in a host, so each fact is stated once
// more, in the form it is published in.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plarn/vst3/vst3_abi.hpp"

namespace plarn::vst3 {
namespace {

// The id's published words as one hex text ("E831FF31 F2D54301 ..." without spaces):
// on Linux the bytes appear in exactly this order.
std::string hex_of(const Uid& id) {
    // The digits are upper case because the result is compared as plain text with upper-case
    // words; lower case here would fail every id that has a letter in it.
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (char c : id) {
        // Plain char may be signed. Byte 0xE8 would then be -24, and the shift would give a
        // negative index into digits. As unsigned it splits into 14 and 8, which append "E8".
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// One row of the id table. The name only labels a failure, and words holds 32 hex digits without
// dashes or spaces, two for each of the 16 bytes.
struct IdCase {
    const char* name;
    Uid id;
    const char* words;
};

// The expected texts are typed out here and not derived from the header, so a slip in a declared
// id shows up as a mismatch. Ids under KnownIids are checked as bare ids and have no rows in the
// slot table further down. A newly declared interface is covered only once a row is added by hand.
TEST(Vst3Ids, EveryIdHasThePublishedBytesInWordOrder) {
    const std::vector<IdCase> cases = {
        {"FUnknown", FUnknown::iid, "0000000000000000C000000000000046"},
        {"IPluginFactory", IPluginFactory::iid, "7A4D811C52114A1FAED9D2EE0B43BF9F"},
        {"IPluginFactory2", IPluginFactory2::iid, "0007B650F24B4C0BA464EDB9F00B2ABB"},
        {"IPluginFactory3", IPluginFactory3::iid, "4555A2ABC1234E579B12291036878931"},
        {"IPluginBase", IPluginBase::iid, "22888DDB156E45AE8358B34808190625"},
        {"IComponent", IComponent::iid, "E831FF31F2D54301928EBBEE25697802"},
        {"IAudioProcessor", IAudioProcessor::iid, "42043F99B7DA453CA569E79D9AAEC33D"},
        {"IProcessContextRequirements", IProcessContextRequirements::iid,
         "2A654303EF764E3D95B5FE83730EF6D0"},
        {"IEditController", IEditController::iid, "DCD7BBE37742448DA874AACC979C759E"},
        {"IEditController2", IEditController2::iid, "7F4EFE59F3204967AC27A3AEAFB63038"},
        {"IMidiMapping", IMidiMapping::iid, "DF0FF9F749B74669B63AB7327ADBF5E5"},
        {"IUnitInfo", IUnitInfo::iid, "3D4BD6B5913A4FD2A886E768A5EB92C1"},
        {"INoteExpressionController", INoteExpressionController::iid,
         "B7F8F85941234872911695814F3721A3"},
        {"IInfoListener", ChannelContext::IInfoListener::iid, "0F1947818D984ADABBA0C1EFC011D8D0"},
        {"IConnectionPoint", IConnectionPoint::iid, "70A4156F6E6E4026989148BFAA60D8D1"},
        {"IPlugView", IPlugView::iid, "5BC32507D06049EAA6151B522B755B29"},
        {"IPlugViewContentScaleSupport", IPlugViewContentScaleSupport::iid,
         "65ED96908AC445258AADEF7A72EA703F"},
        {"IEventHandler", Linux::IEventHandler::iid, "561E65C913A0496F813A2C35654D7983"},
        {"ITimerHandler", Linux::ITimerHandler::iid, "10BDD94F41424774821FAD8FECA72CA9"},
        {"IHostApplication", IHostApplication::iid, "58E595CCDB2D49698B6AAF8C36A664E5"},
        {"IPlugInterfaceSupport", IPlugInterfaceSupport::iid, "4FB58B9E9EAA4E0FAB361C1CCCB56FEA"},
        {"IComponentHandler", IComponentHandler::iid, "93A0BEA30BD045DB8E890B0CC1E46AC6"},
        {"IComponentHandler2", IComponentHandler2::iid, "F040B4B3A36045ECABCDC045B4D5A2CC"},
        {"IBStream", IBStream::iid, "C3BF6EA2309947529B6BF9901EE33E9B"},
        {"ISizeableStream", KnownIids::kISizeableStream, "04F9549EE02F4E6E87E86A8747F4E17F"},
        {"IParameterChanges", IParameterChanges::iid, "A47796630BB64A56B44384A8466FEB9D"},
        {"IParamValueQueue", IParamValueQueue::iid, "01263A18ED074F6F98C9D3564686F9BA"},
        {"IEventList", IEventList::iid, "3A2C4214346349FEB2C4F397B9695A44"},
        {"IMessage", IMessage::iid, "936F033BC6C047DBBB0882F813C1E613"},
        {"IAttributeList", IAttributeList::iid, "1E5F0AEBCC7F4533A254401138AD5EE4"},
        {"IPlugFrame", IPlugFrame::iid, "367FAF01AFA946938D4DA2A0ED0882A3"},
        {"IRunLoop", Linux::IRunLoop::iid, "18C3536697764F1A9C5B83857A871389"},
        {"IEditControllerHostEditing", KnownIids::kIEditControllerHostEditing,
         "C127120870594098B9DD34B36BB0195E"},
        {"IKeyswitchController", KnownIids::kIKeyswitchController,
         "1F2F76D3BFFB4B96B99527A55EBCCEF4"},
        {"IAudioPresentationLatency", KnownIids::kIAudioPresentationLatency,
         "309ECE78EB7D4FAE8B2225D909FD08B6"},
        {"IProgramListData", KnownIids::kIProgramListData, "8683B01F7B354F70A2651DEC353AF4FF"},
        {"IUnitData", KnownIids::kIUnitData, "6C389611D391455DB870B83394A0EFDD"},
        {"IParameterFinder", KnownIids::kIParameterFinder, "0F618302215D4587A512073C77B9D383"},
        {"IComponentHandlerBusActivation", KnownIids::kIComponentHandlerBusActivation,
         "067D02C15B4E274DA92D90FD6EAF7240"},
    };
    for (const auto& c : cases) {
        // The left side is a std::string, so this compares characters. Two const char pointers
        // would compare addresses instead.
        EXPECT_EQ(hex_of(c.id), c.words) << c.name;
    }
    // The first bytes of IComponent as the ABI reference spells them out.
    const unsigned char component[16] = {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01,
                                         0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02};
    // This check bypasses hex_of, so a mistake in that helper, such as swapped nibbles, cannot
    // hide a wrong byte order in both places.
    EXPECT_EQ(std::memcmp(IComponent::iid.data(), component, 16), 0);
}

// Guards against an id pasted twice, which would make a query for one interface match another. The
// list is kept by hand and leaves out the KnownIids entries, so a new interface has to be added
// here as well as to the table above.
TEST(Vst3Ids, NoTwoIdsAreEqualAndComparisonIsByBytes) {
    const std::vector<Uid> ids = {
        FUnknown::iid, IPluginFactory::iid, IPluginFactory2::iid, IPluginFactory3::iid,
        IPluginBase::iid, IComponent::iid, IAudioProcessor::iid,
        IProcessContextRequirements::iid, IEditController::iid, IEditController2::iid,
        IMidiMapping::iid, IUnitInfo::iid, INoteExpressionController::iid,
        ChannelContext::IInfoListener::iid, IConnectionPoint::iid, IPlugView::iid,
        IPlugViewContentScaleSupport::iid, Linux::IEventHandler::iid,
        Linux::ITimerHandler::iid, IHostApplication::iid, IPlugInterfaceSupport::iid,
        IComponentHandler::iid, IComponentHandler2::iid, IBStream::iid, IParameterChanges::iid,
        IParamValueQueue::iid, IEventList::iid, IMessage::iid, IAttributeList::iid,
        IPlugFrame::iid, Linux::IRunLoop::iid};
    for (std::size_t a = 0; a < ids.size(); ++a) {
        // Starting at a + 1 visits each pair once and never compares an id with itself. A failure
        // prints the two positions in the list, counted from zero, because the ids carry no names
        // here.
        for (std::size_t b = a + 1; b < ids.size(); ++b) EXPECT_NE(ids[a], ids[b]) << a << " " << b;
    }
    char copy[16];
    // The id goes into a bare char array because uid_equal takes its first argument as a raw
    // pointer, the form in which an id reaches a query method.
    std::memcpy(copy, IAudioProcessor::iid.data(), 16);
    EXPECT_TRUE(uid_equal(copy, IAudioProcessor::iid));
    // Only the lowest bit of the last byte changes, 0x3D to 0x3C, so a comparison that stops early
    // or skips the final byte would still report equality and fail the next check.
    copy[15] ^= 1;
    EXPECT_FALSE(uid_equal(copy, IAudioProcessor::iid));
    // A null id has to compare as different without being read.
    EXPECT_FALSE(uid_equal(nullptr, IAudioProcessor::iid));
}

// The offset is in bytes and the slot is a zero-based index into the table of function pointers.
// With 8-byte pointers, slot 5 belongs to offset 40.
struct SlotCase {
    const char* name;
    std::size_t offset;
    std::size_t slot;
};
// Builds one SlotCase: the label comes from the argument spelling, as in "IBStream::read", and the
// offset from the nested Vtbl struct. Renaming a table member therefore breaks the build here,
// while moving it fails the test.
#define PLARN_SLOT(Iface, method, n) {#Iface "::" #method, offsetof(Iface::Vtbl, method), n}

// Slots 0 to 2 belong to FUnknown, so an interface's own methods start at 3 unless it extends
// another one. IComponent repeats initialize and terminate at 3 and 4 and goes on at 5;
// IPluginFactory2 adds its method at 7, after the four of IPluginFactory, and IPluginFactory3
// continues at 8. Only positions are checked, not parameter or return types.
TEST(Vst3Tables, EverySlotSitsAtItsPublishedIndex) {
    using ChannelContext::IInfoListener;
    using Linux::IEventHandler;
    using Linux::IRunLoop;
    using Linux::ITimerHandler;
    const std::vector<SlotCase> cases = {
        PLARN_SLOT(FUnknown, queryInterface, 0), PLARN_SLOT(FUnknown, addRef, 1),
        PLARN_SLOT(FUnknown, release, 2),
        PLARN_SLOT(IPluginFactory, getFactoryInfo, 3), PLARN_SLOT(IPluginFactory, countClasses, 4),
        PLARN_SLOT(IPluginFactory, getClassInfo, 5), PLARN_SLOT(IPluginFactory, createInstance, 6),
        PLARN_SLOT(IPluginFactory2, createInstance, 6), PLARN_SLOT(IPluginFactory2, getClassInfo2, 7),
        PLARN_SLOT(IPluginFactory3, getClassInfo2, 7),
        PLARN_SLOT(IPluginFactory3, getClassInfoUnicode, 8),
        PLARN_SLOT(IPluginFactory3, setHostContext, 9),
        PLARN_SLOT(IPluginBase, initialize, 3), PLARN_SLOT(IPluginBase, terminate, 4),
        PLARN_SLOT(IComponent, initialize, 3), PLARN_SLOT(IComponent, terminate, 4),
        PLARN_SLOT(IComponent, getControllerClassId, 5), PLARN_SLOT(IComponent, setIoMode, 6),
        PLARN_SLOT(IComponent, getBusCount, 7), PLARN_SLOT(IComponent, getBusInfo, 8),
        PLARN_SLOT(IComponent, getRoutingInfo, 9), PLARN_SLOT(IComponent, activateBus, 10),
        PLARN_SLOT(IComponent, setActive, 11), PLARN_SLOT(IComponent, setState, 12),
        PLARN_SLOT(IComponent, getState, 13),
        PLARN_SLOT(IAudioProcessor, setBusArrangements, 3),
        PLARN_SLOT(IAudioProcessor, getBusArrangement, 4),
        PLARN_SLOT(IAudioProcessor, canProcessSampleSize, 5),
        PLARN_SLOT(IAudioProcessor, getLatencySamples, 6),
        PLARN_SLOT(IAudioProcessor, setupProcessing, 7),
        PLARN_SLOT(IAudioProcessor, setProcessing, 8), PLARN_SLOT(IAudioProcessor, process, 9),
        PLARN_SLOT(IAudioProcessor, getTailSamples, 10),
        PLARN_SLOT(IProcessContextRequirements, getProcessContextRequirements, 3),
        PLARN_SLOT(IEditController, initialize, 3), PLARN_SLOT(IEditController, terminate, 4),
        PLARN_SLOT(IEditController, setComponentState, 5), PLARN_SLOT(IEditController, setState, 6),
        PLARN_SLOT(IEditController, getState, 7), PLARN_SLOT(IEditController, getParameterCount, 8),
        PLARN_SLOT(IEditController, getParameterInfo, 9),
        PLARN_SLOT(IEditController, getParamStringByValue, 10),
        PLARN_SLOT(IEditController, getParamValueByString, 11),
        PLARN_SLOT(IEditController, normalizedParamToPlain, 12),
        PLARN_SLOT(IEditController, plainParamToNormalized, 13),
        PLARN_SLOT(IEditController, getParamNormalized, 14),
        PLARN_SLOT(IEditController, setParamNormalized, 15),
        PLARN_SLOT(IEditController, setComponentHandler, 16),
        PLARN_SLOT(IEditController, createView, 17),
        PLARN_SLOT(IEditController2, setKnobMode, 3), PLARN_SLOT(IEditController2, openHelp, 4),
        PLARN_SLOT(IEditController2, openAboutBox, 5),
        PLARN_SLOT(IMidiMapping, getMidiControllerAssignment, 3),
        PLARN_SLOT(IUnitInfo, getUnitCount, 3), PLARN_SLOT(IUnitInfo, getUnitInfo, 4),
        PLARN_SLOT(IUnitInfo, getProgramListCount, 5), PLARN_SLOT(IUnitInfo, getProgramListInfo, 6),
        PLARN_SLOT(IUnitInfo, getProgramName, 7), PLARN_SLOT(IUnitInfo, getProgramInfo, 8),
        PLARN_SLOT(IUnitInfo, hasProgramPitchNames, 9),
        PLARN_SLOT(IUnitInfo, getProgramPitchName, 10), PLARN_SLOT(IUnitInfo, getSelectedUnit, 11),
        PLARN_SLOT(IUnitInfo, selectUnit, 12), PLARN_SLOT(IUnitInfo, getUnitByBus, 13),
        PLARN_SLOT(IUnitInfo, setUnitProgramData, 14),
        PLARN_SLOT(INoteExpressionController, getNoteExpressionCount, 3),
        PLARN_SLOT(INoteExpressionController, getNoteExpressionInfo, 4),
        PLARN_SLOT(INoteExpressionController, getNoteExpressionStringByValue, 5),
        PLARN_SLOT(INoteExpressionController, getNoteExpressionValueByString, 6),
        PLARN_SLOT(IInfoListener, setChannelContextInfos, 3),
        PLARN_SLOT(IConnectionPoint, connect, 3), PLARN_SLOT(IConnectionPoint, disconnect, 4),
        PLARN_SLOT(IConnectionPoint, notify, 5),
        PLARN_SLOT(IHostApplication, getName, 3), PLARN_SLOT(IHostApplication, createInstance, 4),
        PLARN_SLOT(IPlugInterfaceSupport, isPlugInterfaceSupported, 3),
        PLARN_SLOT(IComponentHandler, beginEdit, 3), PLARN_SLOT(IComponentHandler, performEdit, 4),
        PLARN_SLOT(IComponentHandler, endEdit, 5),
        PLARN_SLOT(IComponentHandler, restartComponent, 6),
        PLARN_SLOT(IComponentHandler2, setDirty, 3),
        PLARN_SLOT(IComponentHandler2, requestOpenEditor, 4),
        PLARN_SLOT(IComponentHandler2, startGroupEdit, 5),
        PLARN_SLOT(IComponentHandler2, finishGroupEdit, 6),
        PLARN_SLOT(IBStream, read, 3), PLARN_SLOT(IBStream, write, 4), PLARN_SLOT(IBStream, seek, 5),
        PLARN_SLOT(IBStream, tell, 6),
        PLARN_SLOT(IParameterChanges, getParameterCount, 3),
        PLARN_SLOT(IParameterChanges, getParameterData, 4),
        PLARN_SLOT(IParameterChanges, addParameterData, 5),
        PLARN_SLOT(IParamValueQueue, getParameterId, 3),
        PLARN_SLOT(IParamValueQueue, getPointCount, 4), PLARN_SLOT(IParamValueQueue, getPoint, 5),
        PLARN_SLOT(IParamValueQueue, addPoint, 6),
        PLARN_SLOT(IEventList, getEventCount, 3), PLARN_SLOT(IEventList, getEvent, 4),
        PLARN_SLOT(IEventList, addEvent, 5),
        PLARN_SLOT(IMessage, getMessageID, 3), PLARN_SLOT(IMessage, setMessageID, 4),
        PLARN_SLOT(IMessage, getAttributes, 5),
        PLARN_SLOT(IAttributeList, setInt, 3), PLARN_SLOT(IAttributeList, getInt, 4),
        PLARN_SLOT(IAttributeList, setFloat, 5), PLARN_SLOT(IAttributeList, getFloat, 6),
        PLARN_SLOT(IAttributeList, setString, 7), PLARN_SLOT(IAttributeList, getString, 8),
        PLARN_SLOT(IAttributeList, setBinary, 9), PLARN_SLOT(IAttributeList, getBinary, 10),
        PLARN_SLOT(IPlugView, isPlatformTypeSupported, 3), PLARN_SLOT(IPlugView, attached, 4),
        PLARN_SLOT(IPlugView, removed, 5), PLARN_SLOT(IPlugView, onWheel, 6),
        PLARN_SLOT(IPlugView, onKeyDown, 7), PLARN_SLOT(IPlugView, onKeyUp, 8),
        PLARN_SLOT(IPlugView, getSize, 9), PLARN_SLOT(IPlugView, onSize, 10),
        PLARN_SLOT(IPlugView, onFocus, 11), PLARN_SLOT(IPlugView, setFrame, 12),
        PLARN_SLOT(IPlugView, canResize, 13), PLARN_SLOT(IPlugView, checkSizeConstraint, 14),
        PLARN_SLOT(IPlugFrame, resizeView, 3),
        PLARN_SLOT(IPlugViewContentScaleSupport, setContentScaleFactor, 3),
        PLARN_SLOT(IRunLoop, registerEventHandler, 3),
        PLARN_SLOT(IRunLoop, unregisterEventHandler, 4), PLARN_SLOT(IRunLoop, registerTimer, 5),
        PLARN_SLOT(IRunLoop, unregisterTimer, 6),
        PLARN_SLOT(IEventHandler, onFDIsSet, 3), PLARN_SLOT(ITimerHandler, onTimer, 3),
    };
    for (const auto& c : cases) {
        // The remainder is tested first because the division below drops it: with 8-byte pointers
        // an offset of 44 would still divide to slot 5.
        EXPECT_EQ(c.offset % sizeof(void*), 0u) << c.name;
        EXPECT_EQ(c.offset / sizeof(void*), c.slot) << c.name;
    }
}
#undef PLARN_SLOT

// Reads a little-endian field at a byte position of a record, as a host would.
template <class T, class Record>
T field_at(const Record& r, std::size_t offset) {
    // T must be trivially copyable, and offset plus sizeof(T) must stay inside the record, since
    // nothing here checks the range.
    T v{};
    // Copying bytes avoids the alignment and aliasing rules that reading through a cast T pointer
    // would break, so a wrong offset gives a wrong value and a readable failure.
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&r) + offset, sizeof v);
    return v;
}

// Each field is written by name and read back by position, which ties the two together. The
// offsets assume 8-byte pointers. Inserting, reordering or resizing a field shifts those after it
// and shows up here, even where the total size stays the same because of padding.
TEST(Vst3Records, FieldsLandAtTheirPublishedBytes) {
    // The empty braces zero the records, so a read that lands on an unset field gives zero rather
    // than leftover stack contents that might happen to match.
    ProcessData data{};
    AudioBusBuffers bus{};
    ProcessContext context{};
    data.processMode = ProcessModes::kOffline;
    data.symbolicSampleSize = SymbolicSampleSizes::kSample64;
    data.numSamples = 512;
    data.numInputs = 2;
    data.numOutputs = 1;
    data.outputs = &bus;
    data.processContext = &context;
    EXPECT_EQ((field_at<int32>(data, 0)), 2);
    EXPECT_EQ((field_at<int32>(data, 4)), 1);
    EXPECT_EQ((field_at<int32>(data, 8)), 512);
    EXPECT_EQ((field_at<int32>(data, 12)), 2);
    EXPECT_EQ((field_at<int32>(data, 16)), 1);
    // The five int32 fields end at byte 20, and pointers need a multiple of 8, so the pointer
    // block begins at 24 and outputs is its second entry. The context pointer at 72 fills the last
    // 8 bytes of the 80-byte record.
    EXPECT_EQ((field_at<AudioBusBuffers*>(data, 32)), &bus);
    EXPECT_EQ((field_at<ProcessContext*>(data, 72)), &context);

    double left[4] = {};
    double* channels[1] = {left};
    bus.numChannels = 1;
    // Both the highest and the lowest bit are set, so a field cut to 32 bits would lose one of
    // them. It sits at byte 8 because the 4-byte channel count is followed by 4 bytes of padding.
    bus.silenceFlags = 0x8000000000000001ull;
    bus.channelBuffers64 = channels;
    EXPECT_EQ((field_at<uint64>(bus, 8)), 0x8000000000000001ull);
    EXPECT_EQ((field_at<double**>(bus, 16)), channels);
    // One field, two readings.
    EXPECT_EQ(static_cast<void*>(bus.channelBuffers32), static_cast<void*>(channels));

    // The playing flag is 0x2 and the tempo flag 0x400, which gives the 0x402 read back from the
    // first four bytes.
    context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid;
    context.tempo = 128.5;
    context.timeSigNumerator = 7;
    // As an int16, -3 is 0xFFFD, so neither of its two bytes is zero and a mask shifted by one
    // byte would not read back as -3.
    context.chord.chordMask = -3;
    context.frameRate.flags = 9;
    context.samplesToNextClock = 77;
    EXPECT_EQ((field_at<uint32>(context, 0)), 0x402u);
    EXPECT_EQ((field_at<double>(context, 72)), 128.5);
    EXPECT_EQ((field_at<int32>(context, 80)), 7);
    EXPECT_EQ((field_at<int16>(context, 90)), -3);
    EXPECT_EQ((field_at<uint32>(context, 100)), 9u);
    // This field ends at 108. The record still takes 112 bytes, because its doubles require a size
    // that is a multiple of 8.
    EXPECT_EQ((field_at<int32>(context, 104)), 77);

    // The common header takes the first 24 bytes and the payload follows. The sums below keep
    // these apart: 24 + 8 is byte 8 of the note-on payload. The payload kinds share the same
    // storage, so writing one replaces the one before.
    Event e{};
    e.sampleOffset = 17;
    e.type = Event::kNoteOnEvent;
    e.noteOn.pitch = 60;
    e.noteOn.velocity = 0.5f;
    e.noteOn.noteId = -1;
    EXPECT_EQ((field_at<int32>(e, 4)), 17);
    EXPECT_EQ((field_at<int16>(e, 24 + 2)), 60);
    EXPECT_EQ((field_at<float>(e, 24 + 8)), 0.5f);
    EXPECT_EQ((field_at<int32>(e, 24 + 16)), -1);
    const uint8 sysex[3] = {0xF0, 0x7E, 0xF7};
    e.type = Event::kDataEvent;
    // The event stores the address of the bytes and not a copy, as the read at byte 32 shows, so
    // the array has to outlive any use of the event. The size and the type, 4 bytes each, fill 24
    // to 31.
    e.data = DataEvent{3, DataEvent::kMidiSysEx, sysex};
    EXPECT_EQ((field_at<uint16>(e, 18)), 2);
    EXPECT_EQ((field_at<uint32>(e, 24)), 3u);
    EXPECT_EQ((field_at<const uint8*>(e, 32)), sysex);
    // The type still says data event at this point; that does not matter here, because only the
    // payload bytes are read and field_at never looks at the type.
    e.midiCCOut = LegacyMIDICCOutEvent{ControllerNumbers::kPitchBend, 3, 0x7F, 0x40};
    // Pitch bend is 129, which does not fit a signed byte, so it must be read as unsigned. The
    // last of the four one-byte fields is then at 24 + 3.
    EXPECT_EQ((field_at<uint8>(e, 24)), 129);
    EXPECT_EQ((field_at<int8>(e, 27)), 0x40);

    ParameterInfo info{};
    info.id = 0xB4E548;
    info.title[0] = u'T';
    info.stepCount = 1;
    info.defaultNormalizedValue = 0.25;
    info.unitId = 1;
    info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
    EXPECT_EQ((field_at<uint32>(info, 0)), 0xB4E548u);
    EXPECT_EQ((field_at<char16_t>(info, 4)), u'T');
    // The title starts at 4 and the step count at 772, which leaves 768 bytes for text: three
    // strings of 128 two-byte units. A string of another length would move every number after it.
    EXPECT_EQ((field_at<int32>(info, 772)), 1);
    EXPECT_EQ((field_at<double>(info, 776)), 0.25);
    EXPECT_EQ((field_at<int32>(info, 784)), 1);
    // The two flags are 0x1 and 0x10000, so the read also proves that the field keeps bits above
    // the lower 16.
    EXPECT_EQ((field_at<int32>(info, 788)), 0x10001);

    PClassInfoW w{};
    w.cardinality = PClassInfo::kManyInstances;
    w.name[0] = u'P';
    w.classFlags = ClassFlags::kDistributable;
    w.sdkVersion[0] = u'V';
    EXPECT_EQ((field_at<int32>(w, 16)), 0x7FFFFFFF);
    // The name starts at 52 and the class flags at 180, so it spans 128 bytes, or 64 two-byte
    // units. The SDK version at 568 has the same length and ends at 696, the full size of the
    // record.
    EXPECT_EQ((field_at<char16_t>(w, 52)), u'P');
    EXPECT_EQ((field_at<uint32>(w, 180)), 1u);
    EXPECT_EQ((field_at<char16_t>(w, 568)), u'V');

    // The value description is nested at 776, and the second number in each sum is a position
    // inside it. Its step count ends at 28 and is padded to 32 because of the doubles, which puts
    // the parameter id at 776 + 32 = 808.
    NoteExpressionTypeInfo ne{};
    ne.valueDesc.maximum = 1.0;
    ne.valueDesc.stepCount = 12;
    ne.associatedParameterId = kNoParamId;
    EXPECT_EQ((field_at<double>(ne, 776 + 16)), 1.0);
    EXPECT_EQ((field_at<int32>(ne, 776 + 24)), 12);
    EXPECT_EQ((field_at<uint32>(ne, 808)), 0xFFFFFFFFu);

    // The fields are edges, not an origin and a size. Right and bottom equal the width and height
    // here only because left and top are zero.
    ViewRect rect{0, 0, 1521, 975};
    EXPECT_EQ((field_at<int32>(rect, 8)), 1521);
    EXPECT_EQ((field_at<int32>(rect, 12)), 975);
}

// Complements the field checks by catching changes at the end of a record and in its padding. Size
// matters even when each field is in place, because stepping through an array of records moves by
// sizeof. The numbers assume 8-byte pointers and 8-byte alignment for double.
TEST(Vst3Records, SizesAndAlignmentsAsPublished) {
    struct Case {
        const char* name;
        std::size_t size, align, want_size, want_align;
    };
// Measures the type at compile time and places the published size and alignment beside it, in the
// order of the fields of Case.
#define PLARN_REC(T, s, a) {#T, sizeof(T), alignof(T), s, a}
    const std::vector<Case> cases = {
        PLARN_REC(PFactoryInfo, 452, 4), PLARN_REC(PClassInfo, 116, 4),
        PLARN_REC(PClassInfo2, 440, 4), PLARN_REC(PClassInfoW, 696, 4),
        PLARN_REC(BusInfo, 276, 4), PLARN_REC(RoutingInfo, 12, 4),
        PLARN_REC(ProcessSetup, 24, 8), PLARN_REC(AudioBusBuffers, 24, 8),
        PLARN_REC(ProcessData, 80, 8), PLARN_REC(ProcessContext, 112, 8),
        PLARN_REC(Event, 48, 8), PLARN_REC(ParameterInfo, 792, 8),
        PLARN_REC(UnitInfo, 268, 4), PLARN_REC(ProgramListInfo, 264, 4),
        PLARN_REC(NoteExpressionTypeInfo, 816, 8), PLARN_REC(ViewRect, 16, 4),
    };
#undef PLARN_REC
    for (const auto& c : cases) {
        // EXPECT does not stop the test, so one run reports both mismatches of a record and goes
        // on to the next one.
        EXPECT_EQ(c.size, c.want_size) << c.name;
        EXPECT_EQ(c.align, c.want_align) << c.name;
    }
}

// Callers on the two sides of the interface are compiled separately, so they agree on these
// numbers and not on the names. A new enumerator placed in the middle of an implicitly numbered
// list would shift later values, which the checks on high or final members can catch.
TEST(Vst3Constants, ValuesAsPublished) {
    EXPECT_EQ(kResultOk, 0);
    // True and Ok are the same value, so a yes from a query method cannot be told apart from plain
    // success, while False is a non-zero code.
    EXPECT_EQ(kResultTrue, 0);
    EXPECT_EQ(kResultFalse, 1);
    EXPECT_EQ(kInvalidArgument, 2);
    EXPECT_EQ(kNotImplemented, 3);
    EXPECT_EQ(kInternalError, 4);
    EXPECT_EQ(kNotInitialized, 5);
    EXPECT_EQ(kOutOfMemory, 6);
    // This is the one negative code among those checked here, so a test for values above zero
    // would miss it.
    EXPECT_EQ(kNoInterface, -1);
    EXPECT_EQ(PFactoryInfo::kUnicode, 16);
    EXPECT_EQ(PFactoryInfo::kComponentNonDiscardable, 8);
    EXPECT_EQ(ParameterInfo::kIsProgramChange, 0x8000);
    EXPECT_EQ(ParameterInfo::kIsHidden, 0x10);
    EXPECT_EQ(ProcessContext::kContTimeValid, 0x20000u);
    EXPECT_EQ(ProcessContext::kChordValid, 0x40000u);
    // The value 0x400 is also the tempo flag in ProcessContext::state. The request bits and the
    // state bits are separate sets, so a mask of one kind must not be used as the other.
    EXPECT_EQ(IProcessContextRequirements::kNeedTransportState, 0x400u);
    // This is 0xFFFF, the top of the 16-bit unsigned type field; read as a signed 16-bit number it
    // would be -1.
    EXPECT_EQ(Event::kLegacyMIDICCOutEvent, 65535);
    EXPECT_EQ(RestartFlags::kLatencyChanged, 8);
    EXPECT_EQ(RestartFlags::kRoutingInfoChanged, 0x200);
    EXPECT_EQ(RestartFlags::kParamIDMappingChanged, 0x800);
    EXPECT_EQ(SpeakerArr::kMono, Speakers::kSpeakerM);
    EXPECT_EQ(SpeakerArr::kStereo, Speakers::kSpeakerL | Speakers::kSpeakerR);
    // Each speaker is one bit, so the number of set bits is the channel count: 5.1 has 6 and 7.1
    // has 8. This proves how many speakers there are, not which ones.
    EXPECT_EQ(__builtin_popcountll(SpeakerArr::k51), 6);
    EXPECT_EQ(__builtin_popcountll(SpeakerArr::k71Music), 8);
    EXPECT_EQ(ControllerNumbers::kCountCtrlNumber, 130);
    // Poly pressure lies beyond the count of 130, so an array with kCountCtrlNumber entries cannot
    // be indexed with it.
    EXPECT_EQ(ControllerNumbers::kCtrlPolyPressure, 131);
    EXPECT_EQ(NoteExpressionTypeIDs::kPhonemeTypeID, 7u);
    EXPECT_EQ(kInfiniteTail, 0xFFFFFFFFu);
    EXPECT_EQ(kNoParamId, 0xFFFFFFFFu);
    EXPECT_EQ(kNoParentUnitId, -1);
    // These identifiers are compared by content, since equal text may live at different addresses
    // in the host and the plug-in.
    EXPECT_STREQ(kPlatformTypeX11EmbedWindowID, "X11EmbedWindowID");
    EXPECT_STREQ(kEditorViewType, "editor");
    EXPECT_STREQ(kVstAudioEffectClass, "Audio Module Class");
}

// A host-side object built from the declarations: the table pointer first, a method
// reached through it, the object found again from `self`, and the count helpers.
struct CountingHandler {
    // This pointer has to stay the first member. The interface pointer and the object share one
    // address, so a field placed before it would be taken for the table.
    const IComponentHandler::Vtbl* vtbl;
    // The creator holds the first reference, which is why the count starts at one.
    uint32 refs = 1;
    ParamID last_edit = 0;
    ParamValue last_value = 0;

    // A match hands out the object itself with one more reference, which the caller has to
    // release. A miss clears the output, so the caller is not left with an old pointer, and leaves
    // the count alone.
    static tresult query(void* self, const char* iid, void** obj) {
        if (uid_equal(iid, FUnknown::iid) || uid_equal(iid, IComponentHandler::iid)) {
            *obj = self;
            static_cast<CountingHandler*>(self)->refs++;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    static uint32 add(void* self) { return ++static_cast<CountingHandler*>(self)->refs; }
    // Reaching zero frees nothing, because the object lives on the test's stack. As in add, the
    // return value is the count after the change.
    static uint32 rel(void* self) { return --static_cast<CountingHandler*>(self)->refs; }
    static tresult begin(void*, ParamID) { return kResultOk; }
    // Keeps the id and the value, so the test can tell that both arguments arrived intact and in
    // the right order through the table.
    static tresult perform(void* self, ParamID id, ParamValue v) {
        auto* h = static_cast<CountingHandler*>(self);
        h->last_edit = id;
        h->last_value = v;
        return kResultOk;
    }
    static tresult end(void*, ParamID) { return kResultOk; }
    static tresult restart(void*, int32) { return kResultOk; }
    // The initialisers fill the slots by position and must follow the order of Vtbl. begin and end
    // have the same signature, so swapping them would still compile and would send each call to
    // the wrong method.
    static constexpr IComponentHandler::Vtbl table = {query, add, rel, begin, perform, end, restart};
};

TEST(Vst3Objects, ATableBuiltFromTheDeclarationsAnswersThroughTheHelpers) {
    // Only the table pointer is given; the other members take their defaults, so the count starts
    // at 1.
    CountingHandler h{&CountingHandler::table};
    auto* iface = reinterpret_cast<IComponentHandler*>(&h);
    // The interface pointer is used twice: once to find the table and once as the self argument,
    // which a C++ virtual call would pass by itself.
    EXPECT_EQ(iface->vtbl->performEdit(iface, 42, 0.75), kResultOk);
    EXPECT_EQ(h.last_edit, 42u);
    EXPECT_EQ(h.last_value, 0.75);

    // The start value is neither null nor a real object, so the checks below prove that the query
    // wrote the output. It is never dereferenced.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(query_interface(iface, IComponentHandler::iid, &obj), kResultOk);
    EXPECT_EQ(obj, iface);
    EXPECT_EQ(h.refs, 2u);
    // The failed query must leave the count at 2; the add_ref result of 3 below would be off if it
    // had added a reference.
    EXPECT_EQ(query_interface(iface, IBStream::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(add_ref(iface), 3u);
    EXPECT_EQ(release(iface), 2u);
    // The count goes 1, 2 after the query, 3 after add_ref, then 2 and 1, so it ends with just the
    // creator's reference.
    EXPECT_EQ(release(iface), 1u);
}

}  // namespace
}  // namespace plarn::vst3
