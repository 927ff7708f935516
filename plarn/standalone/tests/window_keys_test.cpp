/*
 * Drives the WindowKeys handler with hand-made key events and checks what each one does to the
 * state it shares with the rest of the standalone. A test presses a key through the fixture,
 * compares the returned EventStatus, then looks at the atomics, the counters of the preset
 * callbacks, the request channel or the notes drained from the MIDI queue. The handler is built at
 * the first press, so a test that needs other shares sets them before that. The verbose switch is
 * global state, which the teardown turns off again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plarn/core/event.hpp"
#include "plarn/standalone/verbose.hpp"
#include "plarn/standalone/window_keys.hpp"

namespace plarn::standalone {
namespace {

KeyEvent down(std::uint32_t key, KeyModifiers mods = {}, bool repeat = false) {
    return KeyEvent{KeyState::Down, key, mods, repeat, 0};
}
KeyEvent up(std::uint32_t key, KeyModifiers mods = {}) { return KeyEvent{KeyState::Up, key, mods, false, 0}; }

// The four flags stand in the order shift, control, alt, super; these initialisers are positional
// and depend on it.
constexpr KeyModifiers kCtrl{false, true, false, false};
constexpr KeyModifiers kCtrlShift{true, true, false, false};
constexpr KeyModifiers kAlt{false, false, true, false};
constexpr KeyModifiers kSuper{false, false, false, true};

struct Note {
    bool on;
    int note;
    int velocity;
    friend bool operator==(const Note&, const Note&) = default;
};

std::ostream& operator<<(std::ostream& os, const Note& n) {
    return os << (n.on ? "on " : "off ") << n.note << " v" << n.velocity;
}

// Keeps one reference to each shared flag and to the queue and gives another to WindowKeys, so a
// test can set the state a key meets and also see what the key changed.
class WindowKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sender goes into the shares and the receiver stays with the fixture, in place of the
        // input thread: a request stays queued until a test receives it.
        auto [tx, rx] = make_channel<InputRequest>();
        input_requests = std::move(rx);
        WindowKeyShares s;
        s.input.requests = std::move(tx);
        s.input.enabled = input_enabled;
        s.output_enabled = output_enabled;
        s.keyboard_enabled = keyboard;
        s.transport = transport;
        s.midi = midi;
        PresetControllerInner inner;
        // One preset, current, so that saving goes over it rather than to save-as.
        inner.list = [] { return std::vector<PresetEntry>{{"Warm", "uri:warm", "Warm", std::nullopt}}; };
        inner.current = "uri:warm";
        inner.load = [](const std::string&) { return false; };
        inner.save = [this](const PresetMeta&) {
            ++saves;
            return std::optional<std::string>();
        };
        inner.save_as = [this] {
            ++save_as;
            return std::optional<std::string>();
        };
        s.presets = PresetController(std::move(inner));
        shares = std::move(s);
    }
    void TearDown() override { set_verbose(false); }

    // Builds the handler on first use, which leaves a test time to change the shares or flags.
    // After window_keys.reset() the next press gets a new handler, whose octave starts at 0 again.
    WindowKeys& keys_() {
        if (!window_keys) window_keys.emplace(shares);
        return *window_keys;
    }
    EventStatus press(const KeyEvent& e) { return keys_().on_key(e); }

    // Empties the queue, so a call returns just the events queued since the last one, oldest
    // first. An event that isn't a note on is recorded as off, and each event must be on port 0,
    // channel 0 and group 0.
    std::vector<Note> notes() {
        std::vector<Note> out;
        while (auto e = midi->try_pop()) {
            const Event ev = e->to_event();
            EXPECT_EQ(e->port, 0);
            EXPECT_EQ(ev.note().channel, 0);
            EXPECT_EQ(ev.note().group, 0);
            out.push_back({ev.kind() == EventKind::NoteOn, ev.note().note, ev.note().velocity});
        }
        return out;
    }
    std::shared_ptr<std::atomic<bool>> input_enabled = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> output_enabled = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> keyboard = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<Transport> transport = std::make_shared<Transport>();
    std::shared_ptr<MidiEventQueue> midi = make_midi_event_queue();
    Receiver<InputRequest> input_requests;
    WindowKeyShares shares;
    std::optional<WindowKeys> window_keys;
    int saves = 0;
    int save_as = 0;
};

// Every note key, at the octaves its notes span.
TEST_F(WindowKeysTest, NoteKeysPlayFromTheirPhysicalPosition) {
    struct Case {
        std::uint32_t key;
        int offset;
    };
    const Case table[] = {{keys::kA, 0},  {keys::kW, 1},  {keys::kS, 2},  {keys::kE, 3},  {keys::kD, 4},
                          {keys::kF, 5},  {keys::kT, 6},  {keys::kG, 7},  {keys::kY, 8},  {keys::kH, 9},
                          {keys::kU, 10}, {keys::kJ, 11}, {keys::kK, 12}, {keys::kO, 13}, {keys::kL, 14},
                          {keys::kP, 15}, {keys::kSemicolon, 16}};
    // A note is 48 plus the key's offset at octave 0: A gives 48, W 49 and the semicolon key 64. A
    // key down has velocity 102, its key up velocity 0.
    for (const Case& c : table) {
        EXPECT_EQ(press(down(c.key)), EventStatus::Captured);
        EXPECT_EQ(press(up(c.key)), EventStatus::Captured);
        EXPECT_EQ(notes(), (std::vector<Note>{{true, 48 + c.offset, 102}, {false, 48 + c.offset, 0}}))
            << "keycode " << c.key;
    }
    // The extremes: A three octaves down, ; three octaves up.
    for (int i = 0; i < 3; ++i) press(down(keys::kZ));
    // Three Z downs bring the octave to -3, so A gives 48 - 36 + 0 = 12. Six X downs then go from
    // -3 to 3, and the semicolon key gives 48 + 36 + 16 = 100.
    press(down(keys::kA));
    for (int i = 0; i < 6; ++i) press(down(keys::kX));
    press(down(keys::kSemicolon));
    EXPECT_EQ(notes(), (std::vector<Note>{{true, 12, 102}, {true, 100, 102}}));
    // The physical codes are evdev codes + 8: A is evdev 30.
    EXPECT_EQ(keys::kA, 38u);
    EXPECT_EQ(keys::kSemicolon, 47u);
}

TEST_F(WindowKeysTest, OctaveStopsAtThreeEitherWayAndCountsKeyDownsOnly) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(press(down(keys::kX)), EventStatus::Captured);
        EXPECT_EQ(press(up(keys::kX)), EventStatus::Ignored);
    }
    EXPECT_EQ(keys_().octave(), 3);
    // Seven downs from octave 3 would reach -4, so the last one shows the lower stop, as the
    // fourth X above shows the upper one.
    for (int i = 0; i < 7; ++i) press(down(keys::kZ));
    EXPECT_EQ(keys_().octave(), -3);
    EXPECT_TRUE(notes().empty());
}

TEST_F(WindowKeysTest, AutoRepeatIsCapturedAndDoesNothing) {
    press(down(keys::kA));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(press(down(keys::kA, {}, true)), EventStatus::Captured);
    EXPECT_EQ(press(down(keys::kSpace, {}, true)), EventStatus::Captured);
    // A repeat has to be stopped before the shortcuts as well as before the notes: handled as a
    // new press, a held Ctrl+O would flip the output at the repeat rate.
    EXPECT_EQ(press(down(keys::kO, kCtrl, true)), EventStatus::Captured);
    EXPECT_EQ(notes(), (std::vector<Note>{{true, 48, 102}}));
    EXPECT_FALSE(transport->playing.load());
    EXPECT_TRUE(output_enabled->load());
}

// Which keys are shortcuts, with the computer keyboard on and off.
TEST_F(WindowKeysTest, ShortcutsTestControlOnly) {
    struct Case {
        const char* what;
        bool keyboard_on;
        KeyEvent event;
        EventStatus status;
        std::vector<Note> notes;
    };
    const Case table[] = {
        {"Ctrl+K switches the keyboard, no note", true, down(keys::kK, kCtrl), EventStatus::Captured, {}},
        {"K alone plays", true, down(keys::kK), EventStatus::Captured, {{true, 60, 102}}},
        {"Alt+K is no shortcut", true, down(keys::kK, kAlt), EventStatus::Captured, {{true, 60, 102}}},
        {"Super+K is no shortcut", true, down(keys::kK, kSuper), EventStatus::Captured, {{true, 60, 102}}},
        {"Alt+K with the keyboard off", false, down(keys::kK, kAlt), EventStatus::Ignored, {}},
        {"Super+O with the keyboard off", false, down(keys::kO, kSuper), EventStatus::Ignored, {}},
        {"A with the keyboard off", false, down(keys::kA), EventStatus::Ignored, {}},
        {"Z with the keyboard off", false, down(keys::kZ), EventStatus::Ignored, {}},
        {"X with the keyboard off", false, down(keys::kX), EventStatus::Ignored, {}},
        {"Ctrl+O key up", true, up(keys::kO, kCtrl), EventStatus::Captured, {}},
        {"Ctrl+I key up", true, up(keys::kI, kCtrl), EventStatus::Captured, {}},
        {"Space key up", true, up(keys::kSpace), EventStatus::Ignored, {}},
        {"Q is no note", true, down(keys::kQ), EventStatus::Ignored, {}},
        {"Ctrl+A plays: modifiers are ignored for notes", true, down(keys::kA, kCtrl), EventStatus::Captured,
         {{true, 48, 102}}},
    };
    for (const Case& c : table) {
        // Stored anew for each row because the Ctrl+K row flips the flag; the new handler keeps
        // one row's keys from affecting the next.
        keyboard->store(c.keyboard_on);
        window_keys.reset();
        EXPECT_EQ(press(c.event), c.status) << c.what;
        EXPECT_EQ(notes(), c.notes) << c.what;
    }
}

TEST_F(WindowKeysTest, SwitchesFlipTheSharedFlagsAndSayWhatTheyRequested) {
    set_verbose(true);
    // The shortcuts still have to work with the computer keyboard off, or Ctrl+K could not turn it
    // on again.
    keyboard->store(false);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(press(down(keys::kSpace, kCtrlShift)), EventStatus::Captured);  // any modifiers
    EXPECT_TRUE(transport->playing.load());
    EXPECT_EQ(press(down(keys::kSpace)), EventStatus::Captured);
    EXPECT_FALSE(transport->playing.load());
    EXPECT_EQ(press(down(keys::kO, kCtrl)), EventStatus::Captured);
    EXPECT_FALSE(output_enabled->load());
    EXPECT_EQ(press(down(keys::kK, kCtrl)), EventStatus::Captured);
    EXPECT_TRUE(keyboard->load());
    EXPECT_EQ(press(down(keys::kI, kCtrl)), EventStatus::Captured);
    EXPECT_FALSE(input_enabled->load());  // only the input thread writes it
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "transport: playing\ntransport: stopped\noutput: OFF (request)\ncomputer keyboard: ON (request)\n"
              "mic: ON (request)\n");
    auto r = input_requests.recv();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind, InputRequest::Kind::SetEnabled);
    EXPECT_TRUE(r->enabled);

    // Asked again, it asks for the opposite of the flag, not of the last request.
    input_enabled->store(true);
    ::testing::internal::CaptureStderr();
    press(down(keys::kI, kCtrl));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mic: OFF (request)\n");
    r = input_requests.recv();
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->enabled);

    set_verbose(false);
    ::testing::internal::CaptureStderr();
    // Without verbose the message is dropped but not the action: the output went off with the
    // first Ctrl+O above and comes back on here.
    press(down(keys::kO, kCtrl));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(output_enabled->load());
}

TEST_F(WindowKeysTest, CtrlIWithoutAudioInputIsANoteKeyAgain) {
    shares.has_audio_input = false;
    EXPECT_EQ(press(down(keys::kI, kCtrl)), EventStatus::Ignored);  // I is no note key
    // Nothing was sent: the first request queued is the test's own marker.
    ASSERT_TRUE(shares.input.requests.send(InputRequest::switch_device("marker")));
    const auto first = input_requests.recv();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->kind, InputRequest::Kind::SwitchDevice);
}

TEST_F(WindowKeysTest, CtrlSSavesAndItsKeyUpIsANoteOff) {
    // Two octaves up, S is 48 + 2 + 24 = 74.
    for (int i = 0; i < 2; ++i) press(down(keys::kX));
    EXPECT_EQ(press(down(keys::kS, kCtrl)), EventStatus::Captured);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(press(down(keys::kS, kCtrlShift)), EventStatus::Captured);
    EXPECT_EQ(save_as, 1);
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(notes().empty());
    // Releasing S is no shortcut: a harmless note off for 50 + 12 * octave.
    EXPECT_EQ(press(up(keys::kS, kCtrl)), EventStatus::Captured);
    EXPECT_EQ(notes(), (std::vector<Note>{{false, 74, 0}}));
    // S alone plays.
    press(down(keys::kS));
    EXPECT_EQ(notes(), (std::vector<Note>{{true, 74, 102}}));
}

TEST_F(WindowKeysTest, AFullQueueDropsItsOldestEvent) {
    // A key up queues a note off even without a key down before it, which fills the queue with
    // note 48. The W press is one event too many: the size stays at kMidiQueueCapacity and the new
    // event is last, so an old one made room.
    for (std::size_t i = 0; i < kMidiQueueCapacity; ++i) press(up(keys::kA));
    press(down(keys::kW));
    const auto queued = notes();
    ASSERT_EQ(queued.size(), kMidiQueueCapacity);
    EXPECT_EQ(queued.back(), (Note{true, 49, 102}));
}

}  // namespace
}  // namespace plarn::standalone
