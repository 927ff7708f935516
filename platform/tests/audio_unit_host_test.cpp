// The host-side functions of the stand-in against a small fake component: handles made
// by the stand-in, each AudioUnit... call reaching its selector with its exact
// arguments (a Float32 arrives as a Float32), re-entry from inside a selector, the
// instance life cycle with a failing Open, and the event sink.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/audio_unit.hpp"

namespace {

// What the fake's selectors saw, in order.
struct Call {
    // One logged selector call. The integer arguments go into a to d in the order each fake
    // function lists them, so the same field means different things for different selectors.
    // Whatever a function does not fill stays zero or null.
    int selector;
    UInt32 a = 0, b = 0, c = 0, d = 0;
    Float32 value = 0;
    const void* pointer = nullptr;
};

struct Fake;
// The log and counters are globals because the lookup function and the factory receive no test
// object. SetUp empties them before each test, so a test can index the log from 0.
std::vector<Call> g_calls;
int g_opens = 0;
int g_closes = 0;
// The instance the factory made last, or null once that instance is closed. It is not owning:
// close() deletes the object.
Fake* g_last = nullptr;

// The factory hands out only the address of `iface`, and fake() casts that pointer straight back
// to the whole object. This works only while `iface` is the first member, so nothing may be put
// before it.
struct Fake {
    AudioComponentPlugInInterface iface;  // first: the component's interface
    AudioComponentInstance handle = nullptr;
    bool fail_open = false;
    bool serve_sysex = false;
};

// Valid only for a pointer that came from the factory's `iface` and has not been through close()
// yet.
Fake* fake(void* self) { return static_cast<Fake*>(self); }

OSStatus initialize(void*) {
    g_calls.push_back({kAudioUnitInitializeSelect});
    return noErr;
}
OSStatus uninitialize(void*) {
    g_calls.push_back({kAudioUnitUninitializeSelect});
    return noErr;
}
OSStatus get_property_info(void*, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                           UInt32* size, Boolean* writable) {
    g_calls.push_back({kAudioUnitGetPropertyInfoSelect, id, scope, element});
    // The fixed answers 8 and 1 differ from the zeros the test starts with, so it can tell that
    // both out-pointers arrived.
    if (size != nullptr) *size = 8;
    if (writable != nullptr) *writable = 1;
    return noErr;
}
OSStatus get_property(void*, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                      UInt32* size) {
    // Logged before the id is examined, so a refused call takes a place in the log too. The size
    // is recorded as the caller gave it, before it can be overwritten.
    g_calls.push_back({kAudioUnitGetPropertySelect, id, scope, element, size != nullptr ? *size : 0, 0, data});
    // Only the sample rate property is served, and only if the caller's size leaves room for a
    // Float64. Everything else falls through to the error at the end.
    if (id == 2 && data != nullptr && size != nullptr && *size >= 8) {
        const Float64 rate = 48000.0;
        std::memcpy(data, &rate, 8);
        *size = 8;
        return noErr;
    }
    return kAudioUnitErr_InvalidProperty;
}
OSStatus set_property(void*, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                      const void* data, UInt32 size) {
    g_calls.push_back({kAudioUnitSetPropertySelect, id, scope, element, size, 0, data});
    return noErr;
}
OSStatus get_parameter(void*, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                       AudioUnitParameterValue* out) {
    g_calls.push_back({kAudioUnitGetParameterSelect, id, scope, element});
    if (out == nullptr) return kAudioUnitErr_InvalidParameter;
    *out = 0.25f;
    return noErr;
}
OSStatus set_parameter(void* self, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                       AudioUnitParameterValue value, UInt32 offset) {
    Call call{kAudioUnitSetParameterSelect, id, scope, element, offset};
    // The value has a field of its own because a to d are integers and would drop its fraction.
    // The offset, which follows the value in the signature, is in d.
    call.value = value;
    // Pushed before the nested call below, so the outer call comes first in the log and the inner
    // one second.
    g_calls.push_back(call);
    // Id 99 sets parameter 1 through the host function on its own handle, as the
    // component's value notification does.
    if (id == 99) return AudioUnitSetParameter(fake(self)->handle, 1, kAudioUnitScope_Global, 0, value * 2, 0);
    return noErr;
}
OSStatus reset(void*, AudioUnitScope scope, AudioUnitElement element) {
    g_calls.push_back({kAudioUnitResetSelect, scope, element});
    return noErr;
}
// An empty body is enough: the tests use this function for its address, which add_listener and
// remove_listener compare to log 1 or 0 in b.
void listener(void*, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {}
OSStatus add_listener(void*, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* ref_con) {
    g_calls.push_back({kAudioUnitAddPropertyListenerSelect, id, proc == &listener ? 1u : 0u, 0, 0, 0, ref_con});
    return noErr;
}
OSStatus remove_listener(void*, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* ref_con) {
    g_calls.push_back(
        {kAudioUnitRemovePropertyListenerWithUserDataSelect, id, proc == &listener ? 1u : 0u, 0, 0, 0, ref_con});
    return noErr;
}
// Like listener(), it serves as an address to recognise. The two render-notify functions log the
// result of the comparison in a.
OSStatus notify(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*) {
    return noErr;
}
OSStatus add_notify(void*, AURenderCallback proc, void* ref_con) {
    g_calls.push_back({kAudioUnitAddRenderNotifySelect, proc == &notify ? 1u : 0u, 0, 0, 0, 0, ref_con});
    return noErr;
}
OSStatus remove_notify(void*, AURenderCallback proc, void* ref_con) {
    g_calls.push_back({kAudioUnitRemoveRenderNotifySelect, proc == &notify ? 1u : 0u, 0, 0, 0, 0, ref_con});
    return noErr;
}
OSStatus render(void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus, UInt32 frames,
                AudioBufferList* io) {
    // The flags are logged by value as they stand on entry, with 0 for a null pointer. The entry
    // is made before the buffer check, so a render without buffers is logged as well.
    g_calls.push_back({kAudioUnitRenderSelect, bus, frames, flags != nullptr ? *flags : 0u, 0, 0, ts});
    if (io == nullptr) return kAudioUnitErr_InvalidParameter;
    auto* out = static_cast<Float32*>(io->mBuffers[0].mData);
    // Each sample is its own frame index, so the last one shows that the full frame count arrived.
    // Only the first buffer is written, and it must hold `frames` floats.
    for (UInt32 i = 0; i < frames; ++i) out[i] = static_cast<Float32>(i);
    return noErr;
}
OSStatus schedule(void*, const AudioUnitParameterEvent* events, UInt32 count) {
    Call call{kAudioUnitScheduleParametersSelect, count, 0, 0, 0, 0, events};
    // Only the first event is sampled, read as a ramp. With no events the value stays 0.
    if (events != nullptr && count > 0) call.value = events[0].eventValues.ramp.endValue;
    g_calls.push_back(call);
    return noErr;
}
OSStatus midi_event(void*, UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset) {
    g_calls.push_back({kMusicDeviceMIDIEventSelect, status, data1, data2, offset});
    return noErr;
}
OSStatus sysex(void*, const UInt8* data, UInt32 length) {
    g_calls.push_back({kMusicDeviceSysExSelect, length, 0, 0, 0, 0, data});
    return noErr;
}

template <class Fn>
AudioComponentMethod as_method(Fn fn) {
    // All selectors share one generic function pointer type. The caller has to cast back to the
    // exact signature before calling, since a call through any other type is undefined behaviour.
    return reinterpret_cast<AudioComponentMethod>(fn);
}

// Lookup has no self: the fake serves SysEx only while the last instance asks for it.
AudioComponentMethod lookup(SInt16 selector) {
    switch (selector) {
        case kAudioUnitInitializeSelect: return as_method(&initialize);
        case kAudioUnitUninitializeSelect: return as_method(&uninitialize);
        case kAudioUnitGetPropertyInfoSelect: return as_method(&get_property_info);
        case kAudioUnitGetPropertySelect: return as_method(&get_property);
        case kAudioUnitSetPropertySelect: return as_method(&set_property);
        case kAudioUnitGetParameterSelect: return as_method(&get_parameter);
        case kAudioUnitSetParameterSelect: return as_method(&set_parameter);
        case kAudioUnitResetSelect: return as_method(&reset);
        case kAudioUnitAddPropertyListenerSelect: return as_method(&add_listener);
        case kAudioUnitRemovePropertyListenerWithUserDataSelect: return as_method(&remove_listener);
        case kAudioUnitRenderSelect: return as_method(&render);
        case kAudioUnitAddRenderNotifySelect: return as_method(&add_notify);
        case kAudioUnitRemoveRenderNotifySelect: return as_method(&remove_notify);
        case kAudioUnitScheduleParametersSelect: return as_method(&schedule);
        case kMusicDeviceMIDIEventSelect: return as_method(&midi_event);
        // g_last is null after the newest instance closes, hence the check. A newer instance also
        // decides the answer for older ones that are still open.
        case kMusicDeviceSysExSelect: return g_last != nullptr && g_last->serve_sysex ? as_method(&sysex) : nullptr;
        default: return nullptr;
    }
}

OSStatus open(void* self, AudioComponentInstance instance) {
    ++g_opens;
    // The handle is stored even when Open is about to fail. set_parameter needs it to call the
    // host functions on its own instance.
    fake(self)->handle = instance;
    // A failed open frees nothing here. The object lives until close() is called, which the
    // failing-open test verifies through g_closes.
    return fake(self)->fail_open ? OSStatus{kAudioUnitErr_FailedInitialization} : OSStatus{noErr};
}

OSStatus close(void* self) {
    ++g_closes;
    // Compared first, so that closing an older instance does not forget a newer one. It has to
    // happen before the delete, or g_last would be left pointing at freed memory.
    if (g_last == self) g_last = nullptr;
    // The instance frees itself, so its interface pointer is dead once Close returns.
    delete fake(self);
    return noErr;
}

// componentFlags 1 makes Open fail, 2 makes the factory fail, 4 serves SysEx.
AudioComponentPlugInInterface* factory(const AudioComponentDescription* desc) {
    // Tested before the allocation: a refusing factory leaves no object to close and g_last as it
    // was.
    if (desc->componentFlags & 2) return nullptr;
    // The inner braces fill `iface` with Open, Close, Lookup and a null reserved pointer. The
    // other members keep their defaults until the flags are applied below.
    auto* f = new Fake{{&open, &close, &lookup, nullptr}};
    f->fail_open = (desc->componentFlags & 1) != 0;
    f->serve_sysex = (desc->componentFlags & 4) != 0;
    g_last = f;
    return &f->iface;
}

class AudioUnitHost : public ::testing::Test {
protected:
    // Runs before each test. The description is rebuilt with both flag words 0, so by default the
    // factory succeeds, Open succeeds and SysEx is not served. g_last is left alone; each test's
    // own factory call replaces it.
    void SetUp() override {
        g_calls.clear();
        g_opens = g_closes = 0;
        desc_ = AudioComponentDescription{0x61756D66, 0x50766E74, 0x546C766E, 0, 0};
    }
    AudioComponentDescription desc_{};
};

TEST_F(AudioUnitHost, EveryHostFunctionReachesItsSelectorWithItsArguments) {
    AudioComponentInstance unit = nullptr;
    // Must be set before the instance is made, because the factory reads the flags only once.
    desc_.componentFlags = 4;
    ASSERT_EQ(platform::instance_new(&factory, &desc_, &unit), noErr);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(g_opens, 1);
    // The handle is the stand-in's record, with the component's interface behind it.
    Fake* f = g_last;
    EXPECT_EQ(f->handle, unit);
    EXPECT_EQ(platform::instance_interface(unit), &f->iface);
    // This instance came straight from a factory and not from a registered component, so there is
    // no component to answer.
    EXPECT_EQ(AudioComponentInstanceGetComponent(unit), nullptr);

    int ref = 0;
    UInt32 size = 0;
    Boolean writable = 0;
    Float64 rate = 0;
    AudioUnitParameterValue value = 0;
    Float32 out[8] = {};
    AudioBufferList list{1, {{1, sizeof out, out}}};
    // A non-zero flag, so that its arrival in the log cannot be confused with the 0 logged for
    // null flags.
    AudioUnitRenderActionFlags flags = kAudioUnitRenderAction_OutputIsSilence;
    const AudioTimeStamp ts{};
    AudioUnitParameterEvent event{};
    event.eventType = kParameterEvent_Ramped;
    event.eventValues.ramp.endValue = 0.5f;
    const UInt8 bytes[2] = {1, 2};

    // The order of the calls from here on fixes the log indexes checked further down. A call added
    // in the middle shifts all later indexes and the expected total of 18.
    EXPECT_EQ(AudioUnitInitialize(unit), noErr);
    EXPECT_EQ(AudioUnitUninitialize(unit), noErr);
    EXPECT_EQ(AudioUnitGetPropertyInfo(unit, 12, 1, 2, &size, &writable), noErr);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(writable, 1);
    // The size is both input and output: get_property compares it with 8 before writing, so the
    // capacity is stated again here.
    size = 8;
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_SampleRate, 0, 0, &rate, &size), noErr);
    EXPECT_EQ(rate, 48000.0);
    // The fake does not serve this id. Its error has to come back through the host function
    // unchanged, and the call still takes log index 4.
    EXPECT_EQ(AudioUnitGetProperty(unit, 64000, 0, 0, &rate, &size), kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(AudioUnitSetProperty(unit, 14, 2, 3, &size, 4), noErr);
    // This id and the one set below need more than 16 bits, so an id cut to a narrower type on the
    // way would show up in the log.
    EXPECT_EQ(AudioUnitGetParameter(unit, 0xB4E548, 0, 0, &value), noErr);
    EXPECT_EQ(value, 0.25f);
    EXPECT_EQ(AudioUnitSetParameter(unit, 0xFE2ECF, 0, 0, 0.123456789f, 600), noErr);
    EXPECT_EQ(AudioUnitReset(unit, 0, 0), noErr);
    EXPECT_EQ(AudioUnitAddPropertyListener(unit, 36, &listener, &ref), noErr);
    EXPECT_EQ(AudioUnitRemovePropertyListenerWithUserData(unit, 36, &listener, &ref), noErr);
    EXPECT_EQ(AudioUnitAddRenderNotify(unit, &notify, &ref), noErr);
    EXPECT_EQ(AudioUnitRemoveRenderNotify(unit, &notify, &ref), noErr);
    // Eight frames fill `out` exactly, so out[7] is both the last sample written and the last
    // element of the array.
    EXPECT_EQ(AudioUnitRender(unit, &flags, &ts, 0, 8, &list), noErr);
    EXPECT_EQ(out[7], 7.0f);
    // Null flags and null buffers are passed on to the component, and its own error is returned.
    // This is log index 14.
    EXPECT_EQ(AudioUnitRender(unit, nullptr, &ts, 0, 8, nullptr), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(AudioUnitScheduleParameters(unit, &event, 1), noErr);
    EXPECT_EQ(MusicDeviceMIDIEvent(unit, 0x90, 60, 100, 17), noErr);
    EXPECT_EQ(MusicDeviceSysEx(unit, bytes, 2), noErr);

    const std::vector<Call>& c = g_calls;
    // An assertion that stops the test, since the checks below index up to c[17].
    ASSERT_EQ(c.size(), 18u);
    EXPECT_EQ(c[0].selector, kAudioUnitInitializeSelect);
    EXPECT_EQ(c[1].selector, kAudioUnitUninitializeSelect);
    EXPECT_EQ(c[2].selector, kAudioUnitGetPropertyInfoSelect);
    EXPECT_EQ(c[2].a, 12u);
    EXPECT_EQ(c[2].b, 1u);
    EXPECT_EQ(c[2].c, 2u);
    EXPECT_EQ(c[3].selector, kAudioUnitGetPropertySelect);
    // d is the size at entry. The pointer check after it shows that the caller's own buffer was
    // handed over and not a copy.
    EXPECT_EQ(c[3].d, 8u);
    EXPECT_EQ(c[3].pointer, &rate);
    EXPECT_EQ(c[5].selector, kAudioUnitSetPropertySelect);
    EXPECT_EQ(c[5].a, 14u);
    EXPECT_EQ(c[5].b, 2u);
    EXPECT_EQ(c[5].c, 3u);
    EXPECT_EQ(c[5].d, 4u);
    EXPECT_EQ(c[6].selector, kAudioUnitGetParameterSelect);
    EXPECT_EQ(c[6].a, 0xB4E548u);
    // The Float32 and the offset after it arrive exactly (never through varargs).
    EXPECT_EQ(c[7].selector, kAudioUnitSetParameterSelect);
    EXPECT_EQ(c[7].a, 0xFE2ECFu);
    EXPECT_EQ(c[7].value, 0.123456789f);
    EXPECT_EQ(c[7].d, 600u);
    EXPECT_EQ(c[8].selector, kAudioUnitResetSelect);
    EXPECT_EQ(c[9].selector, kAudioUnitAddPropertyListenerSelect);
    EXPECT_EQ(c[9].a, 36u);
    // 1 means that the function pointer received was listener() itself.
    EXPECT_EQ(c[9].b, 1u);
    EXPECT_EQ(c[9].pointer, &ref);
    EXPECT_EQ(c[10].selector, kAudioUnitRemovePropertyListenerWithUserDataSelect);
    EXPECT_EQ(c[10].pointer, &ref);
    EXPECT_EQ(c[11].selector, kAudioUnitAddRenderNotifySelect);
    EXPECT_EQ(c[11].a, 1u);
    EXPECT_EQ(c[12].selector, kAudioUnitRemoveRenderNotifySelect);
    EXPECT_EQ(c[13].selector, kAudioUnitRenderSelect);
    EXPECT_EQ(c[13].b, 8u);
    // The caller's flag word was readable through the pointer the component received.
    EXPECT_EQ(c[13].c, kAudioUnitRenderAction_OutputIsSilence);
    EXPECT_EQ(c[13].pointer, &ts);
    EXPECT_EQ(c[15].selector, kAudioUnitScheduleParametersSelect);
    EXPECT_EQ(c[15].a, 1u);
    EXPECT_EQ(c[15].value, 0.5f);
    EXPECT_EQ(c[16].selector, kMusicDeviceMIDIEventSelect);
    EXPECT_EQ(c[16].a, 0x90u);
    EXPECT_EQ(c[16].b, 60u);
    EXPECT_EQ(c[16].c, 100u);
    EXPECT_EQ(c[16].d, 17u);
    EXPECT_EQ(c[17].selector, kMusicDeviceSysExSelect);
    EXPECT_EQ(c[17].a, 2u);
    EXPECT_EQ(c[17].pointer, bytes);

    // Dispose ends in close(), which deletes the fake, so neither `f` nor `unit` may be used
    // afterwards.
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
    EXPECT_EQ(g_closes, 1);
}

TEST_F(AudioUnitHost, ASelectorCallsBackIntoItsOwnHandle) {
    AudioComponentInstance unit = nullptr;
    ASSERT_EQ(platform::instance_new(&factory, &desc_, &unit), noErr);
    // Id 99 with 0.25 makes the fake set parameter 1 to 0.25 * 2 = 0.5 from inside the first call.
    // Id 1 does not call back again, so exactly two entries result.
    EXPECT_EQ(AudioUnitSetParameter(unit, 99, 0, 0, 0.25f, 0), noErr);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].a, 99u);
    EXPECT_EQ(g_calls[1].a, 1u);
    EXPECT_EQ(g_calls[1].value, 0.5f);
    AudioComponentInstanceDispose(unit);
}

