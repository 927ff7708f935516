// The component driven through the test host: selectors, Initialize, the render
// path and its outputs, parameters and MIDI input, latency notifications, the
// render-side properties and listeners, and how it finds the platform stand-in.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <algorithm>
#include <string>
#include <vector>

#include "plarn/au/au_component.hpp"
#include "plarn/au/au_notify.hpp"
#include "plarn/au/tests/support/au_test_host.hpp"

namespace {

using namespace plarn::au::testing;
using plarn::au::AuCallbacks;

// Besides serving as handles for parameter calls, both ids are searched for in the published
// parameter list near the end, so changing one here without changing the component fails that test
// too.
constexpr AudioUnitParameterID kRatioL = 0xFE2ECF;
constexpr AudioUnitParameterID kLookahead = 0x1D2113;

// ---- records, exports, run path ---------------------------------------------------

TEST(AuComponentAbi, RecordsAndFactoryAsTheHostSeesThem) {
    // With the interface at offset zero, a pointer to it and a pointer to the whole instance are
    // the same address. The 32 bytes are four 8-byte pointers: Open, Close, Lookup and reserved.
    static_assert(offsetof(plarn::au::AuInstance, iface) == 0);
    static_assert(sizeof(AudioComponentPlugInInterface) == 32);
    const ComponentLibrary& lib = component_library();
    ASSERT_NE(lib.factory, nullptr);
    // The factory is a C symbol with default visibility; the component's own code
    // stays hidden.
    EXPECT_EQ(dlsym(lib.handle, "_ZN5plarn2au10au_factoryEPK25AudioComponentDescription"), nullptr);
    AudioComponentPlugInInterface* plugin = lib.factory(nullptr);
    ASSERT_NE(plugin, nullptr);
    EXPECT_NE(plugin->Open, nullptr);
    EXPECT_NE(plugin->Close, nullptr);
    EXPECT_NE(plugin->Lookup, nullptr);
    EXPECT_EQ(plugin->reserved, nullptr);
    // Never opened: Close frees everything and releases no name it never had.
    EXPECT_EQ(plugin->Close(plugin), noErr);
}

// Reads the dynamic section of the library as loaded, through its link map, so what is checked is
// what the loader itself worked with.
TEST(AuComponentAbi, ImportsThePlatformStandInByNameThroughItsRunPath) {
    const ComponentLibrary& lib = component_library();
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(lib.handle, RTLD_DI_LINKMAP, &map), 0);
    const char* strtab = nullptr;
    std::vector<std::string> needed;
    std::string runpath;
    std::vector<std::size_t> needed_offsets;
    std::size_t runpath_offset = 0;
    bool has_runpath = false;
    // DT_NEEDED and the run path hold offsets into the string table, and the table's own entry may
    // come after them. The loop therefore only collects offsets; they become strings once strtab
    // is known. DT_NULL ends the array, which carries no length.
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB) strtab = reinterpret_cast<const char*>(d->d_un.d_ptr);
        if (d->d_tag == DT_NEEDED) needed_offsets.push_back(d->d_un.d_val);
        // A linker may write either tag depending on its settings, and both hold a string table
        // offset, so either one satisfies the test.
        if (d->d_tag == DT_RUNPATH || d->d_tag == DT_RPATH) {
            runpath_offset = d->d_un.d_val;
            has_runpath = true;
        }
    }
    ASSERT_NE(strtab, nullptr);
    for (std::size_t o : needed_offsets) needed.emplace_back(strtab + o);
    ASSERT_TRUE(has_runpath);
    runpath = strtab + runpath_offset;
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libplarn_platform.so"), needed.end());
    EXPECT_NE(runpath.find("$ORIGIN"), std::string::npos) << runpath;
    // Beside $ORIGIN an absolute entry holds the stand-in, so a copy of the library
    // in another folder (a bundle, say) still finds it.
    bool found = false;
    // Splits the path at colons. For "$ORIGIN:/opt/x", 14 characters long, the first entry ends at
    // 7 and the second starts at 8; find then returns npos, min turns it into 14, and start
    // becomes 15, which ends the loop. Without min, end + 1 would wrap to 0 and the loop would
    // start over.
    for (std::size_t start = 0; start <= runpath.size();) {
        const std::size_t end = std::min(runpath.find(':', start), runpath.size());
        const std::string dir = runpath.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/' && access((dir + "/libplarn_platform.so").c_str(), R_OK) == 0) found = true;
        start = end + 1;
    }
    EXPECT_TRUE(found) << runpath;
    // The host functions the component calls are the stand-in's, not copies of its own.
    void* set_parameter = dlsym(lib.handle, "AudioUnitSetParameter");
    // dlsym on a handle also searches the library's dependencies, so finding the symbol does not
    // tell which object defines it. dladdr names the object that contains the address.
    Dl_info info{};
    ASSERT_NE(dladdr(set_parameter, &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("libplarn_platform.so"), std::string::npos) << info.dli_fname;
}

// ---- Lookup and Initialize ----------------------------------------------------------

