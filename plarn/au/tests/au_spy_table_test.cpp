// The component over a spy callbacks table: the library's g_callbacks is pointed at
// a copy of the real table whose process, SysEx and MIDI-output slots record what
// the component hands them (and produce MIDI output the product never makes). Each
// test changes process-wide state, so each runs in a process of its own.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "plarn/au/au_component.hpp"
#include "plarn/au/tests/support/au_test_host.hpp"

namespace {

using namespace plarn::au::testing;
using plarn::au::AuCallbacks;
using plarn::au::AuMidiEvent;
using plarn::au::AuMidiOutput;
using plarn::au::AuParamEvent;
using plarn::au::AuTransport;

constexpr AudioUnitParameterID kRatioL = 0xFE2ECF;

// A SysEx message for the spy to offer. The body is borrowed, excludes the 0xF0 and 0xF7 framing,
// and must live until the render is over; length is passed on as given, even where it doesn't
// match the body.
struct SysExOut {
    std::uint32_t offset;
    const std::uint8_t* body;
    std::uint32_t length;
};

// What the tests feed to the component and what they saw it do. The params, midi, inputs and
// transport fields hold the latest process call; the sysex_in vectors, accessor_calls and
// process_calls accumulate over the whole test.
struct Spy {
    const AuCallbacks* real = nullptr;
    // The component keeps calling through this copy, so a slot changed after installation takes
    // effect too.
    AuCallbacks table{};
    int process_calls = 0;
    std::vector<AuParamEvent> params;
    std::vector<AuMidiEvent> midi;
    std::vector<std::vector<float>> inputs;
    AuTransport transport{};
    std::vector<std::vector<std::uint8_t>> sysex_in;
    std::vector<std::uint32_t> sysex_in_offsets;
    std::vector<AuMidiOutput> midi_out;
    std::vector<SysExOut> sysex_out;
    int accessor_calls = 0;
    // Starts true and stays false once a getter has been handed a record with leftover contents.
    bool records_zeroed = true;
    bool create_fails = false;
};

// The table's slots are plain function pointers, so the lambdas in them can't capture; they reach
// their state through this single static object, which outlives any instance a test opens.
Spy& spy() {
    static Spy s;
    return s;
}

// Takes the real table before redirecting the library's pointer, because the spy's create and
// process forward to it. Slots that aren't replaced keep the real functions. It has to run before
// an instance is opened.
void install_spy() {
    const ComponentLibrary& lib = component_library();
    ASSERT_NE(lib.callbacks, nullptr);
    Spy& s = spy();
    s.real = *lib.callbacks;
    s.table = *s.real;
    // The flag is read at call time, so a test can switch failure on and off between opens.
    s.table.create = []() -> void* { return spy().create_fails ? nullptr : spy().real->create(); };
    // Copies the arguments, then forwards them unchanged. The copies let a test inspect a block
    // after render has returned, while the audio still comes from the real process.
    s.table.process = [](void* instance, const float* const* inputs, float* const* outputs, std::uint32_t input_count,
                         std::uint32_t output_count, std::uint32_t frames, const AuMidiEvent* midi,
                         std::uint32_t midi_count, const plarn::au::UmpInputEvent* ump, std::uint32_t ump_count,
                         const AuParamEvent* params, std::uint32_t param_count, const AuTransport* transport) {
        Spy& sp = spy();
        ++sp.process_calls;
        sp.params.assign(params, params + param_count);
        sp.midi.assign(midi, midi + midi_count);
        sp.inputs.clear();
        for (std::uint32_t i = 0; i < input_count; ++i) sp.inputs.emplace_back(inputs[i], inputs[i] + frames);
        // A null transport is recorded as an all-zero one, so tests can't tell the two apart.
        sp.transport = transport != nullptr ? *transport : AuTransport{};
        sp.real->process(instance, inputs, outputs, input_count, output_count, frames, midi, midi_count, ump, ump_count,
                         params, param_count, transport);
    };
    // Records without forwarding: SysEx sent in a test doesn't reach the real runtime.
    s.table.sysex_input = [](void*, std::uint32_t offset, const std::uint8_t* data, std::uint32_t length) {
        spy().sysex_in.emplace_back(data, data + length);
        spy().sysex_in_offsets.push_back(offset);
    };
    // Reports the full size, even beyond what the component will fetch; the cap is the component's
    // to apply.
    s.table.midi_output_count = [](void*) -> std::uint32_t {
        ++spy().accessor_calls;
        return static_cast<std::uint32_t>(spy().midi_out.size());
    };
    s.table.midi_output_get = [](void*, std::uint32_t index, AuMidiOutput* out) {
        const AuMidiOutput zero{};
        // The caller must clear the record before each request, since an index out of range leaves
        // it untouched and old contents would pass for a message.
        if (std::memcmp(out, &zero, sizeof zero) != 0) spy().records_zeroed = false;
        if (index < spy().midi_out.size()) *out = spy().midi_out[index];
    };
    s.table.sysex_output_count = [](void*) -> std::uint32_t {
        ++spy().accessor_calls;
        return static_cast<std::uint32_t>(spy().sysex_out.size());
    };
    s.table.sysex_output_get = [](void*, std::uint32_t index, std::uint32_t* offset, const std::uint8_t** data,
                                  std::uint32_t* length) {
        // The same rule for the three separate out values: they must arrive as 0, null and 0.
        if (*offset != 0 || *data != nullptr || *length != 0) spy().records_zeroed = false;
        if (index >= spy().sysex_out.size()) return;
        *offset = spy().sysex_out[index].offset;
        *data = spy().sysex_out[index].body;
        *length = spy().sysex_out[index].length;
    };
    *lib.callbacks = &s.table;
}

// Runs `body` with the spy installed in a child process; its failures fail the test.
void in_own_process(const std::function<void()>& body) {
    // In this style googletest starts the test binary afresh for the child and runs it up to this
    // statement, instead of continuing in a plain fork, which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The parent sees nothing but the exit code, so failures recorded in the child are turned into
    // code 1. Stdout is flushed by hand because _Exit doesn't do it; _Exit also skips static
    // destructors, so nothing is torn down while the spy is installed.
    EXPECT_EXIT(
        {
            install_spy();
            body();
            std::fflush(stdout);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

struct Packet {
    MIDITimeStamp time;
    std::vector<Byte> bytes;
};
// The host's end of MIDI output. Lists and list_bytes run in parallel, one entry for each
// callback, and the packets are copied out during the call.
struct MidiHost {
    std::vector<std::vector<Packet>> lists;
    std::vector<std::size_t> list_bytes;
    static OSStatus receive(void* user, const AudioTimeStamp*, UInt32 output, const MIDIPacketList* list) {
        auto* self = static_cast<MidiHost*>(user);
        EXPECT_EQ(output, 0u);
        std::vector<Packet> packets;
        const MIDIPacket* p = &list->packet[0];
        for (UInt32 i = 0; i < list->numPackets; ++i) {
            if (i > 0) p = platform::next_packet(p);
            MIDITimeStamp time = 0;
            UInt16 length = 0;
            // Packets of varying length follow one another, so a time stamp may not be aligned for
            // a direct read. The layout is 8 bytes of time, 2 of length, then the data from byte
            // 10.
            std::memcpy(&time, p, sizeof time);
            std::memcpy(&length, reinterpret_cast<const Byte*>(p) + 8, sizeof length);
            const Byte* data = reinterpret_cast<const Byte*>(p) + 10;
            packets.push_back(Packet{time, std::vector<Byte>(data, data + length)});
        }
        // After the loop p is the last packet, so the place where another would follow marks the
        // end of the list; its distance from the start is the size the list takes up.
        const auto* end = reinterpret_cast<const Byte*>(platform::next_packet(p));
        self->list_bytes.push_back(static_cast<std::size_t>(end - reinterpret_cast<const Byte*>(list)));
        self->lists.push_back(std::move(packets));
        return noErr;
    }
    // Joins the lists in order of delivery, so a test can check the sequence regardless of where
    // the lists were split.
    std::vector<Packet> all() const {
        std::vector<Packet> out;
        for (const auto& l : lists) out.insert(out.end(), l.begin(), l.end());
        return out;
    }
};

// A host wired to two input sources and a MIDI receiver. The host is given the addresses of its
// sibling members, so a Rig must stay where it was built.
struct Rig {
    TestHost host;
    InputSource main;
    InputSource side;
    MidiHost midi;
    // Connects everything before initialize. The checks are EXPECTs because an ASSERT returns from
    // its function, which a constructor doesn't allow. The sidechain's constant 0.25 is easy to
    // tell from the main input's tone and from silence.
    explicit Rig(std::uint32_t frames, bool with_midi_output = true) {
        main.channels = {tone(frames), tone(frames)};
        side.channels = {std::vector<float>(frames, 0.25f), std::vector<float>(frames, 0.25f)};
        EXPECT_EQ(host.open_status(), noErr);
        EXPECT_EQ(host.set_render_callback(0, &InputSource::render, &main), noErr);
        EXPECT_EQ(host.set_render_callback(1, &InputSource::render, &side), noErr);
        if (with_midi_output) {
            EXPECT_EQ(host.set(kAudioUnitProperty_MIDIOutputCallback, 0, 0,
                               AUMIDIOutputCallbackStruct{&MidiHost::receive, &midi}),
                      noErr);
        }
        EXPECT_EQ(host.initialize(), noErr);
    }
    // Renders into fresh buffers and discards them; these tests judge what the spy and the MIDI
    // receiver recorded.
    OSStatus render(std::uint32_t frames, const AudioTimeStamp* ts = nullptr) {
        MonoBuffers out(2, frames, true);
        return host.render(frames, out.list(), nullptr, ts);
    }
};

TEST(AuSpyTable, MidiOutputPacksMessagesAndSysExForTheHost) {
    in_own_process([] {
        static const std::uint8_t body[] = {0x01, 0x02, 0x03};
        // Offsets are deliberately out of order and out of range: in 256 frames, 9999 and the
        // SysEx offset 300 both become 255. Statuses 0xC5 and 0xD2 carry one data byte, so their
        // packets have two bytes rather than three.
        spy().midi_out = {{5, 0x90, 60, 100, 0}, {9999, 0xC5, 7, 0, 0}, {3, 0xD2, 40, 0, 0}, {255, 0xB0, 7, 99, 0}};
        spy().sysex_out = {{4, body, 3}, {300, body, 0}};
        Rig rig(256);
        ASSERT_EQ(rig.render(256), noErr);
        ASSERT_EQ(rig.midi.lists.size(), 1u);
        const std::vector<Packet> p = rig.midi.all();
        // Four messages come first, in the order the spy gave them and not sorted by time,
        // followed by the two SysEx.
        ASSERT_EQ(p.size(), 6u);
        EXPECT_EQ(p[0].time, 5u);
        EXPECT_EQ(p[0].bytes, (std::vector<Byte>{0x90, 60, 100}));
        EXPECT_EQ(p[1].time, 255u) << "an offset past the block is stamped on its last frame";
        EXPECT_EQ(p[1].bytes, (std::vector<Byte>{0xC5, 7}));
        EXPECT_EQ(p[2].bytes, (std::vector<Byte>{0xD2, 40}));
        EXPECT_EQ(p[3].bytes, (std::vector<Byte>{0xB0, 7, 99}));
        EXPECT_EQ(p[4].time, 4u);
        EXPECT_EQ(p[4].bytes, (std::vector<Byte>{0xF0, 0x01, 0x02, 0x03, 0xF7}));
        EXPECT_EQ(p[5].time, 255u);
        // An empty body still goes out, as bare framing.
        EXPECT_EQ(p[5].bytes, (std::vector<Byte>{0xF0, 0xF7}));
        EXPECT_TRUE(spy().records_zeroed);
    });
}

TEST(AuSpyTable, WithoutAMidiOutputCallbackTheAccessorsAreNotAsked) {
    in_own_process([] {
        spy().midi_out = {{0, 0x90, 60, 100, 0}};
        Rig rig(64, false);
        ASSERT_EQ(rig.render(64), noErr);
        // The counter covers both count slots, so the waiting note was neither asked about nor
        // fetched.
        EXPECT_EQ(spy().accessor_calls, 0);
    });
}

TEST(AuSpyTable, AFullPacketListGoesToTheHostAndTheRestFollowsInOrder) {
    in_own_process([] {
        static std::vector<std::uint8_t> body(1000, 0x11);
        for (std::uint32_t i = 0; i < 256; ++i) spy().sysex_out.push_back({i % 64, body.data(), 1000});
        // The running number is masked to stay a valid 7-bit data byte, so it repeats after 128
        // notes: notes 3 and 131 both carry 3.
        for (std::uint32_t i = 0; i < 256; ++i) {
            spy().midi_out.push_back({i % 64, 0x90, static_cast<std::uint8_t>(i & 0x7F), 1, 0});
        }
        spy().midi_out.push_back({0, 0x80, 1, 1, 0});  // the 257th is not asked for
        Rig rig(64);
        ASSERT_EQ(rig.render(64), noErr);
        EXPECT_GT(rig.midi.lists.size(), 3u);
        // Splitting has to happen before a packet would push the list over the limit, not after.
        for (std::size_t bytes : rig.midi.list_bytes) EXPECT_LE(bytes, platform::kMaxPacketListBytes);
        const std::vector<Packet> p = rig.midi.all();
        // 256 notes and 256 SysEx: nothing is lost or sent twice where one list ends and the next
        // begins.
        ASSERT_EQ(p.size(), 512u);
        for (std::uint32_t i = 0; i < 256; ++i) EXPECT_EQ(p[i].bytes[1], i & 0x7F);
        // 1000 bytes of body plus the two framing bytes.
        for (std::uint32_t i = 256; i < 512; ++i) EXPECT_EQ(p[i].bytes.size(), 1002u);
    });
}

TEST(AuSpyTable, SysExThatNoListCanHoldIsSkippedAndTheOutputGoesOn) {
    in_own_process([] {
        static std::vector<std::uint8_t> large(65600, 0x22);   // fits the framing buffer, no packet list
        static std::vector<std::uint8_t> huge(131073, 0x33);   // beyond the framing buffer
        static const std::uint8_t small[] = {0x7E};
        // Of the six SysEx just the second and the last can be sent. With the note that makes
        // three packets, and the last one's time of 2 shows that the loop went on after each kind
        // of skip. The 0xFFFFFFFF entry must be refused on its length before copying, since its
        // body is a single byte; a 32-bit sum would wrap to 1 and look harmless.
        spy().midi_out = {{1, 0x90, 1, 1, 0}};
        spy().sysex_out = {{0, large.data(), 65600}, {0, small, 1},
                           {0, huge.data(), 131073}, {0, small, 0xFFFFFFFFu},  // length + 2 overflows 32 bits
                           {0, nullptr, 12},          {2, small, 1}};
        Rig rig(64);
        ASSERT_EQ(rig.render(64), noErr);
        const std::vector<Packet> p = rig.midi.all();
        ASSERT_EQ(p.size(), 3u);
        EXPECT_EQ(p[0].bytes.size(), 3u);
        EXPECT_EQ(p[1].bytes, (std::vector<Byte>{0xF0, 0x7E, 0xF7}));
        EXPECT_EQ(p[2].time, 2u);
    });
}

TEST(AuSpyTable, TheParameterQueueOverwritesTheNewestOfAnIdWhenFullAndClampsOffsets) {
    in_own_process([] {
        Rig rig(512);
        ASSERT_EQ(rig.render(512), noErr);  // this thread is now the render thread
        // Entry 0, the older event for this id. The loop below adds entries 1 to 511 and so fills
        // the queue; entry 10 repeats the id, and entry 20 gets an offset beyond the block.
        ASSERT_EQ(rig.host.set_parameter(kRatioL, 0.1f, 1), noErr);
        for (std::uint32_t i = 1; i < 512; ++i) {
            ASSERT_EQ(rig.host.set_parameter(i == 10 ? kRatioL : 0x700000 + i, 0.2f, i == 20 ? 600 : 2), noErr);
        }
        ASSERT_EQ(rig.host.set_parameter(kRatioL, 0.9f, 7), noErr);       // the 513th: overwrites entry 10
        // Dropping isn't reported: the call still returns noErr.
        ASSERT_EQ(rig.host.set_parameter(0x5555, 0.9f, 7), noErr);        // a new id: dropped
        ASSERT_EQ(rig.render(512), noErr);
        const auto& q = spy().params;
        ASSERT_EQ(q.size(), 512u);
        // The older entry keeps its value; the search for a match has to favour the newest, or
        // this one would have been replaced.
        EXPECT_EQ(q[0].id, kRatioL);
        EXPECT_EQ(q[0].sample_offset, 1u);
        EXPECT_FLOAT_EQ(q[0].value, 0.1f);
        EXPECT_EQ(q[10].id, kRatioL);
        EXPECT_EQ(q[10].sample_offset, 7u);
        EXPECT_FLOAT_EQ(q[10].value, 0.9f);
        // Clamped to the last frame, 512 - 1.
        EXPECT_EQ(q[20].sample_offset, 511u) << "offset 600 in a 512-frame block";
        for (const AuParamEvent& e : q) EXPECT_NE(e.id, 0x5555u);
        ASSERT_EQ(rig.render(512), noErr);
        EXPECT_TRUE(spy().params.empty()) << "emptied after each block";
    });
}

// A ramp arrives as a single event carrying its end value: the one that began 40 frames earlier
// lands on offset 0 with 0.6. An unknown event type is skipped without failing the call.
TEST(AuSpyTable, ScheduledEventsAndTheirOffsets) {
    in_own_process([] {
        Rig rig(256);
        AudioUnitParameterEvent events[3]{};
        events[0].parameter = kRatioL;
        events[0].eventType = kParameterEvent_Immediate;
        events[0].eventValues.immediate = {12, 0.3f};
        events[1].parameter = kRatioL;
        events[1].eventType = kParameterEvent_Ramped;
        events[1].eventValues.ramp = {-40, 100, 0.0f, 0.6f};  // started before this buffer
        events[2].parameter = kRatioL;
        events[2].eventType = static_cast<AUParameterEventType>(9);  // ignored
        ASSERT_EQ(rig.host.schedule(events, 3), noErr);
        ASSERT_EQ(rig.render(256), noErr);
        ASSERT_EQ(spy().params.size(), 2u);
        EXPECT_EQ(spy().params[0].sample_offset, 12u);
        EXPECT_EQ(spy().params[1].sample_offset, 0u);
        EXPECT_FLOAT_EQ(spy().params[1].value, 0.6f);
    });
}

TEST(AuSpyTable, ResetDropsMidiAndKeepsParameterEvents) {
    in_own_process([] {
        Rig rig(128);
        ASSERT_EQ(rig.render(128), noErr);
        // 300 notes against a queue of 256: the last 44 are dropped, yet each call returns noErr.
        for (int i = 0; i < 300; ++i) ASSERT_EQ(rig.host.midi(0x90, 60, 100, 3), noErr);
        ASSERT_EQ(rig.render(128), noErr);
        EXPECT_EQ(spy().midi.size(), 256u) << "the queue holds 256";
        EXPECT_EQ(spy().midi[0].status, 0x90);
        EXPECT_EQ(spy().midi[0].data1, 60);
        EXPECT_EQ(spy().midi[0].data2, 100);
        EXPECT_EQ(spy().midi[0].sample_offset, 3u);
        // One event of each kind is waiting when reset runs; the next block shows which of them
        // survived.
        ASSERT_EQ(rig.host.midi(0x90, 61, 100, 0), noErr);
        ASSERT_EQ(rig.host.set_parameter(kRatioL, 0.4f, 5), noErr);
        ASSERT_EQ(rig.host.reset(), noErr);
        ASSERT_EQ(rig.render(128), noErr);
        EXPECT_TRUE(spy().midi.empty());
        ASSERT_EQ(spy().params.size(), 1u);
        EXPECT_EQ(spy().params[0].sample_offset, 5u);
    });
}

// Six calls, two deliveries. A leading 0xF0 and a trailing 0xF7 are stripped, and whatever is then
// empty, like null data or zero length, is swallowed with noErr. No render takes place, so the
// component must hand SysEx on during the call itself.
TEST(AuSpyTable, SysExInputLosesItsFraming) {
    in_own_process([] {
        Rig rig(64);
        const UInt8 framed[] = {0xF0, 0x01, 0x02, 0xF7};
        const UInt8 lone[] = {0xF0};
        const UInt8 empty[] = {0xF0, 0xF7};
        const UInt8 bare[] = {0x05, 0x06};
        ASSERT_EQ(rig.host.sysex(framed, 4), noErr);
        ASSERT_EQ(rig.host.sysex(lone, 1), noErr);
        ASSERT_EQ(rig.host.sysex(empty, 2), noErr);
        ASSERT_EQ(rig.host.sysex(nullptr, 4), noErr);
        ASSERT_EQ(rig.host.sysex(bare, 0), noErr);
        ASSERT_EQ(rig.host.sysex(bare, 2), noErr);
        ASSERT_EQ(spy().sysex_in.size(), 2u);
        EXPECT_EQ(spy().sysex_in[0], (std::vector<std::uint8_t>{0x01, 0x02}));
        EXPECT_EQ(spy().sysex_in[1], (std::vector<std::uint8_t>{0x05, 0x06}));
        EXPECT_EQ(spy().sysex_in_offsets[0], 0u);
    });
}

// The four inputs are the two main channels followed by the two sidechain channels.
TEST(AuSpyTable, PulledBuffersAreCopiedOnlyAsFarAsTheSourceSaysAndTheSidechainFollows) {
    in_own_process([] {
        Rig rig(64);
        rig.main.own_pointers = true;
        rig.main.own_byte_size = 100;  // 25 samples
        ASSERT_EQ(rig.render(64), noErr);
        ASSERT_EQ(spy().inputs.size(), 4u);
        for (std::uint32_t i = 0; i < 64; ++i) {
            // 100 bytes are 25 floats, so samples 25 to 63 must be silence instead of whatever
            // lies beyond the source's data.
            EXPECT_EQ(spy().inputs[0][i], i < 25 ? rig.main.channels[0][i] : 0.0f) << i;
            EXPECT_EQ(spy().inputs[2][i], 0.25f);
        }
        // A failing sidechain doesn't fail the render. Its channels must be zeroed, or the 0.25 of
        // the previous block would be heard again.
        rig.side.status = -1;
        ASSERT_EQ(rig.render(64), noErr);
        for (std::uint32_t i = 0; i < 64; ++i) EXPECT_EQ(spy().inputs[3][i], 0.0f);
    });
}

OSStatus beat_and_tempo(void*, Float64* beat, Float64* tempo) {
    *beat = 8.5;
    *tempo = 128.0;
    return noErr;
}
// The numerator of 7.9 tells truncation from rounding: the transport must hold 7, not 8.
OSStatus musical_time(void*, UInt32*, Float32* numerator, UInt32* denominator, Float64* downbeat) {
    *numerator = 7.9f;
    *denominator = 8;
    *downbeat = 8.0;
    return noErr;
}
// The unnamed Boolean is the transport-changed flag, which is left unset here.
OSStatus transport_state2(void*, Boolean* playing, Boolean* recording, Boolean*, Float64* sample, Boolean* cycling,
                          Float64* start, Float64* end) {
    *playing = 1;
    *recording = 1;
    *sample = 4410.0;
    *cycling = 1;
    *start = 4.0;
    *end = 12.0;
    return noErr;
}

// Goes through three hosts: one without callbacks, one with all three used here, and one whose
// callback fails. The sample time 1234 differs from the callback's 4410, so the position recorded
// shows which source was used.
TEST(AuSpyTable, TheTransportComesOnlyFromHostCallbacks) {
    in_own_process([] {
        Rig rig(64);
        AudioTimeStamp ts{};
        ts.mSampleTime = 1234.0;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        ASSERT_EQ(rig.render(64, &ts), noErr);
        const AuTransport zero{};
        // Even a valid sample time isn't passed on while the host has set no callbacks.
        EXPECT_EQ(std::memcmp(&spy().transport, &zero, sizeof zero), 0) << "no host callbacks: all zero";

        HostCallbackInfo info{};
        info.beatAndTempoProc = &beat_and_tempo;
        info.musicalTimeLocationProc = &musical_time;
        info.transportStateProc2 = &transport_state2;
        ASSERT_EQ(rig.host.set(kAudioUnitProperty_HostCallbacks, 0, 0, info), noErr);
        ASSERT_EQ(rig.render(64, &ts), noErr);
        const AuTransport& t = spy().transport;
        EXPECT_EQ(t.valid, 1u);
        EXPECT_EQ(t.tempo, 128.0);
        EXPECT_EQ(t.position_beats, 8.5);
        EXPECT_EQ(t.time_sig_numerator, 7);
        EXPECT_EQ(t.time_sig_denominator, 8u);
        EXPECT_EQ(t.bar_start_beats, 8.0);
        EXPECT_EQ(t.playing, 1u);
        EXPECT_EQ(t.recording, 1u);
        EXPECT_EQ(t.looping, 1u);
        EXPECT_EQ(t.position_samples, 4410.0);
        EXPECT_EQ(t.loop_start_beats, 4.0);
        EXPECT_EQ(t.loop_end_beats, 12.0);

        // Callbacks that all fail leave the timestamp's sample time.
        HostCallbackInfo failing{};
        // The other procs stay null, so no callback supplies anything: the block is still marked
        // valid, with the position taken from the timestamp and a tempo of 0.
        failing.beatAndTempoProc = [](void*, Float64*, Float64*) -> OSStatus { return kAudioUnitErr_CannotDoInCurrentContext; };
        ASSERT_EQ(rig.host.set(kAudioUnitProperty_HostCallbacks, 0, 0, failing), noErr);
        ASSERT_EQ(rig.render(64, &ts), noErr);
        EXPECT_EQ(spy().transport.valid, 1u);
        EXPECT_EQ(spy().transport.position_samples, 1234.0);
        EXPECT_EQ(spy().transport.tempo, 0.0);
    });
}

// Both ways an open can fail, a create that returns null and a missing table, must give the same
// error and leave the caller's unit null.
TEST(AuSpyTable, AFailedOpenIsClosedWithoutReleasingNamesItNeverHad) {
    in_own_process([] {
        const ComponentLibrary& lib = component_library();
        AudioComponentInstance unit = nullptr;
        spy().create_fails = true;
        EXPECT_EQ(platform::instance_new(lib.factory, nullptr, &unit), kAudioUnitErr_FailedInitialization);
        EXPECT_EQ(unit, nullptr);
        // Cleared so that the next failure can come from the missing table alone.
        spy().create_fails = false;
        *lib.callbacks = nullptr;  // no registration at all
        EXPECT_EQ(platform::instance_new(lib.factory, nullptr, &unit), kAudioUnitErr_FailedInitialization);
        EXPECT_EQ(unit, nullptr);
        // Without a table the MIDI selectors still follow the descriptor; parameters answer
        // Uninitialized.
        AudioComponentPlugInInterface* plugin = lib.factory(nullptr);
        ASSERT_NE(plugin, nullptr);
        // The factory is called directly, so this plug-in object was never opened; Lookup returns
        // an untyped method that has to be cast to the selector's own signature.
        auto get = reinterpret_cast<AudioUnitGetParameterProc>(plugin->Lookup(kAudioUnitGetParameterSelect));
        float value = 0.0f;
        EXPECT_EQ(get(plugin, kRatioL, 0, 0, &value), kAudioUnitErr_Uninitialized);
        // Close must succeed on an object whose Open never ran.
        EXPECT_EQ(plugin->Close(plugin), noErr);
    });
}

TEST(AuSpyTable, AFailedBufferAllocationFailsInitializeAndLeavesItUninitialized) {
#if defined(PARVOLENT_SANITIZED)
    GTEST_SKIP() << "the sanitizers' allocators reserve the address space this test limits";
#else
    in_own_process([] {
        // The runtime's reset is a no-op here, so only the component allocates.
        spy().table.reset = [](void*, std::uint32_t, double) {};
        Rig rig(64);
        // 0x3FFFFFFF frames of 4 bytes come to just under 4 GiB for one buffer.
        ASSERT_EQ(rig.host.set_max_frames(0x3FFFFFFF), noErr);  // six buffers of 4 GiB
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        ASSERT_NE(statm, nullptr);
        unsigned long pages = 0;
        ASSERT_EQ(std::fscanf(statm, "%lu", &pages), 1);
        std::fclose(statm);
        // The first statm field is the process's whole address space in pages. 1 GiB on top leaves
        // room for ordinary allocations but not for even one of the large buffers.
        const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + (rlim_t{1} << 30);
        const rlimit cap{limit, limit};
        // The hard limit is lowered too, and an unprivileged process can't raise it again; the
        // child process keeps that away from other tests.
        ASSERT_EQ(setrlimit(RLIMIT_AS, &cap), 0);
        EXPECT_EQ(rig.host.initialize(), kAudioUnitErr_FailedInitialization);
        EXPECT_EQ(rig.render(64), kAudioUnitErr_Uninitialized);
        // Under the same limit a small size succeeds, so the failed attempt must leave the
        // instance fit for another initialize.
        ASSERT_EQ(rig.host.set_max_frames(512), noErr);
        EXPECT_EQ(rig.host.initialize(), noErr);
        EXPECT_EQ(rig.render(64), noErr);
    });
#endif
}

}  // namespace