TEST_F(AudioUnitHost, UnservedSelectorsAndNullHandlesAnswerWithoutCalling) {
    AudioComponentInstance unit = nullptr;
    ASSERT_EQ(platform::instance_new(&factory, &desc_, &unit), noErr);
    const UInt8 bytes[1] = {1};
    // The flags are 0, so lookup() answers null for SysEx and the host function reports that
    // without calling into the fake.
    EXPECT_EQ(MusicDeviceSysEx(unit, bytes, 1), platform::kSelectorNotServed);
    EXPECT_TRUE(g_calls.empty());
    AudioComponentInstanceDispose(unit);

    AudioUnitParameterValue v = 0;
    UInt32 size = 0;
    // Null is answered with an error code, unlike a non-null pointer that is no handle, which
    // aborts in the last test. The log must still be empty after the whole series.
    EXPECT_EQ(AudioUnitInitialize(nullptr), kAudio_ParamError);
    EXPECT_EQ(AudioUnitGetParameter(nullptr, 0, 0, 0, &v), kAudio_ParamError);
    EXPECT_EQ(AudioUnitSetParameter(nullptr, 0, 0, 0, 1.0f, 0), kAudio_ParamError);
    EXPECT_EQ(AudioUnitGetProperty(nullptr, 0, 0, 0, &v, &size), kAudio_ParamError);
    EXPECT_EQ(AudioUnitRender(nullptr, nullptr, nullptr, 0, 0, nullptr), kAudio_ParamError);
    EXPECT_EQ(MusicDeviceMIDIEvent(nullptr, 0x90, 1, 2, 0), kAudio_ParamError);
    EXPECT_EQ(AudioComponentInstanceDispose(nullptr), kAudio_ParamError);
    EXPECT_EQ(platform::instance_interface(nullptr), nullptr);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(AudioUnitHost, RegisteredComponentsMakeInstancesAndAFailedOpenIsClosed) {
    // Taken as a baseline because other CF objects may already be alive in the process. Only the
    // difference is checked at the end.
    const long live = platform::live_object_count();
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, "Tolvane: Parvolent", kCFStringEncodingUTF8);
    AudioComponent component = AudioComponentRegister(&desc_, name, 0x10000, &factory);
    ASSERT_NE(component, nullptr);
    CFRelease(name);  // the registration keeps its own reference
    CFStringRef copy = nullptr;
    // A Copy function hands over a reference, so the test must release `copy` itself or the final
    // count would be off.
    ASSERT_EQ(AudioComponentCopyName(component, &copy), noErr);
    char text[64];
    ASSERT_TRUE(CFStringGetCString(copy, text, sizeof text, kCFStringEncodingUTF8));
    EXPECT_STREQ(text, "Tolvane: Parvolent");
    CFRelease(copy);

    AudioComponentInstance unit = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(component, &unit), noErr);
    EXPECT_EQ(AudioComponentInstanceGetComponent(unit), component);
    EXPECT_EQ(g_last->handle, unit);
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
    EXPECT_EQ(g_opens, 1);
    EXPECT_EQ(g_closes, 1);

    // Open fails: the component is closed (so it frees itself), no handle comes out.
    auto failing = desc_;
    failing.componentFlags = 1;
    // A component may be registered without a name; its copied name is then null, as checked
    // below.
    AudioComponent bad = AudioComponentRegister(&failing, nullptr, 1, &factory);
    // A deliberately non-null start value: the null expected after the failure can then only come
    // from the call writing it.
    unit = reinterpret_cast<AudioComponentInstance>(&failing);
    EXPECT_EQ(AudioComponentInstanceNew(bad, &unit), kAudioUnitErr_FailedInitialization);
    EXPECT_EQ(unit, nullptr);
    // Both counters move from 1 to 2: the instance was opened once and closed once in spite of the
    // failure.
    EXPECT_EQ(g_opens, 2);
    EXPECT_EQ(g_closes, 2);
    // Also non-null beforehand, to show that it gets overwritten. A constant string needs no
    // release and is not in the live count.
    CFStringRef none = CFSTR("x");
    EXPECT_EQ(AudioComponentCopyName(bad, &none), noErr);
    EXPECT_EQ(none, nullptr);

    // The factory answers null.
    failing.componentFlags = 2;
    EXPECT_EQ(platform::instance_new(&factory, &failing, &unit), kAudioUnitErr_FailedInitialization);
    EXPECT_EQ(unit, nullptr);
    EXPECT_EQ(AudioComponentInstanceNew(nullptr, &unit), kAudio_ParamError);
    EXPECT_EQ(platform::instance_new(&factory, &desc_, nullptr), kAudio_ParamError);
    EXPECT_EQ(AudioComponentRegister(nullptr, nullptr, 0, &factory), nullptr);
    // Still 2: neither the null factory answer nor the rejected arguments got as far as Open.
    EXPECT_EQ(g_opens, 2);
    // The registered name is the one object left, kept for the process.
    EXPECT_EQ(platform::live_object_count(), live + 1);
}