TEST(AuComponentLookup, ServesItsSelectorsAndNoOthers) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    // Together the two lists cover 0 to 22 and 0x100 to 0x108 without a gap, plus 0x201 and 0x202.
    // A selector the component starts or stops serving has to move from one list to the other.
    for (int s : {8, 11, 12, 13, 19, 20, 21, 0x103, 0x104, 0x105, 0x106, 0x107, 0x201, 0x202, 0, 22, 0x100, 0x108}) {
        EXPECT_EQ(host.plugin()->Lookup(static_cast<SInt16>(s)), nullptr) << s;
    }
    for (int s : {1, 2, 3, 4, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 0x101, 0x102}) {
        EXPECT_NE(host.plugin()->Lookup(static_cast<SInt16>(s)), nullptr) << s;
    }
    // The stand-in dispatches through the same Lookup.
    EXPECT_EQ(AudioUnitInitialize(host.unit()), noErr);
}

// Two in with two out and one in with one out are accepted, two in with one out is not. The unit
// is initialized again without an Uninitialize in between, which must work.
TEST(AuComponentInitialize, ChecksTheChannelPairAgainstTheConfigurations) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    EXPECT_EQ(host.initialize(), noErr);  // 2 in, 2 out after Open
    EXPECT_EQ(host.set_format(kAudioUnitScope_Input, 0, 1), noErr);
    EXPECT_EQ(host.set_format(kAudioUnitScope_Output, 0, 1), noErr);
    EXPECT_EQ(host.initialize(), noErr);
    // set_format judges one scope at a time, so two inputs beside the one output left from above
    // are stored without complaint. The pair is compared with the supported configurations in
    // Initialize, which is where it is refused.
    EXPECT_EQ(host.set_format(kAudioUnitScope_Input, 0, 2), noErr);
    EXPECT_EQ(host.initialize(), kAudioUnitErr_FormatNotSupported);
    // Uninitialize answers noErr even though the Initialize just before it failed.
    EXPECT_EQ(host.uninitialize(), noErr);
}

TEST(AuComponentInitialize, BuffersWhoseByteSizeCannotBeStatedFailAndLeaveItUninitialized) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    ASSERT_EQ(host.initialize(), noErr);
    // 0x40000000 frames of 4 bytes are 2^32 bytes, one more than a 32-bit mDataByteSize can hold;
    // the product would wrap to 0. The property itself takes the number, and Initialize is what
    // fails.
    ASSERT_EQ(host.set_max_frames(0x40000000), noErr);
    EXPECT_EQ(host.initialize(), kAudioUnitErr_FailedInitialization);
    MonoBuffers out(2, 64, true);
    // The earlier successful Initialize does not survive the failed one: the unit must refuse to
    // render rather than go on with its former buffers.
    EXPECT_EQ(host.render(64, out.list()), kAudioUnitErr_Uninitialized);
    // The failure is not final. A maximum that fits and another Initialize bring the same instance
    // back.
    ASSERT_EQ(host.set_max_frames(1024), noErr);
    EXPECT_EQ(host.initialize(), noErr);
    EXPECT_EQ(host.render(64, out.list()), noErr);
}

// ---- output -----------------------------------------------------------------------

struct RenderRig {
    TestHost host;
    // The host is handed the addresses of main and side as callback contexts, so a rig must stay
    // where it was built. Tests change the sources' channels and status between renders, and the
    // next pull sees the change.
    InputSource main;
    InputSource side;
    // The frame count sizes the source signals and leaves the unit's maximum alone, so a rig of
    // 2048 frames still renders at most 1024 per block until the maximum is raised. EXPECT is used
    // because gtest's ASSERT macros return from the function, which a constructor does not allow;
    // a setup failure is recorded and the test goes on.
    explicit RenderRig(std::uint32_t frames) {
        main.channels = {tone(frames), tone(frames)};
        // Vectors built from a size hold zeros, so the sidechain on bus 1 is silent while the main
        // input on bus 0 carries a tone.
        side.channels = {std::vector<float>(frames), std::vector<float>(frames)};
        EXPECT_EQ(host.open_status(), noErr);
        EXPECT_EQ(host.set_render_callback(0, &InputSource::render, &main), noErr);
        EXPECT_EQ(host.set_render_callback(1, &InputSource::render, &side), noErr);
        EXPECT_EQ(host.initialize(), noErr);
    }
};

