// The component object in the built bundle, driven as a Linux host drives it:
// interfaces and counts, buses and arrangements, set-up, activation and state.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "plarn/utils/state.hpp"
#include "plarn/vst3/tests/vst3_fixture.hpp"
#include "plugins/parvolent/lib/parvolent_identity.hpp"

namespace plarn::vst3::testing {
namespace {

// Creates component objects through the bundle's factory and drives them through their interface
// tables, checking results, reference counts, bus records, latency and saved state. The fixture's
// Plugin holds the component, processor and controller pointers of one object, and its fake host
// objects count references and registered descriptors, so anything the object fails to give back
// shows up as a number. Set-up values take effect at the next activation, which is why the tests
// set up first, activate second and then read the latency or process. State tests save 1620 bytes,
// load them elsewhere, altered or not, and compare the 132 stored parameter values. One test
// changes the context of the shared factory and clears it before it ends.
std::u16string text16(const char16_t* t) { return std::u16string(t); }

TEST(Vst3Component, InterfacesShareOneCountAndTheLastReleaseDestroys) {
    HostRunLoop loop;
    HostApplication app(&loop);
    ComponentHandler handler;
    IPluginFactory* f = bundle_factory();
    ASSERT_NE(f, nullptr);
    void* obj = nullptr;
    ASSERT_EQ(f->vtbl->createInstance(f, kClassId.data(), IComponent::iid.data(), &obj), kResultOk);
    auto* component = static_cast<IComponent*>(obj);
    ASSERT_EQ(component->vtbl->initialize(component, app.iface()), kResultOk);
    // initialize registers one descriptor with the run loop it finds through the context.
    EXPECT_EQ(loop.registered_fds(), 1);

    struct Answer {
        Uid iid;
        // Tables are 8 bytes apart from the start of the object, so position 2 lies at byte 16.
        // The value 99 marks an interface that must be refused.
        std::size_t position;  // table position, or 99 for none
    };
    const Answer answers[] = {
        {FUnknown::iid, 0},
        {IPluginBase::iid, 0},
        {IComponent::iid, 0},
        {IAudioProcessor::iid, 1},
        {IEditController::iid, 2},
        {ChannelContext::IInfoListener::iid, 3},
        {IMidiMapping::iid, 4},
        {IProcessContextRequirements::iid, 5},
        {IUnitInfo::iid, 6},  // "Root" and "MIDI"
        {INoteExpressionController::iid, 7},  // one event input bus
        {IEditController2::iid, 99},
        {IConnectionPoint::iid, 99},
        {IPlugView::iid, 99},
        {KnownIids::kIKeyswitchController, 99},
        {KnownIids::kIAudioPresentationLatency, 99},
        {KnownIids::kIEditControllerHostEditing, 99},
    };
    // Mirrors the object's own count, which createInstance left at 1.
    std::uint32_t count = 1;
    for (const Answer& a : answers) {
        // Asked through every table: one routine answers for all.
        for (const Answer& through : answers) {
            // Rows with 99 have no table to ask through. The ten other rows cover eight tables,
            // because FUnknown, IPluginBase and IComponent share position 0.
            if (through.position == 99) continue;
            void* start = static_cast<void*>(reinterpret_cast<char*>(component) + 8 * through.position);
            // A non-null filler, so that the null check proves a refused query wrote its output.
            void* out = reinterpret_cast<void*>(1);
            const tresult r = vst3::query_interface(start, a.iid, &out);
            if (a.position == 99) {
                // A refusal must not add a reference; if it did, the count compared in later
                // rounds would be off.
                EXPECT_EQ(r, kNoInterface);
                EXPECT_EQ(out, nullptr);
                continue;
            }
            ASSERT_EQ(r, kResultOk);
            // The answer depends on the id alone, not on the table that was asked.
            EXPECT_EQ(out, reinterpret_cast<char*>(component) + 8 * a.position);
            ++count;
            // The query takes the count from 1 to 2, and releasing through the new pointer,
            // whichever table it is, takes it back to 1.
            EXPECT_EQ(vst3::release(out), --count);
        }
    }
    // Every table's FUnknown slots are the same three functions.
    const auto* first = unknown_vtbl(component);
    for (std::size_t p = 1; p < 8; ++p) {
        const auto* t = unknown_vtbl(reinterpret_cast<char*>(component) + 8 * p);
        EXPECT_EQ(t->queryInterface, first->queryInterface);
        EXPECT_EQ(t->addRef, first->addRef);
        EXPECT_EQ(t->release, first->release);
    }

    void* controller = nullptr;
    ASSERT_EQ(vst3::query_interface(component, IEditController::iid, &controller), kResultOk);
    // One reference from createInstance, one from the query and one from this call make 3. The
    // releases below count down 2, 1, 0, alternating between two tables.
    EXPECT_EQ(vst3::add_ref(controller), 3u);
    const auto* ec = static_cast<IEditController*>(controller)->vtbl;
    ASSERT_EQ(ec->setComponentHandler(controller, handler.iface()), kResultOk);
    // One reference is the test's own and the other is held by the object.
    EXPECT_EQ(handler.refs, 2);
    EXPECT_EQ(vst3::release(controller), 2u);
    EXPECT_EQ(vst3::release(component), 1u);
    // One reference is left, so the object must still be registered with the run loop.
    EXPECT_EQ(loop.fd_unregistrations, 0);
    // The last reference, through another table than the one created.
    EXPECT_EQ(vst3::release(controller), 0u);
    // terminate was not called, so destruction alone has to release the handler, unregister the
    // descriptor and give back the run loop.
    EXPECT_EQ(handler.refs, 1);
    EXPECT_EQ(loop.registered_fds(), 0);
    EXPECT_EQ(loop.fd_unregistrations, 1);
    EXPECT_EQ(loop.refs, 1);
}

TEST(Vst3Component, RestartsUseTheRunLoopOfTheContextOrTheFactory) {
    IPluginFactory3* f = factory3();
    ASSERT_NE(f, nullptr);
    HostRunLoop kept;
    HostApplication factory_context(&kept);
    // The factory is shared by the whole program, so this context also reaches objects made
    // without a run loop of their own, until it is cleared at the end of the test.
    ASSERT_EQ(f->vtbl->setHostContext(f, factory_context.iface()), kResultOk);
    {
        // No run loop in initialize's context: the factory's.
        auto plugin = make_plugin();
        EXPECT_EQ(kept.registered_fds(), 1);
        // A refusing one in the context: the factory's again.
        HostRunLoop refusing;
        // Set before the object is made, because registration happens while it is being
        // initialized.
        refusing.refuse = true;
        HostApplication app(&refusing);
        auto second = make_plugin(&app);
        EXPECT_EQ(kept.registered_fds(), 2);
        // The reference taken to try the refusing loop is given back once it says no.
        EXPECT_EQ(refusing.refs, 1);
        // One that accepts in the context wins.
        HostRunLoop own;
        HostApplication own_app(&own);
        auto third = make_plugin(&own_app);
        EXPECT_EQ(own.registered_fds(), 1);
        // Still 2: the third object registers with its own loop and not with the factory's as
        // well.
        EXPECT_EQ(kept.registered_fds(), 2);
    }
    // Locals are destroyed in reverse order, so each object goes before the loop it registered
    // with. Both registrations on the factory's loop are gone by here.
    EXPECT_EQ(kept.registered_fds(), 0);
    // The factory outlives this test and would otherwise keep a pointer to a loop on this stack
    // frame.
    ASSERT_EQ(f->vtbl->setHostContext(f, nullptr), kResultOk);
    EXPECT_EQ(kept.refs, 1);
}

TEST(Vst3Component, CreateInstanceWithAnUnansweredIidFreesTheObject) {
    IPluginFactory* f = bundle_factory();
    ASSERT_NE(f, nullptr);
    // A non-null filler again, so that a refused creation is seen to clear the output.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(f->vtbl->createInstance(f, kClassId.data(), IPlugView::iid.data(), &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // Through any answered interface the object starts with one reference.
    for (const Uid& iid : {IAudioProcessor::iid, IEditController::iid, IUnitInfo::iid}) {
        ASSERT_EQ(f->vtbl->createInstance(f, kClassId.data(), iid.data(), &obj), kResultOk);
        // The pointer may belong to any of the tables; releasing through it still destroys the
        // object, since the count is shared.
        EXPECT_EQ(vst3::release(obj), 0u);
    }
}

TEST(Vst3Component, BusInfoRecords) {
    auto plugin = make_plugin();
    ASSERT_TRUE(*plugin);
    // The table is called directly, so the interface pointer has to be passed as the first
    // argument each time.
    const auto& c = plugin->c();
    IComponent* self = plugin->component;
    EXPECT_EQ(c.getBusCount(self, MediaTypes::kAudio, BusDirections::kInput), 2);
    EXPECT_EQ(c.getBusCount(self, MediaTypes::kAudio, BusDirections::kOutput), 1);
    EXPECT_EQ(c.getBusCount(self, MediaTypes::kEvent, BusDirections::kInput), 1);
    EXPECT_EQ(c.getBusCount(self, MediaTypes::kEvent, BusDirections::kOutput), 0);
    // An unknown media type or direction counts as zero buses, while getBusInfo below rejects the
    // same values as invalid arguments.
    EXPECT_EQ(c.getBusCount(self, 2, 0), 0);
    EXPECT_EQ(c.getBusCount(self, MediaTypes::kAudio, 2), 0);

    struct Case {
        MediaType type;
        BusDirection dir;
        int32 index;
        // Rows that expect a refusal leave the fields after this one at their defaults, since
        // nothing more is checked for them.
        tresult result;
        const char16_t* name = nullptr;
        int32 channels = 0;
        BusType bus_type = 0;
    };
    const Case cases[] = {
        {MediaTypes::kAudio, 0, 0, kResultOk, u"Input", 2, BusTypes::kMain},
        {MediaTypes::kAudio, 0, 1, kResultOk, u"Sidechain", 2, BusTypes::kAux},
        {MediaTypes::kAudio, 1, 0, kResultOk, u"Output", 2, BusTypes::kMain},
        {MediaTypes::kEvent, 0, 0, kResultOk, u"Event In", 16, BusTypes::kMain},
        {MediaTypes::kAudio, 0, 2, kInvalidArgument},
        {MediaTypes::kAudio, 0, -1, kInvalidArgument},
        {MediaTypes::kAudio, 1, 1, kInvalidArgument},
        {MediaTypes::kAudio, 2, 0, kInvalidArgument},
        {MediaTypes::kEvent, 1, 0, kInvalidArgument},  // no event outputs
        {MediaTypes::kEvent, 0, 1, kInvalidArgument},
        {7, 0, 0, kInvalidArgument},
    };
    for (const Case& k : cases) {
        BusInfo a;
        BusInfo b;
        // Two different fill bytes make anything left unwritten differ between the records,
        // including padding and the tail of the name, which the memcmp below would catch.
        std::memset(&a, 0xAB, sizeof a);
        std::memset(&b, 0xCD, sizeof b);
        ASSERT_EQ(c.getBusInfo(self, k.type, k.dir, k.index, &a), k.result) << k.type << " " << k.dir << " " << k.index;
        if (k.result != kResultOk) continue;
        ASSERT_EQ(c.getBusInfo(self, k.type, k.dir, k.index, &b), kResultOk);
        // Hosts compare repeated answers byte for byte.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        EXPECT_EQ(a.mediaType, k.type);
        EXPECT_EQ(a.direction, k.dir);
        EXPECT_EQ(text16(a.name), k.name);
        EXPECT_EQ(a.channelCount, k.channels);
        EXPECT_EQ(a.busType, k.bus_type);
        EXPECT_EQ(a.flags, BusInfo::kDefaultActive);
    }
    EXPECT_EQ(c.getBusInfo(self, MediaTypes::kAudio, 0, 0, nullptr), kInvalidArgument);
}

TEST(Vst3Component, ArrangementsPickALayoutOrChangeNothing) {
    auto plugin = make_plugin();
    ASSERT_TRUE(*plugin);
    const auto& p = plugin->p();
    IAudioProcessor* self = plugin->processor;
    using namespace SpeakerArr;
    struct Case {
        std::vector<SpeakerArrangement> ins;
        std::vector<SpeakerArrangement> outs;
        tresult result;
        // These hold the state after the call, so a refused row repeats what the last accepted row
        // set.
        SpeakerArrangement main_in = 0;  // what bus 0 then reports
        SpeakerArrangement out = 0;
    };
    // The order of the rows matters, because all run on one object. The second row sets mono in
    // and mono out, the third is refused and still reports mono and mono, and the fourth changes
    // the output alone to stereo.
    const Case cases[] = {
        {{kStereo, kStereo}, {kStereo}, kResultOk, kStereo, kStereo},  // layout 0
        {{kMono, kStereo}, {kMono}, kResultOk, kMono, kMono},          // layout 2
        {{kStereo, kStereo}, {kMono}, kResultFalse, kMono, kMono},     // no such layout: kept
        {{kMono, kStereo}, {kStereo}, kResultOk, kMono, kStereo},      // layout 1
        {{kStereo}, {kStereo}, kResultFalse, kMono, kStereo},          // one input bus
        {{kStereo, kStereo, kStereo}, {kStereo}, kResultFalse, kMono, kStereo},
        {{kStereo, kStereo}, {kStereo, kStereo}, kResultFalse, kMono, kStereo},
        {{0x7, kStereo}, {kStereo}, kResultFalse, kMono, kStereo},     // three channels
        {{kStereo, kStereo}, {kStereo}, kResultOk, kStereo, kStereo},
    };
    for (const Case& k : cases) {
        // The call takes pointers to mutable arrays, so each constant row is copied first.
        std::vector<SpeakerArrangement> ins = k.ins;
        std::vector<SpeakerArrangement> outs = k.outs;
        EXPECT_EQ(p.setBusArrangements(self, ins.data(), static_cast<int32>(ins.size()), outs.data(),
                                       static_cast<int32>(outs.size())),
                  k.result);
        SpeakerArrangement a = 0;
        ASSERT_EQ(p.getBusArrangement(self, 0, 0, &a), kResultOk);
        EXPECT_EQ(a, k.main_in);
        ASSERT_EQ(p.getBusArrangement(self, 1, 0, &a), kResultOk);
        EXPECT_EQ(a, k.out);
        // Every direction other than 0 is the output, here as in the bus count.
        ASSERT_EQ(p.getBusArrangement(self, 5, 0, &a), kResultOk);
        // Direction 5 reads as the output here, whereas getBusCount answers 0 for direction 2.
        EXPECT_EQ(a, k.out);
        // The arrangement's bit count is what getBusInfo reports.
        for (const auto& [dir, index] : {std::pair{0, 0}, {0, 1}, {1, 0}}) {
            BusInfo info{};
            ASSERT_EQ(plugin->c().getBusInfo(plugin->component, MediaTypes::kAudio, dir, index, &info), kResultOk);
            ASSERT_EQ(p.getBusArrangement(self, dir, index, &a), kResultOk);
            // An arrangement has one bit per speaker: stereo has two bits set, which gives a
            // channel count of 2. Both answers must follow the layout chosen above, after a
            // refusal too.
            EXPECT_EQ(info.channelCount, std::popcount(a));
        }
    }
    SpeakerArrangement a = 0;
    // The inputs end at index 1 and the output at index 0. Direction 5 follows the output, so
    // index 1 is out of range for it as well.
    EXPECT_EQ(p.getBusArrangement(self, 0, 2, &a), kInvalidArgument);
    EXPECT_EQ(p.getBusArrangement(self, 1, 1, &a), kInvalidArgument);
    EXPECT_EQ(p.getBusArrangement(self, 5, 1, &a), kInvalidArgument);
    EXPECT_EQ(p.getBusArrangement(self, 0, -1, &a), kInvalidArgument);
    EXPECT_EQ(p.getBusArrangement(self, 0, 0, nullptr), kInvalidArgument);
    // Null arrays count as zero channels: no layout.
    EXPECT_EQ(p.setBusArrangements(self, nullptr, 2, nullptr, 1), kResultFalse);
    // A negative count must be refused, not used as an array length.
    EXPECT_EQ(p.setBusArrangements(self, nullptr, -1, nullptr, 1), kResultFalse);
}

TEST(Vst3Component, SampleSizesAndSetup) {
    auto plugin = make_plugin();
    ASSERT_TRUE(*plugin);
    const auto& p = plugin->p();
    IAudioProcessor* self = plugin->processor;
    // Size 0 stands for 32-bit samples and 1 for 64-bit samples; other values are refused,
    // negative ones included.
    EXPECT_EQ(p.canProcessSampleSize(self, 0), kResultOk);
    EXPECT_EQ(p.canProcessSampleSize(self, 1), kResultOk);
    EXPECT_EQ(p.canProcessSampleSize(self, 2), kResultFalse);
    EXPECT_EQ(p.canProcessSampleSize(self, -1), kResultFalse);
    EXPECT_EQ(p.setupProcessing(self, nullptr), kInvalidArgument);
    EXPECT_EQ(plugin->setup(48000.0, 512, 1), kResultOk);
    EXPECT_EQ(plugin->setup(48000.0, 512, 2), kResultFalse);
    EXPECT_EQ(plugin->setup(48000.0, 512, 0), kResultOk);
    EXPECT_EQ(p.setProcessing(self, 1), kResultOk);

    // A refused set-up stores nothing: the rate of the last good one reaches reset,
    // which the lookahead's latency shows.
    ASSERT_EQ(plugin->set(kLookahead, 1.0), kResultOk);
    EXPECT_EQ(plugin->setup(96000.0, 0), kInvalidArgument);
    EXPECT_EQ(plugin->setup(96000.0, -64), kInvalidArgument);
    // Valid rate and block size, so the sample size alone is what gets this refused.
    EXPECT_EQ(plugin->setup(96000.0, 512, 2), kResultFalse);
    ASSERT_EQ(plugin->activate(true), kResultOk);
    // 48000 * 0.020 = 960. Had one of the refused set-ups left its 96000 behind, this would read
    // 1920.
    EXPECT_EQ(p.getLatencySamples(self), 960u);
    EXPECT_EQ(p.getTailSamples(self), 0u);
    // The object is deactivated first because a host may change the set-up only while it is
    // inactive.
    ASSERT_EQ(plugin->activate(false), kResultOk);
    // Every activation resets with the current set-up.
    ASSERT_EQ(plugin->setup(96000.0, 512), kResultOk);
    ASSERT_EQ(plugin->activate(true), kResultOk);
    // 96000 * 0.020 = 1920, so the new rate took effect without setting the lookahead again.
    EXPECT_EQ(p.getLatencySamples(self), 1920u);
    ASSERT_EQ(plugin->activate(false), kResultOk);
}

TEST(Vst3Component, CallsOutOfOrderAnswerAndTerminateThenInitializeWorks) {
    // Built directly from the factory, so the calls up to the loop below run on an object that was
    // not initialized.
    Plugin plugin(bundle_factory(), kClassId);
    ASSERT_TRUE(plugin);
    // State before initialize, process before set-up or activation.
    const std::vector<std::uint8_t> saved = plugin.save();
    EXPECT_EQ(saved.size(), 1620u);
    EXPECT_EQ(plugin.load(saved), kResultOk);
    HostAudio<float> audio(256, {2, 2}, {2}, 1.0f);
    fill_tone(audio.in(0), 1000.0, 48000.0, 0, 256);
    EXPECT_EQ(plugin.run(audio, 256), kResultOk);
    // The input holds a tone, so silence shows that a block run before activation is answered
    // without passing audio through.
    EXPECT_TRUE(audio.outputs_silent());
    // Deactivating an object that was not active is accepted as well.
    EXPECT_EQ(plugin.activate(false), kResultOk);

    HostRunLoop loop;
    HostApplication app(&loop);
    // The second round proves that terminate leaves the object ready for another initialize, with
    // one descriptor registered again and not two.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(plugin.c().initialize(plugin.component, app.iface()), kResultOk);
        EXPECT_EQ(loop.registered_fds(), 1);
        EXPECT_EQ(plugin.setup(48000.0, 256), kResultOk);
        EXPECT_EQ(plugin.activate(true), kResultOk);
        EXPECT_EQ(plugin.run(audio, 256), kResultOk);
        // The same buffers that gave silence before activation now carry sound.
        EXPECT_FALSE(audio.outputs_silent());
        EXPECT_EQ(plugin.activate(false), kResultOk);
        EXPECT_EQ(plugin.c().terminate(plugin.component), kResultOk);
        EXPECT_EQ(loop.registered_fds(), 0);
    }
    EXPECT_EQ(loop.refs, 1);
    char cid[16] = {};
    // Component and controller are one object, so there is no separate controller class to name.
    EXPECT_EQ(plugin.c().getControllerClassId(plugin.component, cid), kNotImplemented);
    EXPECT_EQ(plugin.c().setIoMode(plugin.component, IoModes::kAdvanced), kResultOk);
    EXPECT_EQ(plugin.c().activateBus(plugin.component, MediaTypes::kAudio, 0, 1, 0), kResultOk);
    RoutingInfo in{}, out{};
    EXPECT_EQ(plugin.c().getRoutingInfo(plugin.component, &in, &out), kNotImplemented);
}

std::vector<double> all_values(Plugin& plugin) {
    std::vector<double> values;
    const int32 n = plugin.e().getParameterCount(plugin.controller);
    // 132 is the number of values a saved state holds; the second condition keeps the index valid
    // if fewer parameters are reported.
    for (int32 i = 0; i < 132 && i < n; ++i) {
        ParameterInfo info{};
        plugin.e().getParameterInfo(plugin.controller, i, &info);
        // Values are read by id, and an index need not equal an id, so the id is looked up first.
        values.push_back(plugin.get(info.id));
    }
    return values;
}

TEST(Vst3Component, StateRoundTrip) {
    auto a = make_plugin();
    ASSERT_TRUE(*a);
    ASSERT_EQ(a->set(kThresholdL, 0.3), kResultOk);
    ASSERT_EQ(a->set(kLookahead, 1.0), kResultOk);
    ASSERT_EQ(a->set(kInputGainL, 0.75), kResultOk);
    const std::vector<std::uint8_t> bytes = a->save();
    ASSERT_EQ(bytes.size(), 1620u);
    // Parsed here with the library's own reader, so the bundle's bytes are checked against the
    // state format and the plug-in's identity, not just against the bundle's own loader.
    const state::ParseOutcome outcome = state::parse_state(bytes, parvolent::identity().plugin_id());
    const state::ParsedState* parsed = state::accepted_state(outcome);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->values.size(), 132u);