struct Received {
    int count = 0;
    AudioUnitEvent last{};
};

// `user` is the pointer given to set_event_sink. The event is copied so that the test can examine
// it after the call has returned.
void sink(void* user, const AudioUnitEvent& event) {
    auto* r = static_cast<Received*>(user);
    ++r->count;
    r->last = event;
}

TEST_F(AudioUnitHost, EventListenerNotifyHandsEventsToTheSink) {
    Received received;
    AudioUnitEvent event{};
    event.mEventType = kAudioUnitEvent_PropertyChange;
    // The address of `received` stands for a unit here. The test only compares it, to see that the
    // argument came through intact.
    event.mArgument.mProperty = {reinterpret_cast<AudioUnit>(&received), kAudioUnitProperty_Latency,
                                 kAudioUnitScope_Global, 0};
    EXPECT_EQ(AUEventListenerNotify(nullptr, nullptr, &event), noErr);  // no sink: dropped
    // The sink gets a pointer to a local variable, so it has to be removed before this test ends.
    platform::set_event_sink(&sink, &received);
    EXPECT_EQ(AUEventListenerNotify(nullptr, nullptr, &event), noErr);
    EXPECT_EQ(received.count, 1);
    EXPECT_EQ(received.last.mEventType, kAudioUnitEvent_PropertyChange);
    EXPECT_EQ(received.last.mArgument.mProperty.mAudioUnit, reinterpret_cast<AudioUnit>(&received));
    // The literal pins the numeric value of the latency property as well as its passage through
    // the event.
    EXPECT_EQ(received.last.mArgument.mProperty.mPropertyID, 12u);
    EXPECT_EQ(AUEventListenerNotify(nullptr, nullptr, nullptr), kAudio_ParamError);
    platform::set_event_sink(nullptr, nullptr);
    EXPECT_EQ(AUEventListenerNotify(nullptr, nullptr, &event), noErr);
    // The count is still 1, so neither the null event nor the one sent after the sink was removed
    // reached it.
    EXPECT_EQ(received.count, 1);
}

TEST_F(AudioUnitHost, AHandleTheStandInDidNotMakeAbortsWithAMessage) {
    // In this style the child process runs the test binary afresh up to the death statement,
    // rather than continuing from a plain fork, which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct NotAHandle {
        void* words[4];
    } stray{};
    auto* unit = reinterpret_cast<AudioUnit>(&stray);
    // The pattern is matched against the child's stderr, so the abort must also name the host
    // function that was called.
    EXPECT_DEATH(AudioUnitInitialize(unit), "AudioUnitInitialize: not a live AudioComponentInstance");
}

}  // namespace