// A second processor, created straight from the callback table, gets the same input as the hosted
// one. Six consecutive blocks also compare the state carried from one block to the next, which a
// single block would not.
TEST(AuComponentRender, AToneEqualsTheProcessSlotsOutputBitForBit) {
    constexpr std::uint32_t kFrames = 512;
    RenderRig rig(kFrames);
    const AuCallbacks* t = rig.host.table();
    ASSERT_NE(t, nullptr);
    void* direct = t->create();
    // The direct processor must start from the frame limit and sample rate the hosted one has
    // after Open and Initialize, otherwise the two could differ for reasons that have nothing to
    // do with the render path.
    t->reset(direct, 1024, 44100.0);
    for (std::uint32_t block = 0; block < 6; ++block) {
        // The second argument moves on by 512 per block, from 0 to 2560, and both processors read
        // the same channels.
        rig.main.channels = {tone(kFrames, block * kFrames), tone(kFrames, block * kFrames)};
        MonoBuffers out(2, kFrames, true);
        ASSERT_EQ(rig.host.render(kFrames, out.list()), noErr);

        // The order is the one the component uses: the main pair first, then the sidechain pair.
        // Both sidechain pointers may share one zero buffer because it matches the rig's silent
        // side source.
        std::vector<float> l = rig.main.channels[0], r = rig.main.channels[1], z(kFrames, 0.0f);
        std::vector<float> ol(kFrames), orr(kFrames);
        const float* ins[] = {l.data(), r.data(), z.data(), z.data()};
        float* outs[] = {ol.data(), orr.data()};
        // Four inputs and two outputs. The null pointers and zero counts after the frame count
        // pass nothing besides audio, as the hosted unit has had no parameter changes or MIDI
        // either.
        t->process(direct, ins, outs, 4, 2, kFrames, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
        EXPECT_EQ(std::memcmp(out.samples(0), ol.data(), kFrames * 4), 0) << "block " << block;
        EXPECT_EQ(std::memcmp(out.samples(1), orr.data(), kFrames * 4), 0) << "block " << block;
    }
    t->destroy(direct);
}

TEST(AuComponentRender, NullHostPointersGetTheComponentsBuffersAndHostPointersGetCopies) {
    constexpr std::uint32_t kFrames = 256;
    // Rendering advances a processor's state, so one rig cannot serve both cases. Two fresh rigs
    // each render their first block from equal input, which makes the outputs comparable.
    RenderRig own(kFrames), borrowed(kFrames);
    MonoBuffers host_out(2, kFrames, true, 7.0f);
    MonoBuffers null_out(2, kFrames, false);
    // Starts at zero so that the size checked below can only have been written by the render call.
    null_out.buffer(0).mDataByteSize = 0;
    ASSERT_EQ(own.host.render(kFrames, host_out.list()), noErr);
    ASSERT_EQ(borrowed.host.render(kFrames, null_out.list()), noErr);
    for (std::uint32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(host_out.buffer(c).mData, host_out.own(c)) << "the host's pointer is kept";
        EXPECT_NE(null_out.buffer(c).mData, nullptr);
        EXPECT_EQ(null_out.buffer(c).mDataByteSize, kFrames * 4);
        EXPECT_EQ(host_out.buffer(c).mDataByteSize, kFrames * 4);
        EXPECT_EQ(std::memcmp(host_out.samples(c), null_out.samples(c), kFrames * 4), 0);
    }
    // The component must lend a separate buffer per channel; one shared buffer would let the right
    // channel overwrite the left.
    EXPECT_NE(null_out.buffer(0).mData, null_out.buffer(1).mData);
}

// Records the flags it is called with and then spoils the word it was given. A second notification
// that still arrives with the expected value shows that the spoiled word was not reused.
struct NotifySpy {
    std::vector<AudioUnitRenderActionFlags> flags;
    static OSStatus proc(void* ref_con, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32,
                         AudioBufferList*) {
        static_cast<NotifySpy*>(ref_con)->flags.push_back(*flags);
        *flags = 0xFFFF;  // the host's own flags must not change with it
        return noErr;
    }
    // Behaves like proc under another function address, so entries added with it differ from the
    // proc entry in both halves of the callback and context pair.
    static OSStatus other(void* ref_con, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                          UInt32 frames, AudioBufferList* data) {
        return proc(ref_con, flags, ts, bus, frames, data);
    }
};

// State, frame count and buffer list are checked before the pre-render notification goes out, so a
// refused call leaves the spy empty.
TEST(AuComponentRender, RefusesBeforeInitializeAndBeyondTheMaximumWithoutNotifying) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    NotifySpy spy;
    ASSERT_EQ(host.add_render_notify(&NotifySpy::proc, &spy), noErr);
    // One frame more than the default maximum of 1024, so the buffers are large enough even for
    // the request that is refused.
    MonoBuffers out(2, 1025, true);
    EXPECT_EQ(host.render(512, out.list()), kAudioUnitErr_Uninitialized);
    ASSERT_EQ(host.initialize(), noErr);
    EXPECT_EQ(host.render(1025, out.list()), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_TRUE(spy.flags.empty());
    EXPECT_EQ(host.render(1024, nullptr), kAudioUnitErr_InvalidParameter);
    EXPECT_TRUE(spy.flags.empty());
}

TEST(AuComponentRender, BlocksBeyondTheBuffersInitializeMadeAreRefused) {
    RenderRig rig(2048);
    MonoBuffers out(2, 2048, true);
    // Raised after Initialize: the buffers are still 1024 frames long.
    ASSERT_EQ(rig.host.set_max_frames(2048), noErr);
    // The error is about the frame count and not the state: raising the maximum leaves the unit
    // initialized, as the 1024-frame render after it shows. Only another Initialize makes the
    // longer blocks possible.
    EXPECT_EQ(rig.host.render(2048, out.list()), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(rig.host.render(1024, out.list()), noErr);
    ASSERT_EQ(rig.host.initialize(), noErr);
    EXPECT_EQ(rig.host.render(2048, out.list()), noErr);
}

TEST(AuComponentRender, ChannelsBeyondTheBuffersInitializeMadeAreRefused) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    ASSERT_EQ(host.set_format(kAudioUnitScope_Input, 0, 1), noErr);
    ASSERT_EQ(host.set_format(kAudioUnitScope_Output, 0, 1), noErr);
    ASSERT_EQ(host.initialize(), noErr);  // one main channel and the sidechain pair
    MonoBuffers out(2, 64, true);
    EXPECT_EQ(host.render(64, out.list()), noErr);
    // Two main channels and the sidechain pair would need four input buffers where Initialize made
    // three. Unlike a raised frame maximum, this change makes even a small block fail, and as
    // uninitialized.
    ASSERT_EQ(host.set_format(kAudioUnitScope_Input, 0, 2), noErr);
    EXPECT_EQ(host.render(64, out.list()), kAudioUnitErr_Uninitialized);
}

TEST(AuComponentRender, NotificationsSeePreAndPostFlagsAndLeaveTheHostsFlags) {
    RenderRig rig(128);
    NotifySpy spy;
    ASSERT_EQ(rig.host.add_render_notify(&NotifySpy::proc, &spy), noErr);
    MonoBuffers out(2, 128, true);
    // Starts with the silence bit set. It must be cleared after rendering a tone, and the spy's
    // 0xFFFF must not show up either, so the expected result is 0.
    AudioUnitRenderActionFlags flags = kAudioUnitRenderAction_OutputIsSilence;
    ASSERT_EQ(rig.host.render(128, out.list(), &flags), noErr);
    EXPECT_EQ(spy.flags, (std::vector<AudioUnitRenderActionFlags>{0x4, 0x8}));
    EXPECT_EQ(flags, 0u);
}

TEST(AuComponentRender, RenderNotifyListRules) {
    RenderRig rig(64);
    NotifySpy spy, others[32];
    ASSERT_EQ(rig.host.add_render_notify(&NotifySpy::proc, &spy), noErr);
    // Answered with noErr but not stored twice. The two recorded flags below are one pre and one
    // post notification; a second entry would make four.
    ASSERT_EQ(rig.host.add_render_notify(&NotifySpy::proc, &spy), noErr);
    MonoBuffers out(2, 64, true);
    ASSERT_EQ(rig.host.render(64, out.list()), noErr);
    EXPECT_EQ(spy.flags.size(), 2u) << "a duplicate pair fires once per notification";
    // The one spy entry and these 31 fill the list's 32 places, so the next add is answered with
    // an error.
    for (int i = 0; i < 31; ++i) ASSERT_EQ(rig.host.add_render_notify(&NotifySpy::other, &others[i]), noErr);
    EXPECT_EQ(rig.host.add_render_notify(&NotifySpy::other, &others[31]), kAudio_MemFullError);
    // The list is still full here, yet the answer is the parameter error, so a null callback is
    // rejected before the space is looked at.
    EXPECT_EQ(rig.host.add_render_notify(nullptr, &spy), kAudioUnitErr_InvalidParameter);
    // Removing keeps the order of the rest; removing what is not there answers 0.
    EXPECT_EQ(rig.host.remove_render_notify(&NotifySpy::proc, &spy), noErr);
    EXPECT_EQ(rig.host.remove_render_notify(&NotifySpy::proc, &spy), noErr);
    EXPECT_EQ(rig.host.add_render_notify(&NotifySpy::other, &others[31]), noErr);
    spy.flags.clear();
    out.rearm();
    ASSERT_EQ(rig.host.render(64, out.list()), noErr);
    EXPECT_TRUE(spy.flags.empty());
    for (auto& o : others) EXPECT_EQ(o.flags.size(), 2u);
}

// A main input failure ends the render with the source's own status after the pre-render
// notification. No post-render notification follows, so a listener must not count on the two
// coming in pairs.
TEST(AuComponentRender, AFailingMainPullIsAnsweredAtOnceAndASidechainFailureIsNot) {
    RenderRig rig(64);
    NotifySpy spy;
    ASSERT_EQ(rig.host.add_render_notify(&NotifySpy::proc, &spy), noErr);
    MonoBuffers out(2, 64, true, 3.0f);
    rig.main.status = kAudio_ParamError;
    EXPECT_EQ(rig.host.render(64, out.list()), kAudio_ParamError);
    EXPECT_EQ(spy.flags, (std::vector<AudioUnitRenderActionFlags>{0x4}));
    EXPECT_EQ(out.own(0)[0], 3.0f) << "outputs untouched";
    // The sidechain is pulled after the main input, and a failed main pull means it is not asked
    // at all.
    EXPECT_EQ(rig.side.calls, 0);

    rig.main.status = noErr;
    // Any status other than noErr would do. The sidechain counts as optional: the render goes on,
    // answers noErr and sends both notifications.
    rig.side.status = -1;
    spy.flags.clear();
    EXPECT_EQ(rig.host.render(64, out.list()), noErr);
    EXPECT_EQ(spy.flags.size(), 2u);
    EXPECT_EQ(rig.side.last_bus, 1u);
    EXPECT_EQ(rig.side.last_buffers, 2u);
    EXPECT_EQ(rig.main.last_bus, 0u);
    EXPECT_EQ(rig.main.last_buffers, 2u);
}

TEST(AuComponentRender, InputsFromAConnectedUnitAndFromSourcePointers) {
    constexpr std::uint32_t kFrames = 256;
    // A source unit of the same kind feeds the main input through the stand-in.
    RenderRig source(kFrames);
    TestHost sink;
    ASSERT_EQ(sink.open_status(), noErr);
    // The fields are the source unit, its output number and the sink's input number. The sink gets
    // no source for its sidechain, and its render must succeed without one.
    const AudioUnitConnection connection{source.host.unit(), 0, 0};
    ASSERT_EQ(sink.set(kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 0, connection), noErr);
    ASSERT_EQ(sink.initialize(), noErr);
    MonoBuffers out(2, kFrames, false);
    ASSERT_EQ(sink.render(kFrames, out.list()), noErr);
    // One render of the sink pulls the source unit once, not once per channel.
    EXPECT_EQ(source.main.calls, 1);

    // A source that answers with buffers of its own is copied from them.
    RenderRig own(kFrames), copied(kFrames);
    // The source swaps in pointers of its own instead of filling the buffers offered to it. The
    // component has to read through the pointers that come back; reading its own buffers would
    // give output that differs from the other rig's.
    own.main.own_pointers = true;
    MonoBuffers a(2, kFrames, true), b(2, kFrames, true);
    ASSERT_EQ(own.host.render(kFrames, a.list()), noErr);
    ASSERT_EQ(copied.host.render(kFrames, b.list()), noErr);
    EXPECT_EQ(std::memcmp(a.samples(0), b.samples(0), kFrames * 4), 0);
}

// ---- parameters and MIDI ------------------------------------------------------------

TEST(AuComponentParameters, ARampReadsBackItsEndValueAtOnce) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    AudioUnitParameterEvent ramp{};
    ramp.parameter = kRatioL;
    ramp.eventType = kParameterEvent_Ramped;
    // The ramp starts at offset 0, lasts 64 frames and goes from 0.1 to 0.5. No render happens
    // before the read, so 0.5 shows that scheduling stores the end value at once and does not wait
    // for the frames to pass.
    ramp.eventValues.ramp = {0, 64, 0.1f, 0.5f};
    ASSERT_EQ(host.schedule(&ramp, 1), noErr);
    float value = -1.0f;
    ASSERT_EQ(host.get_parameter(kRatioL, value), noErr);
    EXPECT_EQ(value, 0.5f);
    EXPECT_EQ(host.schedule(nullptr, 1), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(host.schedule(nullptr, 0), noErr);
    // get_parameter returns its value through a reference, so a null output pointer can only be
    // passed by calling the selector directly.
    EXPECT_EQ(host.call<AudioUnitGetParameterProc>(kAudioUnitGetParameterSelect, kRatioL, 0u, 0u,
                                                   static_cast<AudioUnitParameterValue*>(nullptr)),
              kAudioUnitErr_InvalidParameter);
    // An unknown id is not an error: it reads as 0. The variable held 0.5 before, so the zero was
    // written by the call.
    ASSERT_EQ(host.get_parameter(0x123456, value), noErr);
    EXPECT_EQ(value, 0.0f);
    ASSERT_EQ(host.set_parameter(kRatioL, 0.25f), noErr);
    ASSERT_EQ(host.get_parameter(kRatioL, value), noErr);
    EXPECT_EQ(value, 0.25f);
}

// ---- notifications ----------------------------------------------------------------

bool is_latency_event(const AudioUnitEvent& e, AudioUnit unit) {
    // The event type has to be tested first because mArgument is a union, and mProperty has a
    // meaning only for property events.
    return e.mEventType == kAudioUnitEvent_PropertyChange && e.mArgument.mProperty.mAudioUnit == unit &&
           e.mArgument.mProperty.mPropertyID == kAudioUnitProperty_Latency && e.mArgument.mProperty.mScope == 0 &&
           e.mArgument.mProperty.mElement == 0;
}

TEST(AuComponentNotify, ALookaheadChangeReachesTheHostAsOneLatencyEvent) {
    RenderRig rig(512);
    // The event log is shared by the whole process, so whatever earlier tests and the rig's setup
    // left behind has to go before counting.
    host_events().clear();
    ASSERT_EQ(rig.host.set_parameter(kLookahead, 5.0f), noErr);  // "10 ms"
    MonoBuffers out(2, 512, true);
    ASSERT_EQ(rig.host.render(512, out.list()), noErr);
    Float64 latency = -1.0;
    ASSERT_EQ(rig.host.get(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, latency), noErr);
    // Latency is reported in seconds. 10 ms are 441 frames at 44100 Hz, a whole number, so the
    // tolerance only has to cover floating-point error.
    EXPECT_NEAR(latency, 0.01, 1e-12);
    const AudioUnit unit = rig.host.unit();
    // The event may arrive after render has returned, so the test waits for it, up to a second,
    // instead of looking once.
    EXPECT_TRUE(host_events().wait_for(
        [&](const std::vector<AudioUnitEvent>& events) {
            return std::any_of(events.begin(), events.end(), [&](const AudioUnitEvent& e) { return is_latency_event(e, unit); });
        },
        std::chrono::seconds(1)));
    // Nothing else is on its way: a second render with the same lookahead says nothing.
    out.rearm();
    ASSERT_EQ(rig.host.render(512, out.list()), noErr);
    // An event that should not come cannot be waited for, so a late one gets 50 ms to show itself
    // before the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto events = host_events().taken();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [&](const AudioUnitEvent& e) { return is_latency_event(e, unit); }),
              1);
    // Setting the parameter from the host must not echo back as a value change or gesture event.
    for (const AudioUnitEvent& e : events) EXPECT_EQ(e.mEventType, kAudioUnitEvent_PropertyChange);
}