    auto b = make_plugin();
    ASSERT_TRUE(*b);
    // Short reads and a stream that ends with kResultFalse deliver the whole state.
    MemoryStream stream(bytes);
    // At 100 bytes a read the 1620 bytes arrive in 17 pieces, 16 full ones and a last one of 20,
    // which the object has to join.
    stream.max_read = 100;
    stream.end_answers_false = true;
    ASSERT_EQ(b->c().setState(b->component, stream.iface()), kResultOk);
    EXPECT_EQ(all_values(*b), all_values(*a));
    // Saving the loaded values must give the same bytes again, which also covers whatever the
    // state holds besides the values.
    EXPECT_EQ(b->save(), bytes);
    // Read in 4096-byte requests.
    MemoryStream big(bytes);
    ASSERT_EQ(b->c().setState(b->component, big.iface()), kResultOk);
    // The first request of 4096 takes all 1620 bytes and the second finds the end.
    EXPECT_EQ(big.reads, 2);
}

std::vector<std::uint8_t> with_version(std::vector<std::uint8_t> bytes, std::uint32_t version) {
    // The version is a 32-bit field at byte 4. The vector is passed by value, so the caller's
    // state keeps its own version.
    std::memcpy(bytes.data() + 4, &version, 4);
    return bytes;
}

