// The runtime's own behaviour over fake products: host notifications from the
// notifier thread, the editor operations and their re-entry rules.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "plarn/au/tests/au_fakes.hpp"

namespace {

using namespace plarn;
using namespace plarn::au;
using namespace plarn::au::testing;
using Emitter = AuWrapperInstance<EmitterLogic>;

constexpr std::uint32_t kThresholdL = 0xB4E548;

// Polls for up to about five seconds until the notifier exists and has parked at least once, so a
// test starts from an idle thread. A failing ASSERT leaves only this helper, not the test that
// called it.
void wait_parked(Emitter& instance) {
    for (int i = 0; i < 5000 && (instance.notifier() == nullptr || instance.notifier()->parks() == 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(instance.notifier(), nullptr);
    ASSERT_GE(instance.notifier()->parks(), 1u);
}

// Runs one block without inputs or events into two scratch channels. The audio is thrown away;
// what counts is what the logic queued meanwhile.
void one_block(Emitter& instance, std::uint32_t frames = 64) {
    std::vector<float> l(frames), r(frames);
    float* outs[] = {l.data(), r.data()};
    instance.process(nullptr, outs, 0, 2, frames, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
}

// The spy's log is shared by the process, so it is emptied before each test, under its mutex
// because notifier threads write to it.
class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard<std::mutex> lock(spy().mutex);
        spy().calls.clear();
    }
};

TEST_F(NotifierTest, FirstTwoHundredFiftySixChangesArriveInOrder) {
    auto instance = Emitter::create(&kSpyNotify);
    // `instance->reset` prepares the engine for a block size and rate, while `instance.reset()`
    // further down destroys it. The two look alike but must not be swapped.
    instance->reset(64, 48000.0);
    wait_parked(*instance);
    // More than the 256 that get through: the last 44 changes are lost and the first ones are
    // kept.
    instance->cell().instance.logic.emit = 300;
    one_block(*instance);
    // Destroying right after the block still delivers what it queued.
    instance.reset();
    const auto calls = spy().taken();
    ASSERT_EQ(calls.size(), 256u);
    for (std::uint32_t i = 0; i < 256; ++i) {
        // The value repeats the index plus a half, 3.5 for change 3, so a swapped or overwritten
        // entry cannot pass.
        EXPECT_EQ(calls[i], (SpyCall{'v', i, static_cast<float>(i) + 0.5f})) << i;
    }
}

TEST_F(NotifierTest, LatencyComesFirstAndCoalesces) {
    auto instance = Emitter::create(&kSpyNotify);
    instance->reset(64, 48000.0);
    wait_parked(*instance);
    auto& logic = instance->cell().instance.logic;
    logic.emit = 2;
    // Changed in the same block as two parameter values, yet expected ahead of both and just once.
    logic.next_latency = 128;
    one_block(*instance);
    instance.reset();
    const auto calls = spy().taken();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, 'l');
    EXPECT_EQ(calls[1], (SpyCall{'v', 0, 0.5f}));
    EXPECT_EQ(calls[2], (SpyCall{'v', 1, 1.5f}));
}

TEST_F(NotifierTest, NoLatencyNotificationWithoutAChange) {
    auto instance = Emitter::create(&kSpyNotify);
    instance->reset(64, 48000.0);
    one_block(*instance);
    one_block(*instance);
    EXPECT_EQ(instance->latency(), 0u);
    // Destruction delivers what is still queued, so reading the log afterwards would reveal a late
    // notification.
    instance.reset();
    EXPECT_TRUE(spy().taken().empty());
}

TEST_F(NotifierTest, OutputAccessorsWalkTheBlocksEvents) {
    auto instance = Emitter::create(&kSpyNotify);
    instance->reset(64, 48000.0);
    auto& logic = instance->cell().instance.logic;
    logic.notes = 2;
    logic.sysex = std::vector<std::uint8_t>(13, 0x11);
    one_block(*instance);
    // The tests go through the callback table with the instance as an untyped pointer, the way the
    // table's caller reaches it.
    const AuCallbacks table = make_callbacks<EmitterLogic>();
    void* self = instance.get();
    ASSERT_EQ(table.midi_output_count(self), 2u);
    AuMidiOutput midi{};
    table.midi_output_get(self, 1, &midi);
    EXPECT_EQ(midi.sample_offset, 1u);
    EXPECT_EQ(midi.status, 0x91);
    EXPECT_EQ(midi.data1, 61);
    EXPECT_EQ(midi.data2, 100);
    // Index 2 is one past the last note. The nines must survive, which shows that an index out of
    // range writes nothing.
    AuMidiOutput untouched{9, 9, 9, 9, 9};
    table.midi_output_get(self, 2, &untouched);
    EXPECT_EQ(untouched.status, 9);

    ASSERT_EQ(table.sysex_output_count(self), 1u);
    std::uint32_t offset = 0, length = 0;
    const std::uint8_t* data = nullptr;
    table.sysex_output_get(self, 0, &offset, &data, &length);
    EXPECT_EQ(offset, 3u);
    ASSERT_EQ(length, 13u);
    EXPECT_EQ(data[12], 0x11);

    // Two notes as MIDI 1.0 words, then the 13 SysEx bytes as three packets.
    ASSERT_EQ(table.ump_output_count(self, 1), 5u);
    UmpOutputPacket p{};
    table.ump_output_get(self, 1, 0, &p);
    EXPECT_EQ(p.word_count, 1);
    // In hex digits: message type 2, group 0, status 91, note 3C (60), velocity 64 (100).
    EXPECT_EQ(p.words[0], 0x20913C64u);
    // A packet carries up to six SysEx bytes, so 13 split into 6 + 6 + 1. Type 3 marks these
    // packets, and the status digit runs 1 for start, 2 for continue and 3 for end.
    for (std::uint32_t i = 2; i < 5; ++i) {
        table.ump_output_get(self, 1, i, &p);
        EXPECT_EQ(p.word_count, 2);
        EXPECT_EQ(p.sample_offset, 3u);
        EXPECT_EQ(p.words[0] >> 28, 3u);
        EXPECT_EQ((p.words[0] >> 20) & 0xF, i == 2 ? 1u : i == 4 ? 3u : 2u);
    }
    // Packet 0 again restarts the walk; another protocol too.
    table.ump_output_get(self, 1, 0, &p);
    EXPECT_EQ(p.words[0], 0x20913C64u);
    // The same note under protocol 2 comes as type 4, which takes two words instead of one.
    table.ump_output_get(self, 2, 1, &p);
    EXPECT_EQ(p.word_count, 2);
    EXPECT_EQ(p.words[0] >> 28, 4u);
    UmpOutputPacket past{};
    // The count was 5, so index 5 is past the end and the 7 has to stay.
    past.word_count = 7;
    table.ump_output_get(self, 1, 5, &past);
    EXPECT_EQ(past.word_count, 7);
}

TEST_F(NotifierTest, PanicsPrintTheirLineAndAnswerNeutrally) {
    auto instance = Emitter::create(&kSpyNotify);
    instance->reset(64, 48000.0);
    instance->cell().instance.logic.throw_in_process = true;
    // Filled with ones so that the zeros checked later must have been written after the failure,
    // not left over from a fresh buffer.
    std::vector<float> l(64, 1.0f), r(64, 1.0f);
    float* outs[] = {l.data(), r.data()};
    const AuCallbacks table = make_callbacks<EmitterLogic>();
    ::testing::internal::CaptureStderr();
    table.process(instance.get(), nullptr, outs, 0, 2, 64, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
    editor_throws() = true;
    const std::int32_t has = table.gui_has_editor(instance.get());
    // A process-wide switch, turned off at once so that later editor builds do not throw.
    editor_throws() = false;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[plarn AU] panic in process() for tests::Emitter: engine failure\n"
              "[plarn au] panic in gui_has_editor for tests::Emitter: editor failed to build\n");
    EXPECT_EQ(has, 0);
    for (float v : l) ASSERT_EQ(v, 0.0f);
    for (float v : r) ASSERT_EQ(v, 0.0f);
    // The instance goes on working after a caught failure.
    instance->cell().instance.logic.throw_in_process = false;
    l.assign(64, 1.0f);
    table.process(instance.get(), nullptr, outs, 0, 2, 64, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
    // If the throw in gui_has_editor had left the marker set, later editor calls would be taken
    // for nested ones.
    EXPECT_FALSE(instance->editor_marker().busy.load());
}

class EditorTest : public NotifierTest {
protected:
    // Members are initialised before SetUp runs, so the instance already exists when these shared
    // switches and counters are reset. The editor is built on demand, so none has been made by
    // then.
    void SetUp() override {
        NotifierTest::SetUp();
        editor_available() = true;
        editors_built() = 0;
        last_editor() = nullptr;
    }
    std::unique_ptr<Emitter> instance = Emitter::create(&kSpyNotify);
    const AuCallbacks table = make_callbacks<EmitterLogic>();
    // Null once a test has released or destroyed the instance.
    void* self() { return instance.get(); }
};

TEST_F(EditorTest, OpenBuildsNothingAndSizesFollowTheRules) {
    table.gui_open(self(), 0x1234);
    // Opening only takes note of the parent window; the size query below is what builds the
    // editor.
    EXPECT_EQ(editors_built(), 0);
    std::uint32_t w = 0, h = 0;
    table.gui_get_size(self(), &w, &h);
    EXPECT_EQ(editors_built(), 1);
    EXPECT_EQ(w, 1521u);
    EXPECT_EQ(h, 975u);
    EXPECT_EQ(table.gui_can_resize(self()), 1);
    table.gui_set_size(self(), 1000, 600);
    table.gui_get_size(self(), &w, &h);
    // The request is fitted to the editor's ratio: 1521 / 975 = 1.56, and 600 x 1.56 = 936, so the
    // height is kept and the width shrinks.
    EXPECT_EQ(w, 936u);
    EXPECT_EQ(h, 600u);
    table.gui_set_size(self(), 0, 600);
    // A zero width is ignored before it reaches the editor, so the count stays at the one earlier
    // call.
    EXPECT_EQ(last_editor()->set_sizes, 1);
    EXPECT_EQ(table.gui_has_editor(self()), 1);
    EXPECT_EQ(editors_built(), 1);
}

TEST_F(EditorTest, NoEditorFromTheFactoryWritesNothing) {
    editor_available() = false;
    // Starting from zero shows that the query leaves its outputs alone when there is no editor to
    // ask.
    std::uint32_t w = 0, h = 0;
    table.gui_get_size(self(), &w, &h);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(table.gui_has_editor(self()), 0);
    EXPECT_EQ(table.gui_can_resize(self()), 0);
    table.gui_open(self(), 1);
    table.gui_close(self());
}

TEST_F(EditorTest, ResizeAskedFromInsideGetSizeWaitsForTheNextOne) {
    // Asking whether there is an editor also builds it, which is what makes last_editor() usable
    // below. The other editor tests start in the same way.
    ASSERT_EQ(table.gui_has_editor(self()), 1);
    table.gui_open(self(), 1);
    FakeEditor& editor = *last_editor();
    bool answered = false;
    editor.on_size = [&] {
        editor.on_size = nullptr;
        answered = editor.context.bridge->request_resize(1000, 700);
    };
    std::uint32_t w = 0, h = 0;
    table.gui_get_size(self(), &w, &h);
    // The request is accepted while the size query is running but only stored: this query still
    // answers 1521, and the next one applies 1000 x 700 before reporting.
    EXPECT_TRUE(answered);
    EXPECT_EQ(editor.set_sizes, 0);
    EXPECT_EQ(w, 1521u);
    table.gui_get_size(self(), &w, &h);
    EXPECT_EQ(editor.set_sizes, 1);
    EXPECT_EQ(w, 1000u);
    EXPECT_EQ(h, 700u);
    // Outside any editor operation the request goes straight to the editor.
    EXPECT_TRUE(editor.context.bridge->request_resize(1200, 800));
    EXPECT_EQ(editor.current, (EditorSize{1200, 800}));
    // A zero dimension is refused outright, not stored for later.
    EXPECT_FALSE(editor.context.bridge->request_resize(0, 800));
}

TEST_F(EditorTest, SetSizeDuringAnotherOperationIsDropped) {
    ASSERT_EQ(table.gui_has_editor(self()), 1);
    FakeEditor& editor = *last_editor();
    editor.on_can_resize = [&] {
        editor.on_can_resize = nullptr;
        table.gui_set_size(self(), 1000, 600);
    };
    EXPECT_EQ(table.gui_can_resize(self()), 1);
    // Unlike a resize asked for through the bridge, a host's gui_set_size during another operation
    // is not kept for later.
    EXPECT_EQ(editor.set_sizes, 0);
}

TEST_F(EditorTest, NestedCallKeepsTheOuterOperationMarked) {
    ASSERT_EQ(table.gui_has_editor(self()), 1);
    FakeEditor& editor = *last_editor();
    bool answered = false;
    editor.on_open = [&] {
        // A host listener asking about the editor from inside gui_open...
        EXPECT_EQ(table.gui_has_editor(self()), 1);
        // ...must leave gui_open marked: this resize is re-entrant and waits.
        answered = editor.context.bridge->request_resize(800, 600);
    };
    table.gui_open(self(), 1);
    EXPECT_TRUE(answered);
    // Zero calls show that the nested query did not clear the mark of gui_open; had it done so,
    // the resize would have gone straight to the editor in the middle of opening.
    EXPECT_EQ(editor.set_sizes, 0);
    EXPECT_FALSE(instance->editor_marker().busy.load());
    std::uint32_t w = 0, h = 0;
    table.gui_get_size(self(), &w, &h);
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 600u);
}

TEST_F(EditorTest, SecondOpenClosesTheFirstWindow) {
    ASSERT_EQ(table.gui_has_editor(self()), 1);
    FakeEditor& editor = *last_editor();
    table.gui_open(self(), 1);
    table.gui_open(self(), 2);
    EXPECT_EQ(editor.opens, 2);
    // The second open closes the first window by itself, since the host never asked for it.
    EXPECT_EQ(editor.closes, 1);
    table.gui_close(self());
    EXPECT_EQ(editor.closes, 2);
    table.gui_open(self(), 3);
    // The explicit close has already been counted, so a later open finds no window and must not
    // close again.
    EXPECT_EQ(editor.closes, 2);
}

TEST_F(EditorTest, BridgeClosuresReachTheHostAndTheParameters) {
    ASSERT_EQ(table.gui_has_editor(self()), 1);
    table.gui_open(self(), 1);
    FakeEditor& editor = *last_editor();
    auto& bridge = *editor.context.bridge;
    bridge.begin_edit(kThresholdL);
    // The editor sends a normalised value: 0.5 becomes -30.0 in plain units, and the plain value
    // is what the host is told. Begin and end carry no value, so the spy records 0 for them.
    bridge.set_param(kThresholdL, 0.5);
    bridge.end_edit(kThresholdL);
    EXPECT_EQ(table.get_param(self(), kThresholdL), -30.0);
    EXPECT_EQ(bridge.get_param_plain(kThresholdL), -30.0);
    EXPECT_EQ(bridge.format_param(kThresholdL), "-30.0 dB");
    const auto calls = spy().taken();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (SpyCall{'b', kThresholdL, 0.0f}));
    EXPECT_EQ(calls[1], (SpyCall{'v', kThresholdL, -30.0f}));
    EXPECT_EQ(calls[2], (SpyCall{'e', kThresholdL, 0.0f}));

    // A state loaded by the host tells the editor.
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    // The callee allocates the buffer. It is given back through free_state with the same length,
    // and only after load_state has finished with it.
    table.save_state(self(), &data, &length);
    table.load_state(self(), data, length);
    table.free_state(data, length);
    EXPECT_EQ(editor.state_changes, 1);
    // The editor's own state goes to the audio thread as custom bytes.
    bridge.set_state({1, 2, 3});
    // The bytes are only waiting at this point, as no block has run since to take them over.
    EXPECT_TRUE(instance->state_waiting());
}

TEST_F(EditorTest, DestroyClosesAnOpenEditor) {
    ASSERT_EQ(table.gui_has_editor(self()), 1);
    table.gui_open(self(), 1);
    // release() gives up ownership first, because table.destroy deletes the instance and the
    // unique_ptr would otherwise delete it again. Getting past this call with a window still open
    // is the whole test.
    table.destroy(instance.release());
    SUCCEED();
}

}  // namespace