// The 66 rigs are alive together, so any place the notifier keeps per instance has to hold them at
// once.
TEST(AuComponentNotify, EveryOneOfSixtySixInstancesNotifies) {
    std::vector<std::unique_ptr<RenderRig>> rigs;
    // The rigs are held by pointer, so growing the vector moves the pointers and not the rigs,
    // whose source addresses the hosts hold.
    for (int i = 0; i < 66; ++i) rigs.push_back(std::make_unique<RenderRig>(64));
    host_events().clear();
    std::set<AudioUnit> units;
    for (auto& rig : rigs) {
        units.insert(rig->host.unit());
        ASSERT_EQ(rig->host.set_parameter(kLookahead, 5.0f), noErr);
        MonoBuffers out(2, 64, true);
        ASSERT_EQ(rig->host.render(64, out.list()), noErr);
    }
    EXPECT_TRUE(host_events().wait_for(
        [&](const std::vector<AudioUnitEvent>& events) {
            // A set of units rather than a count, so repeated events from one instance cannot
            // stand in for another that stayed silent.
            std::set<AudioUnit> seen;
            for (const AudioUnitEvent& e : events) {
                if (units.count(e.mArgument.mProperty.mAudioUnit) != 0 && is_latency_event(e, e.mArgument.mProperty.mAudioUnit)) {
                    seen.insert(e.mArgument.mProperty.mAudioUnit);
                }
            }
            return seen.size() == units.size();
        },
        std::chrono::seconds(5)));
}

