// The test plays the outside loader: it finds the hot-reload entry points by name
// and drives an engine state it owns with the framework's own records.
#include <xmmintrin.h>

#include "plarn/au/libparvolent/libparvolent_exports.hpp"
#include "plarn/au/tests/au_library.hpp"
#include "plarn/core/event.hpp"
#include "plugins/parvolent/dsp/parvolent_dsp.hpp"

namespace {

using namespace plarn;
using namespace plarn::au;
using namespace plarn::au::testing;

constexpr std::uint32_t kLookahead = 0x1D2113;

// Looks up each entry point by name at run time, as a loader would. The declarations are used only
// inside decltype, which takes their type without calling or linking to them, so a changed
// signature changes the pointer type here as well.
struct Loader {
    // Must stay the first member: members are initialised in the order they are declared, and all
    // the others call lib.symbol.
    const Library& lib = library();
    decltype(&plarn_abi_canary_v2) canary = lib.symbol<decltype(plarn_abi_canary_v2)>("plarn_abi_canary_v2");
    decltype(&plarn_init_state) init = lib.symbol<decltype(plarn_init_state)>("plarn_init_state");
    decltype(&plarn_drop_state) drop = lib.symbol<decltype(plarn_drop_state)>("plarn_drop_state");
    decltype(&plarn_process) process = lib.symbol<decltype(plarn_process)>("plarn_process");
    decltype(&plarn_reset) reset = lib.symbol<decltype(plarn_reset)>("plarn_reset");
    decltype(&plarn_load_state) load = lib.symbol<decltype(plarn_load_state)>("plarn_load_state");
    decltype(&plarn_save_state) save = lib.symbol<decltype(plarn_save_state)>("plarn_save_state");
    decltype(&plarn_state_changed) changed = lib.symbol<decltype(plarn_state_changed)>("plarn_state_changed");
    decltype(&plarn_latency) latency = lib.symbol<decltype(plarn_latency)>("plarn_latency");
    decltype(&plarn_tail) tail = lib.symbol<decltype(plarn_tail)>("plarn_tail");
    decltype(&plarn_snapshot_into) snapshot_into = lib.symbol<decltype(plarn_snapshot_into)>("plarn_snapshot_into");
    decltype(&plarn_snapshot_version) snapshot_version =
        lib.symbol<decltype(plarn_snapshot_version)>("plarn_snapshot_version");
    decltype(&plarn_preserve_dsp_state) preserve =
        lib.symbol<decltype(plarn_preserve_dsp_state)>("plarn_preserve_dsp_state");
    decltype(&plarn_build_editor) build_editor = lib.symbol<decltype(plarn_build_editor)>("plarn_build_editor");
};

TEST(HotReload, CanaryIsTheSameEveryCall) {
    const Loader l;
    ASSERT_NE(l.canary, nullptr);
    const AbiCanary a = l.canary();
    // A second call, compared field by field below, shows that the record does not vary between
    // calls.
    const AbiCanary b = l.canary();
    EXPECT_EQ(a.interface_version, 6u);
    // Sizes in bytes, in the order the canary lists its records. Adding a field that changes a
    // record's size, or reordering the list, makes this fail.
    const std::uint64_t sizes[12] = {56, 80, 8, 72, 64, 64, 44, 176, 168, 16, 24, 16};
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(a.record_sizes[i], sizes[i]);
        EXPECT_EQ(b.record_sizes[i], sizes[i]);
    }
    EXPECT_EQ(a.pointer_size, 8u);
    EXPECT_EQ(a.float_size, 4u);
    EXPECT_EQ(a.marker0, 0);
    EXPECT_EQ(a.marker1, 1);
    EXPECT_EQ(a.marker2, 2);
    // The right side is computed in the test program and the left side in the loaded library, so
    // both must have been built with the same view of the interface.
    EXPECT_EQ(a.fingerprint, abi_fingerprint());
    EXPECT_EQ(a.lanes, 64);
    EXPECT_EQ(b.interface_version, a.interface_version);
    EXPECT_EQ(b.fingerprint, a.fingerprint);
    EXPECT_EQ(b.lanes, a.lanes);
    EXPECT_EQ(b.pointer_size, a.pointer_size);
    EXPECT_EQ(b.float_size, a.float_size);
    EXPECT_EQ(b.marker2, a.marker2);
}

