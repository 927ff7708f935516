/*
 * Feeds single key events to route_key and checks who takes them: the menu bar, matching the typed
 * character, then the window keys, matching the physical keycode, and last the editor, which gets
 * what comes back as Ignored. The fixture builds WindowKeys and MenuController over the same
 * output flag, keyboard flag and input controller, so a switch made through one is seen by the
 * other. The table rows run in order on one fixture, and later rows depend on the flags that
 * earlier ones left.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plarn/standalone/key_routing.hpp"
#include "plarn/standalone/verbose.hpp"
#include "support/fake_audio_layer.hpp"

namespace plarn::standalone::testing {
namespace {

// The window keys and the menu bar over one set of shared flags, as the window has them.
class KeyRouting : public ::testing::Test {
protected:
    // The request receivers are kept in the fixture, so the channels stay open while the keys and
    // the menu hold the sending ends.
    void SetUp() override {
        layer = install_fake_audio_layer();
        auto [itx, irx] = make_channel<InputRequest>();
        input_rx = std::move(irx);
        InputController input;
        input.requests = std::move(itx);
        input.enabled = std::make_shared<std::atomic<bool>>(false);
        input.device_name = std::make_shared<NameCell>(std::nullopt);
        input.route = std::make_shared<std::atomic<std::uint64_t>>(0);
        auto [otx, orx] = make_channel<OutputRequest>();
        output_rx = std::move(orx);
        OutputController output;
        output.requests = std::move(otx);
        output.enabled = output_enabled;
        output.device_name = std::make_shared<NameCell>(std::nullopt);
        output.route = std::make_shared<std::atomic<std::uint64_t>>(0);
        output.bus_layout = std::make_shared<std::atomic<std::size_t>>(0);
        PresetControllerInner inner;
        inner.list = [] { return std::vector<PresetEntry>{}; };
        inner.load = [](const std::string&) { return false; };
        inner.save = [](const PresetMeta&) { return std::optional<std::string>(); };
        inner.save_as = [] { return std::optional<std::string>(); };
        const PresetController presets(std::move(inner));

        // The input controller and the presets are passed here and again to the menu below, so
        // both act on the same cells behind the shared pointers.
        WindowKeyShares shares{input, output_enabled, true, keyboard, std::make_shared<Transport>(), midi, presets};
        keys.emplace(std::move(shares));
        auto ends = midi::RequestChannel::open();
        midi_rx.emplace(std::move(ends.receiver));
        MenuInstallArgs args{"Parvolent",
                             true,
                             2,
                             input,
                             output,
                             MidiController{std::move(ends.sender), nullptr, nullptr, 1},
                             presets,
                             keyboard,
                             {{4, 2}, {3, 2}, {3, 1}}};
        MenuHooks hooks;
        hooks.quit = [this] { ++quits; };
        hooks.midi_devices = [] { return std::vector<std::string>{}; };
        menu.emplace(std::move(args), std::move(hooks));
    }
    // Verbose mode is a process-wide switch; left on, it would add status lines to later tests.
    void TearDown() override { set_verbose(false); }

    std::shared_ptr<FakeAudioLayer> layer;
    std::shared_ptr<std::atomic<bool>> output_enabled = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> keyboard = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<MidiEventQueue> midi = make_midi_event_queue();
    Receiver<InputRequest> input_rx;
    Receiver<OutputRequest> output_rx;
    std::optional<midi::RequestChannel::Receiver> midi_rx;
    std::optional<WindowKeys> keys;
    std::optional<MenuController> menu;
    int quits = 0;
};

// Takes the physical code and the typed character separately, so a row can make them disagree, as
// another keyboard layout does.
KeyEvent key(std::uint32_t code, char32_t character, bool control, KeyState state = KeyState::Down) {
    KeyEvent e;
    e.state = state;
    e.keycode = code;
    e.character = character;
    e.modifiers.control = control;
    return e;
}

// The output and keyboard flags start on, so the first Ctrl+O and the first Ctrl+K report OFF. The
// A row then plays nothing, and the second Ctrl+K is needed before the AZERTY row can play its
// note.
TEST_F(KeyRouting, TheMenuFirstByCharacterThenTheWindowByPhysicalKeyThenTheEditor) {
    struct Case {
        const char* what;
        KeyEvent event;
        EventStatus status;
        std::string line;  // verbose status line, if any
        std::size_t notes;
    };
    const Case table[] = {
        {"Ctrl+O on a US layout: the menu's", key(keys::kO, U'o', true), EventStatus::Captured,
         "output: OFF (request, via menu)\n", 0},
        {"its key up: the window's rule, no action", key(keys::kO, U'o', true, KeyState::Up), EventStatus::Captured,
         "", 0},
        {"Ctrl+I where the I key types another letter: the window's", key(keys::kI, U'c', true),
         EventStatus::Captured, "mic: ON (request)\n", 0},
        {"Ctrl+K: the menu's", key(keys::kK, U'k', true), EventStatus::Captured,
         "computer keyboard: OFF (request, via menu)\n", 0},
        {"A with the keyboard off: the editor's", key(keys::kA, U'a', false), EventStatus::Ignored, "", 0},
        {"Ctrl+K again", key(keys::kK, U'k', true), EventStatus::Captured, "computer keyboard: ON (request, via menu)\n",
         0},
        {"the key left of S on an AZERTY layout still plays A's note", key(keys::kA, U'q', false),
         EventStatus::Captured, "", 1},
        {"Ctrl+Q by character quits", key(keys::kA, U'q', true), EventStatus::Captured, "", 0},
        {"F1: the editor's", key(keys::x_keycode(59), 0, false), EventStatus::Ignored, "", 0},
    };
    // The status lines show who acted: the menu's end in "via menu", the window's do not.
    set_verbose(true);
    for (const Case& c : table) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(route_key(&*menu, *keys, c.event), c.status) << c.what;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.what;
        EXPECT_EQ(midi->size(), c.notes) << c.what;
        // Empties the queue so that the next row counts only its own notes.
        while (midi->try_pop()) {
        }
    }
    EXPECT_EQ(quits, 1);
    // One Ctrl+O press turned the output off; had the key up acted too, it would be on again.
    EXPECT_FALSE(output_enabled->load());
    // Without a menu bar the window's own rules still switch the output.
    EXPECT_EQ(route_key(nullptr, *keys, key(keys::kO, U'o', true)), EventStatus::Captured);
    // The same key now takes the window's path and flips the flag from off back to on.
    EXPECT_TRUE(output_enabled->load());
}

}  // namespace
}  // namespace plarn::standalone::testing