TEST(AuComponentNotify, ValueGestureAndLatencyNotificationsSpeakForTheRegisteredInstance) {
    // The notification functions compiled into this test, over a registry entry that
    // points at a record whose handle is a live instance of the library: what the
    // runtime's notifier does inside the library, observed from outside.
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    auto record = std::make_unique<plarn::au::AuInstance>();
    record->component = host.unit();
    // The registry looks an instance up by this address alone. The functions below use it as a
    // key, so a plain int is enough.
    int runtime = 0;
    ASSERT_TRUE(plarn::au::AuInstanceRegistry::global().claim(&runtime, record.get()));
    host_events().clear();
    plarn_au_notify_begin_gesture(&runtime, kRatioL);
    plarn_au_notify_param_value(&runtime, kRatioL, 0.375f);
    plarn_au_notify_end_gesture(&runtime, kRatioL);
    plarn_au_notify_latency(&runtime);
    // The registry holds a bare pointer to the record, so the entry goes before the record is
    // destroyed. From here on the key finds nothing, and the two calls after it must add no
    // events.
    plarn::au::AuInstanceRegistry::global().release(&runtime);
    plarn_au_notify_param_value(&runtime, kRatioL, 0.5f);  // closed: reaches nobody
    plarn_au_notify_latency(&runtime);

    // Read without waiting: these functions deliver before they return, unlike the latency event
    // after a render. Four events come from the four calls made before the release.
    const auto events = host_events().taken();
    ASSERT_EQ(events.size(), 4u);
    const AudioUnitEventType types[] = {kAudioUnitEvent_BeginParameterChangeGesture,
                                        kAudioUnitEvent_ParameterValueChange,
                                        kAudioUnitEvent_EndParameterChangeGesture, kAudioUnitEvent_PropertyChange};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].mEventType, types[i]) << i;
        // The last event is a property event read through mParameter. That works because both
        // structs hold unit, id, scope and element in the same order with the same sizes; 12 is
        // the latency property's id.
        EXPECT_EQ(events[i].mArgument.mParameter.mAudioUnit, host.unit());
        EXPECT_EQ(events[i].mArgument.mParameter.mParameterID, i < 3 ? kRatioL : 12u);
        EXPECT_EQ(events[i].mArgument.mParameter.mScope, 0u);
        EXPECT_EQ(events[i].mArgument.mParameter.mElement, 0u);
    }
    // The value went through the host's AudioUnitSetParameter into the component.
    float value = 0.0f;
    ASSERT_EQ(host.get_parameter(kRatioL, value), noErr);
    // 0.375 and not 0.5, so the call made after the release did not reach the component either.
    EXPECT_EQ(value, 0.375f);
}