TEST(Vst3Component, BadStatesChangeNothing) {
    auto plugin = make_plugin();
    ASSERT_TRUE(*plugin);
    ASSERT_EQ(plugin->set(kThresholdL, 0.3), kResultOk);
    const std::vector<std::uint8_t> good = plugin->save();
    ASSERT_EQ(good.size(), 1620u);

    // A state of other values, spoiled in each way below, must not arrive.
    auto other = make_plugin();
    // These values differ from those of the object under test, so a partly applied state would
    // show in the comparison.
    ASSERT_EQ(other->set(kThresholdL, 0.9), kResultOk);
    ASSERT_EQ(other->set(kInputGainL, 0.1), kResultOk);
    const std::vector<std::uint8_t> source = other->save();
    std::vector<std::uint8_t> foreign = source;
    // The XOR flips four bits of the byte, so it is sure to change whatever it held.
    foreign[8] ^= 0x5A;  // another plug-in's identity hash
    std::vector<std::uint8_t> truncated(source.begin(), source.begin() + 900);
    std::vector<std::uint8_t> garbage(700, 0x3C);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // The point at which the stream starts to fail; SIZE_MAX lies beyond any of these states,
        // so such a stream does not fail.
        std::size_t fail_at;
        tresult result;
        const char* message;  // part of the stderr text, or null for none
    };
    // An empty stream is no error: it answers kResultOk and changes nothing. A foreign state and
    // garbage are refused without a message, while a damaged envelope or an unknown version is
    // also reported on stderr.
    const Case cases[] = {
        {"empty", {}, SIZE_MAX, kResultOk, nullptr},
        {"foreign", foreign, SIZE_MAX, kResultFalse, nullptr},
        {"truncated", truncated, SIZE_MAX, kResultFalse, "corrupt plarn envelope"},
        {"version 2", with_version(source, 2), SIZE_MAX, kResultFalse, "envelope version 2"},
        {"garbage", garbage, SIZE_MAX, kResultFalse, nullptr},
        {"stream failing midway", source, 1000, kResultFalse, "corrupt plarn envelope"},
    };
    const std::vector<double> before = all_values(*plugin);
    for (const Case& k : cases) {
        MemoryStream stream(k.bytes);
        stream.fail_read_at = k.fail_at;
        // Short reads mean that bytes have already been delivered when the stream fails at 1000.
        stream.max_read = 300;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(plugin->c().setState(plugin->component, stream.iface()), k.result) << k.what;
        // The capture spans the one call, so text from another case cannot be mistaken for this
        // one's. It has to end before the next case starts its own.
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (k.message != nullptr) {
            EXPECT_NE(err.find(k.message), std::string::npos) << k.what << ": " << err;
        } else {
            EXPECT_EQ(err, "") << k.what;
        }
        // Runs for the accepted empty state too: in every row the values must be exactly those
        // from before the call.
        EXPECT_EQ(all_values(*plugin), before) << k.what;
    }
    EXPECT_EQ(plugin->c().setState(plugin->component, nullptr), kResultFalse);
    EXPECT_EQ(plugin->c().getState(plugin->component, nullptr), kResultFalse);

    // A stream reporting more than it was asked for: the 4096 bytes asked for are
    // the most one read adds (the rest zeros), and the stream's end still ends it.
    MemoryStream lying(source);
    // Claims about a million bytes more than were delivered, far beyond the 4096 requested.
    lying.over_report = 1 << 20;
    ::testing::internal::CaptureStderr();
    const tresult r = plugin->c().setState(plugin->component, lying.iface());
    (void)::testing::internal::GetCapturedStderr();
    // One read brings the data and the next meets the end, so the false length neither ends the
    // loop early nor keeps it going.
    EXPECT_EQ(lying.reads, 2);
    const std::vector<double> after = all_values(*plugin);
    // The 1620 bytes are followed by 2476 zeros, and either verdict on them is accepted. What must
    // hold is that all the new values arrive or none do.
    EXPECT_TRUE(r == kResultOk ? after == all_values(*other) : after == before);
}

TEST(Vst3Component, FailingWritesFailGetState) {
    auto plugin = make_plugin();
    ASSERT_TRUE(*plugin);
    MemoryStream failing;
    failing.fail_writes = true;
    // A write error has to reach the host, or it would keep an incomplete state as a good one.
    EXPECT_EQ(plugin->c().getState(plugin->component, failing.iface()), kResultFalse);
    MemoryStream short_write;
    short_write.short_write = 1;
    // A stream that takes fewer bytes than it was given counts as a failure too.
    EXPECT_EQ(plugin->c().getState(plugin->component, short_write.iface()), kResultFalse);
    MemoryStream fine;
    // The same object then saves in full, so the two failures left nothing behind in it.
    EXPECT_EQ(plugin->c().getState(plugin->component, fine.iface()), kResultOk);
    EXPECT_EQ(fine.data.size(), 1620u);
}

}  // namespace
}  // namespace plarn::vst3::testing