TEST(HotReload, ProcessSetsTheNoteOffsetAndGivesTheControlWordBack) {
    const Loader l;
    void* state = l.init();
    ASSERT_NE(state, nullptr);
    // The set stays owned here; the entry points get a raw pointer, so it has to outlive the calls
    // that use it.
    auto params = std::make_shared<parvolent::ParvolentParams>();
    const ResetInfo settings{48000.0, 512, ProcessMode::Realtime};
    // Prepares the engine for 48000 Hz and blocks of up to 512 frames before the first process
    // call; the blocks below use 64.
    l.reset(state, params.get(), &settings);

    std::vector<double> in_l(64), in_r(64), side(64), out_l(64), out_r(64);
    // Four input channels, with one silent buffer serving as both the third and the fourth, and
    // two outputs. The spans only refer to the vectors, which must stay alive and keep their size.
    const std::span<const double> inputs[] = {in_l, in_r, side, side};
    const std::span<double> outputs[] = {out_l, out_r};
    AudioBuffer buffer{inputs, outputs, 0, 0, 64};
    EventList events(8), output(8);
    TransportInfo transport;
    const LogicProcessContext context{transport, output, 48000.0, 64, ParamReader(params.get()),
                                      MeterWriter(nullptr), nullptr, ProcessMode::Realtime};
    (void)events.push(Event::note_on(NoteData{0, 0, 60, 100}, 0));
    (void)events.push(Event::note_on(NoteData{0, 0, 67, 90}, 10));
    // This register holds the rounding and denormal modes for the thread's SSE arithmetic, along
    // with its exception flags. The caller's own floating-point code depends on it, so process has
    // to put back whatever it changes. It is read right before the call so that nothing else can
    // alter it in between.
    const unsigned control = _mm_getcsr();
    EXPECT_EQ(l.process(state, params.get(), &buffer, &events, &context), 0);
    EXPECT_EQ(_mm_getcsr(), control);
    // The state behind the void pointer is the engine itself, so the test can read a value that no
    // entry point returns.
    auto* engine = static_cast<parvolent::engine::ParvolentDsp*>(state);
    // The note-ons carry notes 60 and 67, and 67 - 60 = 7.
    EXPECT_EQ(engine->note_offset(), 7.0);

    // A note-on with velocity 0 leaves it alone.
    events.clear();
    (void)events.push(Event::note_on(NoteData{0, 0, 40, 0}, 0));
    (void)l.process(state, params.get(), &buffer, &events, &context);
    // Note 40 would have moved the offset away from 7 had it counted; MIDI treats a note-on with
    // velocity 0 as a note-off.
    EXPECT_EQ(engine->note_offset(), 7.0);
    // A null state returns 0, the same value as a normal block, so the return value does not tell
    // the two apart.
    EXPECT_EQ(l.process(nullptr, params.get(), &buffer, &events, &context), 0);

    // The engine is reset after the change and before the latency is read. The result of 960
    // samples is 20 ms at 48000 Hz.
    params->set_plain(kLookahead, 6.0);
    l.reset(state, params.get(), &settings);
    EXPECT_EQ(l.latency(state), 960u);
    EXPECT_EQ(l.latency(nullptr), 0u);
    l.drop(state);
    // Dropping null must do nothing, as with delete.
    l.drop(nullptr);
}

TEST(HotReload, StateAndConstantsOfTheProcessor) {
    const Loader l;
    void* state = l.init();
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    // Three arbitrary bytes are accepted, so the result says nothing about their content.
    const LoadStateResult result = l.load(state, &bytes);
    EXPECT_TRUE(result.ok());
    l.changed(state);
    // save takes no state argument, so it has nothing of this engine to write and returns no
    // bytes, even after a load.
    EXPECT_TRUE(l.save().empty());
    EXPECT_EQ(l.tail(), 0u);
    EXPECT_EQ(l.snapshot_into(), 0u);
    EXPECT_EQ(l.snapshot_version(), 0u);
    EXPECT_TRUE(l.preserve());
    l.drop(state);
}

TEST(HotReload, BuildEditorTakesAReferenceOnASharedSet) {
    const Loader l;
    auto params = std::make_shared<parvolent::ParvolentParams>();
    // Counts are compared with this starting value rather than with fixed numbers, because the
    // editor may hold more than one reference.
    const long before = params.use_count();
    Editor* editor = l.build_editor(params.get());
    // The editor shares the caller's set while it lives, and lets go of it with itself.
    ASSERT_NE(editor, nullptr);
    EXPECT_GT(params.use_count(), before);
    EXPECT_EQ(editor->size(), (plarn::EditorSize{1521, 975}));
    // The caller owns the editor that build_editor returns; deleting it must give back every
    // reference it took.
    delete editor;
    EXPECT_EQ(params.use_count(), before);
    // This set lives on the stack with no shared owner, so there is no reference to take. The call
    // returns null rather than an editor that could outlive its parameters.
    parvolent::ParvolentParams unshared;
    EXPECT_EQ(l.build_editor(&unshared), nullptr);
    EXPECT_EQ(l.build_editor(nullptr), nullptr);
}

}  // namespace