// ---- properties ---------------------------------------------------------------------

TEST(AuComponentProperties, ChannelsElementsAndParameterList) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    AUChannelInfo pairs[3]{};
    // Goes in as the space available, 3 pairs of two 16-bit numbers, and comes back as the bytes
    // written, also 12.
    UInt32 size = sizeof pairs;
    ASSERT_EQ(host.get_property(kAudioUnitProperty_SupportedNumChannels, 0, 0, pairs, &size), noErr);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(pairs[0].inChannels, 2);
    EXPECT_EQ(pairs[0].outChannels, 2);
    EXPECT_EQ(pairs[1].inChannels, 1);
    EXPECT_EQ(pairs[1].outChannels, 2);
    EXPECT_EQ(pairs[2].inChannels, 1);
    EXPECT_EQ(pairs[2].outChannels, 1);

    UInt32 count = 0;
    ASSERT_EQ(host.get(kAudioUnitProperty_ElementCount, kAudioUnitScope_Global, 0, count), noErr);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(host.get(kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, count), noErr);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(host.get(kAudioUnitProperty_ElementCount, kAudioUnitScope_Output, 0, count), noErr);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(host.get(kAudioUnitProperty_ElementCount, kAudioUnitScope_Group, 0, count), kAudioUnitErr_InvalidScope);

    // 132 ids of 4 bytes give the 528 bytes expected below.
    std::vector<AudioUnitParameterID> ids(132);
    UInt32 info_size = 0;
    ASSERT_EQ(host.property_info(kAudioUnitProperty_ParameterList, 0, 0, &info_size, nullptr), noErr);
    EXPECT_EQ(info_size, 528u);
    // One byte short is refused outright; the list is not cut down to the ids that would fit.
    size = 527;
    EXPECT_EQ(host.get_property(kAudioUnitProperty_ParameterList, 0, 0, ids.data(), &size), kAudioUnitErr_InvalidPropertyValue);
    size = 528;
    ASSERT_EQ(host.get_property(kAudioUnitProperty_ParameterList, 0, 0, ids.data(), &size), noErr);
    EXPECT_EQ(size, 528u);
    EXPECT_NE(std::find(ids.begin(), ids.end(), kRatioL), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), kLookahead), ids.end());
}

TEST(AuComponentProperties, StreamFormats) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    AudioStreamBasicDescription f{};
    ASSERT_EQ(host.get(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, f), noErr);
    EXPECT_EQ(f.mSampleRate, 44100.0);
    EXPECT_EQ(f.mFormatID, kAudioFormatLinearPCM);
    // 0x29 is float (0x1), packed (0x8) and non-interleaved (0x20). Non-interleaved is why a frame
    // is 4 bytes below although there are two channels: the sizes describe one channel's buffer.
    EXPECT_EQ(f.mFormatFlags, 0x29u);
    EXPECT_EQ(f.mBytesPerPacket, 4u);
    EXPECT_EQ(f.mFramesPerPacket, 1u);
    EXPECT_EQ(f.mBytesPerFrame, 4u);
    EXPECT_EQ(f.mChannelsPerFrame, 2u);
    EXPECT_EQ(f.mBitsPerChannel, 32u);
    ASSERT_EQ(host.get(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, f), noErr);
    EXPECT_EQ(f.mChannelsPerFrame, 2u);
    // Input elements are checked against the two input buses, whereas the output query after it
    // ignores its element number and answers for element 5.
    EXPECT_EQ(host.get(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 2, f), kAudioUnitErr_InvalidElement);
    ASSERT_EQ(host.get(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 5, f), noErr);
    EXPECT_EQ(host.get(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0, f), kAudioUnitErr_InvalidScope);

    // The sidechain stays at two channels; mono is accepted for the main input only.
    EXPECT_EQ(host.set_format(kAudioUnitScope_Input, 1, 1), kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(host.set_format(kAudioUnitScope_Input, 0, 2, 44100.0, 0x09), kAudioUnitErr_FormatNotSupported)
        << "interleaved";
    // 0x2C is non-interleaved, packed and signed integer, where 0x29 has float in place of the
    // last.
    EXPECT_EQ(host.set_format(kAudioUnitScope_Input, 0, 2, 44100.0, 0x2C), kAudioUnitErr_FormatNotSupported)
        << "integer";
    EXPECT_EQ(host.set_format(kAudioUnitScope_Input, 0, 3), kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(host.set_format(kAudioUnitScope_Output, 0, 3), kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(host.set_format(kAudioUnitScope_Input, 2, 2), kAudioUnitErr_InvalidElement);
    EXPECT_EQ(host.set_format(kAudioUnitScope_Global, 0, 2), kAudioUnitErr_InvalidScope);
    // Differs from an acceptable format in the format id alone, so the refusal can only come from
    // that field.
    AudioStreamBasicDescription other{48000.0, 0x696E3234, 0x29, 4, 1, 4, 2, 32, 0};
    EXPECT_EQ(host.set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, other), kAudioUnitErr_FormatNotSupported);

    // The output format sets the rate; a rate that is not finite and positive is refused.
    ASSERT_EQ(host.set_format(kAudioUnitScope_Output, 0, 1, 96000.0), noErr);
    Float64 rate = 0.0;
    ASSERT_EQ(host.get(kAudioUnitProperty_SampleRate, 0, 0, rate), noErr);
    EXPECT_EQ(rate, 96000.0);
    // The same bad rate gets a format error through the stream format and a value error through
    // the sample rate property. NaN needs a check of its own kind, since it compares false with
    // everything.
    for (double bad : {0.0, -44100.0, std::nan(""), static_cast<double>(INFINITY)}) {
        EXPECT_EQ(host.set_format(kAudioUnitScope_Output, 0, 1, bad), kAudioUnitErr_FormatNotSupported) << bad;
        EXPECT_EQ(host.set(kAudioUnitProperty_SampleRate, 0, 0, Float64{bad}), kAudioUnitErr_InvalidPropertyValue) << bad;
    }
    // Eight refused calls have left the stored rate as it was.
    ASSERT_EQ(host.get(kAudioUnitProperty_SampleRate, 0, 0, rate), noErr);
    EXPECT_EQ(rate, 96000.0);
    // Scope and element are ignored for the sample rate. There is one rate for the unit, so
    // setting it here also changes what the sidechain's format reports.
    ASSERT_EQ(host.set(kAudioUnitProperty_SampleRate, 2, 7, Float64{48000.0}), noErr);
    ASSERT_EQ(host.get(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, f), noErr);
    EXPECT_EQ(f.mSampleRate, 48000.0);
}

struct ListenerSpy {
    int calls = 0;
    AudioUnit unit = nullptr;
    AudioUnitPropertyID id = 0;
    static void proc(void* ref_con, AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement) {
        auto* self = static_cast<ListenerSpy*>(ref_con);
        ++self->calls;
        self->unit = unit;
        self->id = id;
    }
};

TEST(AuComponentProperties, ListenersOfMaximumFramesPerSliceFireAndTheThirtyThirdIsIgnored) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    ListenerSpy spies[33];
    // The 33rd add answers noErr like the others although it is not kept. The render notify list,
    // also 32 long, reports an error instead.
    for (auto& spy : spies) ASSERT_EQ(host.add_listener(kAudioUnitProperty_MaximumFramesPerSlice, &ListenerSpy::proc, &spy), noErr);
    ListenerSpy other;
    ASSERT_EQ(host.set_max_frames(512), noErr);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(spies[i].calls, 1) << i;
        EXPECT_EQ(spies[i].unit, host.unit());
        EXPECT_EQ(spies[i].id, 14u);
    }
    EXPECT_EQ(spies[32].calls, 0);
    EXPECT_EQ(host.add_listener(14, nullptr, &other), kAudioUnitErr_InvalidParameter);
    // The spies share one callback, so the context pointer has to be part of the match; otherwise
    // removing the first would take others with it. Afterwards its count stays at 1 while the next
    // one goes to 2.
    ASSERT_EQ(host.call<AudioUnitRemovePropertyListenerWithUserDataProc>(
                  kAudioUnitRemovePropertyListenerWithUserDataSelect, AudioUnitPropertyID{14},
                  &ListenerSpy::proc, static_cast<void*>(&spies[0])),
              noErr);
    ASSERT_EQ(host.set_max_frames(256), noErr);
    EXPECT_EQ(spies[0].calls, 1);
    EXPECT_EQ(spies[1].calls, 2);
    UInt32 frames = 0;
    // Asked on scope 1 and element 2 on purpose: the maximum belongs to the whole unit and is
    // answered for either.
    ASSERT_EQ(host.get(kAudioUnitProperty_MaximumFramesPerSlice, 1, 2, frames), noErr);
    EXPECT_EQ(frames, 256u);
}

TEST(AuComponentProperties, PrivateHandlesAndSmallCells) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    EXPECT_EQ(host.table(), *component_library().callbacks);
    EXPECT_NE(host.runtime(), nullptr);
    // Starts at a value none of the properties below should return, so a getter that writes
    // nothing is noticed.
    UInt32 value = 7;
    ASSERT_EQ(host.get(kAudioUnitProperty_InPlaceProcessing, 0, 0, value), noErr);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(host.get(kAudioUnitProperty_ShouldAllocateBuffer, 0, 0, value), noErr);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(host.get(kAudioUnitProperty_BypassEffect, 0, 0, value), noErr);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(host.set(kAudioUnitProperty_OfflineRender, 0, 0, UInt32{1}), noErr);
    ASSERT_EQ(host.get(kAudioUnitProperty_OfflineRender, 0, 0, value), noErr);
    EXPECT_EQ(value, 1u);
    Float64 tail = -1.0;
    ASSERT_EQ(host.get(kAudioUnitProperty_TailTime, 0, 0, tail), noErr);
    EXPECT_EQ(tail, 0.0);
    UInt32 size = 0;
    Boolean writable = 9;
    // The info query denies this property, yet setting and reading it below both succeed.
    EXPECT_EQ(host.property_info(kAudioUnitProperty_MIDIOutputCallback, 0, 0, &size, &writable),
              kAudioUnitErr_InvalidProperty);
    // A lambda without captures converts to the plain function pointer the struct needs. It is
    // compared and not called here, and the address of size is just a recognizable non-null
    // context.
    const AUMIDIOutputCallbackStruct cb{[](void*, const AudioTimeStamp*, UInt32, const MIDIPacketList*) -> OSStatus { return noErr; }, &size};
    ASSERT_EQ(host.set(kAudioUnitProperty_MIDIOutputCallback, 0, 0, cb), noErr);
    AUMIDIOutputCallbackStruct read{};
    ASSERT_EQ(host.get(kAudioUnitProperty_MIDIOutputCallback, 0, 0, read), noErr);
    EXPECT_EQ(read.midiOutputCallback, cb.midiOutputCallback);
    EXPECT_EQ(read.userData, cb.userData);
}

}  // namespace
